/*
 * Draws a list of scale segments as a band of tiles, each as wide as its share of the bars, below
 * a row with the caption, tuning box, chord boxes and "+" button. tick pulls the list, transport
 * position and sounding keys through the callbacks, compares them with the last picture and
 * repaints what differs; paint then draws from the stored state. bandFor is the common base for
 * drawing, hit tests and partial repaints, so they agree on where a tile lies. While dragSegment
 * is set the list is not fetched again. Most callbacks are optional and are tested before use.
 */
#include "ui/pages/ScaleSequencerStrip.h"
#include "ui/pages/SegmentEditor.h"

#include "processor/music/ScaleTypes.h"
#include "processor/music/TuningSystem.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <algorithm>
#include <cmath>

namespace core
{
    namespace
    {
        constexpr int topRowHeight = 25;
        constexpr int addButtonRoom = 32;
        // Narrower tiles drop the keyboard and the scale label and show just the root note's name.
        constexpr float minKeyboardWidth = 60.0f;
        constexpr float minLengthTextWidth = 110.0f;
        // A flash weaker than this is over. It starts at 1 and loses 15 percent a tick, so it is
        // gone after 29 ticks.
        constexpr float flashVisible = 0.01f;

        const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

        // Pitch classes of the white and black keys, and where each black key's centre lies in
        // white-key widths.
        const int whitePitchClasses[7] = { 0, 2, 4, 5, 7, 9, 11 };
        const int blackPitchClasses[5] = { 1, 3, 6, 8, 10 };
        const float blackKeyCentres[5] = { 0.7f, 1.7f, 3.7f, 4.7f, 5.7f };

        // A zero or negative length takes no room. Every sum of lengths goes through here, so
        // tiles, hit tests and the playhead agree; 64 bits keep the sum of many large lengths from
        // overflowing.
        std::int64_t roomOf (const ScaleSegment& s) noexcept
        {
            return s.lengthBars > 0 ? (std::int64_t) s.lengthBars : 0;
        }

        float clamp01 (float v) noexcept
        {
            return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; // NaN reads as 0
        }

        // Replaces the colour's own alpha instead of multiplying it: 0.2 gives 51 whatever c had
        // before.
        juce::Colour withAlphaFraction (juce::Colour c, float alpha)
        {
            return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (clamp01 (alpha) * 255.0f)));
        }

        int measure (const juce::Font& font, const juce::String& text)
        {
            return juce::roundToInt (font.getStringWidthFloat (text));
        }

        void fillVertical (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour top, juce::Colour bottom)
        {
            g.setGradientFill (juce::ColourGradient::vertical (top, r.getY(), bottom, r.getBottom()));
            g.fillRect (r);
        }

        // Text only where there is room for it: JUCE would otherwise still set an ellipsis.
        void drawTextIn (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification just, bool ellipsis)
        {
            if (area.getWidth() > 0.0f && area.getHeight() > 0.0f)
                g.drawText (text, area, just, ellipsis);
        }
    }

    //==============================================================================
    ScaleSequencerStrip::ScaleSequencerStrip()
    {
        addButton.setButtonText ("+");
        // The button keeps just a pointer to the look-and-feel, so the destructor has to take it
        // back.
        addButton.setLookAndFeel (&feel);
        addButton.onClick = [this] { appendSegment(); };
        addAndMakeVisible (addButton);
        setMouseCursor (juce::MouseCursor::NormalCursor);

        // The strip covers itself with its background: nothing behind it needs painting.
        setOpaque (true);

        // The default test for a pointer still held down, used by tick to notice a lost release.
        // It looks for the mouse or touch source of the same kind and index; a source that is no
        // longer there counts as released, which ends the drag.
        pointerIsDown = [] (ui::PointerKey key)
        {
            auto& desktop = juce::Desktop::getInstance();

            for (int i = 0; i < desktop.getNumMouseSources(); ++i)
                if (auto* source = desktop.getMouseSource (i); source != nullptr && source->getType() == key.kind && source->getIndex() == key.index)
                    return source->isDragging();

            return false;
        };
    }

    // The button must drop its look-and-feel before that member is destroyed. The popups are let
    // go here as well, while the strip's other members are all still alive.
    ScaleSequencerStrip::~ScaleSequencerStrip()
    {
        addButton.setLookAndFeel (nullptr);
        segmentEditor.reset();
        tuningPopup.reset();
        chordPopup.reset();
        closingPopups.clear();
    }

    //==============================================================================
    const ScaleSegment& ScaleSequencerStrip::defaultSegment()
    {
        static const ScaleSegment segment { 0, 1, 2, -1, false, 0 };
        return segment;
    }

    // The reference points into the config for a valid index, so it must not be kept across a
    // change of the list. Any other index gives the shared default.
    const ScaleSegment& ScaleSequencerStrip::segmentOrDefault (const ScaleSequencerConfig& config, int index)
    {
        return index >= 0 && (size_t) index < config.segments.size() ? config.segments[(size_t) index] : defaultSegment();
    }

    // A custom mask of 0 or more replaces the scale type, and its bits are absolute pitch classes,
    // not steps from the root: 145 has bits 0, 4 and 7, so it holds C, E and G under any root. A
    // mask of 0 is still custom and holds no note at all. The pitch class is folded, so -1 reads
    // bit 11.
    bool ScaleSequencerStrip::isPitchClassInSegment (int pitchClass, const ScaleSegment& segment)
    {
        if (segment.customMask >= 0)
            return ((segment.customMask >> floorMod (pitchClass, 12)) & 1) != 0;

        return isNoteInScale (pitchClass, segment.rootNote, segment.scaleType);
    }

    // Takes any integer: 12 gives "C" and -1 gives "B".
    const char* ScaleSequencerStrip::noteName (int pitchClass)
    {
        return noteNames[floorMod (pitchClass, 12)];
    }

    juce::String ScaleSequencerStrip::countText (size_t segmentCount)
    {
        return juce::String ((juce::uint64) segmentCount) + (segmentCount == 1 ? " SEGMENT" : " SEGMENTS");
    }

    // Shrinks each channel's distance from 255 to the fraction keep, so 1 leaves the colour alone
    // and 0 gives white. With keep 5/7 a channel of 100 becomes 255 - 155 * 5/7, about 144. Alpha
    // is kept.
    juce::Colour ScaleSequencerStrip::towardWhite (juce::Colour c, float keep)
    {
        auto channel = [keep] (juce::uint8 v)
        {
            return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (255.0f - (255.0f - (float) v) * keep));
        };
        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }

    // A factor below 1 darkens, so 200 at 0.69 becomes 138; above 1 the channels stop at 255.
    // Alpha is kept.
    juce::Colour ScaleSequencerStrip::scaled (juce::Colour c, float factor)
    {
        auto channel = [factor] (juce::uint8 v)
        {
            return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) v * factor));
        };
        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }

    // Each index turns the accent's hue by a sixteenth of the circle, so the tints repeat after 16
    // segments. The hue wraps into 0 to 1: an accent at 0.95 gives segment 1 a hue of 0.0125.
    juce::Colour ScaleSequencerStrip::defaultTint (const StripPalette& palette, int index)
    {
        const double turned = std::fmod ((double) palette.accent.getHue() + (double) index * 0.0625, 1.0);
        const float hue = (float) (turned < 0.0 ? turned + 1.0 : turned);
        return juce::Colour::fromHSV (hue, palette.accent.getSaturation() * 0.7f, palette.accent.getBrightness() * 0.8f, 1.0f);
    }

    juce::Colour ScaleSequencerStrip::tintOf (int index) const
    {
        return callbacks.segmentTint ? callbacks.segmentTint (index) : defaultTint (palette, index);
    }

    // System 0 names the scale from the twelve-note table; other systems use their own mode list,
    // or the tuning's short name when there is no mode. The star marks a custom mask, and which
    // mask counts depends on the system: customMask for system 0, hasCustomDegreeMask for the
    // others.
    juce::String ScaleSequencerStrip::segmentScaleLabel (const ScaleSegment& segment) const
    {
        const int system = callbacks.tuningSystemIndex ? callbacks.tuningSystemIndex() : 0;

        if (system != 0)
        {
            const auto& tuning = tuningSystemAt (system);
            const auto* mode = tuning.modes.clampedAt (segment.scaleType);
            const auto* name = mode != nullptr ? mode->shortName : tuning.shortName;
            return juce::String::fromUTF8 (name != nullptr ? name : "") + (segment.hasCustomDegreeMask ? "*" : "");
        }

        return juce::String (ScaleTypeTable::at (segment.scaleType).shortName) + (segment.customMask >= 0 ? "*" : "");
    }

    //==============================================================================
    ScaleSequencerStrip::Band ScaleSequencerStrip::bandFor (int width, int height, const ScaleSequencerConfig& config)
    {
        // For a strip 808 by 125 with segments of 4, 4 and 8 bars, the band starts at (4, 30), is
        // 800 by 90, and has 16 bars at 50 px each.
        Band b;
        const int top = std::min (height, topRowHeight);
        b.x = 4.0f;
        b.y = (float) (top + 5);
        b.height = (float) std::max (height - top - 10, 0);
        b.width = (float) std::max (width - 8, 0);

        for (const auto& s : config.segments)
            b.totalBars += roomOf (s);

        // With no bars the scale is 0, so callers test totalBars before they use it.
        b.pixelsPerBar = b.totalBars > 0 ? (double) b.width / (double) b.totalBars : 0.0;
        return b;
    }

    // In the example of bandFor, segment 1 has 4 bars before it and covers x 204 to 404. The
    // offset is summed in whole bars and scaled once, so rounding does not build up along the
    // band. A bad index or a list without bars gives an empty rectangle.
    juce::Rectangle<float> ScaleSequencerStrip::segmentBounds (int width, int height, const ScaleSequencerConfig& config, int index)
    {
        if (index < 0 || (size_t) index >= config.segments.size())
            return {};

        const auto b = bandFor (width, height, config);
        if (b.totalBars <= 0)
            return {};

        std::int64_t before = 0;
        for (int i = 0; i < index; ++i)
            before += roomOf (config.segments[(size_t) i]);

        return { b.x + (float) ((double) before * b.pixelsPerBar), b.y,
                 (float) ((double) roomOf (config.segments[(size_t) index]) * b.pixelsPerBar), b.height };
    }

    // Builds the same rectangles as segmentBounds, but with a running sum, so one pass over the
    // list is enough. A rectangle excludes its right edge, so a point on a shared edge belongs to
    // the next tile, and tiles without width are not hit. Returns -1 outside the band.
    int ScaleSequencerStrip::segmentAt (int width, int height, const ScaleSequencerConfig& config, juce::Point<float> point)
    {
        const auto b = bandFor (width, height, config);
        if (b.totalBars <= 0)
            return -1;

        std::int64_t before = 0;
        for (size_t i = 0; i < config.segments.size(); ++i)
        {
            const auto room = roomOf (config.segments[i]);
            const juce::Rectangle<float> r (b.x + (float) ((double) before * b.pixelsPerBar), b.y,
                                            (float) ((double) room * b.pixelsPerBar), b.height);
            if (r.contains (point))
                return (int) i;
            before += room;
        }

        return -1;
    }

    // A handle is the right edge of a segment, the last one included, with less than 8 px to
    // either side. An edge at x 204 is caught from just over 196 to just under 212.
    int ScaleSequencerStrip::resizeHandleAt (int width, int height, const ScaleSequencerConfig& config, juce::Point<float> point)
    {
        const auto b = bandFor (width, height, config);
        if (b.totalBars <= 0 || point.y < b.y || point.y > b.y + b.height)
            return -1;

        std::int64_t upTo = 0;
        for (size_t i = 0; i < config.segments.size(); ++i)
        {
            upTo += roomOf (config.segments[i]);
            const float right = b.x + (float) ((double) upTo * b.pixelsPerBar);
            // The first edge near enough wins, so where tiles are very narrow, or a segment has no
            // length, the leftmost candidate is taken.
            if (std::abs (point.x - right) < 8.0f)
                return (int) i;
        }

        return -1;
    }

    // Folds the song position into the looped list and finds the segment under it. When stopped,
    // or when the position is not finite, segment 0 counts as current and the fraction keeps its
    // initial value; an empty list gives -1.
    ScaleSequencerStrip::Playhead ScaleSequencerStrip::playheadFor (const ScaleSequencerConfig& config, bool playing, double positionBars)
    {
        Playhead p;
        const auto count = config.segments.size();

        if (! playing || count == 0 || ! std::isfinite (positionBars))
        {
            p.segment = count > 0 ? 0 : -1;
            return p;
        }

        std::int64_t total = 0;
        for (const auto& s : config.segments)
            total += roomOf (s);

        double m = 0.0;
        if (total > 0)
        {
            // With 4, 4 and 8 bars, position 21.5 folds to 5.5 of 16, a fraction of about 0.344,
            // and lands in segment 1. A position before the start counts back from the end, so -1
            // becomes 15.
            m = std::fmod (positionBars, (double) total);
            if (m < 0.0)
                m += (double) total;
            p.fraction = (float) (m / (double) total);
        }
        else
        {
            p.fraction = 0.0f;
        }

        // The last segment is the fallback when the search below finds none: with all lengths
        // zero, or when a tiny negative position rounds up to the total.
        p.segment = (int) count - 1;
        std::int64_t running = 0;
        for (size_t i = 0; i < count; ++i)
        {
            running += roomOf (config.segments[i]);
            // The strict comparison gives a position exactly on an edge to the next segment, and
            // passes over segments of no length.
            if ((double) running > m)
            {
                p.segment = (int) i;
                break;
            }
        }

        return p;
    }

    // Shares the top row between the caption and the tuning box from measured text widths, giving
    // things up as the strip narrows: first the segment count, then the box's long name, then the
    // caption. A 600 px strip with captionMin 110 and headerFull 190 keeps everything: the box
    // spans x 390 to 560 and the caption area ends at 382.
    ScaleSequencerStrip::TopRow ScaleSequencerStrip::layoutTopRow (int width, bool hasTuningHook, int captionMin,
                                                                   int headerFull, int shortNameWidth)
    {
        TopRow row;
        const int r = width - 36; // the boxes stay left of the "+" button
        row.captionRight = r - 4;

        if (! hasTuningHook)
            return row;

        int g = std::min (width / 2, 170);
        row.subtitleShown = r - g - 12 >= headerFull;

        if (r - g - 12 < captionMin)
        {
            // The compact box needs the short name plus 24 px: 12 of padding and 12 for the
            // triangle. At a width of 240 with a 20 px name it shrinks from 120 to 44, and starts
            // at x 156.
            row.compactBox = true;
            g = std::min (shortNameWidth + 24, g);
        }

        int boxX = r - g - 4;

        if (boxX - 8 < captionMin)
        {
            // The caption gives way to the box, which may now reach left as far as x 10.
            row.captionShown = false;
            g = std::min (r - 14, g);
            boxX = r - g - 4;
        }

        // A box under 40 px is left out, and the caption area keeps its full width.
        if (g >= 40)
        {
            row.tuningBox = { boxX, 3, g, 19 };
            row.captionRight = boxX - 8;
        }

        return row;
    }

    //==============================================================================
    void ScaleSequencerStrip::resized()
    {
        const int w = getWidth(), h = getHeight();
        // On a 600 px strip the button covers x 571 to 597. On one narrower than 32 px it shrinks
        // with the strip, and its size stops at 0.
        const int m = std::min (w, addButtonRoom);
        addButton.setBounds (w - m + 3, 2, std::max (m - 6, 0), h < topRowHeight ? std::max (h - 4, 0) : 21);
    }

    // Adds a copy of the last segment, or the default one to an empty list. The edit is a function
    // that returns false when it leaves the list as it is.
    void ScaleSequencerStrip::appendSegment()
    {
        // The list as it is now: a preset may have replaced it since the last tick.
        applyEdit ([] (ScaleSequencerConfig& list)
        {
            // A list that is already at or over the limit stays as it is; nothing is cut off.
            if (list.segments.size() >= (size_t) maxSegmentsByHand)
                return false;

            ScaleSegment added = defaultSegment();

            if (! list.segments.empty())
            {
                added = list.segments.back();
                // The copy drops the twelve-note custom mask, so in system 0 it shows its named
                // scale.
                added.customMask = -1;
                // A list from a file may end in a segment that would not show; what the user
                // adds always does.
                added.rootNote = floorMod (added.rootNote, 12);
                added.lengthBars = juce::jlimit (1, maxSegmentsByHand, (int) added.lengthBars);
            }

            list.segments.push_back (added);
            return true;
        });

        repaint();
    }

    //==============================================================================
    bool ScaleSequencerStrip::Picture::operator== (const Picture& o) const noexcept
    {
        // Exact comparison of floats is intended: any change in what would be drawn, however
        // small, has to count. The array slots past soundingCount are ignored.
        if (playheadFraction != o.playheadFraction || currentSegment != o.currentSegment || changeFlash != o.changeFlash
            || systemIndex != o.systemIndex || soundingCount != o.soundingCount)
            return false;

        for (int i = 0; i < soundingCount; ++i)
            if (soundingColour[(size_t) i] != o.soundingColour[(size_t) i] || soundingLevel[(size_t) i] != o.soundingLevel[(size_t) i])
                return false;

        return true;
    }

    // Gathers the values a tick may change on screen, so that tick can compare them with the last
    // ones. It reads the playhead, current segment and flash members, so those must be brought up
    // to date first.
    ScaleSequencerStrip::Picture ScaleSequencerStrip::takePicture() const
    {
        Picture p;
        p.playheadFraction = playheadFraction;
        p.currentSegment = currentSegment;
        p.changeFlash = changeFlash;
        p.systemIndex = callbacks.tuningSystemIndex ? callbacks.tuningSystemIndex() : 0;

        auto record = [&p] (int slot, bool lit, juce::Colour c, float v)
        {
            // An unlit key is stored as zeros. Whatever its callback left in the colour and level
            // therefore does not look like a change.
            p.soundingColour[(size_t) slot] = lit ? c.getARGB() : 0u;
            p.soundingLevel[(size_t) slot] = lit ? v : 0.0f;
        };

        // The sounding keys as the current segment's keyboard shows them.
        if (p.systemIndex == 0)
        {
            if (callbacks.keyColour)
            {
                p.soundingCount = 12;
                for (int pc = 0; pc < 12; ++pc)
                {
                    juce::Colour c;
                    float v = 0.0f;
                    const bool lit = callbacks.keyColour (pc, c, v);
                    record (pc, lit, c, v);
                }
            }
        }
        else if (callbacks.keyColourAt)
        {
            // The hook is asked for at least one degree, even if the table gives a count of 0.
            const int n = juce::jlimit (1, 64, (int) tuningSystemAt (p.systemIndex).table.degreeCount);
            p.soundingCount = n;
            for (int d = 0; d < n; ++d)
            {
                juce::Colour c;
                float v = 0.0f;
                const bool lit = callbacks.keyColourAt (d, n, c, v);
                record (d, lit, c, v);
            }
        }

        return p;
    }

    // The order matters: end a lost drag, fetch the list, place the playhead in that list, fade
    // the flash, then take the picture and compare. A strip that is showing but not in sight
    // returns at once and leaves lastPicture alone, so the next full tick compares with what was
    // last recorded.
    void ScaleSequencerStrip::tick()
    {
        if (isShowing() && ! isInSight (*this))
            return;

        // A drag whose pointer went up where the strip could not see it ends here.
        if (dragSegment >= 0 && dragSource && pointerIsDown && ! pointerIsDown (*dragSource))
        {
            endDrag();
            dragSource.reset();
        }

        bool listChanged = false;

        // A fetch during a drag could replace the list under the pointer, so it waits until
        // dragSegment is back at -1.
        if (callbacks.getConfig && dragSegment == -1)
        {
            callbacks.getConfig (fetched);

            if (fetched != segments)
            {
                // assign can reuse the vector's storage, so a list of similar length needs no new
                // memory.
                segments.segments.assign (fetched.segments.begin(), fetched.segments.end());
                listChanged = true;
            }
        }

        // Playing needs both hooks: without a position the strip behaves as if stopped, and the
        // position is not asked for unless the host plays.
        const bool playing = callbacks.isHostPlaying && callbacks.isHostPlaying() && callbacks.playPositionBars;
        const auto head = playheadFor (segments, playing, playing ? callbacks.playPositionBars() : 0.0);

        // Playing into another segment flashes it; stopping (segment 0 becomes current) does not.
        if (head.fraction >= 0.0f && head.segment != currentSegment && currentSegment >= 0)
            changeFlash = 1.0f;

        playheadFraction = head.fraction;
        currentSegment = head.segment;
        // The fade applies in the same tick that starts the flash, so its first visible strength
        // is 0.85.
        changeFlash *= 0.85f;
        if (changeFlash < flashVisible)
            changeFlash = 0.0f;

        const auto picture = takePicture();

        // A new list or tuning system changes tiles and top row alike, and the first tick has
        // nothing to compare with, so these repaint everything. Other differences go to the
        // cheaper partial repaint.
        if (listChanged || ! pictureValid || picture.systemIndex != lastPicture.systemIndex)
            repaint();
        else if (! (picture == lastPicture))
            repaintChangesFrom (lastPicture, picture);

        lastPicture = picture;
        pictureValid = true;
    }

    // Marks areas for repainting and draws nothing itself. The areas must cover all that
    // paintSegments draws for the changed values, or traces of the old picture stay behind.
    void ScaleSequencerStrip::repaintChangesFrom (const Picture& before, const Picture& now)
    {
        // While the transport plays the playhead moves on every tick: only what it leaves and
        // what it enters is painted again, with the segment whose keys sound or flash.
        const auto b = band();

        auto playheadArea = [&] (float fraction)
        {
            // A stopped transport has no playhead to erase or draw, and a fraction outside 0 to 1
            // gives an empty area.
            if (! (fraction >= 0.0f && fraction <= 1.0f))
                return juce::Rectangle<int>();
            // The same x as in paintSegments: a fraction of 0.5 on an 800 px band gives 404. The
            // area is the 8 px glow plus 1 px on each side for smoothed edges.
            const float px = b.width * fraction + 4.0f;
            return juce::Rectangle<float> (px - 4.0f, b.y, 8.0f, b.height).expanded (1.0f).getSmallestIntegerContainer();
        };

        // A segment with its flash's outline, 2 wide and 2 out.
        auto segmentArea = [this] (int index)
        {
            return segmentBounds (index).expanded (3.0f).getSmallestIntegerContainer();
        };

        if (now.playheadFraction != before.playheadFraction)
        {
            repaint (playheadArea (before.playheadFraction));
            repaint (playheadArea (now.playheadFraction));
        }

        // Both tiles are repainted whole, which already covers any change of flash or sounding
        // keys, so the rest can be skipped.
        if (now.currentSegment != before.currentSegment)
        {
            repaint (segmentArea (before.currentSegment));
            repaint (segmentArea (now.currentSegment));
            return;
        }

        // The counts are compared first; the loop then runs only if they are equal, so it reads
        // slots that are filled in both pictures.
        bool soundChanged = now.soundingCount != before.soundingCount;
        for (int i = 0; i < now.soundingCount && ! soundChanged; ++i)
            soundChanged = now.soundingColour[(size_t) i] != before.soundingColour[(size_t) i]
                           || now.soundingLevel[(size_t) i] != before.soundingLevel[(size_t) i];

        // Sounding keys and the flash appear on the current segment alone, so its tile is enough.
        if (soundChanged || now.changeFlash != before.changeFlash)
            repaint (segmentArea (now.currentSegment));
    }

    //==============================================================================
    void ScaleSequencerStrip::paint (juce::Graphics& g)
    {
        g.fillAll (HudTheme::background);
        g.setColour (HudTheme::inkFaint);
        g.fillRect (0, 0, getWidth(), 1);

        // A repaint of the segments alone (the playhead moving) leaves the top row, and the
        // boxes where it was last drawn, as they are.
        if (g.clipRegionIntersects ({ 0, 0, getWidth(), topRowHeight }))
        {
            // Cleared before drawing because a box that finds no room is not set again, and its
            // old place must not remain.
            tuningBox = {};
            chordModeBox = {};
            chordDetailBox = {};

            int captionRight = 0;
            float captionEnd = 10.0f;
            paintTopRow (g, captionRight, captionEnd);

            // The chord boxes fill the space between the caption's end and captionRight, so the
            // top row has to be laid out first. Both hooks are needed for them to appear.
            if (callbacks.getChordSettings && callbacks.setChordSettings)
                paintChordBoxes (g, captionEnd, captionRight);
        }

        paintSegments (g, band());
    }

    // Draws the caption and the tuning box, and reports through its two references where the
    // caption ends and how far the space after it reaches. captionEnd keeps the caller's value
    // when the caption is not shown.
    void ScaleSequencerStrip::paintTopRow (juce::Graphics& g, int& captionRight, float& captionEnd)
    {
        const auto count = countText (segments.segments.size());
        const int captionMin = measure (hudFont (10.5f, true), "SCALE SEQ") + 44;
        const int headerFull = captionMin + measure (hudFont (9.5f, false), "/ " + count) + 12;

        // The box appears only when the system can be set; the hook that reads the index is
        // optional, and system 0 stands in for it.
        const bool hasTuning = (bool) callbacks.setTuningSystem;
        const int system = hasTuning && callbacks.tuningSystemIndex ? callbacks.tuningSystemIndex() : 0;
        const auto& tuning = tuningSystemAt (system);
        const auto name = juce::String::fromUTF8 (tuning.name != nullptr ? tuning.name : "");
        const auto shortName = juce::String::fromUTF8 (tuning.shortName != nullptr ? tuning.shortName : "");

        const auto row = layoutTopRow (getWidth(), hasTuning, captionMin, headerFull,
                                       hasTuning ? measure (hudFont (9.5f, true), shortName) : 0);
        captionRight = row.captionRight;

        if (! row.tuningBox.isEmpty())
        {
            tuningBox = row.tuningBox;
            const auto box = tuningBox.toFloat();

            g.setColour (HudTheme::accent.withAlpha ((juce::uint8) 0x29));
            g.fillRoundedRectangle (box, 3.0f);
            g.setColour (HudTheme::accent.withAlpha ((juce::uint8) 0x8c));
            g.drawRoundedRectangle (box.reduced (0.5f), 3.0f, 1.0f);

            float x = box.getX() + 6.0f;
            // n is the width still free. A 170 px box leaves 158 after padding; "TUNING" takes 42,
            // the name gets 104 and the triangle the last 12.
            float n = box.getWidth() - 12.0f;

            if (! row.compactBox)
            {
                const float slot = std::min (n, 42.0f);
                g.setFont (hudFont (8.0f, true));
                g.setColour (withAlphaFraction (HudTheme::ink, 0.6f));
                drawTextIn (g, "TUNING", { x, box.getY(), slot, box.getHeight() }, juce::Justification::centredLeft, false);
                x += slot;
                n -= slot;
            }

            g.setFont (hudFont (9.5f, true));
            g.setColour (HudTheme::ink);
            drawTextIn (g, row.compactBox ? shortName : name, { x, box.getY(), n - 12.0f, box.getHeight() },
                        juce::Justification::centredLeft, true);

            // The HUD face has no triangle glyph: a small path in the last 12 px.
            const auto cell = juce::Rectangle<float> (x + n - 12.0f, box.getY(), 12.0f, box.getHeight());
            juce::Path triangle;
            triangle.addTriangle (cell.getCentreX() - 3.5f, cell.getCentreY() - 1.75f,
                                  cell.getCentreX() + 3.5f, cell.getCentreY() - 1.75f,
                                  cell.getCentreX(), cell.getCentreY() + 2.25f);
            g.setColour (HudTheme::accent.withAlpha ((juce::uint8) 0xcc));
            g.fillPath (triangle);
        }

        if (row.captionShown)
            captionEnd = drawHudCaption (g, { 10.0f, 4.0f, (float) std::max (captionRight - 10, 40), 16.0f }, "SCALE SEQ",
                                         row.subtitleShown ? count : juce::String(), HudTheme::ink);
    }

    // Draws the mode box, and the summary box beside it, in the space left of captionRight. With
    // captionEnd 170 and captionRight 382, x is 182 and room is 200, so the mode box is 78 px wide
    // and the summary takes the 114 px from x 268.
    void ScaleSequencerStrip::paintChordBoxes (juce::Graphics& g, float captionEnd, int captionRight)
    {
        const auto s = callbacks.getChordSettings();
        const int x = juce::roundToInt (captionEnd) + 12;
        const int room = captionRight - x;

        // The mode box needs its full 78 px; with less, neither box is drawn and both stay empty.
        if (room <= 77)
            return;

        const bool on = s.mode != 0;
        chordModeBox = { x, 3, 78, 19 };
        const auto box = chordModeBox.toFloat();

        g.setColour (on ? withAlphaFraction (HudTheme::accent, 0.22f) : HudTheme::inkGhost);
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (on ? withAlphaFraction (HudTheme::accent, 0.9f) : withAlphaFraction (HudTheme::ink, 0.35f));
        g.drawRoundedRectangle (box.reduced (0.5f), 3.0f, 1.0f);

        g.setFont (hudFont (8.0f, true));
        g.setColour (on ? HudTheme::ink : withAlphaFraction (HudTheme::ink, 0.6f));
        g.drawText ("CHORD", juce::Rectangle<float> ((float) x + 6.0f, 3.0f, 36.0f, 19.0f), juce::Justification::centredLeft, false);

        juce::String value = "OFF";
        // A bar count of 4 reads "4BAR", 1 or less reads plain "BAR", and a count above 8 is shown
        // as 8.
        if (s.mode == 1)
            value = s.every >= 2 ? juce::String (std::min (s.every, 8)) + "BAR" : juce::String ("BAR");
        else if (s.mode == 2)
            value = "SEG";

        g.setFont (hudFont (9.5f, true));
        g.setColour (on ? HudTheme::accent : withAlphaFraction (HudTheme::ink, 0.6f));
        g.drawText (value, juce::Rectangle<float> ((float) x + 42.0f, 3.0f, 30.0f, 19.0f), juce::Justification::centredLeft, false);

        // The summary starts 8 px after the mode box. It is left out below 70 px and stops growing
        // at 190.
        const int k = std::min (room - 86, 190);
        if (k <= 69)
            return;

        chordDetailBox = { x + 86, 3, k, 19 };
        // The default settings read "TRIAD  1/32  UP  0OCT"; a positive octave gets a plus sign.
        const auto detail = juce::String (chordKindName (s.kind)) + "  " + strumRateName (s.strum) + "  "
                            + strumDirectionName (s.direction) + "  " + (s.octave > 0 ? "+" : "") + juce::String (s.octave) + "OCT";

        g.setFont (hudFont (9.0f, false));
        g.setColour (withAlphaFraction (HudTheme::ink, on ? 0.75f : 0.45f));
        g.drawText (detail, chordDetailBox.toFloat(), juce::Justification::centredLeft, false);
    }

    // Paints the tiles from left to right, then the playhead, then the flash, so the moving marks
    // lie on top. Band b must come from the current size and list, because the offsets are scaled
    // with its pixelsPerBar.
    void ScaleSequencerStrip::paintSegments (juce::Graphics& g, const Band& b)
    {
        const auto& list = segments.segments;

        if (list.empty())
        {
            g.setFont (hudFont (10.0f, false));
            g.setColour (HudTheme::ink.withAlpha ((juce::uint8) 0xbf));
            drawTextIn (g, "NO SEGMENTS  /  TAP + TO ADD", { b.x, b.y, b.width, b.height }, juce::Justification::centred, false);
            return;
        }

        // Segments exist but none has a length, so there is nothing to place, not even a playhead.
        if (b.totalBars <= 0)
            return;

        const int system = callbacks.tuningSystemIndex ? callbacks.tuningSystemIndex() : 0;
        // The height of the label line at the top of a tile: 22 px for a band 90 high, 16 for one
        // 40 high. drawPianoKeys works out the same value for itself, so the two formulas must
        // stay alike or the label runs into the keys.
        const float lb = std::min (b.height * 0.4f, 22.0f);
        const auto clip = g.getClipBounds().toFloat();
        const auto lengthFont = hudFont (8.0f, false);
        const auto labelFont = hudFont (10.5f, true);
        const auto noteFont = hudFont (9.0f, true);

        std::int64_t before = 0;
        for (size_t index = 0; index < list.size(); ++index)
        {
            const auto& seg = list[index];
            const int i = (int) index;
            const float x = b.x + (float) ((double) before * b.pixelsPerBar);
            const float sw = (float) ((double) roomOf (seg) * b.pixelsPerBar);
            // Advanced before the skip below, so a tile that is not drawn still pushes the
            // following ones to their right place.
            before += roomOf (seg);

            // Segments of no width, and those outside what is being repainted, draw nothing.
            if (sw <= 0.0f || x > clip.getRight() || x + sw < clip.getX())
                continue;

            const auto tint = tintOf (i);
            const bool current = i == currentSegment;

            const auto body = juce::Rectangle<float> (x + 1.0f, b.y + 1.0f, std::max (sw - 2.0f, 0.0f), std::max (b.height - 2.0f, 0.0f));
            // Selection wins over hovering when both fall on one tile.
            g.setColour (withAlphaFraction (tint, i == selectedSegment ? 0.45f : (i == hoverSegment ? 0.3f : 0.2f)));
            g.fillRect (body);
            g.setColour (i == selectedSegment ? HudTheme::ink : tint.withAlpha ((juce::uint8) 0x66));
            g.drawRect (body, 1.0f);

            if (sw >= minKeyboardWidth)
            {
                // drawTuningKeys is given just the area below the label line, while drawPianoKeys
                // takes the whole tile and leaves that line free itself. Sounding keys are passed
                // on for the current segment alone.
                if (system != 0)
                    drawTuningKeys (g, { x + 1.5f, b.y + 1.5f + lb, std::max (sw - 3.0f, 0.0f), std::max (b.height - 3.0f, 0.0f) - lb },
                                    tuningSystemAt (system), seg.rootNote, seg.scaleType, tint, palette.accent, 1.0f,
                                    current && callbacks.keyColourAt ? &callbacks.keyColourAt : nullptr,
                                    seg.hasCustomDegreeMask, seg.customDegreeMask);
                else
                    drawPianoKeys (g, { x, b.y, sw, b.height }, seg, tint, current);

                auto band = juce::Rectangle<float> (x + 8.0f, b.y + 1.0f, std::max (sw - 16.0f, 0.0f),
                                                    std::max (std::min (b.height - 2.0f, lb), 0.0f));

                if (sw >= minLengthTextWidth)
                {
                    const auto lengthText = juce::String (seg.lengthBars) + (seg.lengthBars == 1 ? " BAR" : " BARS");
                    g.setFont (lengthFont);
                    g.setColour (HudTheme::ink.withAlpha ((juce::uint8) 0x80));
                    // removeFromRight also shortens band, so the length has to be placed before
                    // the label, which then gets what is left and cannot run under it.
                    drawTextIn (g, lengthText, band.removeFromRight (std::min (band.getWidth(), 46.0f)),
                                juce::Justification::centredRight, true);
                }

                const auto label = (juce::String (noteName (seg.rootNote)) + " " + segmentScaleLabel (seg)).toUpperCase();
                g.setFont (labelFont);
                g.setColour (HudTheme::ink);
                drawTextIn (g, label, band, juce::Justification::centredLeft, true);
            }
            else
            {
                g.setFont (noteFont);
                g.setColour (HudTheme::ink);
                drawTextIn (g, juce::String (noteName (seg.rootNote)).toUpperCase(),
                            { x + 4.0f, b.y + 4.0f, std::max (sw - 8.0f, 0.0f), std::max (b.height - 8.0f, 0.0f) },
                            juce::Justification::centred, true);
            }
        }

        // This x must match playheadArea in repaintChangesFrom; the 4 is the band's left edge. The
        // wide translucent bar forms a glow around the thin line.
        if (playheadFraction >= 0.0f && playheadFraction <= 1.0f)
        {
            const float px = b.width * playheadFraction + 4.0f;
            g.setColour (juce::Colour (0x59ff8c42));
            g.fillRect (juce::Rectangle<float> (px - 4.0f, b.y, 8.0f, b.height));
            g.setColour (juce::Colour (0xffff8c42));
            g.drawLine (px, b.y, px, b.y + b.height, 1.5f);
        }

        if (changeFlash > flashVisible && currentSegment >= 0)
        {
            const auto r = segmentBounds (currentSegment);
            if (! r.isEmpty())
            {
                g.setColour (withAlphaFraction (HudTheme::accent, changeFlash * 0.35f));
                // The outline lies up to 2 px outside the tile, which is why the partial repaint
                // takes 3 px around it.
                g.drawRect (r.expanded (2.0f), 2.0f);
            }
        }
    }

    //==============================================================================
    void ScaleSequencerStrip::drawPianoKeys (juce::Graphics& g, juce::Rectangle<float> area, const ScaleSegment& segment,
                                             juce::Colour tint, bool current) const
    {
        // Draws one octave from C to B below the tile's label line: white keys first, black keys
        // over them, the root marker last. Tiles too small for readable keys are left without any.
        const float X = area.getX(), Y = area.getY(), W = area.getWidth(), H = area.getHeight();

        if (W < 60.0f || H < 20.0f)
            return;

        const float b = std::min (H * 0.4f, 22.0f);
        const float kt = Y + 1.5f + b;
        const float kh = std::max (H - 3.0f, 0.0f) - b;
        const float kw = std::max (W - 3.0f, 0.0f);

        if (kh < 10.0f || kw < 14.0f)
            return;

        g.setColour (juce::Colour (0xff050505));
        g.fillRect (juce::Rectangle<float> (X + 1.5f, kt, kw, kh));

        auto keyTint = towardWhite (tint, 5.0f / 7.0f);
        // A tint that is almost grey stays grey. Its hue means little, and raising the saturation
        // would bring out a colour nobody chose.
        if (keyTint.getSaturation() >= 0.05f)
            keyTint = keyTint.withSaturation (0.8f);

        // Seven white keys share the width. At 30 px a white key, a black key is 18 wide, and C#
        // is centred 21 px from the left.
        const float ww = kw / 7.0f;
        const float bw = ww * 0.6f;
        const float bh = kh * 0.57f;
        const int root = floorMod (segment.rootNote, 12);
        const bool sounding = current && callbacks.keyColour;
        // Noted in the loops but filled after them, so no key covers it. The root is folded to 0
        // to 11 and the two key tables hold all twelve classes, so one of the loops sets it.
        juce::Rectangle<float> rootMarker;

        for (int j = 0; j < 7; ++j)
        {
            const int pc = whitePitchClasses[j];
            // Taking 0.75 px off each side leaves a dark line of 1.5 px between neighbours.
            const juce::Rectangle<float> key (X + 1.5f + (float) j * ww + 0.75f, kt + 1.5f, ww - 1.5f, kh - 3.0f);

            if (isPitchClassInSegment (pc, segment))
            {
                paintScaleKey (g, key, keyTint, true, pc == root);
            }
            else
            {
                g.setColour (juce::Colour (0xff141414));
                g.fillRect (key);
                g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
                g.fillRect (key.withHeight (1.0f));
            }

            // Painted over the finished key, so the scale colouring still shows through a quiet
            // note's partly transparent colour.
            if (sounding)
                paintSoundingKey (g, key, pc);

            if (pc == root)
                rootMarker = { key.getX(), key.getBottom() - 2.5f, key.getWidth(), 2.0f };
        }

        for (int j = 0; j < 5; ++j)
        {
            const int pc = blackPitchClasses[j];
            const float centre = X + 1.5f + ww * blackKeyCentres[j];
            const juce::Rectangle<float> key (centre - bw / 2.0f, kt + 1.5f, bw, bh);

            g.setColour (juce::Colour (0xff050505));
            // A dark edge around the black key sets it off from the lighter white keys beneath.
            g.fillRect (juce::Rectangle<float> (key.getX() - 1.5f, kt + 1.5f, bw + 3.0f, bh + 1.5f));

            if (isPitchClassInSegment (pc, segment))
            {
                paintScaleKey (g, key, keyTint, false, pc == root);
            }
            else
            {
                fillVertical (g, key, juce::Colour (0xff1c1c1c), juce::Colour (0xff101010));
                g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0f));
                g.fillRect (key.withTop (key.getBottom() - 1.0f));
            }

            if (sounding)
                paintSoundingKey (g, key, pc);

            if (pc == root)
                rootMarker = { key.getX(), key.getBottom() - 2.0f, key.getWidth(), 2.0f };
        }

        g.setColour (palette.accent.withAlpha ((juce::uint8) 0x4c));
        g.fillRect (rootMarker.expanded (1.5f));
        g.setColour (palette.accent);
        g.fillRect (rootMarker);
    }

    // Paints a key that belongs to the scale. The root shade applies to white keys alone; a black
    // root looks like other black scale keys and is told apart by its marker.
    void ScaleSequencerStrip::paintScaleKey (juce::Graphics& g, juce::Rectangle<float> key, juce::Colour keyTint,
                                             bool white, bool root) const
    {
        if (white)
            fillVertical (g, key, towardWhite (keyTint, root ? 1.0f / 1.45f : 1.0f / 1.3f), root ? keyTint : scaled (keyTint, 0.893f));
        else
            fillVertical (g, key, scaled (keyTint, 0.909f), scaled (keyTint, 0.69f));

        g.setColour (withAlphaFraction (juce::Colours::white, white ? 0.32f : 0.22f));
        g.fillRect (key.withHeight (1.0f));
    }

    // Calls the hook without testing it, so the caller must have made sure that it is set. A hook
    // that returns false leaves the key as painted.
    void ScaleSequencerStrip::paintSoundingKey (juce::Graphics& g, juce::Rectangle<float> key, int pitchClass) const
    {
        juce::Colour k;
        float v = 0.0f;

        if (! callbacks.keyColour (pitchClass, k, v))
            return;

        v = clamp01 (v);
        // Even a faint note stays visible: a level of 0 gives an opacity of 0.45, 0.2 gives 0.56,
        // and 1 is solid.
        const float a = clamp01 (v * 0.55f + 0.45f);
        fillVertical (g, key, withAlphaFraction (towardWhite (k, 5.0f / 7.0f), a), withAlphaFraction (k, a));
        g.setColour (withAlphaFraction (towardWhite (k, 5.0f / 8.0f), v));
        g.fillRect (key.withHeight (1.0f));
    }

    // Draws one period of a tuning as keys whose widths follow the cents between degrees, so
    // uneven steps look uneven. It uses no state of the strip, just its arguments, and alpha fades
    // the whole drawing.
    void ScaleSequencerStrip::drawTuningKeys (juce::Graphics& g, juce::Rectangle<float> area, const TuningSystem& system,
                                              int rootNote, int scaleType, juce::Colour tint, juce::Colour rootColour,
                                              float alpha, const std::function<bool (int, int, juce::Colour&, float&)>* keyColourAt,
                                              bool hasCustomDegreeMask, std::uint64_t customDegreeMask)
    {
        if (area.getWidth() < 2.0f || area.getHeight() < 2.0f)
            return;

        const float X = area.getX(), Y = area.getY(), W = area.getWidth(), H = area.getHeight();
        const auto& table = system.table;
        const int n = juce::jlimit (1, TuningTable::maxDegrees, (int) table.degreeCount);
        // A period that is zero, negative or not finite would spoil the divisions below, so an
        // octave of 1200 cents takes its place.
        const double period = std::isfinite (table.periodCents) && table.periodCents > 0.0 ? table.periodCents : 1200.0;
        const int root = floorMod (rootNote, 12);
        // The root is stored as one of twelve pitch classes and scaled to the tuning's degrees,
        // rounding down: root 7 in 19 degrees is 133 / 12, degree 11.
        const int rootDegree = n == 12 ? root : root * n / 12;
        const auto* mode = system.modes.clampedAt (scaleType);
        const float d = clamp01 (alpha);

        // Degrees out of order (a user tuning) may reach outside the area: they are cut off there.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area.getSmallestIntegerContainer());

        g.setColour (withAlphaFraction (juce::Colour (0xff050505), d));
        g.fillRect (area);

        const auto keyTint = towardWhite (tint, 5.0f / 7.0f).withSaturation (0.8f);

        for (int i = 0; i < n; ++i)
        {
            const double cents = table.cents[(size_t) i];
            // The last degree reaches to the end of the period. On a 240 px area with a period of
            // 1200, a degree from 300 to 400 cents starts 60.75 px in and is 18.5 wide.
            const double next = i + 1 < n ? table.cents[(size_t) i + 1] : period;
            const double kx = (double) X + cents / period * (double) W + 0.75;
            // Very close degrees, or a next one that lies lower, still get a key 1 px wide.
            const double kwidth = std::max ((next - cents) / period * (double) W - 1.5, 1.0);

            if (! std::isfinite (kx) || ! std::isfinite (kwidth) || kx > (double) (X + W) || kx + kwidth < (double) X)
                continue;

            const juce::Rectangle<float> key ((float) kx, Y + 1.5f, (float) kwidth, H - 3.0f);
            const bool isRoot = i == rootDegree;

            bool inScale = true;
            // The custom mask counts degrees from degree 0, whereas a mode counts from the root:
            // with 19 degrees and the root at 11, degree 2 is the mode's step 10. With neither
            // mask nor mode, all degrees count as in the scale.
            if (hasCustomDegreeMask)
                inScale = ((customDegreeMask >> i) & 1u) != 0;
            else if (mode != nullptr)
                inScale = mode->hasDegree (floorMod ((long long) i - rootDegree, n));

            if (inScale)
            {
                fillVertical (g, key, withAlphaFraction (towardWhite (keyTint, isRoot ? 5.0f / 7.0f : 4.0f / 5.0f), d * 0.9f),
                              withAlphaFraction (isRoot ? keyTint : scaled (keyTint, 0.893f), d * 0.9f));
                g.setColour (withAlphaFraction (juce::Colours::white, d * 0.3f));
                g.fillRect (key.withHeight (1.0f));
            }
            else
            {
                g.setColour (withAlphaFraction (juce::Colour (0xff141414), d));
                g.fillRect (key);
            }

            juce::Colour k;
            float v = 0.0f;
            // The hook may be absent in two ways, as a null pointer or as an empty function, and
            // both are tested before the call.
            if (keyColourAt != nullptr && *keyColourAt && (*keyColourAt) (i, n, k, v))
            {
                v = clamp01 (v);
                const float a = clamp01 (v * 0.6f + 0.4f) * d;
                fillVertical (g, key, withAlphaFraction (towardWhite (k, 5.0f / 7.0f), a), withAlphaFraction (k, a));
                g.setColour (withAlphaFraction (towardWhite (k, 5.0f / 8.0f), v * d));
                g.fillRect (key.withHeight (1.0f));
            }

            if (isRoot)
            {
                g.setColour (withAlphaFraction (rootColour, d * 0.3f));
                // The halo reaches 1 px past the key on both sides, less than the 1.5 px gap, so
                // with degrees in order it stays clear of the neighbours.
                g.fillRect (juce::Rectangle<float> (key.getX() - 1.0f, Y + H - 4.5f, key.getWidth() + 2.0f, 4.0f));
                g.setColour (withAlphaFraction (rootColour, d));
                g.fillRect (juce::Rectangle<float> (key.getX(), Y + H - 3.5f, key.getWidth(), 2.0f));
            }
        }
    }
}
