// The standalone program's application: JUCE's own standalone application around the plug-in,
// with one difference. JUCE reads its settings file (the audio setup and the last state) with
// calls that wait for ever on a FIFO, read a link to /dev/zero without end and hand the values
// to its XML parser unchecked; here the file is first read as every other per-user file is, and
// one that cannot be used is left as it is and not used, nor saved over.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

#if JucePlugin_Build_Standalone && JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "platform/StandaloneEditor.h"
#include "platform/UserFile.h"
#include "processor/XmlText.h"

namespace platform
{
    namespace
    {
        // The audio setup and a state of a few kilobytes, written as text twice over at most.
        constexpr juce::int64 maxSettingsFileBytes = 1024 * 1024;

        // Why the settings file must not be given to JUCE; empty when it may (or is not there).
        juce::String settingsFileProblem (const juce::File& file)
        {
            if (! file.exists() && ! file.isSymbolicLink())
                return {};

            juce::MemoryBlock bytes;

            if (const auto read = readUserFile (file, maxSettingsFileBytes, bytes); read.failed())
                return read.getErrorMessage();

            // The program writes it as XML; JUCE's binary forms (one of them compressed) never
            // come from here.
            juce::String error;
            const auto xml = core::parseXmlBytes (bytes.getData(), bytes.getSize(), error);

            if (xml == nullptr)
                return "not XML: " + error;

            if (! xml->hasTagName ("PROPERTIES"))
                return "its root element is " + xml->getTagName() + ", not PROPERTIES";

            // A value that holds XML (the audio setup) is parsed again by JUCE when it is used.
            for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            {
                const auto text = value->getStringAttribute ("val");

                if (text.trimStart().startsWithChar ('<') && core::parseCompleteXml (text, error) == nullptr)
                    return "its value " + value->getStringAttribute ("name") + " is not XML that can be read: " + error;
            }

            return {};
        }
    }

    class StandaloneApp : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            settings = openSettings();

           #ifdef JucePlugin_PreferredChannelConfigurations
            juce::StandalonePluginHolder::PluginInOuts channels[] = { JucePlugin_PreferredChannelConfigurations };
            const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelList (channels, juce::numElementsInArray (channels));
           #else
            const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelList;
           #endif

            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                settings.get(), false, juce::String(), nullptr, channelList);

           #if JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE
            juce::Desktop::getInstance().setKioskModeComponent (mainWindow.get(), false);
           #endif

            // Put in order before it shows: the window goes on screen once, full screen.
            if (auto* processor = mainWindow->getAudioProcessor())
                if (auto* editor = dynamic_cast<StandaloneEditor*> (processor->getActiveEditor()))
                    editor->prepareWindowBeforeItShows (*mainWindow);

            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            mainWindow = nullptr;

            if (settings != nullptr)
                settings->saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        // Where and how JUCE's standalone application keeps its settings.
        juce::PropertiesFile::Options settingsOptions()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
            options.folderName = "~/.config";
            return options;
        }

        std::unique_ptr<juce::PropertiesFile> openSettings()
        {
            const auto options = settingsOptions();
            const auto file = options.getDefaultFile();

            if (const auto problem = settingsFileProblem (file); problem.isNotEmpty())
            {
                juce::Logger::writeToLog ("Standalone: " + file.getFullPathName() + " was not used (" + problem
                                          + "); it is left as it is, and the settings of this run are not saved");

                // Settings of this run only: a file-less properties file reads and saves nothing.
                return std::make_unique<juce::PropertiesFile> (juce::File(), options);
            }

            return std::make_unique<juce::PropertiesFile> (options);
        }

        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new platform::StandaloneApp(); }

#endif
