/*
 * Checks the editor as a whole against a real processor: layout and scaling, page changes, hidden
 * panels, transport caption, keys, theme, and the hooks that join its children to the processor.
 * No message loop is pumped here, so the tests call the editor's timerCallback themselves and
 * state moves in a fixed order: a test writes to the processor, ticks, then reads what the
 * children show. Changes that the audio thread must apply need renderBlock before that tick. The
 * processor has to outlive the editor, which is built on a reference to it. Environment switches
 * are set before an editor is constructed, since the tests look at the result right after
 * construction.
 */
#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/RealtimeGuard.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    using R = juce::Rectangle<int>;

    // Sets an environment switch for one scope.
    struct ScopedSwitch
    {
        // The final 1 makes setenv replace a value that is already there. The pointer is kept, not
        // the text, so the name must outlive this object; string literals and constants do.
        ScopedSwitch (const char* n, const char* value) : name (n) { ::setenv (name, value, 1); }
        // Removes the variable instead of putting back an earlier value: after the scope it is
        // unset, whatever it held before.
        ~ScopedSwitch() { ::unsetenv (name); }
        const char* name;
    };

    // Makes a processor that believes it runs in the given wrapper. JUCE lets a processor take its
    // wrapper type only while it is being constructed, so the type is announced first and
    // withdrawn afterwards.
    std::unique_ptr<GloamwoodProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto p = std::make_unique<GloamwoodProcessor>();
        // Without this reset, the next processor made directly would still be given this type.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    // Member order matters: the processor is declared first, so it is built before the editor and
    // destroyed after it.
    struct EditorTest : ::testing::Test
    {
        std::unique_ptr<GloamwoodProcessor> processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        std::unique_ptr<GloamwoodEditor> editor = std::make_unique<GloamwoodEditor> (*processor);

        // Renders one block, as the host's audio thread would.
        void renderBlock()
        {
            // Two channels of 512 samples, the block size the tests also give to prepareToPlay.
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);
        }

    };

    // True when both the component and its children accept clicks. One flag alone gives false, so
    // a strip that still let its children be pressed would not count as open.
    bool interceptsClicks (const juce::Component& c)
    {
        bool self = false, children = false;
        c.getInterceptsMouseClicks (self, children);
        return self && children;
    }
}

TEST_F (EditorTest, OpensAtItsOpeningSizeWithEveryChildInTheContent)
{
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_TRUE (editor->isResizable());
    ASSERT_NE (editor->getConstrainer(), nullptr);
    // The limits a host or user can drag to: 640 x 400 up to 4096 x 2400.
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 640);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 400);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 4096);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 2400);

    // Beside the host's corner resizer, the content is the editor's only child; the children
    // lie in it in their stacking order.
    ASSERT_EQ (editor->getNumChildComponents(), 2);
    EXPECT_EQ (editor->getChildComponent (0), &editor->content);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (1)), nullptr);

    // Back to front, as JUCE paints children in this order. At rest the preset drawer lies below
    // the guide and the wires page, so it has to be raised when it opens over them.
    const std::vector<juce::Component*> order {
        &editor->rail, &editor->canvas, &editor->scaleStripView, editor->presetSlot.get(), editor->presetDrawer.get(),
        &editor->worldChip, &editor->hideButton, &editor->playButton, &editor->viewSelector, &editor->fieldGuide,
        &editor->wiresView, &editor->wordmark, &editor->nowMark
    };

    // The tooltip window may also be a child of the content; it is left out because its place in
    // the order is not part of the rule.
    std::vector<juce::Component*> children;
    for (auto* c : editor->content.getChildren())
        if (c != &editor->tooltipWindow)
            children.push_back (c);

    EXPECT_EQ (children, order);

    for (auto* hidden : { (juce::Component*) editor->presetDrawer.get(), (juce::Component*) &editor->fieldGuide,
                          (juce::Component*) &editor->wiresView })
        EXPECT_FALSE (hidden->isVisible());

    for (auto* pointing : { (juce::Component*) &editor->worldChip, (juce::Component*) &editor->wordmark,
                            (juce::Component*) &editor->nowMark })
        EXPECT_EQ (pointing->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // 960 x 600 is below the 1200 x 700 design size, so the content is laid out smaller at scale 1
    // and not shrunk by a transform.
    EXPECT_EQ (editor->content.getBounds(), R (0, 0, 960, 600));
    EXPECT_EQ (editor->content.scale, 1.0f);
    EXPECT_EQ (editor->wordmark.lastSeed, (std::int64_t) processor->engine.appliedSeed.load());
    EXPECT_EQ (editor->hideButton.getButtonText(), "Hide");
}

// Both sizes have the design's proportions, so one set of expected bounds serves for scale 1 and
// scale 2.
TEST_F (EditorTest, LaysOutTheDesignSizeAndScalesBeyondIt)
{
    for (auto size : { juce::Point<int> (1200, 700), juce::Point<int> (2400, 1400) })
    {
        editor->setSize (size.x, size.y);
        SCOPED_TRACE (editor->getBounds().toString());

        EXPECT_FLOAT_EQ (editor->content.scale, (float) size.x / 1200.0f);
        // Bounds are in design units, before the transform: 2400 / 2 = 1200 and 1400 / 2 = 700.
        EXPECT_EQ (editor->content.getBounds(), R (0, 0, 1200, 700));
        EXPECT_EQ (editor->content.getTransform(), juce::AffineTransform::scale (editor->content.scale));

        // The top bar is 44 high and the rail 360 wide, which leaves 700 - 44 = 656 for the rail.
        // The strip takes the lowest 92, from 608, so the canvas keeps 1200 - 360 = 840 by 608 -
        // 44 = 564.
        EXPECT_EQ (editor->rail.getBounds(), R (0, 44, 360, 656));
        EXPECT_EQ (editor->scaleStripView.getBounds(), R (360, 608, 840, 92));
        EXPECT_EQ (editor->canvas.getBounds(), R (360, 44, 840, 564));
        // The guide and the wires page take exactly the canvas's rectangle, so a page change needs
        // no new layout of the rest.
        EXPECT_EQ (editor->fieldGuide.getBounds(), R (360, 44, 840, 564));
        EXPECT_EQ (editor->wiresView.getBounds(), R (360, 44, 840, 564));
        EXPECT_EQ (editor->hideButton.getBounds(), R (1141, 7, 54, 30));
        EXPECT_EQ (editor->nowMark.getBounds(), R (8, 9, 24, 26));
        EXPECT_EQ (editor->playButton.getBounds(), R (45, 7, 70, 30));
        EXPECT_EQ (editor->wordmark.getBounds(), R (129, 6, 132, 32));
        // Centred in the content: 475 + 250 / 2 = 600. The world chip below ends at 333 + 136 =
        // 469, 6 to its left.
        EXPECT_EQ (editor->presetSlot->getBounds(), R (475, 7, 250, 30));
        EXPECT_EQ (editor->worldChip.getBounds(), R (333, 7, 136, 30));

        const int selectorWidth = gloam::ViewSelector::preferredWidth (false);
        // The selector is placed from its right edge, 1136 - 8 + 4 = 1132, which is 9 short of the
        // hide button at 1141. Its x therefore depends on the preferred width, which is asked for
        // here and not written as a number.
        EXPECT_EQ (editor->viewSelector.getBounds(), R (1136 - selectorWidth - 8 + 4, 7, selectorWidth, 30));
        EXPECT_FALSE (editor->viewSelector.isCompact());
    }

    // Narrow: the selector turns to icons and the wordmark goes.
    editor->setSize (690, 500);
    EXPECT_TRUE (editor->viewSelector.isCompact());
    EXPECT_EQ (editor->viewSelector.getWidth(), 140);
    EXPECT_FALSE (editor->wordmark.isVisible());
    // Going wide again must undo both changes, so neither may be a one-way switch.
    editor->setSize (1200, 700);
    EXPECT_FALSE (editor->viewSelector.isCompact());
    EXPECT_TRUE (editor->wordmark.isVisible());
}

// The host's factor is applied outside the editor's own scaling: logical size, content scale and
// child bounds stay as they were, and the pixels alone get denser.
TEST_F (EditorTest, AHostScaleFactorKeepsTheLayoutAndRendersAtThePixelSize)
{
    editor->setSize (1200, 700);
    const auto before = editor->playButton.getBounds();

    editor->setScaleFactor (2.0f);
    EXPECT_EQ (editor->getWidth(), 1200);
    EXPECT_EQ (editor->content.scale, 1.0f);
    EXPECT_EQ (editor->content.getBounds(), R (0, 0, 1200, 700));
    EXPECT_EQ (editor->playButton.getBounds(), before);

    // Drawn at twice the pixels, the wordmark is drawn anew, not enlarged: a pixel-doubled
    // image would have every 2 x 2 block in one colour.
    editor->timerCallback();
    // The last argument renders at two pixels per unit, so a 132 x 32 wordmark gives a 264 x 64
    // image.
    auto shot = editor->wordmark.createComponentSnapshot (editor->wordmark.getLocalBounds(), true, 2.0f);
    ASSERT_EQ (shot.getWidth(), editor->wordmark.getWidth() * 2);
    int mixedBlocks = 0;

    // Steps through whole 2 x 2 blocks; the + 1 in both conditions keeps the lower and right
    // pixels inside the image.
    for (int y = 0; y + 1 < shot.getHeight(); y += 2)
        for (int x = 0; x + 1 < shot.getWidth(); x += 2)
        {
            const auto c = shot.getPixelAt (x, y);
            if (shot.getPixelAt (x + 1, y) != c || shot.getPixelAt (x, y + 1) != c || shot.getPixelAt (x + 1, y + 1) != c)
                ++mixedBlocks;
        }

    // Of the 132 x 32 = 4224 blocks, more than 50 must hold two or more colours. An enlarged image
    // would give 0, while sharp glyph edges give many.
    EXPECT_GT (mixedBlocks, 50);
}

TEST (EditorSwitches, DesignSizeFromTheEnvironment)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Must come before the editor, which reads it while being built. The text holds a width but no
    // height after the x.
    ScopedSwitch base ("QX_UITEST_BASE", "800x");
    GloamwoodEditor editor (*processor);

    EXPECT_EQ (editor.content.designWidth, 800);
    // The missing height comes out as 240, but the width decides the scale: 960 / 800 = 1.2. The
    // content height then follows the window, 600 / 1.2 = 500, not the 240.
    EXPECT_EQ (editor.content.designHeight, 240);
    EXPECT_FLOAT_EQ (editor.content.scale, 1.2f);
    EXPECT_EQ (editor.content.getBounds(), R (0, 0, 800, 500));
}

TEST (EditorSwitches, StartingViewsAndHiddenPanels)
{
    // One processor serves the three editors in turn. Each editor is declared after its switches
    // in an inner scope, so it is gone before they are unset and before the next editor is made.
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);

    {
        ScopedSwitch hide ("QX_UITEST_HIDE_PANELS", "1");
        ScopedSwitch guide ("QX_UITEST_GUIDE", "1");
        GloamwoodEditor editor (*processor);
        EXPECT_FALSE (editor.panelsShown);
        EXPECT_FALSE (editor.rail.isVisible());
        EXPECT_EQ (editor.hideButton.getButtonText(), "Show");
        // The two switches combine: the guide opens although the panels are hidden.
        EXPECT_EQ (editor.currentView, 1);
        EXPECT_TRUE (editor.fieldGuide.isVisible());
    }

    for (const char* value : { "1", "2" })
    {
        ScopedSwitch wires ("QX_UITEST_WIRES", value);
        GloamwoodEditor editor (*processor);
        EXPECT_EQ (editor.currentView, 2);
        EXPECT_TRUE (editor.wiresView.isVisible());
        // Both values open the page; "2" also opens the builder on it, and "1" must leave the
        // builder closed.
        EXPECT_EQ (editor.wiresView.builder.isVisible(), juce::String (value) == "2") << value;

        if (juce::String (value) == "2")
        {
            // THUNDER's y lane over MIDI.
            EXPECT_EQ (editor.wiresView.builder.source, 2);
            EXPECT_EQ (editor.wiresView.builder.lane, 1);
            EXPECT_EQ (editor.wiresView.builder.wire, 0);
        }
    }
}

TEST_F (EditorTest, ViewsShowOnePageAndPauseTheFieldUnderTheOthers)
{
    auto& e = *editor;

    e.setView (1);
    EXPECT_TRUE (e.fieldGuide.isVisible());
    EXPECT_FALSE (e.wiresView.isVisible());
    EXPECT_FALSE (e.canvas.isVisible());
    EXPECT_TRUE (e.canvas.glState().glSuspended);
    EXPECT_EQ (e.viewSelector.getCurrentView(), 1);
    EXPECT_EQ (e.fieldGuide.viewport.getViewPositionY(), 0);

    // The same view again does nothing (the guide keeps its scroll position).
    e.fieldGuide.viewport.setViewPosition (0, 300);
    // Makes sure the scroll really took: a viewport limits the position to its content, and a
    // guide too short to scroll would make the next check meaningless.
    ASSERT_EQ (e.fieldGuide.viewport.getViewPositionY(), 300);
    e.setView (1);
    EXPECT_EQ (e.fieldGuide.viewport.getViewPositionY(), 300);

    // The page's list scrolled down earlier comes back at its top.
    for (int s = 0; s < 8; ++s)
        e.processor.wiresRuntime.sources[(size_t) s].wires = 0x3f;
    // The list has to be rebuilt with the new wires before it is scrolled, because the viewport
    // would hold a short list at 0.
    e.wiresView.refresh();
    e.wiresView.viewport.setViewPosition (0, 200);
    ASSERT_GT (e.wiresView.viewport.getViewPositionY(), 0);

    // Goes through the selector's hook, as a user's pick does, instead of calling setView
    // directly.
    e.viewSelector.onChange (gloam::ViewSelector::wires);
    EXPECT_FALSE (e.fieldGuide.isVisible());
    EXPECT_TRUE (e.wiresView.isVisible());
    EXPECT_EQ (e.wiresView.viewport.getViewPositionY(), 0);

    e.setView (0);
    EXPECT_TRUE (e.canvas.isVisible());
    EXPECT_FALSE (e.canvas.glState().glSuspended);
    EXPECT_FALSE (e.wiresView.isVisible());
    EXPECT_EQ (e.viewSelector.getCurrentView(), 0);

    // Back to the field while the preset drawer is open: the field stays paused.
    e.setView (1);
    // Opened while the guide shows. The return to view 0 then has to look at the drawer as well as
    // the page, or drawing would resume beneath it.
    e.presetSlot->hooks.onNameClicked();
    e.setView (0);
    EXPECT_TRUE (e.canvas.isVisible());
    EXPECT_TRUE (e.canvas.glState().glSuspended);
}

TEST_F (EditorTest, HideAndShowThePanels)
{
    auto& e = *editor;
    e.setSize (1200, 700);

    e.hideButton.onClick();
    EXPECT_FALSE (e.panelsShown);
    EXPECT_FALSE (e.rail.isVisible());
    EXPECT_FALSE (e.scaleStripView.isVisible());
    EXPECT_EQ (e.hideButton.getButtonText(), "Show");
    // With the rail and the strip gone, the canvas takes their room: the full 1200 wide and 700 -
    // 44 = 656 high.
    EXPECT_EQ (e.canvas.getBounds(), R (0, 44, 1200, 656));

    e.hideButton.onClick();
    EXPECT_TRUE (e.panelsShown);
    EXPECT_TRUE (e.rail.isVisible());
    EXPECT_TRUE (e.scaleStripView.isVisible());
    EXPECT_EQ (e.hideButton.getButtonText(), "Hide");
    EXPECT_EQ (e.canvas.getBounds(), R (360, 44, 840, 564));
}

// The caption depends on who drives the transport. When the host does, its playing flag decides
// and the button is disabled; otherwise the audible flag decides and the host's flag is ignored,
// as in the fourth row.
TEST (EditorTransport, CaptionEnabledStateAlphaAndTooltip)
{
    struct Row
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool hostDrives, hostPlaying, audible;
        const char* caption;
        bool enabled;
        float alpha;
        const char* tooltip;
    };

    const auto standalone = juce::AudioProcessor::wrapperType_Standalone;
    const auto vst3 = juce::AudioProcessor::wrapperType_VST3;
    const Row rows[] = {
        { standalone, false, false, false, "PLAY", true, 1.0f, GloamwoodEditor::playTooltip },
        { standalone, false, false, true, "STOP", true, 1.0f, GloamwoodEditor::playTooltip },
        { vst3, false, false, true, "STOP", true, 1.0f, GloamwoodEditor::playTooltip },
        { vst3, false, true, false, "PLAY", true, 1.0f, GloamwoodEditor::playTooltip },
        { vst3, true, true, true, "PLAYING", false, 0.45f, GloamwoodEditor::hostTransportTooltip },
        { vst3, true, false, true, "STOPPED", false, 0.45f, GloamwoodEditor::hostTransportTooltip },
        { vst3, true, false, false, "STOPPED", false, 0.45f, GloamwoodEditor::hostTransportTooltip },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.caption) + (r.wrapper == standalone ? " standalone" : " plug-in"));
        // A new processor and editor for each row, so no caption or enabled state carries over
        // from the row before.
        auto processor = makeProcessor (r.wrapper);
        GloamwoodEditor editor (*processor);

        // The flags are written directly, as no block is rendered here that could set them. The
        // tick below then reads all three.
        processor->hostDrivesTransport.store (r.hostDrives);
        processor->transportPlaying.store (r.hostPlaying);
        processor->audible.store (r.audible);
        editor.timerCallback();

        EXPECT_EQ (editor.playButton.getButtonText(), r.caption);
        EXPECT_EQ (editor.playButton.isEnabled(), r.enabled);
        // JUCE keeps a component's alpha in steps of 1/255. 0.45 x 255 = 114.75 is stored as 115,
        // which reads back as about 0.451, so an exact comparison would fail.
        EXPECT_NEAR (editor.playButton.getAlpha(), r.alpha, 1.0f / 255.0f);
        EXPECT_EQ (editor.playButton.getTooltip(), r.tooltip);

        // And back when the host lets go of the transport.
        processor->hostDrivesTransport.store (false);
        editor.timerCallback();
        EXPECT_TRUE (editor.playButton.isEnabled());
        EXPECT_FLOAT_EQ (editor.playButton.getAlpha(), 1.0f);
        EXPECT_EQ (editor.playButton.getTooltip(), GloamwoodEditor::playTooltip);
    }
}

TEST (EditorTransport, TheStandaloneStartsSilentAndPlayTogglesTheWorld)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    GloamwoodEditor editor (*processor);

    EXPECT_FALSE (processor->audible.load());
    EXPECT_EQ (editor.playButton.getButtonText(), "PLAY");

    // The caption must change within the click itself; no tick runs between the click and the
    // checks.
    editor.playButton.onClick();
    EXPECT_TRUE (processor->audible.load());
    EXPECT_EQ (editor.playButton.getButtonText(), "STOP");

    editor.playButton.onClick();
    EXPECT_FALSE (processor->audible.load());
    EXPECT_EQ (editor.playButton.getButtonText(), "PLAY");
}

// The faces belong to the process, not to an editor: they survive the first editor and are not
// created again by the second.
TEST (EditorFaces, TwoEditorsShareTheFacesTheFirstCreated)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);

    auto first = std::make_unique<GloamwoodEditor> (*processor);
    // These two references keep the faces alive. Without them a freed face's address could be used
    // again, and the pointer comparison below would prove nothing.
    const auto regular = core::regularTypeface();
    const auto bold = core::boldTypeface();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);
    first.reset();

    GloamwoodEditor second (*processor);
    EXPECT_EQ (core::regularTypeface().get(), regular.get());
    EXPECT_EQ (core::boldTypeface().get(), bold.get());
}

// Several children set their text fields' fonts once, in their constructors: in the first editor
// of a process the HUD faces must exist by then. The check runs in a fresh process of this test
// program, started here with a switch that makes it the check itself: in this one, another test's
// editor may have made the faces already.
TEST (EditorFaces, TheFirstEditorOfAProcessSetsEveryTextFieldInTheHudFace)
{
    constexpr const char* inner = "GLOAM_FIRST_EDITOR_CHECK";

    // Without the switch this is the outer run: it starts the program again for this one test,
    // judges the result and returns. With the switch set, the code below the branch is the check.
    if (std::getenv (inner) == nullptr)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Set before the child starts, because the child inherits the environment; this keeps it
        // from starting a child of its own.
        const ScopedSwitch check (inner, "1");

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { self.getFullPathName(),
                                                      juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name() }));
        // Reads until the child closes its output, then waits for its exit. In the other order, a
        // child with much to print could block on a full pipe and never finish.
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (120000));
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        // The exit code is not enough: a filter that matches nothing also ends with 0. This line
        // shows that one test really ran.
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        return;
    }

    // The precondition of the whole check. Faces left by earlier code would hide a field that was
    // set up too early.
    ASSERT_EQ (core::regularTypeface(), nullptr) << "the faces existed before the first editor was made";

    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    GloamwoodEditor editor (*processor);
    ASSERT_NE (core::regularTypeface(), nullptr);
    const auto face = core::regularTypeface()->getName();

    std::vector<juce::TextEditor*> fields;
    // A std::function because the lambda calls itself. It walks the full tree, hidden children
    // included, so the closed drawer's fields are found too.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* field = dynamic_cast<juce::TextEditor*> (&c))
            fields.push_back (field);
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (editor);

    // The drawer's search and name fields, the setup line's host and port, the route cells'
    // address, min and max.
    ASSERT_GE (fields.size(), 7u);
    // The placeholder text is printed on failure, to tell which field has the wrong face.
    for (auto* field : fields)
        EXPECT_EQ (field->getFont().getTypefaceName(), face) << field->getTextToShowWhenEmpty();
}

// The first frame shows what the processor holds, not the defaults the first tick would replace.
TEST (EditorFirstFrame, ShowsTheSeedTheSequenceAndTheWorldBeforeAnyTick)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // The processor is prepared and its world set before the editor exists, so the constructor
    // alone has to pick them up; no tick follows in this test.
    processor->prepareToPlay (48000.0, 512);
    processor->engine.requestedWorld.store (3);

    GloamwoodEditor editor (*processor);
    EXPECT_EQ (editor.wordmark.lastSeed, (std::int64_t) processor->engine.appliedSeed.load());
    EXPECT_NE (editor.wordmark.lastSeed, -1);

    const auto& shown = editor.scaleStripView.strip.segments.segments;
    // Two empty sequences would compare equal below, so an unfilled strip is ruled out first.
    ASSERT_FALSE (shown.empty());
    EXPECT_TRUE (editor.scaleStripView.strip.segments == processor->scaleModel.sequence);
    EXPECT_EQ (editor.worldChip.lastWorld, 3);
    processor->releaseResources();
}

TEST_F (EditorTest, WordmarkFollowsTheAppliedSeedNotTheRequest)
{
    auto& e = *editor;
    EXPECT_EQ (e.wordmark.lastSeed, (std::int64_t) processor->engine.appliedSeed.load());

    processor->prepareToPlay (48000.0, 512);
    e.timerCallback();
    const auto first = (std::int64_t) processor->engine.appliedSeed.load();
    EXPECT_EQ (e.wordmark.lastSeed, first);

    // NEW WORLD: the seed shown changes only once the audio thread has applied it.
    e.canvas.onNewWorld();
    const auto requested = (std::int64_t) processor->engine.requestedSeed.load();
    // The new seed must differ from the old one, or the checks before and after the block could
    // not tell them apart.
    EXPECT_NE (requested, first);
    // The lowest bit is set: requested seeds are odd, so 0 is never asked for.
    EXPECT_EQ (requested & 1, 1);
    // A tick without a rendered block: the request is pending, and the wordmark must keep the old
    // seed.
    e.timerCallback();
    EXPECT_EQ (e.wordmark.lastSeed, first);

    // The block applies the requested seed, and the next tick carries it to the wordmark.
    renderBlock();
    e.timerCallback();
    EXPECT_EQ (e.wordmark.lastSeed, requested);
    processor->releaseResources();
}

TEST_F (EditorTest, WordmarkClickOnlyWhenReleasedInside)
{
    auto& w = editor->wordmark;
    int clicks = 0;
    w.onClick = [&] { ++clicks; };

    // Sends a release at the given point, with the press always at (5, 5) inside. What differs
    // between the calls is therefore where the pointer is let go.
    auto release = [&] (float x, float y)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        w.mouseUp (juce::MouseEvent (source, { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &w, &w, now, { 5.0f, 5.0f }, now, 1, false));
    };

    release (5.0f, 5.0f);
    release (0.0f, 0.0f);
    // The area includes 0 and excludes the width and height: half a pixel before the far corner
    // still clicks, while exactly at the width or height, tried below, does not.
    release ((float) w.getWidth() - 0.5f, (float) w.getHeight() - 0.5f);
    EXPECT_EQ (clicks, 3);

    release ((float) w.getWidth(), 5.0f);
    release (5.0f, (float) w.getHeight());
    release (-1.0f, 5.0f);
    EXPECT_EQ (clicks, 3);

    w.onClick = nullptr;
    release (5.0f, 5.0f); // no hook, nothing to call
}

TEST_F (EditorTest, HooksReadTheProcessor)
{
    auto& e = *editor;

    // The touch parameters, as the world view reads them.
    const std::pair<const char*, std::function<float()>*> touch[] = {
        { "touchFocus", &e.canvas.touchFocus }, { "touchEnergy", &e.canvas.touchEnergy },
        { "touchVerb", &e.canvas.touchVerb }, { "touchMass", &e.canvas.touchMass }, { "touchReach", &e.canvas.touchReach },
    };

    // Five steps of 0.125, from 0.125 to 0.625. The values differ, so a hook wired to the wrong
    // parameter is caught, and floats hold them exactly.
    float value = 0.125f;
    for (const auto& [id, hook] : touch)
    {
        processor->parameters.getParameter (id)->setValueNotifyingHost (value);
        EXPECT_FLOAT_EQ ((*hook)(), value) << id;
        value += 0.125f;
    }

    // The world the chip shows.
    processor->engine.requestedWorld.store (3);
    // getWorld reads the engine at once, while lastWorld changes with the next tick.
    EXPECT_EQ (e.worldChip.getWorld(), 3);
    e.timerCallback();
    EXPECT_EQ (e.worldChip.lastWorld, 3);

    // The rail's view of the world view and of the air meter.
    e.setSize (1200, 700);
    // The height the rail is told is the canvas's own: 700 - 44 - 92 = 564.
    EXPECT_FLOAT_EQ (e.rail.canvasHeight(), 564.0f);

    gloam::AirFrame frames[4];
    EXPECT_EQ (e.rail.readAirFrames (frames, 4), 0); // nothing written yet
    processor->prepareToPlay (48000.0, 512);
    processor->audible.store (true);
    for (int i = 0; i < 4; ++i)
        renderBlock();
    // The second argument limits how many frames are written: 0 gives none even though frames are
    // waiting, and the next call still gets its four.
    EXPECT_EQ (e.rail.readAirFrames (frames, 0), 0);
    EXPECT_EQ (e.rail.readAirFrames (frames, 4), 4);

    // The rail counts the world view's fingers: a pointer that both pokes and grips is two.
    EXPECT_EQ (e.rail.railActivity(), 0);
    // This editor is in no window, so the canvas is told that it shows, and a tick lets it act on
    // that before the touch arrives.
    e.canvas.setShowingTest ([] (const juce::Component&) { return true; });
    e.canvas.timerCallback();
    core::ui::PointerEvent pointer;
    pointer.key = { juce::MouseInputSource::InputSourceType::touch, 1 };
    pointer.position = { 10.0f, 10.0f };
    e.canvas.handlePointer (pointer);
    // One finger counts twice here, once as a poke and once as a grip; the release below must take
    // both away.
    EXPECT_EQ (e.rail.railActivity(), 2);
    pointer.phase = core::ui::PointerPhase::up;
    e.canvas.handlePointer (pointer);
    EXPECT_EQ (e.rail.railActivity(), 0);
    processor->releaseResources();
}

TEST_F (EditorTest, FollowModeReachesTheStripOnlyWhileThePanelsShow)
{
    auto& e = *editor;
    auto& strip = e.scaleStripView.strip;
    // Replaces the sequence under the lock that guards it. The lock ends with the lambda, so it is
    // free again before the tick that follows.
    auto setSequence = [this] (std::vector<ScaleSegment> segments)
    {
        const juce::SpinLock::ScopedLockType lock (processor->scaleLock);
        processor->scaleModel.sequence.segments = std::move (segments);
    };

    setSequence ({ { 2, 3, 4 }, { 5, 1, 2 } });
    e.timerCallback();
    EXPECT_EQ (strip.segments.segments.size(), 2u);

    // Hidden panels: the strip neither advances nor hears of the host taking over.
    e.togglePanels();
    // A shorter sequence and the follow flag are both changed while the panels are hidden. The old
    // count of 2 after the tick shows that neither reached the strip.
    setSequence ({ { 2, 3, 4 } });
    processor->scaleModel.followingHost.store (true);
    e.timerCallback();
    EXPECT_EQ (strip.segments.segments.size(), 2u);
    EXPECT_FALSE (e.scaleStripView.isFollowingHost());

    // Shown again: the flag is taken over, the strip's popups close and presses stop.
    strip.tuningPopup = std::make_unique<core::TuningSystemPopup>();
    // Showing the panels is followed by a tick, which brings over what was missed: the count drops
    // to 1 and the follow flag arrives.
    e.togglePanels();
    e.timerCallback();
    EXPECT_EQ (strip.segments.segments.size(), 1u);
    EXPECT_TRUE (e.scaleStripView.isFollowingHost());
    EXPECT_EQ (strip.tuningPopup, nullptr);
    EXPECT_FALSE (interceptsClicks (strip));

    // Leaving follow mode must give the strip its presses back; otherwise it could not be edited
    // again.
    processor->scaleModel.followingHost.store (false);
    e.timerCallback();
    EXPECT_FALSE (e.scaleStripView.isFollowingHost());
    EXPECT_TRUE (interceptsClicks (strip));
}

TEST_F (EditorTest, TheStripAndTheSelectorAreJoined)
{
    auto& e = *editor;

    // The strip's hooks reach this processor.
    e.scaleStripView.strip.callbacks.setTuningSystem (3);
    EXPECT_EQ (processor->scaleModel.systemIndex.load(), 3);
    // Puts the tuning system back to 0 through the processor's own method.
    processor->selectTuningSystem (0);
    EXPECT_TRUE ((bool) e.scaleStripView.strip.callbacks.getConfig);

    // A pick on the selector switches the page; the editor's own switch is not reported back.
    e.setSize (1200, 700);
    // The segment's place depends on the selector's width, so it is read after the resize above.
    const auto guide = e.viewSelector.segmentBounds (1).getCentre();
    core::ui::PointerEvent press;
    press.position = guide;
    e.viewSelector.handlePointer (press);
    press.phase = core::ui::PointerPhase::up;
    e.viewSelector.handlePointer (press);
    EXPECT_EQ (e.currentView, 1);
    EXPECT_TRUE (e.fieldGuide.isVisible());

    // The editor sets the selector itself here. Were that reported as a pick, it would call
    // setView again from inside setView.
    e.setView (0);
    EXPECT_EQ (e.viewSelector.getCurrentView(), 0);
    EXPECT_FALSE (e.fieldGuide.isVisible());
}

TEST (EditorKeys, FullScreenKeys)
{
    using K = juce::KeyPress;
    using M = juce::ModifierKeys;
    struct Row { K key; bool fullScreen; };
    // F11 counts without modifiers alone. F needs Ctrl, in either letter case, and further
    // modifiers do not matter: Ctrl+Alt+F counts but Alt+F does not.
    const Row rows[] = {
        { K (K::F11Key), true },
        { K (K::F11Key, M::shiftModifier, 0), false },
        { K (K::F11Key, M::ctrlModifier, 0), false },
        { K (K::F11Key, M::altModifier, 0), false },
        { K ('F', M::ctrlModifier, 0), true },
        { K ('f', M::ctrlModifier, 0), true },      // as X11 reports it
        { K ('F', M::ctrlModifier | M::shiftModifier, 0), true },
        { K ('f', M::ctrlModifier | M::altModifier, 0), true },
        { K ('F'), false },
        { K ('f', M::altModifier, 0), false },
        { K ('G', M::ctrlModifier, 0), false },
        { K (K::F10Key), false },
    };

    for (const auto& r : rows)
        EXPECT_EQ (GloamwoodEditor::isFullScreenKey (r.key), r.fullScreen) << r.key.getTextDescription();
}

TEST (EditorKeys, ThePlugInLeavesTheKeysToTheHost)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    juce::DocumentWindow window ("host", juce::Colours::black, 0);
    // A plain pointer because the window takes ownership on the next line; a unique_ptr would
    // delete the editor a second time.
    auto* editor = new GloamwoodEditor (*processor);
    window.setContentOwned (editor, true);

    // An ordinary document window around the editor is not taken for the standalone one.
    EXPECT_EQ (editor->findStandaloneWindow(), nullptr);
    // Returning false passes the key on to the parent, which is how the host gets to see it.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::F11Key)));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('f', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (window.isFullScreen());
    // Deletes the owned editor now, while its processor still exists.
    window.clearContentComponent();
}

TEST_F (EditorTest, AChosenThemeIsSavedAndRecoloursTheButtons)
{
    const auto* dusk = gloam::findBuiltInTheme ("Dusk");
    ASSERT_NE (dusk, nullptr);

    editor->themeChosen (*dusk);
    EXPECT_TRUE (gloam::currentTheme().matches (*dusk));
    // The button colours are copies held by the look and feel, so a theme change has to write them
    // again; comparing with HudColours shows that they did not stay behind.
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::TextButton::textColourOffId), gloam::HudColours::text);
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::TextButton::textColourOnId), gloam::HudColours::accent);
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::TextButton::buttonOnColourId), gloam::HudColours::accentWash);
    EXPECT_STREQ (gloam::loadTheme().name, "Dusk"); // from theme.xml

    // The current theme is shared by the whole process, so the default is put back for the tests
    // that run later in it.
    editor->themeChosen (gloam::defaultTheme());
    EXPECT_TRUE (gloam::currentTheme().matches (gloam::defaultTheme()));
    EXPECT_EQ (editor->lookAndFeel.findColour (juce::TextButton::textColourOffId), gloam::defaultTheme().text);
    // Choosing the default saved it as well; the file is removed so that a later load does not
    // find it.
    gloam::themeFilePath().deleteFile();
}

TEST_F (EditorTest, TheTickAllocatesNothingOnceSteady)
{
    processor->prepareToPlay (48000.0, 512);
    renderBlock();
    // First sights of a value may build text and allocate. This tick takes them before counting
    // starts, so the loop measures ticks where nothing has changed.
    editor->timerCallback(); // takes the seed, the world and the caption once

    // Declared outside the scope so that the result outlives it: the check and its message, which
    // may allocate themselves, run when counting is over.
    rt::Counts counts;
    {
        rt::ScopedAudioThread scope;
        for (int i = 0; i < 200; ++i)
            editor->timerCallback();
        counts = scope.counts();
    }

    EXPECT_TRUE (counts.clean()) << counts;
    processor->releaseResources();
}
