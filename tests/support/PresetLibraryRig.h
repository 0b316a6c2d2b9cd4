#pragma once

#include "processor/PresetManager.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testing_support
{
    // A preset manager on a fresh per-user folder whose state hooks capture and record plain
    // test states: each saved state carries the tag in `nextState`, each applied one is noted.
    struct PresetLibraryRig
    {
        ScopedUserFolder user;
        std::unique_ptr<core::PresetManager> manager;
        juce::String nextState;
        juce::StringArray applied;

        explicit PresetLibraryRig (juce::String firstState) : nextState (std::move (firstState)) { restart(); }

        // A new manager reading what is on disk, as the next start of the program would.
        core::PresetManager& restart()
        {
            manager = std::make_unique<core::PresetManager> ("Gloamwood", "GloamwoodState");
            manager->setStateHooks ([this]
                                    {
                                        auto xml = std::make_unique<juce::XmlElement> ("GloamwoodState");
                                        xml->setAttribute ("tag", nextState);
                                        return xml;
                                    },
                                    [this] (const juce::XmlElement& xml) { applied.add (xml.getStringAttribute ("tag")); });
            return *manager;
        }

        juce::File dir() const { return manager->presetsDirectory(); }
        juce::File file (const juce::String& name) const { return dir().getChildFile (name + ".xml"); }

        void save (const juce::String& name, std::vector<int> path = {})
        {
            nextState = name;
            const auto r = manager->savePreset (name, path);
            ASSERT_TRUE (r.wasOk()) << name << ": " << r.getErrorMessage();
        }
    };
}
