#include "platform/UserFolders.h"

#include "platform/Environment.h"

namespace platform
{
    juce::File userSettingsFolder()
    {
        const auto xdg = readSwitch ("XDG_CONFIG_HOME");

        // The XDG rules say a relative value is invalid and must be ignored.
        if (xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg))
            return juce::File (xdg);

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    }

    juce::File productFolder()
    {
        return userSettingsFolder().getChildFile ("Gloamwood");
    }

    juce::File makerFolder()
    {
        return userSettingsFolder().getChildFile ("Larkspindle");
    }
}
