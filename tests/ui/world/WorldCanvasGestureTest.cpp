// The world view's gestures, driven through its pointer layer with several pointers, on a real
// world engine: what reaches the lenses and the command ring.
#include "tests/ui/world/CanvasRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <functional>
#include <thread>

using namespace canvas_rig;

namespace
{
    ::testing::AssertionResult commandsAre (const std::vector<TouchCommand>& got, const std::vector<TouchCommand>& want)
    {
        // Writes a list as {layer,type,a,b} groups for the failure message, since EXPECT_TRUE on a
        // plain bool would not show which command differed.
        auto show = [] (const std::vector<TouchCommand>& cs)
        {
            std::string s;
            for (const auto& c : cs)
                s += "{" + std::to_string (c.layer) + "," + std::to_string (c.type) + "," + std::to_string (c.a) + ","
                     + std::to_string (c.b) + "} ";
            return s;
        };

        // Comparing sizes first keeps want[i] in bounds. Order counts, layer and type must match
        // exactly, and a and b may differ by less than 1e-4 because the expected levels are worked
        // out again here in float arithmetic.
        bool same = got.size() == want.size();
        for (size_t i = 0; same && i < got.size(); ++i)
            same = got[i].layer == want[i].layer && got[i].type == want[i].type && std::abs (got[i].a - want[i].a) < 1e-4f
                   && std::abs (got[i].b - want[i].b) < 1e-4f;

        if (same)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << show (got) << "\n   want " << show (want);
    }

    // Reads the held flags on the lenses rather than the canvas's grips, so a lens left held after
    // its finger has gone is noticed too.
    bool anyHeld (Rig& r)
    {
        for (int k = 0; k < WorldEngine::numLayers; ++k)
            if (r.lens (k).held.load() != 0)
                return true;
        return false;
    }

    // One row of the table. run returns void, as the ASSERT_ macros require, and a failed ASSERT_
    // ends just that row: the loop goes on with the next.
    struct GestureCase
    {
        const char* name;
        std::function<void (Rig&)> run;
    };

    // Wind row at y: h = y / 800, level ((1 - h) 0.65 + 0.35) times the weight.
    float windLevelAt (float y, float weight) { return ((1.0f - y / 800.0f) * 0.65f + 0.35f) * weight; }
}

TEST (WorldCanvasGestures, Table)
{
    const GestureCase cases[] = {
        { "poke 1: a tap on the wind sets its touch level, the release turns it off",
          [] (Rig& r)
          {
              // Verb 1 puts the whole weight of the press on the touch: a command reaches the ring
              // and no lens is held.
              r.verb = 1.0f;
              r.down (1, 580, windY);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (0, 0, windLevelAt (windY, 1.0f)) }));
              EXPECT_FALSE (anyHeld (r));
              r.advance (5);
              r.drag (1, 585, windY + 80);   // wind commands go on every event
              r.advance (5);
              // This move stays at the height of the one before, yet sends the same level again;
              // the water, by contrast, stays quiet until its value changes.
              r.drag (1, 590, windY + 80);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (0, 0, windLevelAt (windY + 80, 1.0f)), cmd (0, 0, windLevelAt (windY + 80, 1.0f)) }));
              // The pause makes the last move too old to count as a flick. Lifting straight after
              // the fast 80 px move could start a throw, which goes on playing instead of sending
              // the release at once.
              r.advance (200);
              r.up (1, 590, windY + 80);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (0, 1) }));
          } },
        { "grip 0: the wind is held, dragging scrubs, darkens and pulls; the release throws the lens",
          [] (Rig& r)
          {
              // A non-zero start, so that the 0 expected after the press shows that gripping
              // resets the pull.
              r.engine->handPull.store (0.7f);
              r.down (1, 580, windY);
              EXPECT_TRUE (r.drain().empty());
              auto& lens = r.lens (0);
              EXPECT_EQ (lens.held.load(), 1);
              EXPECT_FLOAT_EQ (lens.strength.load(), 1.0f);
              EXPECT_DOUBLE_EQ (lens.gripPos.load(), r.gripAt (580));
              EXPECT_FLOAT_EQ (lens.tone.load(), 0.0f);
              EXPECT_FLOAT_EQ (lens.mass.load(), 0.5f);
              EXPECT_FLOAT_EQ (r.engine->handPull.load(), 0.0f);
              for (int k = 1; k < 5; ++k)
                  EXPECT_EQ (r.lens (k).held.load(), 0) << "layer " << k;

              r.advance (20);
              // At 40 px a second, 20 px to the right moves the grip half a second, or 24000
              // samples, later. The 90 px downwards set tone and pull to the same size with
              // opposite signs.
              r.drag (1, 600, windY + 90);
              EXPECT_DOUBLE_EQ (lens.gripPos.load(), r.gripAt (580) + 0.5 * 48000.0);
              EXPECT_FLOAT_EQ (lens.tone.load(), 0.5f);
              EXPECT_FLOAT_EQ (r.engine->handPull.load(), -0.5f);

              r.advance (20);
              r.up (1, 600, windY + 90);
              EXPECT_EQ (lens.held.load(), 0);
              // Half a second of sound passed in 20 ms, a speed of 25, scaled by 0.45 to 11.25.
              // The still 20 ms before the release do not dilute it: averaged over 40 ms it would
              // be half that.
              EXPECT_NEAR (lens.releaseVelocity.load(), 0.5 / 0.02 * 0.45, 1e-9);
              EXPECT_FLOAT_EQ (lens.tone.load(), 0.0f);
              EXPECT_EQ (r.canvas->particleList().size(), 26u);   // one layer's burst
              EXPECT_EQ (r.canvas->streakList().size(), 1u);
              EXPECT_TRUE (r.drain().empty());
          } },
        { "poke 0.5: one pointer taps and grips at half weight each",
          [] (Rig& r)
          {
              // The verb splits the press instead of choosing a side, so the same pointer appears
              // in both grips and touches, and the wind level and the lens strength are each
              // halved.
              r.verb = 0.5f;
              r.down (1, 580, windY);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (0, 0, windLevelAt (windY, 0.5f)) }));
              EXPECT_EQ (r.lens (0).held.load(), 1);
              EXPECT_FLOAT_EQ (r.lens (0).strength.load(), 0.5f);
              EXPECT_EQ (r.canvas->grips().size(), 1u);
              EXPECT_EQ (r.canvas->touches().size(), 1u);
          } },
        { "rain: drops at most every 70 ms, no release",
          [] (Rig& r)
          {
              r.fill (rainyFrame());
              r.verb = 1.0f;
              // The height runs downwards from the top edge: 111 / 800 = 0.13875, which gives the
              // drop (0.88 - 0.13875) / 0.78, about 0.95.
              const float h = 111.0f / 800.0f;
              r.down (1, 580, 111);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (1, 2, (0.88f - h) / 0.78f, 0.8f) }));
              r.advance (30);
              r.drag (1, 581, 111);
              EXPECT_TRUE (r.drain().empty());
              // 30 + 40 ms brings the time since the first drop to exactly 70 ms, and that is
              // already enough for the next one. The blocked move at 30 ms did not restart the
              // wait.
              r.advance (40);
              r.drag (1, 582, 111);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (1, 2, (0.88f - h) / 0.78f, 0.8f) }));
              r.advance (200);
              r.up (1, 582, 111);
              EXPECT_TRUE (r.drain().empty());
          } },
        { "insects: a new touch once the height moved by 0.08",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              r.down (1, 580, insectY);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (2, 4, 0.25f, 0.0f) }));   // 0: full strength
              r.advance (10);
              // The distance is measured in the value sent, not in raw height. This move takes it
              // from 0.25 to about 0.294, a change of 0.044, which is too little.
              r.drag (1, 580, insectY - 30);
              EXPECT_TRUE (r.drain().empty());
              r.advance (10);
              // The value is now about 0.337, 0.087 away from the last one sent. It is just 0.044
              // away from the previous move, so comparing with the last event instead of the last
              // command would keep slow drags silent.
              r.drag (1, 580, insectY - 60);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (2, 4, (0.94f - 520.0f / 800.0f) / 0.86f, 0.0f) }));
              r.advance (200);
              r.up (1, 580, insectY - 60);
              EXPECT_TRUE (r.drain().empty());
          } },
        { "water: a command when the ring changes, a release at the end",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              r.down (1, 580, waterY);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (3, 6, 0.0f, 0.8f) }));
              r.advance (10);
              // The value steps from 0 to 1 here, and the 2 px move that follows stays on the same
              // ring and sends nothing.
              r.drag (1, 580, 740);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (3, 6, 1.0f, 0.8f) }));
              r.advance (10);
              r.drag (1, 580, 738);
              EXPECT_TRUE (r.drain().empty());
              r.advance (200);
              r.up (1, 580, 738);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (3, 7) }));
          } },
        { "FAR: a tap in the top band with no layer starts a pass from its side, a double tap sounds the horn",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              // x 100 lies in the left half and gives side 1; the press at x 900 further down
              // gives -1.
              r.down (1, 100, skyY);
              r.up (1, 100, skyY);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (4, 8, 1.0f) }));
              r.advance (200);
              // Close enough in time and place to pair with the first tap. The horn replaces the
              // pass: one command comes out, not a second pass as well.
              r.down (1, 110, skyY + 5);
              r.up (1, 110, skyY + 5);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (4, 9) }));
              // A full second separates this from the pair, so the next press counts as a single
              // tap again.
              r.advance (1000);
              r.down (2, 900, skyY);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (4, 8, -1.0f) }));
              r.advance (1000);
              // Without reach a finger has to be on a layer to touch it, so y 450 cannot pick up a
              // neighbour.
              r.reach = 0.0f;
              r.down (3, 600, 450);   // below the band and on no layer: nothing
              EXPECT_TRUE (r.drain().empty());
          } },
        { "RAIN double tap: intensity from the height; a third tap is single again",
          [] (Rig& r)
          {
              r.fill (rainyFrame());
              r.verb = 1.0f;
              r.down (1, 580, 150);
              r.up (1, 580, 150);
              EXPECT_EQ (r.drain().size(), 1u);
              r.advance (300);
              // The pair may be 300 ms and 10 px apart. At y 160 the intensity is (1 - 0.2) * 1.2
              // = 0.96.
              r.down (1, 590, 160);
              r.up (1, 590, 160);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (1, 3, (1.0f - 160.0f / 800.0f) * 1.2f) }));
              r.advance (100);
              // The double tap used up both taps, so this one, though just 100 ms later, has no
              // partner and sends an ordinary drop of type 2.
              r.down (1, 590, 160);
              const auto third = r.drain();
              ASSERT_EQ (third.size(), 1u);
              EXPECT_EQ (third[0].type, 2);
          } },
        { "tap strength follows the tap rate on a layer",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              r.energy = 1.0f;   // the level then shows the strength s: ((s 0.55 + 0.45 - 1) + 1) = s 0.55 + 0.45
              // A first tap has strength 0.5 and scales the level by 0.725. A second within 140 ms
              // reaches 1.0 and leaves the level whole; one after 900 ms falls to 0.35, a factor
              // of 0.6425.
              auto levelFor = [] (float s) { return windLevelAt (windY, 1.0f) * (s * 0.55f + 0.45f); };
              r.down (1, 580, windY);
              r.up (1, 580, windY);
              r.advance (140);
              // The taps are over 100 px apart: the rate is counted for the layer, not for a spot
              // on it.
              r.down (1, 700, windY);
              r.up (1, 700, windY);
              r.advance (900);
              r.down (1, 800, windY);
              r.up (1, 800, windY);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (0, 0, levelFor (0.5f)), cmd (0, 1), cmd (0, 0, levelFor (1.0f)),
                                                     cmd (0, 1), cmd (0, 0, levelFor (0.35f)), cmd (0, 1) }));
          } },
        { "sky: one finger turns the day, wrapping below zero",
          [] (Rig& r)
          {
              // A drag across the whole width is worth half a day and moves the offset down. Here
              // 0.1 - 0.4 * 0.5 = -0.1 wraps to 0.9, and dragging back passes 1 and wraps to 0.1
              // again.
              r.engine->dayOffset.store (0.1f);
              r.down (1, 100, skyY);
              EXPECT_FALSE (anyHeld (r));
              EXPECT_TRUE (r.canvas->rippleList().empty());
              r.advance (10);
              r.drag (1, 100 + 0.4f * width, skyY);
              EXPECT_NEAR (r.engine->dayOffset.load(), 0.9f, 1e-5f);
              r.advance (10);
              r.drag (1, 100, skyY);
              EXPECT_NEAR (r.engine->dayOffset.load(), 0.1f, 1e-5f);
              r.up (1, 100, skyY);

              r.engine->dayOffset.store (0.25f);
              // Full width from 0.25: 0.25 - 0.5 = -0.25, which wraps to 0.75.
              r.down (2, 0, skyY);
              r.drag (2, (float) width, skyY);
              EXPECT_NEAR (r.engine->dayOffset.load(), 0.75f, 1e-5f);
          } },
        { "sky pair: the second finger grips all five layers, continuing the first's grip; lifted first-then-second",
          [] (Rig& r)
          {
              r.engine->handPull.store (0.3f);
              r.down (1, 200, skyY);
              // The first finger alone was turning the day and held no lens. The grip position
              // comes from this second finger, so the lenses start at its x and not at 200.
              r.down (2, 800, skyY);
              for (int k = 0; k < 5; ++k)
              {
                  EXPECT_EQ (r.lens (k).held.load(), 1) << k;
                  EXPECT_FLOAT_EQ (r.lens (k).strength.load(), 1.0f) << k;
                  EXPECT_DOUBLE_EQ (r.lens (k).gripPos.load(), r.gripAt (800)) << k;
              }
              EXPECT_FLOAT_EQ (r.engine->handPull.load(), 0.0f);
              r.advance (10);
              r.drag (1, 240, skyY);   // the first finger moves the lenses on from the second's grip
              EXPECT_DOUBLE_EQ (r.lens (2).gripPos.load(), r.gripAt (800) + 48000.0);
              // The lenses belong to the pair: lifting one finger leaves them held, and the last
              // one up has to let them go, whichever it is. A lens still held here would have no
              // finger left to release it.
              r.up (1, 240, skyY);
              EXPECT_TRUE (anyHeld (r));
              r.up (2, 800, skyY);
              EXPECT_FALSE (anyHeld (r));
          } },
        { "sky pair lifted second-then-first",
          [] (Rig& r)
          {
              // The opposite lifting order. The finger that started the grip leaves first, and the
              // lenses stay held for the one that began on the sky.
              r.down (1, 200, skyY);
              r.down (2, 800, skyY);
              r.up (2, 800, skyY);
              EXPECT_TRUE (anyHeld (r));
              r.up (1, 200, skyY);
              EXPECT_FALSE (anyHeld (r));
          } },
        { "loop window: a finger near a held layer opens it, both fingers move it, a third finger does nothing",
          [] (Rig& r)
          {
              r.down (1, 300, windY);
              // The layer is already held, so this finger does not grip it again but becomes the
              // end of the loop; the holder's position is the start.
              r.down (2, 700, windY);
              auto& lens = r.lens (0);
              EXPECT_EQ (lens.looping.load(), 1);
              EXPECT_DOUBLE_EQ (lens.loopStart.load(), r.gripAt (300));
              EXPECT_DOUBLE_EQ (lens.loopEnd.load(), r.gripAt (700));
              // The wind already has a holder and a loop finger. The press is ignored altogether
              // and leaves no entry in grips.
              r.down (3, 900, windY);
              EXPECT_EQ (r.canvas->grips().size(), 2u);

              r.advance (10);
              r.drag (2, 800, windY);
              EXPECT_DOUBLE_EQ (lens.loopEnd.load(), r.gripAt (800));
              r.advance (10);
              // The holder moves two values at once, its grip and the loop start, and they have to
              // stay equal.
              r.drag (1, 340, windY);
              EXPECT_DOUBLE_EQ (lens.gripPos.load(), r.gripAt (340));
              EXPECT_DOUBLE_EQ (lens.loopStart.load(), r.gripAt (340));

              r.advance (200);
              // Lifting the loop finger closes the window but must not drop the lens, which the
              // first finger still holds.
              r.up (2, 800, windY);
              EXPECT_EQ (lens.looping.load(), 0);
              EXPECT_EQ (lens.held.load(), 1);
          } },
        { "loop window: the holder's release ends the loop and frees its loop finger",
          [] (Rig& r)
          {
              r.down (1, 300, windY);
              r.down (2, 700, windY);
              r.advance (200);
              r.up (1, 300, windY);
              EXPECT_EQ (r.lens (0).looping.load(), 0);
              EXPECT_EQ (r.lens (0).held.load(), 0);
              // Finger 2 is still down, so its entry remains, but loopLayer goes back to -1. If it
              // kept pointing at layer 0, its later moves or its release could act on a loop that
              // has ended.
              EXPECT_EQ (r.canvas->grips().at (Rig::key (2)).loopLayer, -1);
          } },
        { "a grip never takes a layer another finger holds",
          [] (Rig& r)
          {
              r.reach = 1.0f;   // 140 px: every finger reaches the wind and the insects
              r.down (1, 300, 450);
              // Confirms that the first finger really took both layers; otherwise the zero weights
              // expected of the second would prove nothing.
              EXPECT_GT (r.canvas->grips().at (Rig::key (1)).weight[0], 0.0f);
              EXPECT_GT (r.canvas->grips().at (Rig::key (1)).weight[2], 0.0f);
              r.down (2, 500, 450);
              // at() throws when the key is absent, so this also shows that the second finger has
              // an entry even though it won no weight on these layers.
              const auto& second = r.canvas->grips().at (Rig::key (2));
              EXPECT_EQ (second.weight[0], 0.0f);
              EXPECT_EQ (second.weight[2], 0.0f);
          } },
        { "NEW WORLD: a press on the button asks for a new world and does nothing else",
          [] (Rig& r)
          {
              juce::Image image (juce::Image::ARGB, width, height, true);
              juce::Graphics g (image);
              r.canvas->paint (g);
              const auto button = r.canvas->newWorldButtonBounds();
              ASSERT_EQ (button, juce::Rectangle<int> (width - 106, 8, 94, 22));

              // At verb 0.5 a press can both tap and grip, so if the button let it through to the
              // world it would show in at least one of the checks below.
              r.verb = 0.5f;
              r.down (1, (float) button.getCentreX(), (float) button.getCentreY());
              EXPECT_EQ (r.newWorlds, 1);
              EXPECT_FLOAT_EQ (r.canvas->newWorldFlashLevel(), 1.0f);
              EXPECT_TRUE (r.drain().empty());
              EXPECT_TRUE (r.canvas->grips().empty());
              EXPECT_TRUE (r.canvas->touches().empty());

              // Right and bottom edges are outside.
              r.down (2, (float) button.getRight(), (float) button.getBottom());
              EXPECT_EQ (r.newWorlds, 1);
          } },
        { "throw: a fast flick keeps playing until it leaves the view, then releases",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              r.flick (1, 600, waterY, 20.0f);
              ASSERT_EQ (r.canvas->throwList().size(), 1u);
              // Throws away what the press and the moves sent, so that the list read after the
              // loop holds the throw's own commands.
              r.drain();
              EXPECT_FLOAT_EQ (r.canvas->throwList()[0].decay, 0.55f);

              // The limit of 60 ticks, 960 ms, turns a throw that does not end into a failed check
              // instead of a hang.
              for (int i = 0; i < 60 && ! r.canvas->throwList().empty(); ++i)
              {
                  r.advance (16);
                  r.tick();
              }
              EXPECT_TRUE (r.canvas->throwList().empty());
              const auto cs = r.drain();
              ASSERT_FALSE (cs.empty());
              // Whatever the throw played on its way, its last command must be the water's
              // release, or the note would go on sounding.
              EXPECT_TRUE (commandsAre ({ cs.back() }, { cmd (3, 7) }));
          } },
        { "throw: one that slows below 0.1 heights per second stops where it is",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              // A quarter of the step used for the throw above, so this one runs out of speed
              // instead of leaving the view.
              r.flick (1, 300, windY, 5.0f);
              ASSERT_EQ (r.canvas->throwList().size(), 1u);
              int ticks = 0;
              TouchCommand last;
              // A command on each of up to 200 ticks would overflow the ring, which takes 63, so
              // the loop below empties it as it goes and remembers the last command seen.
              while (! r.canvas->throwList().empty() && ticks < 200)
              {
                  r.advance (16);
                  r.tick();
                  ++ticks;
                  for (const auto& c : r.drain())   // the engine renders between ticks
                      last = c;
              }
              EXPECT_TRUE (r.canvas->throwList().empty());
              EXPECT_GT (ticks, 20);
              EXPECT_TRUE (commandsAre ({ last }, { cmd (0, 1) }));
          } },
        { "throw gates: too slow, too old, or too light a lens",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              // Reports how many throws are running after the flick. A different finger is used
              // each time, and the three rejected flicks leave the list empty for the next.
              auto flick = [&r] (int finger, float step, double pause)
              {
                  r.flick (finger, 300, waterY, step, pause);
                  return r.canvas->throwList().size();
              };

              EXPECT_EQ (flick (1, 2.0f, 10), 0u);     // 0.25 heights per second
              EXPECT_EQ (flick (2, 20.0f, 90), 0u);    // the last move 90 ms old
              // Same speed and pause as the accepted flick below; the mass alone makes the
              // difference.
              r.mass = 0.02f;
              EXPECT_EQ (flick (3, 20.0f, 10), 0u);
              r.mass = 0.5f;
              EXPECT_EQ (flick (4, 20.0f, 10), 1u);
              int releases = 0;
              for (const auto& c : r.drain())
                  releases += c.type == 7 ? 1 : 0;
              // The rejected flicks release the water on lifting. The fourth is still being
              // thrown, so its release has not been sent yet.
              EXPECT_EQ (releases, 3);
          } },
        { "a full ring drops touches but keeps releases until it has room",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              r.down (1, 580, waterY);
              r.down (2, 300, windY);
              r.drain();
              // Fills the ring with harmless insect touches until the engine refuses one.
              while (r.engine->postTouchCommand (cmd (2, 4, 0.5f))) {}
              r.advance (200);
              // With no room left, both releases are kept back in the sender. Losing them would
              // leave the water and the wind sounding with no finger on them.
              r.up (1, 580, waterY);
              r.up (2, 300, windY);
              EXPECT_TRUE (r.canvas->commandSender().releasesWaiting());
              r.down (3, 100, skyY);   // a FAR tap: dropped, the ring is full
              r.advance (16);
              r.tick();                // still full: still waiting

              EXPECT_EQ (r.drain().size(), 63u);   // the engine renders
              // Sending what waits must not depend on the view being visible, since the notes can
              // be heard either way.
              r.showing = false;                   // even behind another page
              r.advance (16);
              r.tick();
              EXPECT_FALSE (r.canvas->commandSender().releasesWaiting());
              // The waiting releases come out by layer, wind before water, although the water was
              // lifted first. The dropped FAR tap does not turn up late: a touch that finds no
              // room is gone.
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (0, 1), cmd (3, 7) }));
          } },
        { "energy resends leave the ring's last slots to releases",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              r.energy = 1.0f;
              r.down (1, 580, waterY);
              r.down (2, 300, windY);
              r.drain();

              // With room, the settling strengths are sent again (quietly) as they fall.
              std::vector<TouchCommand> resent;
              // Nobody moves here. The touch strengths fall as time passes, and the ticks send the
              // wind and water levels again to follow them.
              for (int i = 0; i < 10; ++i)
              {
                  r.advance (100);
                  r.tick();
                  for (const auto& c : r.drain())
                      resent.push_back (c);
              }
              EXPECT_TRUE (std::any_of (resent.begin(), resent.end(), [] (const TouchCommand& c) { return c.type == 0; }));
              EXPECT_TRUE (std::any_of (resent.begin(), resent.end(), [] (const TouchCommand& c) { return c.type == 6; }));

              // Put strength back up (a fast move), then leave only the two slots releases need.
              r.advance (10);
              r.drag (1, 660, waterY);
              r.advance (10);
              r.drag (2, 380, windY);
              r.drain();
              // 61 of the 63 slots are taken. The strengths have just been raised, so the ticks
              // below do have something to send and must hold it back; with settled strengths the
              // check would pass for the wrong reason.
              for (int i = 0; i < 61; ++i)
                  ASSERT_TRUE (r.engine->postTouchCommand (cmd (2, 4, 0.5f)));
              for (int i = 0; i < 10; ++i)
              {
                  r.advance (100);
                  r.tick();
              }
              // Not one resend got in during ten ticks, so both releases fit at once and nothing
              // has to wait.
              EXPECT_EQ (r.canvas->commandSender().queued(), 61);
              r.up (1, 660, waterY);
              r.up (2, 380, windY);
              EXPECT_FALSE (r.canvas->commandSender().releasesWaiting());
              const auto cs = r.drain();
              ASSERT_EQ (cs.size(), 63u);
              // Sent directly, the releases keep the order of lifting, water first, unlike those
              // that had to wait.
              EXPECT_TRUE (commandsAre ({ cs[61], cs[62] }, { cmd (3, 7), cmd (0, 1) }));
          } },
        { "a press on a pointer that never went up releases its old grip first",
          [] (Rig& r)
          {
              r.down (1, 580, windY);
              ASSERT_EQ (r.lens (0).held.load(), 1);
              // The same pointer comes down somewhere else. Unless the old grip is closed before
              // the new one is stored under the same key, the wind lens would stay held for good.
              r.down (1, 100, skyY);   // the up was lost
              EXPECT_EQ (r.lens (0).held.load(), 0);
              EXPECT_TRUE (r.canvas->grips().at (Rig::key (1)).sky);
          } },
        { "a press on a lost loop finger ends its loop",
          [] (Rig& r)
          {
              r.down (1, 300, windY);
              r.down (2, 700, windY);
              ASSERT_EQ (r.lens (0).looping.load(), 1);
              // The lost finger was the loop's end and not the holder, so the loop closes while
              // finger 1 keeps its grip.
              r.down (2, 100, skyY);
              EXPECT_EQ (r.lens (0).looping.load(), 0);
              EXPECT_EQ (r.lens (0).held.load(), 1);
          } },
        { "a press on a pointer whose water touch never went up releases the water note first",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              r.down (1, 580, waterY);
              r.drain();
              r.down (1, 100, skyY);
              // Order matters: the release of the old touch goes into the ring ahead of the new
              // FAR tap.
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (3, 7), cmd (4, 8, 1.0f) }));
          } },
        { "fingers are told apart by their kind of source as well as their index",
          [] (Rig& r)
          {
              r.verb = 1.0f;
              core::ui::PointerEvent e;
              // A mouse with the same index as the touch that follows. With the index alone as
              // key, the touch would take over the mouse's entry and the mouse's release would
              // leave no touches, where one is expected.
              e.key = { juce::MouseInputSource::InputSourceType::mouse, 1 };
              e.phase = core::ui::PointerPhase::down;
              e.position = { 580, waterY };
              r.canvas->handlePointer (e);
              r.down (1, 300, waterY);   // touch 1: another finger
              r.drain();
              e.phase = core::ui::PointerPhase::up;
              r.advance (200);
              r.canvas->handlePointer (e);
              EXPECT_EQ (r.canvas->touches().size(), 1u);
              EXPECT_TRUE (commandsAre (r.drain(), { cmd (3, 7) }));
          } },
        { "early in a run a grip reaches before sample 0 without wrapping",
          [] (Rig& r)
          {
              // A separate rig, because the one passed in is already full of frames. A hundred of
              // them are 102400 samples, a little over two seconds of a view that spans 29.
              Rig early;
              early.pushFrames (0, 100, [] (std::uint64_t) { return calmFrame(); });
              early.tick();
              early.down (1, 10, windY);
              const double w = 100.0 * 1024.0;
              // x 10 is 1150 px, or 28.75 s, from the right edge: 102400 - 1380000 = -1277600. The
              // position has to be signed, as an unsigned one would wrap to a moment far in the
              // future.
              EXPECT_DOUBLE_EQ (early.lens (0).gripPos.load(), w - 1150.0 / 40.0 * 48000.0);
              early.advance (10);
              early.drag (1, 0, windY);
              EXPECT_DOUBLE_EQ (early.lens (0).gripPos.load(), w - 29.0 * 48000.0);
              EXPECT_LT (early.lens (0).gripPos.load(), 0.0);
          } },
        { "the hit test reads each layer where its lens draws it",
          [] (Rig& r)
          {
              // Insects sing high (y 450) only in the frames drawn between x 850 and 950 on the
              // plain axis, low (y 700) elsewhere.
              Rig bent;
              const std::uint64_t n = 2000;
              bent.pushFrames (0, (int) n, [n] (std::uint64_t i)
              {
                  auto f = calmFrame();
                  // Where the frame's end falls on the plain axis, with 1024 / 1200 px per frame
                  // and the newest at the right edge.
                  const double x = width - (double) (n - i - 1) * 1024.0 / 1200.0;
                  // Turns a y into the position that is drawn there: y 450 gives 302 / 688, about
                  // 0.44, and y 700 gives 52 / 688, about 0.08.
                  for (auto& p : f.singerPosition)
                      p = x >= 850.0 && x <= 950.0 ? (752.0f - 450.0f) / 688.0f : (752.0f - 700.0f) / 688.0f;
                  return f;
              });
              bent.tick();
              // No reach, so a finger hits the insects just where they are drawn and the two
              // heights cannot be confused.
              bent.reach = 0.0f;
              bent.down (1, 300, 700);
              ASSERT_EQ (bent.lens (2).held.load(), 1);

              // Straight axis: at x 300 the insects are low, so a finger at y 450 is in the sky.
              bent.down (2, 300, 450);
              // The first finger already holds the insects' lens, yet the axis is still straight:
              // it bends by what the lens reports in its out values, not by the held flag.
              EXPECT_TRUE (bent.canvas->grips().at (Rig::key (2)).sky);
              bent.up (2, 300, 450);

              // The audio thread reports the lens holding the moment drawn at x 900: the insects'
              // axis bends it under the first finger, and there they sing high.
              bent.lens (2).outState.store (LayerLens::Held);
              bent.lens (2).outGain.store (1.0f);
              bent.lens (2).outPos.store (2000.0 * 1024.0 - (width - 900.0) * 1200.0);
              bent.down (3, 300, 450);
              // The layer has a holder, so hitting it makes this finger the loop finger. That
              // loopLayer is 2 shows the insects were found at y 450, where the straight axis had
              // sky.
              EXPECT_EQ (bent.canvas->grips().at (Rig::key (3)).loopLayer, 2);
              EXPECT_EQ (bent.lens (2).looping.load(), 1);
          } },
    };

    for (const auto& c : cases)
    {
        // Puts the row's name into the failure messages, including those from inside its lambda.
        SCOPED_TRACE (c.name);
        // A new rig for each row keeps held lenses, queued commands and tap times from leaking
        // into the next. A row that needs rain fills the history again.
        Rig r;
        r.fill (calmFrame());
        c.run (r);
    }
}

TEST (WorldCanvasGestures, FewerThanTwoFramesNeitherGripNorTap)
{
    Rig r;
    r.pushFrames (0, 1, [] (std::uint64_t) { return calmFrame(); });
    r.tick();
    ASSERT_EQ (r.canvas->numFrames(), 1);
    // With weight on both sides, a press that got through would show as a tap, a grip or both. The
    // two fingers cover a layer and the sky.
    r.verb = 0.5f;
    r.down (1, 580, windY);
    r.down (2, 100, skyY);
    EXPECT_TRUE (r.drain().empty());
    EXPECT_FALSE (anyHeld (r));
    EXPECT_TRUE (r.canvas->grips().empty());
    EXPECT_TRUE (r.canvas->touches().empty());
}

TEST (WorldCanvasGestures, EmptyHooksFallBack)
{
    // touchVerb falls back to the engine's copy of it, reach and mass to 0.5, energy to 0.
    Rig r (false);
    r.fill (calmFrame());
    // With no verb hook the engine's lagControl is read instead, and 1 means touch, as a verb of 1
    // does.
    r.engine->lagControl.store (1.0f);
    r.down (1, 580, windY);
    // The level is the full one for this height, which is what energy 0 gives; at energy 1 a first
    // tap would be scaled by 0.725.
    EXPECT_TRUE (commandsAre (r.drain(), { cmd (0, 0, windLevelAt (windY, 1.0f)) }));
    r.up (1, 580, windY);
    r.drain();

    // The value is read again at the next press, so the same canvas now grips instead of tapping.
    r.engine->lagControl.store (0.0f);
    r.down (2, 580, windY);
    EXPECT_EQ (r.lens (0).held.load(), 1);
    EXPECT_FLOAT_EQ (r.lens (0).mass.load(), 0.5f);
}
