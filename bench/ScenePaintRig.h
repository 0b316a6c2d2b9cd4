#pragma once

#include "engine/WorldEngine.h"
#include "ui/world/WorldCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

// The world view of the scene benchmarks: a view of 1200 x 700 (an opaque window's pixels) on an
// engine that is never prepared, fed with fixture frames. Calm: a still night of wind, water and
// two singers. Storm: the heaviest weather the view meets (rain bands and hits at full rain with a
// finger poking it, thunder columns and near bolts, all eight singers sounding, horn and passing
// traffic, a highlight on two layers, a finger gripping the insects).
//
// Live, as on screen: before every paint the world moves on by one tick of the view's 60-Hz timer,
// with new frames at the engine's rate (the day turning, the wind and its tone moving), and the
// tick itself runs: the particles move and spawn (the storm's rain fills the view's cap), the fog
// and the stars drift, the glows ease. A view painted at a scale paints into an image of its
// physical pixels through a graphics context with that scale, as an editor scaled up paints it.
namespace scene_bench
{
    constexpr int width = 1200, height = 700;
    constexpr double frameRate = 48000.0 / 1024.0;
    constexpr double tickMs = 1000.0 / 60.0;

    // Paints per run of the scene benchmarks: GLOAM_SCENE_PAINTS lowers it for callgrind, whose
    // instruction counts do not depend on the machine's load.
    inline int paintsPerRun (int usual)
    {
        const auto* asked = std::getenv ("GLOAM_SCENE_PAINTS");
        const int n = asked != nullptr ? std::atoi (asked) : 0;
        return n > 0 ? n : usual;
    }

    inline float wave (std::uint64_t i, double period, double phase = 0.0)
    {
        return (float) std::sin ((double) i / period * 6.283185307179586 + phase);
    }

    // The day turns once in eight minutes of frames.
    inline float dayAt (std::uint64_t i, float start)
    {
        const double turns = (double) start + (double) i / (frameRate * 480.0);
        return (float) (turns - std::floor (turns));
    }

    inline WorldFrame calmFrame (std::uint64_t i)
    {
        auto f = WorldFrame::zeroed();
        f.windLevel = 0.12f + 0.04f * wave (i, 300.0);
        f.windTone = 0.35f + 0.05f * wave (i, 700.0);
        f.rainIntensity = 0.0f;
        f.dropSize = 0.5f;
        f.lastStrikeDistance = 1.0f;
        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            f.singerPosition[s] = 0.1f + 0.1f * (float) s;
            f.singerLevel[s] = s < 2 ? 0.3f + 0.1f * wave (i, 90.0, s) : 0.05f;
        }
        f.waterLevel = 0.2f;
        f.loudestRing = 0.4f;
        // Towards dusk: the sky darkens and the fog thickens while the benchmark runs.
        f.dayPhase = dayAt (i, 0.3f);
        f.world = 255;
        return f;
    }

    inline WorldFrame stormFrame (std::uint64_t i)
    {
        auto f = WorldFrame::zeroed();
        f.windLevel = 0.75f + 0.12f * wave (i, 160.0);
        f.windTone = 0.6f + 0.2f * wave (i, 410.0);
        f.howlAmount = 0.8f;
        f.rainIntensity = 0.95f + 0.05f * wave (i, 230.0);
        f.dropSize = 0.5f + 0.2f * wave (i, 330.0);

        // A near strike every two seconds, its light fading over the next frames.
        const auto sinceStrike = (float) (i % 90);
        f.thunderLevel = std::pow (std::max (0.0f, 1.0f - sinceStrike / 30.0f), 1.5f);
        f.lastStrikeDistance = 0.1f + 0.25f * (float) ((i / 90) % 3);

        // Full rain sounds 26 drops a second; a finger poking the rain adds up to five every
        // 70 ms: about 97 hits a second, spread evenly over the frames (2 or 3 a frame).
        const double perFrame = 97.0 / frameRate;
        f.hitCount = std::min (WorldFrame::maxHits, (int) (std::floor ((double) (i + 1) * perFrame) - std::floor ((double) i * perFrame)));
        for (int k = 0; k < WorldFrame::maxHits; ++k)
        {
            f.hits[k].height = 0.5f + 0.4f * wave (i * 7 + (std::uint64_t) k, 13.0);
            f.hits[k].loudness = 0.5f + 0.5f * wave (i * 3 + (std::uint64_t) k, 11.0);
        }

        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            f.singerPosition[s] = 0.08f + 0.11f * (float) s + 0.02f * wave (i, 120.0, s);
            f.singerLevel[s] = 0.6f + 0.3f * wave (i, 70.0 + 9.0 * s, s);
        }

        f.waterLevel = 0.7f;
        f.loudestRing = 0.2f * (float) ((i / 40) % 6);
        f.ringEventCount = (i % 4 == 0) ? 2 : 0;
        for (int k = 0; k < WorldFrame::maxRingEvents; ++k)
            f.ringEvents[k] = { 0.2f * (float) k, 0.7f };

        // Late evening: fireflies come out where the singers sing.
        f.dayPhase = dayAt (i, 0.45f);
        f.passProgress = (float) (i % 600) / 600.0f;
        f.passLevel = std::pow (std::sin (3.14159265f * f.passProgress), 1.5f);
        f.hornProgress = (float) (i % 300) / 300.0f;
        f.hornLevel = (i % 900) < 300 ? 0.8f : 0.0f;
        f.hornTone = f.hornLevel > 0.0f ? 0.6f : 0.0f;

        f.newWorld = (i % 700 == 0) ? 1 : 0;
        f.world = (i % 1400 == 0) ? 2 : 255;
        return f;
    }

    // Fills the view's particles up to its cap with a storm's mix (for paints without a tick).
    inline void fillParticles (WorldCanvas& canvas, float w, float h)
    {
        juce::Random r (42);
        const bool withOpenGL = canvas.usesOpenGL();

        while (canvas.particleList().size() < canvas.particleLimit())
        {
            gloam::Particle p;
            const float u = r.nextFloat();
            p.kind = u < 0.55f ? gloam::rainDrop
                   : u < 0.70f ? gloam::windWisp
                   : u < 0.80f ? gloam::waterDrop
                   : u < 0.88f ? gloam::firefly
                   : u < 0.94f ? gloam::splash
                   : (withOpenGL ? gloam::mote : gloam::spark);
            p.x = r.nextFloat() * w;
            p.y = r.nextFloat() * 0.95f * h;
            p.phase = r.nextFloat() * 6.283f;

            switch (p.kind)
            {
                case gloam::rainDrop:  p.vx = 40.0f; p.vy = 480.0f; p.size = 8.0f + 10.0f * r.nextFloat(); p.maxLife = 2.0f; break;
                case gloam::windWisp:  p.vx = -300.0f; p.size = 18.0f + 26.0f * r.nextFloat(); p.maxLife = 2.6f; break;
                case gloam::waterDrop: p.vy = -60.0f; p.size = 1.2f + 1.6f * r.nextFloat(); p.maxLife = 1.1f; break;
                case gloam::firefly:   p.size = 2.2f + 1.6f * r.nextFloat(); p.maxLife = 4.5f; break;
                case gloam::splash:    p.size = 3.0f; p.maxLife = 0.28f; break;
                case gloam::mote:      p.size = 1.0f + 1.6f * r.nextFloat(); p.maxLife = 7.0f; break;
                default:               p.size = 1.4f + 2.0f * r.nextFloat(); p.colour = 0xff6fe3d6; p.maxLife = 1.0f; break;
            }
            p.life = p.maxLife * (0.2f + 0.7f * r.nextFloat());
            canvas.addParticleForTest (p);
        }
    }

    struct PaintRig
    {
        struct Options
        {
            bool storm = false;
            bool withStats = false;
            bool software = false;      // a view without OpenGL (its particle cap is the software one)
            float scale = 1.0f;         // physical pixels per unit of the view
        };

        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        std::unique_ptr<WorldCanvas> canvas;
        Options options;
        juce::Image image;
        double clockMs = 100000.0;
        juce::File statsFile;
        std::uint64_t framesPushed = 0;
        double framesDue = 0.0;

        explicit PaintRig (Options o)
            : options (o),
              image (juce::Image::RGB, (int) std::ceil ((float) width * o.scale - 0.001f),
                     (int) std::ceil ((float) height * o.scale - 0.001f), true, juce::SoftwareImageType())
        {
            if (o.withStats)
            {
                statsFile = juce::File::createTempFile (".paintstats");
                ::setenv ("QX_GLOAMWOOD_PAINTSTATS", statsFile.getFullPathName().toRawUTF8(), 1);
            }
            if (o.software)
                ::setenv ("QX_GLOAMWOOD_NOGL", "1", 1);
            canvas = std::make_unique<WorldCanvas> (*engine);
            ::unsetenv ("QX_GLOAMWOOD_PAINTSTATS");
            ::unsetenv ("QX_GLOAMWOOD_NOGL");

            canvas->stopTimer();
            canvas->setClock ([this] { return clockMs; });
            canvas->setShowingTest ([] (const juce::Component&) { return true; });
            canvas->setBounds (0, 0, width, height);
            canvas->layerLevel = [] (int) { return 0.8f; };

            pushFrames (3000);
            engine->lag.store (0.5 * 48000.0 * 5.0);
            canvas->timerCallback();

            if (o.storm)
            {
                // A finger poking the rain (a touch), another holding the insects (a grip), and
                // the rail holding the RAIN cell: with full focus two rows glow.
                canvas->touchFocus = [] { return 1.0f; };
                canvas->touchReach = [] { return 0.5f; };
                canvas->heldRailLayer = [] { return (int) WorldEngine::rainLayer; };
                canvas->railTouchTime = [this] { return clockMs; };

                canvas->touchVerb = [] { return 1.0f; };
                press (1, 700.0f, 0.88f * height + (0.10f - 0.88f) * height * 0.5f);
                canvas->touchVerb = [] { return 0.0f; };
                press (2, 400.0f, 0.94f * height + (0.08f - 0.94f) * height * 0.52f);

                // The insects' lens, not following, bends their timeline.
                auto& lens = engine->lenses[(size_t) WorldEngine::insectLayer];
                lens.outState.store (LayerLens::Held);
                lens.outGain.store (0.9f);
                lens.outPos.store (2400.0 * 1024.0);
            }

            // Glows settle, ripples run out, the particles reach their steady number.
            for (int i = 0; i < 300; ++i)
                step();
        }

        ~PaintRig()
        {
            canvas.reset();
            statsFile.deleteFile();
        }

        void pushFrames (int count)
        {
            const juce::SpinLock::ScopedLockType hold (engine->frames.lock);
            for (int k = 0; k < count; ++k, ++framesPushed)
                engine->frames.push (options.storm ? stormFrame (framesPushed) : calmFrame (framesPushed), framesPushed);
            engine->writePos.store ((std::int64_t) framesPushed * 1024);
        }

        void press (int index, float x, float y)
        {
            core::ui::PointerEvent e;
            e.phase = core::ui::PointerPhase::down;
            e.key = { juce::MouseInputSource::InputSourceType::touch, index };
            e.position = { x, y };
            canvas->handlePointer (e);
        }

        // One tick of the live view: the engine's frames of a sixtieth of a second, then the
        // view's own tick.
        void step()
        {
            clockMs += tickMs;
            framesDue += frameRate / 60.0;
            const int due = (int) framesDue;
            framesDue -= due;
            if (due > 0)
                pushFrames (due);
            canvas->timerCallback();
        }

        // The first paints of a live view, which make its kept images.
        void paintFirstFrames()
        {
            for (int i = 0; i < 5; ++i)
            {
                step();
                paint();
            }
        }

        void paint()
        {
            juce::Graphics g (image);
            if (options.scale != 1.0f)
                g.addTransform (juce::AffineTransform::scale (options.scale));
            canvas->paint (g);
        }
    };

    inline double median (std::vector<double> v)
    {
        if (v.empty())
            return 0.0;
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
}
