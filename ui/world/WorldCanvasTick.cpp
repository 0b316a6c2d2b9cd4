// The world view's heartbeat: each tick runs the input pump, copies the newest world frames,
// carries on what the gestures started, writes the lens weight and the layers' focus gains,
// steps the OpenGL re-attach sequence, picks the next timer rate and repaints.

#include "ui/world/WorldCanvas.h"

#include "ui/shell/TouchTrace.h"

#include <algorithm>
#include <cmath>

void WorldCanvas::timerCallback()
{
    // Input first, whether OpenGL is attached or not and also while the view is hidden: the
    // window system's input that waits unseen reaches the components now. What it runs may take
    // the view away.
    {
        const juce::Component::SafePointer<WorldCanvas> self (this);
        core::ui::InputPump::pumpNow();
        if (self == nullptr)
            return;
    }

    // Releases the ring could not take last time go in first, also while the view is hidden (a
    // page over it must not leave a water note hanging).
    sender.flush();

    // Visibility: a hidden view (a page or panel over it, its window minimised or closed) does
    // nothing; when it shows again, its first step is a default one.
    const bool showing = frozen || showingTest (*this);
    if (showing != wasShowing)
    {
        wasShowing = showing;
        if (! showing)
        {
            // Focus gains steer what is heard, and a throw would fly on unseen: a view nobody
            // sees keeps neither.
            letGoOfEverything (nowMs());
            setGainTargetsToUnity();
            return;
        }
        lastTickMs = 0.0;
    }
    else if (! showing)
    {
        return;
    }

    // Covered whole by another window, it goes on with everything it holds (a throw flies on,
    // a held note sounds on) but paints nothing, as nothing of it would be seen.
    const bool inSight = frozen || ! coveredTest (*this);

    readFrames();

    const double now = nowMs();

    float f = 1.0f;
    if (! frozen)
    {
        const float dt = lastTickMs > 0.0 ? (float) juce::jlimit (0.001, 0.1, (now - lastTickMs) / 1000.0) : 0.016f;
        lastTickMs = now;
        f = dt * 60.0f;
        animationTime += dt;

        advanceParticles (dt);

        const float m = touchMassValue();
        for (auto& lens : engine.lenses)
            lens.mass.exchange (m);

        if (! throws.empty())
            updateThrows (dt, now);

        updateTouchEnergy (dt, m, now);
        updateFocus (dt, now);
    }
    else
    {
        // Nothing moves in a frozen view, so a throw would never come to rest: it ends here.
        endThrows();
    }

    gl.tick();
    leaveOpenGLThatRendersInSoftware();

    if (gl.glAttached && framesRead > 1 && inSight)
        fillSkyScene();

    lensSpeedRipples (now, f);

    for (size_t i = releaseStreaks.size(); i-- > 0;)
    {
        auto& s = releaseStreaks[i];
        s.life *= std::pow (0.88f, f);
        s.dx *= std::pow (0.92f, f);
        s.dy *= std::pow (0.92f, f);
        if (s.life < 0.03f)
            releaseStreaks.erase (releaseStreaks.begin() + (std::ptrdiff_t) i);
    }

    for (size_t i = ripples.size(); i-- > 0;)
        if (now - ripples[i].bornMs > 1100.0)
            ripples.erase (ripples.begin() + (std::ptrdiff_t) i);

    newWorldFlash = std::max (newWorldFlash - 0.05f * f, 0.0f);

    adaptTimerRate();

    if (inSight)
        repaint();
}

//==================================================================================================
void WorldCanvas::leaveOpenGLThatRendersInSoftware()
{
    // OpenGL on a rasteriser that runs on the processor draws the sky slower than the view paints
    // it itself and costs a second thread besides: the view paints in software from now on, as
    // if OpenGL had never been chosen. Asked for by name, it stays.
    if (forceGL || ! gl.glAttached || ! (sky.isReady() || sky.hasFailed()) || ! sky.rendererIsSoftware())
        return;

    leaveOpenGL (sky.rendererName());
}

void WorldCanvas::leaveOpenGL (const juce::String& why)
{
    juce::Logger::writeToLog ("gloamwood: OpenGL renders on the processor here (" + why + "): the world view paints without it");

    useGL = false;
    gl.giveUp();
    setOpaque (true);
    particleCap = gloam::particleCap (false, marrowbyHost);
    if (particles.size() > particleCap)
        particles.resize (particleCap);

    makeGrainTexture();
    rebuildSprites();
}

void WorldCanvas::readFrames()
{
    const double sr = engine.sampleRate.load (std::memory_order_relaxed);
    framesPerSecond = sr / (double) WorldEngine::frameLength;

    const double wanted = std::ceil (framesPerSecond * 31.0) + 8.0;
    const int count = std::isfinite (wanted) ? (int) juce::jlimit (2.0, (double) frameCapacity, wanted) : 2;

    // Only the frames this view does not have yet cross the history's lock.
    auto from = firstFrameIndex, to = nextFrameIndex;
    lastFramesCopied = engine.frames.refresh (frames.data(), count, from, to);
    firstFrameIndex = from;
    nextFrameIndex = to;
    framesRead = (int) (to - from);
}

void WorldCanvas::updateTouchEnergy (float dt, float m, double now)
{
    const float e = touchEnergyValue();
    if (e <= 0.001f)
        return;

    const float tau = std::pow (3.0f, (m - 0.5f) * 2.0f) * 0.3f;
    const float k = std::exp (-dt / 0.12f);

    auto settle = [&] (TouchFinger& t)
    {
        t.speed *= k;
        const float target = std::max (juce::jlimit (0.0f, 1.0f, t.speed / 1.6f), 0.18f);
        if (t.strength > target)
            t.strength += (target - t.strength) * (1.0f - std::exp (-dt / tau));
        else
            t.strength = target;

        if ((t.layer == WorldEngine::windLayer || t.layer == WorldEngine::waterLayer)
            && std::abs (t.strength - t.lastSentStrength) > 0.03f && now - t.lastSendMs > 70.0)
        {
            t.lastSendMs = now;
            sendLayerTouch (t, false, true, now);
        }
    };

    for (auto& [key, t] : touchFingers)
        settle (t);
    for (auto& t : throws)
        settle (t);
}

void WorldCanvas::updateFocus (float dt, double now)
{
    const float phi = touchFocus ? juce::jlimit (0.0f, 1.0f, touchFocus()) : 0.0f;

    int held = -1;
    if (phi > 0.001f && heldRailLayer)
        held = heldRailLayer();

    const double t = railTouchTime ? railTouchTime() : 0.0;
    const float u = (float) std::exp (-(now - t) / 180.0);

    std::array<float, numLayers> G {};
    if (phi > 0.001f)
        for (const auto& [key, g] : gripFingers)
            for (int k = 0; k < numLayers; ++k)
                G[(size_t) k] = std::max (G[(size_t) k], g.weight[(size_t) k]);

    const float X = 2.5f * std::max (0.0f, *std::max_element (G.begin(), G.end()));

    for (int k = 0; k < numLayers; ++k)
    {
        const float Gk = G[(size_t) k];
        const float F = k == held ? u * 0.45f + 0.55f : 0.0f;
        const float I = std::max (0.8f * Gk, F) * phi;
        const float tk = I > rowGlow[(size_t) k] ? 0.05f : 0.28f;
        rowGlow[(size_t) k] += (I - rowGlow[(size_t) k]) * (1.0f - std::exp (-dt / tk));

        const float J = (4.5f * Gk - (1.0f - Gk) * X) * phi;
        const float target = J <= -100.0f ? 0.1f : juce::jlimit (0.1f, 4.0f, std::pow (10.0f, J / 20.0f));
        engine.gainTarget[(size_t) k].store (target, std::memory_order_relaxed);
    }
}

void WorldCanvas::setGainTargetsToUnity()
{
    for (auto& g : engine.gainTarget)
        g.store (1.0f, std::memory_order_relaxed);
}

void WorldCanvas::lensSpeedRipples (double now, float f)
{
    const float decay = std::pow (0.9f, f);

    for (auto& [key, g] : gripFingers)
    {
        float v = 0.0f;
        for (int k = 0; k < numLayers; ++k)
            if (g.weight[(size_t) k] > 0.0f)
                v = std::max (v, lensSpeed (k));

        if (v > 0.06f && now - g.lastRippleMs > 90.0)
        {
            g.lastRippleMs = now;
            addRipple (g.x, g.y, juce::Colours::white, 90.0f, std::min (v, 1.0f) * 0.28f + 0.18f);
        }

        g.dxSmooth *= decay;
        g.dySmooth *= decay;
    }
}

void WorldCanvas::adaptTimerRate()
{
    const bool active = ! gripFingers.empty() || ! touchFingers.empty() || ! throws.empty() || ! releaseStreaks.empty()
                        || ! ripples.empty() || (heldRailLayer && heldRailLayer() >= 0);

    const int rate = marrowbyHost ? (active ? 48 : 30) : 60;
    if (rate != timerHz)
    {
        timerHz = rate;
        startTimer (1000 / rate);
    }
}
