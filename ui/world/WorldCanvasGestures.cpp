// The world view's gestures: what a pointer going down, moving and going up does to the lenses
// (grip fingers) and to the touch-command ring (touch fingers and throws).

#include "ui/world/WorldCanvas.h"

#include "ui/shell/Theme.h"
#include "ui/shell/TouchTrace.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    float clamp01 (float x) noexcept
    {
        return juce::jlimit (0.0f, 1.0f, x);
    }

    // Parameters left out are sent as 0, as in the two release commands, which carry only a layer
    // and a type.
    TouchCommand command (int layer, int type, float a = 0.0f, float b = 0.0f) noexcept
    {
        TouchCommand c;
        c.layer = layer;
        c.type = type;
        c.a = a;
        c.b = b;
        return c;
    }

    // The fractional part, also of negative numbers: a day turned back past noon wraps to the
    // evening before, not to a negative phase.
    float wrapDay (float x) noexcept
    {
        const float f = x - std::floor (x);
        // A tiny negative x such as -1e-9f has floor -1, and x + 1 rounds to exactly 1.0f. Folding
        // that to 0 keeps the result below 1.
        return f >= 1.0f ? 0.0f : f;
    }

    const juce::Colour white = juce::Colours::white;
}

// Tells a lone sky finger, which turns the day, from one that has been given lens weights and
// moves the world.
bool WorldCanvas::GripFinger::holdsAny() const noexcept
{
    return std::any_of (weight.begin(), weight.end(), [] (float w) { return w > 0.0f; });
}

//==================================================================================================
void WorldCanvas::handlePointer (const core::ui::PointerEvent& e)
{
    switch (e.phase)
    {
        case core::ui::PointerPhase::down: fingerDown (e); break;
        case core::ui::PointerPhase::drag: fingerDrag (e); break;
        case core::ui::PointerPhase::up:   fingerUp (e); break;
        default: break;
    }
}

//==================================================================================================
double WorldCanvas::clampGrip (double position) const
{
    const double w = (double) engine.writePos.load (std::memory_order_relaxed);
    const double sr = engine.sampleRate.load (std::memory_order_relaxed);
    return juce::jlimit (w - 38.0 * sr, w - 0.05 * sr, position);
}

double WorldCanvas::gripPositionAt (float x) const
{
    const double width = std::max (1, getWidth());
    const double w = (double) engine.writePos.load (std::memory_order_relaxed);
    const double sr = engine.sampleRate.load (std::memory_order_relaxed);
    return clampGrip (w - (width - x) / (width / gloam::viewSeconds) * sr);
}

float WorldCanvas::lensSpeed (int layer) const
{
    // A lens the audio thread still reports as following has not taken the grip yet (or no audio
    // runs at all): it is not moving under the finger.
    const auto& lens = engine.lenses[(size_t) layer];
    if (lens.outState.load (std::memory_order_relaxed) == LayerLens::Follow)
        return 0.0f;
    // The sign is dropped, so a lens running backwards counts as moving just as much as one
    // running forwards.
    return (float) std::abs (lens.outVelocity.load (std::memory_order_relaxed));
}

bool WorldCanvas::layerHeldByGrip (int layer) const
{
    for (const auto& [key, g] : gripFingers)
        if (g.weight[(size_t) layer] > 0.0f)
            return true;
    return false;
}

// Blends from base at energy 0 to base * (0.9 * strength + 0.6) at energy 1. With base 90 and
// strength 1, energy 0.5 gives 112.5 and energy 1 gives 135.
float WorldCanvas::energyScaled (const TouchFinger& f, float base) const
{
    const float e = touchEnergyValue();
    return ((f.strength * 0.9f + 0.6f) * base - base) * e + base;
}

float WorldCanvas::energyScaledClamped (const TouchFinger& f, float base) const
{
    return clamp01 (energyScaled (f, base));
}

// The cap keeps the draw strictly below 1.
float WorldCanvas::randomDraw()
{
    return std::min (rng.nextFloat(), 0.9999999f);
}

//==================================================================================================
WorldCanvas::LayerHit WorldCanvas::hitTestLayers (float x, float y) const
{
    LayerHit hit;
    if (framesRead <= 0)
        return hit;

    const float H = (float) getHeight();
    const float r = touchReach ? clamp01 (touchReach()) : 0.5f;
    // The reach setting scales the radius by powers of two: 0 gives 35 pixels, 0.5 gives 70 and 1
    // gives 140.
    const float R = 70.0f * std::pow (2.0f, (r - 0.5f) * 2.0f);
    float best = R;

    for (int k = 0; k < numLayers; ++k)
    {
        const auto map = layerViewMap (k);
        const auto& f = frame (gloam::nearestFrameAtX (map, framesRead, nextFrameIndex, x));

        // A layer with nothing audible in this frame keeps this huge distance, so its weight comes
        // out as 0.
        float K = 1.0e9f;
        switch (k)
        {
            case 0:
                // The line runs from 0.62 H at tone 0 to 0.16 H at tone 1 and rises with the level
                // by up to a further 0.1 H per unit. Tone 0.5 at level 0 lies at 0.39 H.
                K = std::abs (y - (0.62f * H + (0.16f * H - 0.62f * H) * f.windTone - 0.1f * H * f.windLevel));
                break;

            case 1:
                // The rain is a band, not a line: half its thickness is (0.3 * intensity + 0.05) *
                // H, so 0.2 H at intensity 0.5. Inside the band the difference is negative, and
                // its square would lower the weight towards the centre. The floor of 6 pixels
                // keeps the whole inside at nearly full weight.
                if (f.rainIntensity > 0.04f)
                    K = std::max (std::abs (y - (0.88f * H + (0.1f * H - 0.88f * H) * f.dropSize))
                                      - (0.3f * f.rainIntensity + 0.05f) * H,
                                  6.0f);
                break;

            case 2:
                // The nearest singer decides, so the layer can be caught at several heights in the
                // same frame.
                for (int i = 0; i < WorldFrame::numSingers; ++i)
                    K = std::min (K, std::abs (y - (0.94f * H + (0.08f * H - 0.94f * H) * f.singerPosition[i])));
                break;

            case 3:
                K = std::abs (y - (0.95f * H + (0.72f * H - 0.95f * H) * f.loudestRing));
                break;

            default:
                // Horn and pass count only while they are louder than 0.02. If both sound, the
                // closer one sets the distance.
                if (f.hornLevel > 0.02f)
                    K = std::abs (y - (0.03f + 0.075f * f.hornProgress) * H);
                if (f.passLevel > 0.02f)
                    K = std::min (K, std::abs (y - (0.03f + 0.075f * f.passProgress) * H));
                break;
        }

        // The weight is 1 on the shape and about 0.61 at distance R. The cut at 0.1 falls at about
        // 2.15 R, or 150 pixels with the default reach.
        const float M = std::exp (-(K * K) / (2.0f * R * R));

        if (layerHeldByGrip (k))
        {
            hit.weight[(size_t) k] = 0.0f;
            // Because best starts at R, a held layer is found only within R, a tighter limit than
            // the 2.15 R that a free layer allows.
            if (M >= 0.1f && K < best)
            {
                best = K;
                hit.nearestHeld = k;
            }
        }
        else
        {
            hit.weight[(size_t) k] = M >= 0.1f ? M : 0.0f;
        }
    }

    // Held layers have weight 0 by now, so this is true only if there is something new to grip.
    hit.any = std::any_of (hit.weight.begin(), hit.weight.end(), [] (float w) { return w > 0.0f; });
    return hit;
}

//==================================================================================================
void WorldCanvas::fingerDown (const core::ui::PointerEvent& e)
{
    if (auto* trace = core::ui::TouchTrace::instance())
        trace->log ("L2", "canvas down src=" + juce::String (e.key.index) + " fingers=" + juce::String ((int) gripFingers.size())
                              + " play=" + juce::String ((int) touchFingers.size()));

    const double now = nowMs();

    // A pointer that comes down again without having gone up lost its release on the way.
    releaseStaleFinger (e.key, now);

    if (newWorldButton.contains (e.position.roundToInt()))
    {
        if (onNewWorld)
            onNewWorld();

        newWorldFlash = 1.0f;
        const auto c = newWorldButton.getCentre().toFloat();
        addRipple (c.x, c.y, gloam::currentTheme().windLight, 130.0f, 0.6f);
    }
    else if (framesRead >= 2)
    {
        // v is the touch share and 1 - v the grip share: 0.3 touches at weight 0.3 and grips at
        // weight 0.7. At either end only one of the two runs.
        const float v = touchVerb ? clamp01 (touchVerb()) : clamp01 (engine.lagControl.load (std::memory_order_relaxed));

        // Touching goes before gripping because a grip marks its layers as held. In the other
        // order the hit test inside tap would see weight 0 for the layers this same pointer had
        // just taken.
        if (v > 0.001f)
            tap (e, v, now);
        if (v < 0.999f)
            gripFinger (e, 1.0f - v, now);
    }

    adaptTimerRate();
    repaint();
}

// Has three outcomes: grip the free layers in reach, become a sky finger if nothing is near, or
// open a loop on a layer that another finger holds. The finger is stored only when one of them
// succeeds, so an ignored pointer leaves nothing to release.
void WorldCanvas::gripFinger (const core::ui::PointerEvent& e, float w, double now)
{
    GripFinger g;
    g.x = e.position.x;
    g.y = e.position.y;
    g.downY = g.y;
    g.gripPos = gripPositionAt (g.x);
    g.lastRippleMs = now;
    g.lastMoveMs = now;

    const auto hit = hitTestLayers (g.x, g.y);

    auto writeLens = [this] (int k, float strength, double gripPos, float mass)
    {
        auto& lens = engine.lenses[(size_t) k];
        lens.strength.exchange (strength);
        lens.gripPos.exchange (gripPos);
        lens.tone.exchange (0.0f);
        lens.mass.exchange (mass);
        lens.held.exchange (1);   // last: the audio thread reads held first
    };

    if (hit.any)
    {
        const float s = touchMassValue();
        // The pull is measured from where the finger landed, so a new grip on layer 0 starts at
        // zero.
        if (hit.weight[0] > 0.0f)
            engine.handPull.exchange (0.0f);

        for (int k = 0; k < numLayers; ++k)
        {
            if (hit.weight[(size_t) k] <= 0.0f)
                continue;

            // Both factors count: a hit of 0.8 with a grip share of 0.7 holds the layer at 0.56.
            g.weight[(size_t) k] = hit.weight[(size_t) k] * w;
            writeLens (k, g.weight[(size_t) k], g.gripPos, s);
        }

        gripFingers[e.key] = g;
        addRipple (g.x, g.y, white, 110.0f, 0.45f);
        return;
    }

    if (hit.nearestHeld < 0)
    {
        g.sky = true;

        auto first = std::find_if (gripFingers.begin(), gripFingers.end(),
                                   [&] (const auto& kv) { return kv.second.sky && kv.first != e.key; });

        if (first == gripFingers.end())
        {
            // The first sky finger writes to no lens. It only waits for a second one, and until
            // then its drags turn the day.
            gripFingers[e.key] = g;
            return;
        }

        // A second finger in the sky grips the whole world, continuing from where the first
        // finger's grip would be.
        const float s = touchMassValue();
        // Both fingers carry the weights, so either can move the lenses and either can lift first
        // while the other keeps the world held.
        first->second.weight.fill (w);
        g.weight.fill (w);
        for (int k = 0; k < numLayers; ++k)
            writeLens (k, w, g.gripPos, s);

        // The lenses start at the new finger's position, so the first finger has to be shifted to
        // match. With the first at 100000 and the new one at 90000 the offset is 10000, and
        // dragging the first to 100500 writes 90500 instead of jumping.
        first->second.gripOffset = first->second.gripPos - g.gripPos;
        engine.handPull.exchange (0.0f);
        gripFingers[e.key] = g;
        addRipple (g.x, g.y, white, 260.0f, 0.9f);
        return;
    }

    // Near a layer another finger holds: this finger opens a loop window on it.
    const int L = hit.nearestHeld;
    const GripFinger* partner = nullptr;
    FingerKey partnerKey;
    // The partner must be holding the layer itself. A finger that is only an edge of some loop
    // does not qualify.
    for (const auto& [key, other] : gripFingers)
        if (other.weight[(size_t) L] > 0.0f && other.loopLayer == -1)
        {
            partner = &other;
            partnerKey = key;
        }

    if (partner == nullptr)
        return;

    // A layer has one loop window, so while one finger is its second edge, another finger landing
    // there is ignored.
    for (const auto& [key, other] : gripFingers)
        if (other.loopLayer == L)
            return;

    g.loopLayer = L;
    // The partner is remembered by key, so a drag after the partner has gone simply finds nobody.
    g.loopPartner = partnerKey;

    auto& lens = engine.lenses[(size_t) L];
    // Taking min and max keeps the start before the end, whichever side the second finger lands
    // on. The bounds are stored before the looping flag, so the loop does not switch on over an
    // earlier window.
    lens.loopStart.exchange (std::min (partner->gripPos, g.gripPos));
    lens.loopEnd.exchange (std::max (partner->gripPos, g.gripPos));
    lens.looping.exchange (1);

    gripFingers[e.key] = g;
    addRipple (g.x, g.y, layerColour (L), 90.0f, 0.5f);
}

// Picks a layer, checks for a double tap, then works out a strength from the rhythm of taps on
// that layer, sends the touch and stores the finger so that drags can continue it.
void WorldCanvas::tap (const core::ui::PointerEvent& e, float w, double now)
{
    const float x = e.position.x, y = e.position.y;
    const float H = (float) std::max (1, getHeight());
    const auto hit = hitTestLayers (x, y);

    int layer = -1;
    float best = 0.0f;
    for (int k = 0; k < numLayers; ++k)
        if (hit.weight[(size_t) k] > best)
        {
            best = hit.weight[(size_t) k];
            layer = k;
        }

    // With no free layer in reach, a gripped one can still be touched.
    if (layer < 0)
        layer = hit.nearestHeld;

    if (layer < 0)
    {
        // Empty space counts as the horizon in the top 16.8 % of the view, so above y = 168 when H
        // is 1000. Elsewhere the tap does nothing.
        if (y < 0.105f * 1.6f * H)
            layer = WorldEngine::horizonLayer;
        else
            return;
    }

    // 0 means disarmed, whatever the clock reads.
    const bool armed = lastTapMs[5] > 0.0;
    // Slot 5 holds the time of the last tap on whichever layer, while the lower slots are per
    // layer. Only rain and horizon answer a second tap within 350 ms and 50 pixels; on other
    // layers it is one more ordinary touch.
    if (armed && now - lastTapMs[5] < 350.0 && std::abs (x - lastTapX) < 50.0f && std::abs (y - lastTapY) < 50.0f)
    {
        if (layer == WorldEngine::rainLayer)
        {
            // The value grows with height and reaches 1 in the top sixth of the view: y at a
            // quarter of H gives 0.75 * 1.2 = 0.9.
            sender.post (command (1, 3, clamp01 ((1.0f - y / H) * 1.2f)));
            addRipple (x, y, white, 220.0f, 0.9f);
            // Disarming makes a third quick tap the start of a new pair, not another double tap.
            // No finger is stored on this path, so dragging on does nothing.
            lastTapMs[5] = 0.0;
            return;
        }

        if (layer == WorldEngine::horizonLayer)
        {
            sender.post (command (4, 9));
            addRipple (x, y, gloam::currentTheme().horizon, 200.0f, 0.8f);
            lastTapMs[5] = 0.0;
            return;
        }
    }

    lastTapMs[5] = now;
    lastTapX = x;
    lastTapY = y;

    const double previous = lastTapMs[(size_t) layer];
    const double d = now - previous;
    lastTapMs[(size_t) layer] = now;

    // A first tap, or one more than 4 seconds after the last on its layer, gets 0.5. Otherwise
    // faster tapping is stronger: 140 ms or less gives 1, 300 ms about 0.86, and 900 ms or more
    // 0.35.
    float strength = 0.5f;
    if (previous > 0.0 && d > 0.0 && d <= 4000.0)
        strength = juce::jlimit (0.0f, 1.0f, (float) ((900.0 - d) / 760.0)) * 0.65f + 0.35f;

    TouchFinger t;
    t.layer = layer;
    t.x = x;
    t.y = y;
    t.lastSendMs = now;
    t.strength = strength;
    t.lastMoveMs = now;
    t.weight = w;

    // Sending comes before storing because it writes the last sent height, ring and strength into
    // t. Those must be in the stored copy for the next drag to compare against.
    sendLayerTouch (t, true, false, now);
    touchFingers[e.key] = t;

    addRipple (x, y, layerColour (layer), energyScaled (t, 90.0f), energyScaledClamped (t, 0.5f));
}

// Turns a finger's height, strength and weight into the command of its layer. Each layer has its
// own rule for when a move is worth sending; force skips these rules, and quiet uses the resend
// path.
void WorldCanvas::sendLayerTouch (TouchFinger& f, bool force, bool quiet, double now)
{
    const float H = (float) std::max (1, getHeight());
    const float h = f.y / H;
    const float s = f.strength;
    const float wt = f.weight;
    const float e = touchEnergyValue();
    const auto& theme = gloam::currentTheme();

    auto send = [&] (const TouchCommand& c)
    {
        if (quiet)
            sender.postResend (c);
        else
            sender.post (c);
    };

    switch (f.layer)
    {
        case 0:
        {
            // Height gives 0.35 at the bottom and 1 at the top. Strength matters only as far as
            // energy lets it: at energy 0 its factor is 1, at energy 1 it is 0.55 * s + 0.45.
            // Every move is sent, without a threshold.
            const float a = ((1.0f - h) * 0.65f + 0.35f) * ((s * 0.55f + 0.45f - 1.0f) * e + 1.0f) * wt;
            send (command (0, 0, a));
            f.lastSentStrength = s;
            break;
        }

        case 1:
            // Moves are thinned to one command per 70 ms, however often the pointer reports.
            if (force || now - f.lastSendMs >= 70.0)
            {
                // The range from 0.88 to 0.10 of the height is the one the hit test uses for drop
                // size, so the value matches the place touched.
                const float a = clamp01 ((0.88f - h) / 0.78f);
                const float b = ((s * 0.7f + 0.3f - 0.8f) * e + 0.8f) * wt;
                send (command (1, 2, a, b));
                f.lastSendMs = now;
                addRipple (f.x, f.y, theme.rain, energyScaled (f, 50.0f), energyScaledClamped (f, 0.3f));
            }
            break;

        case 2:
        {
            const float a = clamp01 ((0.94f - h) / 0.86f);
            // A new command goes out only after the finger has moved by 0.08 of the layer's range
            // since the last one sent.
            if (force || std::abs (a - f.lastHeight) >= 0.08f)
            {
                float b;
                if (e > 0.001f)
                    b = (1.0f + e * (std::max (s, 0.01f) - 1.0f)) * wt;
                else
                    b = wt < 0.999f ? wt : 0.0f;   // 0: the engine touches at full strength

                send (command (2, 4, a, b));
                f.lastHeight = a;
                addRipple (f.x, f.y, theme.insects, energyScaled (f, 60.0f), energyScaledClamped (f, 0.35f));
            }
            break;
        }

        case 3:
        {
            // The height from 0.95 down to 0.72 becomes one of the steps 0 to 5. At h = 0.8 this
            // is 0.65 * 5 = 3.26, so step 3. A move within the same step sends nothing.
            const int k = (int) std::round (clamp01 ((0.95f - h) / 0.23f) * 5.0f);
            if (force || quiet || k != f.lastRing)
            {
                const float b = ((s * 0.65f + 0.35f - 0.8f) * e + 0.8f) * wt;
                send (command (3, 6, (float) k, b));
                f.lastRing = k;
                f.lastSentStrength = s;
                if (! quiet)
                    addRipple (f.x, f.y, theme.water, energyScaled (f, 55.0f), energyScaledClamped (f, 0.35f));
            }
            break;
        }

        default:
            // The horizon answers only the landing: 1 on the left half, -1 on the right. Drags and
            // throws send nothing more.
            if (force)
            {
                send (command (4, 8, f.x < (float) getWidth() * 0.5f ? 1.0f : -1.0f));
                addRipple (f.x, f.y, theme.horizon, 70.0f, 0.4f);
            }
            break;
    }
}

// Only wind and water get a release command; for the other layers letting go sends nothing. Each
// path that drops a touch finger or a throw must come through here, or those two would get no
// release.
void WorldCanvas::releaseLayer (const TouchFinger& f)
{
    if (f.layer == WorldEngine::windLayer)
        sender.postRelease (command (0, 1));
    else if (f.layer == WorldEngine::waterLayer)
        sender.postRelease (command (3, 7));
}

// Shared by real drags and by throws, so a thrown touch goes on sending commands as if a finger
// still moved it.
void WorldCanvas::moveTouchFinger (TouchFinger& f, float x, float y, double now)
{
    const float H = (float) std::max (1, getHeight());
    // The limits avoid dividing by zero when two events share a timestamp, and keep a long pause
    // from counting as more than 100 ms.
    const float dt = (float) juce::jlimit (0.002, 0.1, (now - f.lastMoveMs) / 1000.0);
    f.lastMoveMs = now;

    // Velocity is in pixels per second and moves halfway to each new reading: 20 pixels in 10 ms
    // is 2000, so from rest it becomes 1000. This must be done before x and y are overwritten.
    f.vx += ((x - f.x) / dt - f.vx) * 0.5f;
    f.vy += ((y - f.y) / dt - f.vy) * 0.5f;
    f.speed += (std::hypot (x - f.x, y - f.y) / H / dt - f.speed) * 0.45f;

    f.x = x;
    f.y = y;
    // Strength can only rise during a touch. A speed of 0.8 view heights per second lifts it to at
    // least 0.5, and 1.6 to 1.
    f.strength = std::max (f.strength, clamp01 (f.speed / 1.6f));

    sendLayerTouch (f, false, false, now);
}

//==================================================================================================
void WorldCanvas::fingerDrag (const core::ui::PointerEvent& e)
{
    const double now = nowMs();
    const float x = e.position.x, y = e.position.y;

    if (auto t = touchFingers.find (e.key); t != touchFingers.end())
        moveTouchFinger (t->second, x, y, now);

    auto it = gripFingers.find (e.key);
    if (it == gripFingers.end())
        return;

    auto& g = it->second;
    const float W = (float) std::max (1, getWidth());

    g.dxSmooth += (x - g.x - g.dxSmooth) * 0.35f;
    g.dySmooth += (y - g.y - g.dySmooth) * 0.35f;

    // The distance moved, in seconds of the visible timeline; a drag to the right is positive.
    const double ds = (x - g.x) / (W / gloam::viewSeconds);

    if (g.sky && ! g.holdsAny())
    {
        // Dragging right across the whole width turns the day back by half a day.
        const float day = engine.dayOffset.load();
        engine.dayOffset.exchange (wrapDay (day + (g.x - x) / W * 0.5f));
    }

    g.x = x;
    g.y = y;
    // The grip moves by the distance dragged from where it was, so it does not jump to the
    // position under the pointer.
    g.gripPos = clampGrip (g.gripPos + ds * engine.sampleRate.load (std::memory_order_relaxed));

    const double dt = juce::jlimit (0.002, 0.1, (now - g.lastMoveMs) / 1000.0);
    g.lastMoveMs = now;
    // Timeline seconds per real second, smoothed: 0.02 s of timeline in 10 ms reads as 2 and lifts
    // a resting finger to 0.9.
    g.speed = ds / dt * 0.45 + g.speed * 0.55;

    if (g.loopLayer == -1)
    {
        // Dragging down 180 pixels from the landing point brings tone to 1, and above that point
        // it stays 0. The pull runs both ways, so 90 pixels up gives 0.5.
        const float tone = clamp01 ((y - g.downY) / 180.0f);

        if (g.weight[0] > 0.0f)
            engine.handPull.exchange (juce::jlimit (-1.0f, 1.0f, (g.downY - y) / 180.0f));

        for (int j = 0; j < numLayers; ++j)
        {
            if (g.weight[(size_t) j] <= 0.0f)
                continue;

            auto& lens = engine.lenses[(size_t) j];
            lens.gripPos.exchange (g.gripPos - g.gripOffset);
            lens.tone.exchange (tone);

            // When the holding finger moves, the edge of the loop that belongs to it has to move
            // as well.
            if (lens.looping.load() != 0)
                for (const auto& [key, other] : gripFingers)
                    if (other.loopLayer == j)
                    {
                        lens.loopStart.exchange (std::min (other.gripPos, g.gripPos));
                        lens.loopEnd.exchange (std::max (other.gripPos, g.gripPos));
                    }
        }
    }
    else if (auto partner = gripFingers.find (g.loopPartner); partner != gripFingers.end())
    {
        // A loop finger moves only the window; position and tone stay with the partner.
        auto& lens = engine.lenses[(size_t) g.loopLayer];
        lens.loopStart.exchange (std::min (partner->second.gripPos, g.gripPos));
        lens.loopEnd.exchange (std::max (partner->second.gripPos, g.gripPos));
    }
}

//==================================================================================================
void WorldCanvas::fingerUp (const core::ui::PointerEvent& e)
{
    if (auto* trace = core::ui::TouchTrace::instance())
        trace->log ("L2", juce::String ("canvas up   src=") + juce::String (e.key.index)
                              + " finger=" + (gripFingers.count (e.key) != 0 ? "yes" : "no")
                              + " play=" + (touchFingers.count (e.key) != 0 ? "yes" : "no")
                              + " fingers=" + juce::String ((int) gripFingers.size()));

    const double now = nowMs();

    if (auto t = touchFingers.find (e.key); t != touchFingers.end())
    {
        const TouchFinger f = t->second;
        touchFingers.erase (t);

        const float m = touchMassValue();
        const float H = (float) std::max (1, getHeight());

        if (m <= 0.02f)
        {
            releaseLayer (f);
        }
        else if (std::hypot (f.vx, f.vy) / H > 0.35f && now - f.lastMoveMs < 90.0)
        {
            Throw th;
            static_cast<TouchFinger&> (th) = f;
            // The time constant is 0.55 s at mass 0.5 and three times that, 1.65 s, at mass 1.
            // Near mass 0 it approaches 0.18 s.
            th.decay = std::pow (3.0f, (m - 0.5f) * 2.0f) * 0.55f;
            throws.push_back (th);
            addRipple (f.x, f.y, layerColour (f.layer), energyScaled (f, 120.0f), energyScaledClamped (f, 0.5f));
        }
        else
        {
            releaseLayer (f);
        }
    }

    if (gripFingers.count (e.key) != 0)
        releaseGrip (e.key, now, true);
}

// The old finger's speed means nothing by now, so its touch is released without a throw and its
// grip without speed, streak or ripple.
void WorldCanvas::releaseStaleFinger (const FingerKey& key, double now)
{
    if (auto t = touchFingers.find (key); t != touchFingers.end())
    {
        releaseLayer (t->second);
        touchFingers.erase (t);
    }

    if (gripFingers.count (key) != 0)
        releaseGrip (key, now, false);
}

void WorldCanvas::releaseGrip (const FingerKey& key, double now, bool withFeedback)
{
    auto it = gripFingers.find (key);
    if (it == gripFingers.end())
        return;

    const GripFinger g = it->second;

    if (g.loopLayer >= 0)
    {
        // Lifting the second edge ends only the loop. The partner still holds the layer.
        engine.lenses[(size_t) g.loopLayer].looping.exchange (0);
        gripFingers.erase (it);
        return;
    }

    if (g.sky)
    {
        const bool otherSky = std::any_of (gripFingers.begin(), gripFingers.end(),
                                           [&] (const auto& kv) { return kv.second.sky && kv.first != key; });
        if (otherSky)
        {
            // The lenses stay held by the remaining sky finger, which has the weights too. Only
            // the last sky finger to lift goes on to release them.
            gripFingers.erase (it);
            return;
        }
    }

    // A finger that rested for 90 ms or more before lifting lets go at speed 0.
    const double rv = withFeedback && now - g.lastMoveMs < 90.0 ? g.speed : 0.0;
    float moving = 0.0f;

    for (int i = 0; i < numLayers; ++i)
    {
        if (g.weight[(size_t) i] <= 0.0f)
            continue;

        auto& lens = engine.lenses[(size_t) i];
        // The loop ends with its holder. The other finger is detached, as otherwise it would still
        // count as this layer's loop finger and block a new loop there.
        if (lens.looping.load() != 0)
        {
            lens.looping.exchange (0);
            for (auto& [k, other] : gripFingers)
                if (other.loopLayer == i)
                    other.loopLayer = -1;
        }

        moving = std::max (moving, lensSpeed (i));
        // Speed and tone are stored before held is cleared, so they are in place when the release
        // is seen.
        lens.releaseVelocity.exchange (rv);
        lens.tone.exchange (0.0f);
        lens.held.exchange (0);
    }

    if (withFeedback)
    {
        // Dropping the oldest streak at capacity keeps push_back from reallocating.
        if (releaseStreaks.size() >= releaseStreaks.capacity() && ! releaseStreaks.empty())
            releaseStreaks.erase (releaseStreaks.begin());
        releaseStreaks.push_back ({ g.x, g.y, g.dxSmooth, g.dySmooth, 1.0f });

        const float q = std::max ((float) std::abs (rv), moving);
        addRipple (g.x, g.y, white, std::min (q, 2.0f) * 60.0f + 130.0f, std::min (q, 1.0f) * 0.25f + 0.55f);

        if (! frozen && std::abs (rv) > 0.4)
            burst (g, rv);
    }

    // The key may refer to the entry inside the map, as it does in letGoOfEverything, so it must
    // not be used after this.
    gripFingers.erase (key);
}

void WorldCanvas::burst (const GripFinger& g, double rv)
{
    // Sparks per held layer: 10 at speed 0.4, 18 at speed 2, and 26 from speed 3.6 up.
    const int n = (int) std::min (std::abs (rv) * 5.0 + 8.0, 26.0);
    const float speedScale = (float) std::min (std::abs (rv) * 0.4, 1.5);

    for (int i = 0; i < numLayers; ++i)
    {
        if (g.weight[(size_t) i] <= 0.0f)
            continue;

        const auto colour = layerColour (i).getARGB();

        for (int j = 0; j < n; ++j)
        {
            const float r1 = randomDraw();
            const float r2 = randomDraw();

            // The limit of 420 is for all particles together, so a full list leaves later layers
            // with fewer sparks or none.
            if (particles.size() >= 420)
                continue;

            const float r3 = randomDraw();
            const float r4 = randomDraw();
            const float v = r2 * 180.0f * speedScale + 40.0f;

            Particle p;
            p.kind = spark;
            p.x = g.x;
            p.y = g.y;
            // Sparks fly in all directions, with a sideways drift along the release: to the right
            // when rv is positive.
            p.vx = (float) (std::cos (r1 * twoPi) * v + rv * 30.0);
            p.vy = (float) (std::sin (r1 * twoPi) * v);
            p.life = r3 * 0.5f + 0.5f;
            p.maxLife = 1.0f;
            p.size = r4 * 2.0f + 1.4f;
            p.phase = 0.0f;
            p.colour = colour;
            particles.push_back (p);
        }
    }
}

//==================================================================================================
void WorldCanvas::updateThrows (float dt, double now)
{
    const float W = (float) getWidth(), H = (float) getHeight();

    for (size_t i = 0; i < throws.size();)
    {
        auto& t = throws[i];
        // Exponential slowing does not depend on the frame rate: with decay 0.55 s, a step of 16
        // ms keeps about 97 % of the velocity.
        const float k = std::exp (-dt / t.decay);
        t.vx *= k;
        t.vy *= k;

        bool stop = std::hypot (t.vx, t.vy) / std::max (H, 1.0f) < 0.1f;
        float nx = t.x, ny = t.y;
        if (! stop)
        {
            nx = t.x + t.vx * dt;
            ny = t.y + t.vy * dt;
            stop = nx < 0.0f || nx > W || ny < 0.0f || ny > H;
        }

        if (stop)
        {
            releaseLayer (t);
            // Erasing moves the next throw into slot i, so i advances only when a throw stays.
            throws.erase (throws.begin() + (std::ptrdiff_t) i);
        }
        else
        {
            moveTouchFinger (t, nx, ny, now);
            ++i;
        }
    }
}

// Clearing the list alone would leave thrown wind and water touches without their release command.
void WorldCanvas::endThrows()
{
    for (const auto& t : throws)
        releaseLayer (t);
    throws.clear();
}

void WorldCanvas::letGoOfEverything (double now)
{
    for (const auto& [key, finger] : touchFingers)
        releaseLayer (finger);
    touchFingers.clear();

    endThrows();

    // Each pass removes one finger, since releaseGrip erases the key on every path it takes.
    // Starting again from begin() avoids holding an iterator across that erase.
    while (! gripFingers.empty())
        releaseGrip (gripFingers.begin()->first, now, false);
}
