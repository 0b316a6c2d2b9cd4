#pragma once

// A MIDI/OSC page on a real processor, in a scratch user folder, and pointer input for its parts.

#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "ui/pages/WiresView.h"
#include "tests/support/TestHelpers.h"

#include <memory>

namespace testing_support
{
    inline void pointerAt (core::ui::PointerTarget& target, core::ui::PointerPhase phase, juce::Point<float> at)
    {
        core::ui::PointerEvent e;
        e.phase = phase;
        e.position = at;
        target.handlePointer (e);
    }

    // A press and release on the same spot.
    inline void clickAt (core::ui::PointerTarget& target, juce::Point<float> at = { 5.0f, 5.0f })
    {
        pointerAt (target, core::ui::PointerPhase::down, at);
        pointerAt (target, core::ui::PointerPhase::up, at);
    }

    // A press, moves through the points, and a release at the last one.
    inline void dragThrough (core::ui::PointerTarget& target, juce::Point<float> from,
                             std::initializer_list<juce::Point<float>> points)
    {
        pointerAt (target, core::ui::PointerPhase::down, from);
        auto last = from;

        for (auto p : points)
        {
            pointerAt (target, core::ui::PointerPhase::drag, p);
            last = p;
        }

        pointerAt (target, core::ui::PointerPhase::up, last);
    }

    // A button's click as JUCE delivers it (posted), run at once.
    inline void press (juce::Button& b)
    {
        b.triggerClick();
        pumpMessages (5);
    }

    inline int wireBits (const GloamwoodProcessor& p, int source)
    {
        return p.wiresRuntime.sources[(size_t) source].wires.load();
    }

    inline void setWireBits (GloamwoodProcessor& p, int source, int bits)
    {
        p.wiresRuntime.sources[(size_t) source].wires.store (bits);
    }

    // Every source without wires, so a test starts from an empty list.
    inline void clearAllWires (GloamwoodProcessor& p)
    {
        for (int s = 0; s < 8; ++s)
            setWireBits (p, s, 0);
    }

    class WiresPageTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            proc = std::make_unique<GloamwoodProcessor>();
            makePage();
        }

        void TearDown() override
        {
            page.reset();
            proc.reset();
        }

        void makePage (int width = 840, int height = 564)
        {
            page.reset();
            page = std::make_unique<WiresView> (*proc);
            page->setBounds (0, 0, width, height);
        }

        juce::File oscFile() const { return GloamwoodProcessor::oscSettingsFile(); }

        ScopedUserFolder folder;
        std::unique_ptr<GloamwoodProcessor> proc;
        std::unique_ptr<WiresView> page;
    };
}
