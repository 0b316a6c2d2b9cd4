/*
 * Destroys an editor while two fingers are still dragging on its rail and checks that the host
 * gets an end for each gesture begun. Touches go in through handlePointer, and the recorder on the
 * processor logs the begins, changes and ends that come out.
 */
#include "processor/GloamwoodProcessor.h"
#include "ui/shell/GloamwoodEditor.h"

#include "tests/ui/world/RailTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using core::ui::PointerPhase;
using testing_support::HostRecorder;
using testing_support::pointer;

TEST (RailInEditor, AnEditorClosedMidwayThroughATwoFingerDragLeavesNoParameterTouched)
{
    GloamwoodProcessor processor;
    HostRecorder host (processor);
    auto editor = std::make_unique<GloamwoodEditor> (processor);
    auto& rail = editor->rail;
    ASSERT_FALSE (rail.getLocalBounds().isEmpty());

    // One finger on the WIND pad, one on the WATER level strip, both moving.
    const auto strip = rail.cellBounds (3).getTopRight() + juce::Point<float> (-6.0f, 40.0f);
    rail.handlePointer (pointer (PointerPhase::down, 0, rail.padPoint (0, 0.8f, 0.8f)));
    rail.handlePointer (pointer (PointerPhase::down, 1, strip));
    rail.handlePointer (pointer (PointerPhase::drag, 0, rail.padPoint (0, 0.6f, 0.3f)));
    rail.handlePointer (pointer (PointerPhase::drag, 1, strip + juce::Point<float> (0.0f, 30.0f)));

    // A press begins its parameters and sets them at once, so there are nine calls by now, three
    // of them begins, and no end.
    EXPECT_EQ (host.text(), "b:windStorm b:windBright c:windStorm c:windBright b:waterLvl c:waterLvl "
                            "c:windStorm c:windBright c:waterLvl");

    // The canvas would see the WIND layer held.
    EXPECT_EQ (rail.heldLayer(), 0);

    editor.reset();

    EXPECT_TRUE (host.balanced()) << host.text();
    // The nine calls from before plus one end for each of the three parameters.
    EXPECT_EQ (host.calls.size(), 12u);
    EXPECT_NEAR (testing_support::parameterValue (processor, "windStorm"), 0.6f, 0.0006f);
}
