#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    // The per-user settings folder that stands in for the roaming application-data folder:
    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. Tests point
    // XDG_CONFIG_HOME at a scratch folder to keep away from the user's own files.
    juce::File userSettingsFolder();

    // The product's own folder ("Gloamwood"): presets, "osc.xml", "theme.xml".
    juce::File productFolder();

    // The maker's folder ("Larkspindle"), shared by the maker's products: user tunings.
    juce::File makerFolder();
}
