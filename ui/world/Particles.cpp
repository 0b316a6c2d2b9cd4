/*
 * Moves the scene's particles on by one tick and turns single particles into sprites for drawing.
 * advanceParticles spawns first, with rates that follow the tick's length and the frame's rain,
 * wind, water and singer levels, then moves everything, new particles included, and packs the
 * survivors to the front of the same vector. toSkySprite reads one particle and chooses its
 * colour, size and opacity by kind. The caller keeps the vector and rainCarry between ticks, and
 * all random values come from the one generator it passes in.
 */
#include "ui/world/Particles.h"

#include "ui/world/SceneMath.h"

#include <cmath>

namespace gloam
{
    namespace
    {
        namespace scene = gloam::scene;

        // At the cap the new particle is dropped and the old ones stay. Its random values are
        // drawn by then, so a full list does not shift the draws that follow.
        void add (std::vector<Particle>& particles, const ParticleTick& tick, const Particle& p)
        {
            if (particles.size() < tick.cap)
                particles.push_back (p);
        }
    }

    void advanceParticles (std::vector<Particle>& particles, const WorldFrame& f, const ParticleTick& tick,
                           juce::Random& rng, float& rainCarry)
    {
        const float W = tick.width, H = tick.height, dt = tick.dt, B = tick.wind;
        auto d = [&rng] { return particleDraw (rng); };

        // Spawning. OpenGL draws its particles as cheap point sprites: it gets more of them.
        const float t = tick.withOpenGL ? 2.4f : 1.0f;

        if (tick.withOpenGL)
        {
            // The threshold grows with dt, so the rate over time hardly depends on the tick rate:
            // at dt 0.02 it is 0.28.
            if (d() < dt * 14.0f)
            {
                Particle p;
                p.kind = mote;
                p.x = d() * W;
                p.y = d() * 0.9f * H;
                p.vx = (d() - 0.5f) * 10.0f;
                p.vy = (d() - 0.5f) * 8.0f;
                p.life = d() * 4.0f + 3.0f;
                p.size = d() * 1.6f + 1.0f;
                p.phase = d() * 6.283f;
                // The top of the range life is drawn from. toSkySprite divides life by it, so a
                // mote with a life of 3.5 starts at half strength.
                p.maxLife = 7.0f;
                add (particles, tick, p);
            }
        }

        {
            const float rain = f.rainIntensity;
            const float chance = d() < rain * dt * 8.0f ? 1.0f : 0.0f;
            // The fraction is carried over so that light rain still falls: at rain 0.5, t 1 and dt
            // 0.02 the steady part is 0.3 a tick, and the fourth tick reaches 1.2, spawns one drop
            // and keeps 0.2.
            float wanted = chance + rain * rain * 60.0f * t * dt + rainCarry;
            // Starting from zero here also clears the carry, so a bad value does not spoil the
            // ticks after it.
            if (! (wanted > 0.0f && wanted < 64.0f))
                wanted = 0.0f;   // also a value that is not a number
            const float n = std::floor (wanted);
            rainCarry = wanted - n;

            for (int i = 0; i < (int) n; ++i)
            {
                Particle p;
                p.kind = rainDrop;
                p.x = d() * W;
                p.y = -10.0f - d() * 40.0f;
                // At a wind of 0.35 a drop has no sideways speed of its own; below that it leans
                // left, above it right.
                p.vx = (d() * 0.4f + 0.8f) * (B - 0.35f) * 120.0f;
                p.vy = d() * 220.0f + 380.0f;
                p.size = d() * 10.0f + 8.0f;
                p.life = p.maxLife = 2.0f;
                p.phase = 0.0f;
                add (particles, tick, p);
            }
        }

        if (d() < (B * B * 14.0f + 2.0f) * t * dt)
        {
            Particle p;
            p.kind = windWisp;
            p.x = W + 10.0f;
            p.y = scene::windY (f.windTone, H) - f.windLevel * 0.1f * H + (d() - 0.5f) * 0.22f * H;
            p.vy = (d() - 0.5f) * 18.0f;
            p.life = d() * 1.4f + 1.2f;
            p.size = d() * 26.0f + 18.0f;
            p.phase = d() * 6.283f;
            p.vx = -(B * 340.0f + 60.0f);
            p.maxLife = 2.6f;
            add (particles, tick, p);
        }

        if (d() < (f.waterLevel * f.waterLevel * 10.0f + 1.0f) * t * dt)
        {
            Particle p;
            p.kind = waterDrop;
            p.x = d() * W;
            p.vx = (d() - 0.5f) * 30.0f;
            p.life = d() * 0.5f + 0.6f;
            p.size = d() * 1.6f + 1.2f;
            p.y = scene::waterY (f.loudestRing, H) - 3.0f;
            // The drop starts upwards and the 140 added per second in the motion step turns it
            // back: at level 0.5 it leaves at -50 and turns after about 0.36 s.
            p.vy = -(f.waterLevel * 60.0f + 20.0f);
            p.maxLife = 1.1f;
            add (particles, tick, p);
        }

        const float night = 1.0f - scene::daylight (f.dayPhase);
        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            // Written as a negated test so that a level that is not a number is skipped too.
            if (! (night > 0.35f && f.singerLevel[s] > 0.3f))
                continue;

            if (d() < night * f.singerLevel[s] * dt * 3.0f)
            {
                Particle p;
                p.kind = firefly;
                p.x = (d() * 0.4f + 0.55f) * W;
                p.y = (d() - 0.5f) * 24.0f + scene::singerY (f.singerPosition[s], H);
                p.vx = (d() - 0.5f) * 26.0f;
                p.vy = (d() - 0.5f) * 20.0f;
                p.life = d() * 2.5f + 2.0f;
                p.size = d() * 1.6f + 2.2f;
                p.phase = d() * 6.283f;
                p.maxLife = 4.5f;
                add (particles, tick, p);
            }
        }

        // Motion, then one stable compaction: the survivors keep their order.
        const float drift = particleDrift (W);
        const float waterLine = scene::waterY (f.loudestRing, H);
        // The factor is meant for 1/60 s and raised to the number of such steps, so one tick of
        // 1/30 s damps as much as two of 1/60 s.
        const float fireflyDamping = std::pow (0.985f, dt * 60.0f);
        const float sparkDamping = std::pow (0.94f, dt * 60.0f);

        // kept does not pass i, so writing in place only overwrites entries already copied out.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < particles.size(); ++i)
        {
            Particle p = particles[i];
            p.life -= dt;
            // Fireflies are left out of the drift, so they stay near the singer they spawned at.
            p.x += (p.vx - (p.kind == firefly ? 0.0f : drift)) * dt;
            p.y += p.vy * dt;

            switch (p.kind)
            {
                case waterDrop: p.vy += 140.0f * dt; break;
                case firefly:   p.vx *= fireflyDamping; p.vy *= fireflyDamping; p.phase += 5.0f * dt; break;
                case windWisp:  p.phase += 3.0f * dt; break;
                case spark:     p.vx *= sparkDamping; p.vy *= sparkDamping; break;
                case mote:      p.phase += 1.2f * dt; break;
                default:        break;
            }

            // Tested before the life check, which would otherwise remove a drop that runs out as
            // it lands. The new kind keeps it from splashing again.
            if (p.kind == rainDrop && p.y > waterLine)
            {
                // Where the rain meets the water it splashes, there and then; the splash lives on
                // even if the drop itself had run out.
                p.kind = splash;
                p.y = waterLine;
                p.vx = p.vy = 0.0f;
                p.life = p.maxLife = 0.28f;
                p.size = 3.0f;
                p.phase = 0.0f;
            }
            else if (p.life <= 0.0f || p.x < -30.0f || p.x > W + 30.0f || p.y > H + 30.0f)
            {
                // There is no test for leaving at the top, because rain starts up to 50 above it.
                continue;
            }

            particles[kept++] = p;
        }
        particles.resize (kept);
    }

    bool toSkySprite (const Particle& p, float x, float y, float width, float height, float levelAlpha,
                      float daylight, SkySprite& out) noexcept
    {
        const float a = levelAlpha * scene::clamp01 (p.life / p.maxLife);
        // Swings between 0.45 and 1, so a firefly dims without going out.
        const float pulse = (std::sin (p.phase) * 0.5f + 0.5f) * 0.55f + 0.45f;

        out.x = x / width;
        out.y = y / height;

        switch (p.kind)
        {
            case windWisp:  out.r = 0.37f; out.g = 0.85f; out.b = 0.81f; out.size = p.size * 0.7f; out.a = a * 0.06f; return true;
            case waterDrop: out.r = 0.56f; out.g = 0.91f; out.b = 0.63f; out.size = p.size * 3.2f; out.a = a * 0.35f; return true;
            case firefly:   out.r = 1.0f;  out.g = 0.85f; out.b = 0.49f; out.size = p.size * 5.0f; out.a = a * 0.45f * pulse; return true;

            case spark:
                out.r = (float) ((p.colour >> 16) & 0xff) / 255.0f;
                out.g = (float) ((p.colour >> 8) & 0xff) / 255.0f;
                out.b = (float) (p.colour & 0xff) / 255.0f;
                out.size = p.size * 4.0f;
                out.a = a * 0.4f;
                return true;

            case mote:
                out.r = 0.95f; out.g = 0.97f; out.b = 1.0f;
                out.size = p.size * 3.0f;
                out.a = a * 0.045f * (std::sin (p.phase) * 0.4f + 0.6f) * (daylight * 0.65f + 0.35f);
                return true;

            default:
                // Other kinds, such as rain drops and splashes, have no sprite here; x and y are
                // already written, so the caller must go by the result.
                return false;
        }
    }
}
