#pragma once

#include "engine/WorldEngine.h"
#include "ui/world/WorldCanvas.h"

#include <functional>
#include <memory>
#include <vector>

// A world view on a real world engine that is never prepared: the test pushes world frames into
// the engine's history, drives the view's pointers and its tick by hand on a clock of its own, and
// reads what the view posted from the engine's command ring.
namespace canvas_rig
{
    // Rows of the fixture world on an 800-px-high view (y of each layer's line):
    //   wind 312, rain (when on) 111 with a band of 52 px either side, insects 580, water 760.
    constexpr int width = 1160;     // 40 px per second of world
    constexpr int height = 800;
    constexpr float windY = 312.0f;
    constexpr float rainY = 111.0f;
    constexpr float insectY = 580.0f;
    constexpr float waterY = 760.0f;
    constexpr float skyY = 40.0f;   // no layer within reach (with reach 0), inside the FAR band

    inline WorldFrame calmFrame()
    {
        auto f = WorldFrame::zeroed();
        f.windTone = 0.5f;          // 0.39 H
        f.windLevel = 0.0f;
        for (auto& p : f.singerPosition)
            p = 0.25f;              // 0.725 H
        f.loudestRing = 0.0f;       // 0.95 H
        f.dropSize = 0.95f;         // 0.139 H, when it rains
        return f;
    }

    inline WorldFrame rainyFrame()
    {
        auto f = calmFrame();
        f.rainIntensity = 0.05f;
        return f;
    }

    inline TouchCommand cmd (int layer, int type, float a = 0.0f, float b = 0.0f)
    {
        TouchCommand c;
        c.layer = layer;
        c.type = type;
        c.a = a;
        c.b = b;
        return c;
    }

    struct Rig
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        double clockMs = 100000.0;
        std::unique_ptr<WorldCanvas> canvas;
        bool showing = true;

        float verb = 0.0f, mass = 0.5f, reach = 0.5f, focus = 0.0f, energy = 0.0f;
        int newWorlds = 0;

        explicit Rig (bool withHooks = true)
        {
            canvas = std::make_unique<WorldCanvas> (*engine);
            canvas->stopTimer();
            canvas->setClock ([this] { return clockMs; });
            canvas->setShowingTest ([this] (const juce::Component&) { return showing; });
            canvas->setBounds (0, 0, width, height);

            if (withHooks)
            {
                canvas->touchVerb = [this] { return verb; };
                canvas->touchMass = [this] { return mass; };
                canvas->touchReach = [this] { return reach; };
                canvas->touchFocus = [this] { return focus; };
                canvas->touchEnergy = [this] { return energy; };
                canvas->onNewWorld = [this] { ++newWorlds; };
            }
        }

        // Pushes frames [first, first + count) and moves the write head to the end of the last.
        void pushFrames (std::uint64_t first, int count, const std::function<WorldFrame (std::uint64_t)>& make)
        {
            {
                const juce::SpinLock::ScopedLockType hold (engine->frames.lock);
                for (int i = 0; i < count; ++i)
                    engine->frames.push (make (first + (std::uint64_t) i), first + (std::uint64_t) i);
            }
            pushed = std::max (pushed, first + (std::uint64_t) count);
            engine->writePos.store ((first + (std::uint64_t) count) * 1024);
        }

        std::uint64_t pushed = 0;

        // Appends frames (a frame once pushed never changes) and lets the view read them.
        void fill (const WorldFrame& f, int count = 2000)
        {
            pushFrames (pushed, count, [&] (std::uint64_t) { return f; });
            tick();
        }

        void tick() { canvas->timerCallback(); }
        void advance (double ms) { clockMs += ms; }

        static core::ui::PointerKey key (int index)
        {
            return { juce::MouseInputSource::InputSourceType::touch, index };
        }

        void send (core::ui::PointerPhase phase, int finger, float x, float y)
        {
            core::ui::PointerEvent e;
            e.key = key (finger);
            e.phase = phase;
            e.position = { x, y };
            canvas->handlePointer (e);
        }

        void down (int finger, float x, float y) { send (core::ui::PointerPhase::down, finger, x, y); }
        void drag (int finger, float x, float y) { send (core::ui::PointerPhase::drag, finger, x, y); }
        void up (int finger, float x, float y) { send (core::ui::PointerPhase::up, finger, x, y); }

        // A press, four moves of `step` 10 ms apart, a pause and the release: a flick when fast.
        void flick (int finger, float x, float y, float step, double pauseMs = 10.0)
        {
            down (finger, x, y);
            for (int i = 1; i <= 4; ++i)
            {
                advance (10);
                drag (finger, x + step * (float) i, y);
            }
            advance (pauseMs);
            up (finger, x + 4.0f * step, y);
        }

        // What the view posted since the last call, as the engine's render would take it.
        std::vector<TouchCommand> drain()
        {
            std::vector<TouchCommand> out;
            int r = engine->commandRead.load();
            const int w = engine->commandWrite.load();
            while (r != w)
            {
                out.push_back (engine->commands[(size_t) r]);
                r = (r + 1) & (WorldEngine::commandRingSize - 1);
            }
            engine->commandRead.store (r);
            return out;
        }

        // The grip position the view gives a finger at x, with the write head where it is.
        double gripAt (float x) const
        {
            const double w = (double) engine->writePos.load();
            const double sr = engine->sampleRate.load();
            return juce::jlimit (w - 38.0 * sr, w - 0.05 * sr, w - (width - x) / (width / 29.0) * sr);
        }

        LayerLens& lens (int k) { return engine->lenses[(size_t) k]; }
    };
}
