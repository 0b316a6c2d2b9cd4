#include "engine/WorldEngine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // The ring's four-point cubic read (the formula of LayerRing::readCubic) of both channels,
    // inlined for the play head, which reads every layer at every output sample. `p` is finite.
    inline void readStereoCubic (const LayerRing& ring, double p, float& outLeft, float& outRight) noexcept
    {
        const double fl = std::floor (p);
        const auto i = (std::uint64_t) (std::int64_t) fl;
        const float t = (float) (p - fl);
        const auto m = (std::uint64_t) ring.mask;
        const auto a = (size_t) ((i - 1) & m), b = (size_t) (i & m), c = (size_t) ((i + 1) & m), d = (size_t) ((i + 2) & m);

        auto cubic = [t] (float ym1, float y0, float y1, float y2)
        {
            return (((ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) + (1.5f * (y0 - y1) + 0.5f * (y2 - ym1)) * t) * t
                    + 0.5f * (y1 - ym1)) * t
                   + y0;
        };

        outLeft = cubic (ring.left[a], ring.left[b], ring.left[c], ring.left[d]);
        outRight = cubic (ring.right[a], ring.right[b], ring.right[c], ring.right[d]);
    }

    inline std::uint64_t subBlockRoom (std::uint64_t position) noexcept
    {
        return (std::uint64_t) WorldEngine::frameLength - position % (std::uint64_t) WorldEngine::frameLength;
    }
}

//==================================================================================================
// The helper threads of a prepare. Once the rain has rendered a cell and its lightning has reached
// the wind's pool, the wind, the insects, the water and the horizon share nothing until the next
// cell: they took their inputs before, and nothing reads them again until all four are done. So
// the calling thread and its helpers take those four renders between them, whoever is free next.
//
// The voices then queue their notes in queues of their own, which this thread replays into the
// engine's queue after the cell in the order one thread would have queued them (rain, insects,
// water, horizon): the same calls with the same times fill the same slots. Only a full queue
// treats calls differently (it drops a note-on, or a whole note), so when the engine's queue
// nears full the remaining cells render on this thread alone, straight into it.
//
// The helpers are made at the first prepare that asks for them and kept, parked on a condition
// variable, until the engine goes: a prepare at an unchanged rate starts no thread. While a
// prepare runs they take the caller's floating-point mode (denormals flushed), so they compute
// the same samples, and wait for work by spinning briefly and then yielding the core between
// looks.
class WorldEngine::PrepareCrew
{
public:
    explicit PrepareCrew (WorldEngine& e) : engine (e) {}

    ~PrepareCrew()
    {
        {
            const std::lock_guard<std::mutex> lock (parking);
            stop.store (true, std::memory_order_release);
        }
        wake.notify_all();
        for (auto& helper : helpers)
            helper.join();
    }

    // Starts up to `count` helpers; returns whether at least one runs.
    bool start (int count)
    {
        try
        {
            helpers.reserve ((size_t) count);
            for (int i = 0; i < count; ++i)
                helpers.emplace_back ([this] { help(); });
        }
        catch (const std::exception&)
        {
        }
        return ! helpers.empty();
    }

    // Calls the helpers in for one prepare, and sends them back to their parking after it.
    void beginPrepare() noexcept
    {
#if defined(__SSE2__)
        fpMode = _mm_getcsr();
#endif
        queued = 0;
        {
            const std::lock_guard<std::mutex> lock (parking);
            preparing.store (true, std::memory_order_release);
        }
        wake.notify_all();
    }

    void endPrepare() noexcept
    {
        preparing.store (false, std::memory_order_release);
        engine.bindVoiceMidi();
    }

    // Called before the rain renders a cell: binds the voices to the crew's queues and says
    // whether the crew takes the cell.
    bool takesCell (std::uint64_t now) noexcept
    {
        if (NoteQueue::numSlots - queued < roomForACell)
        {
            engine.bindVoiceMidi();
            return false;
        }

        for (auto& q : queues)
            q.now = now;
        engine.rain.noteQueue = &queues[0];
        engine.insects.noteQueue = &queues[1];
        engine.water.noteQueue = &queues[2];
        engine.horizon.noteQueue = &queues[3];
        return true;
    }

    // Renders the four layers after the rain, then queues the cell's notes in order.
    void renderCell (int at, int n) noexcept
    {
        offset = at;
        length = n;
        jobsDone.store (0, std::memory_order_relaxed);
        nextJob.store (0, std::memory_order_release);
        work();
        waitUntil ([this] { return jobsDone.load (std::memory_order_acquire) == numJobs; });

        auto& notes = engine.notes;
        const auto now = notes.now;
        for (auto& q : queues)
        {
            for (int i = 0; i < q.cursor; ++i)
            {
                auto& s = q.slots[(size_t) i];
                if (! s.used)
                    continue;
                notes.now = (std::uint64_t) s.time;
                if (s.isOn)
                    notes.noteOn (0, s.note, s.velocity, s.channel);
                else
                    notes.noteOff (0, s.note, s.channel);
                s.used = false;
                ++queued;
            }
            q.cursor = 0;
            q.noneBefore = std::numeric_limits<std::int64_t>::max();
        }
        notes.now = now;
    }

private:
    enum Job { windJob, insectJob, waterJob, horizonJob, numJobs };

    // Far more free slots than a cell of 1024 samples ever queues notes.
    static constexpr int roomForACell = NoteQueue::numSlots / 2;

    template <typename Ready>
    static void waitUntil (Ready ready) noexcept
    {
        for (int spins = 0; ! ready(); ++spins)
        {
            if (spins < 4000)
            {
#if defined(__SSE2__)
                _mm_pause();
#endif
            }
            else
            {
                std::this_thread::yield();
            }
        }
    }

    void work() noexcept
    {
        for (;;)
        {
            const int job = nextJob.fetch_add (1, std::memory_order_acq_rel);
            if (job >= numJobs)
                return;
            render (job);
            jobsDone.fetch_add (1, std::memory_order_release);
        }
    }

    void render (int job) noexcept
    {
        auto& e = engine;
        auto into = [this, &e] (int layer, auto& voice) {
            voice.render (e.layerLeft[layer] + offset, e.layerRight[layer] + offset, length, 1.0f);
        };
        switch (job)
        {
            case windJob:    into (windLayer, e.wind); break;
            case insectJob:  into (insectLayer, e.insects); break;
            case waterJob:   into (waterLayer, e.water); break;
            case horizonJob: into (horizonLayer, e.horizon); break;
            default: break;
        }
    }

    void help() noexcept
    {
#if ! defined(__SSE2__)
        juce::ScopedNoDenormals noDenormals;
#endif
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock (parking);
                wake.wait (lock, [this] { return preparing.load (std::memory_order_acquire)
                                                 || stop.load (std::memory_order_acquire); });
            }
            if (stop.load (std::memory_order_acquire))
                return;
#if defined(__SSE2__)
            _mm_setcsr (fpMode);
#endif
            // Jobs of this prepare, until it ends.
            for (;;)
            {
                waitUntil ([this] { return nextJob.load (std::memory_order_acquire) < numJobs
                                           || ! preparing.load (std::memory_order_acquire)
                                           || stop.load (std::memory_order_acquire); });
                if (! preparing.load (std::memory_order_acquire) || stop.load (std::memory_order_acquire))
                    break;
                work();
            }
        }
    }

    WorldEngine& engine;
    unsigned int fpMode = 0;
    int offset = 0;
    int length = 0;
    int queued = 0;                                  // notes replayed into the engine's queue
    std::array<NoteQueue, 4> queues;                 // rain, insects, water, horizon
    std::atomic<int> nextJob { numJobs };            // numJobs and above: nothing to take
    std::atomic<int> jobsDone { 0 };
    std::atomic<bool> preparing { false };
    std::atomic<bool> stop { false };
    std::mutex parking;
    std::condition_variable wake;
    std::vector<std::thread> helpers;
};

bool WorldEngine::crewTakesCell() noexcept
{
    return crew != nullptr && crew->takesCell (notes.now);
}

void WorldEngine::renderOnCrew (int offset, int n) noexcept
{
    crew->renderCell (offset, n);
}

//==================================================================================================
WorldEngine::WorldEngine()
{
    for (auto& g : gainTarget)
        g.store (1.0f);
    gainCurrent.fill (1.0f);

    // The world's wind renders a cell in slices: it hears the thunder as the cell begins its
    // turn, whatever the slices.
    wind.thunderHeardPerFrame = true;
}

WorldEngine::~WorldEngine() = default;

int WorldEngine::clampWorld (int world) noexcept
{
    return std::clamp (world, 0, numWorldKinds - 1);
}

//==================================================================================================
void WorldEngine::prepare (double newSampleRate, const WorldParams& newParams, const ScaleSchedule* newSchedule,
                          PrepareThreads threads)
{
    // Five seconds of every voice are rendered here; keep their decaying filters off denormals.
    juce::ScopedNoDenormals noDenormals;

    // A rate of 0 (some hosts report one before they have a device) or worse keeps the last one.
    double rate = newSampleRate;
    if (! (std::isfinite (rate) && rate > 0.0))
        rate = sampleRate.load();

    const bool mayHelp = threads == PrepareThreads::withHelper && std::thread::hardware_concurrency() != 1;
    const bool grew = startOver (rate, newParams, newSchedule, true, ! mayHelp);

    // Rings that just grew hold fresh memory that nothing has written yet. The first five seconds
    // are rendered into next; a helper clears the rest meanwhile, so the pages are all touched
    // before prepare returns (never on the audio thread) in about the time the render takes.
    std::thread clearing;
    if (grew && mayHelp)
    {
        const auto from = writePos.load() + (std::uint64_t) lookAhead;
        auto clearRest = [this, from]
        {
            for (auto& ring : rings)
            {
                const std::int64_t rest = (std::int64_t) ring.size - lookAhead - LayerRing::silentGuard;
                ring.clear (rest > 0 ? from : 0, rest > 0 ? rest : ring.size);
            }
        };

        if (lookAhead + LayerRing::silentGuard >= rings[0].size)
            clearRest();
        else
        {
            try
            {
                clearing = std::thread (clearRest);
            }
            catch (const std::exception&)
            {
                clearRest();
            }
        }
    }

    // Helper threads render the layers of each cell side by side with this one: two of them
    // where there are cores enough (the four layers after the rain give no more to share), one
    // on two or three cores. Without one (a single core, or no thread to be had) everything
    // renders here. They are made once and kept for the next prepare.
    if (mayHelp && crewHome == nullptr)
    {
        crewHome = std::make_unique<PrepareCrew> (*this);
        if (! crewHome->start (std::thread::hardware_concurrency() >= 4 ? 2 : 1))
            crewHome.reset();
    }

    crew = mayHelp ? crewHome.get() : nullptr;
    if (crew != nullptr)
        crew->beginPrepare();
    preRender (std::numeric_limits<std::int64_t>::max(), Work::whole);
    if (crew != nullptr)
        crew->endPrepare();
    crew = nullptr;

    if (clearing.joinable())
        clearing.join();
}

void WorldEngine::restartInSlices (const WorldParams& newParams, const ScaleSchedule* newSchedule) noexcept
{
    // Everything behind the new play head belongs to the old world: the rings silence it.
    startOver (sampleRate.load(), newParams, newSchedule, false);
}

bool WorldEngine::startOver (double rate, const WorldParams& newParams, const ScaleSchedule* newSchedule, bool resizeRings,
                             bool clearGrownRings)
{
    bool grew = false;
    params = newParams;
    sampleRate.store (rate);
    lookAhead = (std::int32_t) std::min (rate * lookAheadSeconds, (double) LayerRing::maximumSize / 2);

    // Positions keep growing across prepares; frames keep their numbering. A frame the voices
    // rendered ahead of the write head is dropped with the rest of the old world.
    const auto w = (writePos.load() + (std::uint64_t) (frameLength - 1)) & ~(std::uint64_t) (frameLength - 1);
    writePos.store (w);
    cell = CellWork {};
    cell.readyEnd = w;

    for (int k = 0; k < numLayers; ++k)
    {
        // Grows the ring's memory only when the rate asks for a larger ring. Either way what the
        // ring held before w reads as silence from now on.
        if (resizeRings)
            grew = rings[(size_t) k].resize (rate, ringSeconds, w, clearGrownRings) || grew;
        else
            rings[(size_t) k].restartAt (w);

        lenses[(size_t) k].reset (rate);
    }

    notes.clear();

    const bool isRunning = running.load();
    lastRunning.store (isRunning);
    muteGain = isRunning ? 1.0f : 0.0f;
    notes.setRunning (isRunning);

    std::fill (features.begin(), features.end(), FeatureFrame {});
    featureDetector.reset();

    bindVoiceMidi();

    wasCatchingUp = false;

    currentWorld = clampWorld (requestedWorld.load());
    worldChangePending = 0;
    holdWorldChange = false;
    setWorldType (currentWorld);

    reseed (requestedSeed.load());

    if (newSchedule != nullptr)
        setScaleSchedule (*newSchedule, w);

    prepared = true;

    // The play head stays at w while the look-ahead is rendered; the lag grows with it.
    preRenderFrom = w;
    preRenderLeft = lookAhead;
    lag.exchange (0.0);
    return grew;
}

void WorldEngine::preRender (std::int64_t budget, Work work) noexcept
{
    constexpr std::int64_t unitsPerSample = cellUnits / cellLength;

    while (preRenderLeft > 0 && budget > 0)
    {
        const auto w = writePos.load (std::memory_order_relaxed);

        // The write head waits at a cell the voices have not finished (the first of a restart):
        // the budget goes into it first, as much of it as so many samples of the write head buy.
        if (work == Work::sliced && cell.readyEnd <= w)
        {
            const std::int64_t before = cell.begun ? cell.units : 0;
            const std::int64_t target = std::min (cellUnits, before + std::max<std::int64_t> (1, budget) * unitsPerSample);
            workOnCell (target, work);
            budget -= (target - before + unitsPerSample - 1) / unitsPerSample;
            continue;
        }

        const int k = (int) std::min<std::uint64_t> ({ subBlockRoom (w), (std::uint64_t) preRenderLeft, (std::uint64_t) budget });
        renderSubBlock (k, work);
        preRenderLeft -= k;
        budget -= k;
    }

    lag.exchange ((double) (writePos.load (std::memory_order_relaxed) - preRenderFrom));
}

std::uint64_t WorldEngine::renderHead() const noexcept
{
    return cell.readyEnd + (cell.begun ? (std::uint64_t) cellLength : 0u);
}

//==================================================================================================
void WorldEngine::render (float* outLeft, float* outRight, int n, juce::MidiBuffer& midi, const WorldParams& newParams)
{
    if (! prepared || n <= 0 || outLeft == nullptr || outRight == nullptr)
        return;

    params = newParams;

    // A new seed and the touch commands act where the voices begin their next cell: now, while
    // they are between cells, or else as they begin it (beginCell).
    if (! cell.begun)
        takeRequests();

    // Transport: stopping only fades the layers read at the play head and silences held notes.
    const bool isRunning = running.load (std::memory_order_relaxed);
    const float g = isRunning ? 1.0f : 0.0f;
    if (isRunning != lastRunning.load (std::memory_order_relaxed))
    {
        lastRunning.store (isRunning, std::memory_order_relaxed);
        followTransport (isRunning);
    }

    // A restart still rendering its look-ahead: a slice of it, and nothing to hear yet. The notes
    // the restart ended go out now; nothing it queued is due before the play head moves.
    if (preRenderLeft > 0)
    {
        preRender ((std::int64_t) preRenderSpeed * n, Work::sliced);
        notes.dispatch ((std::int64_t) preRenderFrom, preRenderFrom, midi, 0, n);
        return;
    }

    const double sr = sampleRate.load (std::memory_order_relaxed);
    const float o = (float) (1.0 / (sr * 0.03));   // a full mute fade takes 30 ms
    float levels[numLayers];
    for (int k = 0; k < numLayers; ++k)
        levels[k] = params[k];

    // Target lag: touchVerb 0 keeps the full look-ahead, 1 brings the play head to 2048 samples.
    float control = lagControl.load (std::memory_order_relaxed);
    control = std::isfinite (control) ? std::clamp (control, 0.0f, 1.0f) : 0.0f;
    const double full = (double) lookAhead;
    double t = (minimumLag - full) * (double) control + full;

    // A new world starts at the write head; pulling the lag in lets it be heard within 2048 samples.
    if (! holdWorldChange && clampWorld (requestedWorld.load (std::memory_order_relaxed)) != currentWorld)
        worldChangePending = 1;

    double u = lag.load (std::memory_order_relaxed);

    if (worldChangePending != 0)
    {
        if (u <= minimumLag + 1.5)
            worldChangePending = 0;
        else
            t = std::min (minimumLag, t);
    }

    double rate = 1.0;
    int extra = 0;
    if (u > t + 1.0)
        rate = 2.0 * n > u - t ? 1.0 + (u - t) / n : 3.0;
    else if (u < t - 1.0)
        extra = (int) std::min ((double) n, t - u);

    const bool catching = rate > 1.0;
    const float smoothing = catching ? 1.0f - std::exp ((float) (-twoPi * (sr * 0.4 / rate) / sr)) : 0.0f;

    for (int v = 0; v < n;)
    {
        const int B = (int) std::min<std::uint64_t> (subBlockRoom (writePos.load (std::memory_order_relaxed)), (std::uint64_t) (n - v));
        renderSubBlock (B);

        if (extra > 0)
        {
            const int E = (int) std::min<std::uint64_t> ({ (std::uint64_t) B, (std::uint64_t) extra,
                                                           subBlockRoom (writePos.load (std::memory_order_relaxed)) });
            renderSubBlock (E);
            extra -= E;
            u += E;
        }

        // The play window of this sub-block. The lag is taken in before the window is placed, so
        // each window starts where the last one ended, whatever the sub-block lengths.
        u -= B * (rate - 1.0);
        const double C = (double) writePos.load (std::memory_order_relaxed) - u;
        const double start = C - B * rate;

        bool steady = muteGain == g;
        if (! steady)
        {
            for (int i = 0; i < B; ++i)
            {
                muteGain += std::clamp (g - muteGain, -o, o);
                muteRamp[i] = muteGain;
            }
        }

        for (int k = 0; k < numLayers; ++k)
        {
            float target = gainTarget[(size_t) k].load (std::memory_order_relaxed);
            if (! std::isfinite (target))
                target = 1.0f;
            float& current = gainCurrent[(size_t) k];
            if (std::abs (target - current) > 1.0e-4f)
            {
                const double c = target > current ? 0.3 : 0.055;
                current += (target - current) * (float) (1.0 - std::pow (1.0 - c, B / 512.0));
            }
            else
            {
                current = target;
            }
            const float e = current * levels[k];

            const auto& ring = rings[(size_t) k];

            // A layer at level 0 (or stopped) reads nothing: every sample it would read is
            // scaled to silence. Its voice has rendered the ring all the same, so the world it
            // plays stays the one the seed grows, ready for the level to come back.
            if ((steady && g == 0.0f) || (e == 0.0f && ! catching))
            {
                std::fill (scratchLeft, scratchLeft + B, 0.0f);
                std::fill (scratchRight, scratchRight + B, 0.0f);
            }
            else if (ring.size == 0 || ! std::isfinite (start))
            {
                std::fill (scratchLeft, scratchLeft + B, 0.0f);
                std::fill (scratchRight, scratchRight + B, 0.0f);
            }
            else if (rate == 1.0 && start == std::floor (start))
            {
                // At real time from a whole position every read lands on a sample.
                const auto first = (std::uint64_t) (std::int64_t) start;
                const auto m = (std::uint64_t) ring.mask;
                for (int i = 0; i < B; ++i)
                {
                    const auto index = (size_t) ((first + (std::uint64_t) i) & m);
                    const float f = steady ? e : e * muteRamp[i];
                    scratchLeft[i] = ring.left[index] * f;
                    scratchRight[i] = ring.right[index] * f;
                }
            }
            else
            {
                for (int i = 0; i < B; ++i)
                {
                    float l, r;
                    readStereoCubic (ring, start + i * rate, l, r);
                    const float f = steady ? e : e * muteRamp[i];
                    scratchLeft[i] = l * f;
                    scratchRight[i] = r * f;
                }
            }

            if (catching)
            {
                auto& s = catchUpFilter[(size_t) k];
                if (! wasCatchingUp)
                    s = { scratchLeft[0], scratchLeft[0], scratchRight[0], scratchRight[0] };

                for (int i = 0; i < B; ++i)
                {
                    s[0] += (scratchLeft[i] - s[0]) * smoothing;
                    s[1] += (s[0] - s[1]) * smoothing;
                    scratchLeft[i] = s[1];
                    s[2] += (scratchRight[i] - s[2]) * smoothing;
                    s[3] += (s[2] - s[3]) * smoothing;
                    scratchRight[i] = s[3];
                }
            }

            LayerLens::render (lenses[(size_t) k], outLeft + v, outRight + v, scratchLeft, scratchRight, B, ring, C, e);

            if (k == windLayer)
                mixHandWind (outLeft + v, outRight + v, B, e, C);
        }

        wasCatchingUp = catching;

        notes.dispatch ((std::int64_t) start, C > 0.0 ? (std::uint64_t) C : 0, midi, v, B);

        v += B;
    }

    lag.exchange (std::abs (u - t) <= 1.5 ? t : u);
}

void WorldEngine::followTransport (bool isRunning) noexcept
{
    notes.setRunning (isRunning);
}

//==================================================================================================
void WorldEngine::renderSubBlock (int n, Work work) noexcept
{
    const auto w = writePos.load (std::memory_order_relaxed);
    n = (int) std::min<std::uint64_t> ((std::uint64_t) std::max (n, 0), subBlockRoom (w));
    if (n <= 0)
        return;

    // The write head never enters a cell the voices have not finished: what is left of it (the
    // host's block outran the share spread before it) is done now.
    keepCellsAhead (w, work);

    const auto offset = (size_t) (slotOf (w) * cellLength) + (size_t) (w % (std::uint64_t) cellLength);
    for (int layer = 0; layer < numLayers; ++layer)
        rings[(size_t) layer].write (layerLeft[layer] + offset, layerRight[layer] + offset, n);

    const auto at = writePos.fetch_add ((std::uint64_t) n) + (std::uint64_t) n;
    if (at % (std::uint64_t) frameLength == 0)
        makeFrame();

    keepCellsAhead (at, work);
}

void WorldEngine::keepCellsAhead (std::uint64_t position, Work work) noexcept
{
    for (;;)
    {
        // The voices' next cell has its turn while the write head crosses the cell before it,
        // and is finished by the time the write head reaches it.
        const auto next = cell.readyEnd;
        if (position + (std::uint64_t) cellLength <= next)
            return;

        std::int64_t units = cellUnits;
        if (work == Work::sliced && position < next)
        {
            const auto crossed = (std::int64_t) (position + (std::uint64_t) cellLength - next);
            units = (cellUnits * crossed + cellLength - 1) / cellLength;
        }

        workOnCell (units, work);
        if (cell.readyEnd == next)
            return;   // its share is done; the rest comes with the write head
    }
}

void WorldEngine::workOnCell (std::int64_t units, Work work) noexcept
{
    if (! cell.begun)
        beginCell (cell.readyEnd, work);

    // Whole, the layers after the rain can share the helper threads.
    if (work == Work::whole && cell.stage == 0 && cell.done == 0)
    {
        notes.now = cell.readyEnd;
        renderVoices (slotOf (cell.readyEnd) * cellLength, cellLength);
        cell.stage = numStages;
    }

    std::int64_t stageBase = 0;
    for (int s = 0; s < cell.stage; ++s)
        stageBase += (std::int64_t) stageWeight[(size_t) s] * cellLength;

    while (cell.stage < numStages && cell.units < units)
    {
        const int weight = stageWeight[(size_t) cell.stage];
        const auto wanted = std::min<std::int64_t> (cellLength, (units - stageBase + weight - 1) / weight);
        const int n = (int) wanted - cell.done;
        if (n > 0)
        {
            renderStage (cell.stage, cell.done, n);
            cell.done += n;
        }
        cell.units = stageBase + (std::int64_t) cell.done * weight;

        if (cell.done == cellLength)
        {
            if (cell.stage == 0)
                afterRain();
            stageBase += (std::int64_t) weight * cellLength;
            ++cell.stage;
            cell.done = 0;
        }
    }

    if (cell.stage == numStages)
        finishCell();
}

void WorldEngine::beginCell (std::uint64_t start, Work work) noexcept
{
    // A new seed and the touch commands act where a cell begins. They are the render calls' (the
    // audio thread's): prepare took the seed as it started and leaves the commands for the first
    // render.
    if (work == Work::sliced)
        takeRequests();

    notes.now = start;

    const int requested = clampWorld (requestedWorld.load (std::memory_order_relaxed));
    if (requested != currentWorld && ! holdWorldChange)
    {
        currentWorld = requested;
        setWorldType (currentWorld);
        newWorldFlag = 1;
        newWorldType = (std::uint8_t) currentWorld;
    }

    if (reseedMark)
    {
        newWorldFlag = 1;
        reseedMark = false;
    }

    const float phase = dayPhase ((double) start);
    const float daylight = (float) (std::cos (twoPi * phase) * 0.5 + 0.5);

    setVoiceInputs (scaleAt (start), daylight);

    const auto offset = (size_t) (slotOf (start) * cellLength);
    for (int k = 0; k < numLayers; ++k)
    {
        std::fill (layerLeft[k] + offset, layerLeft[k] + offset + cellLength, 0.0f);
        std::fill (layerRight[k] + offset, layerRight[k] + offset + cellLength, 0.0f);
    }

    // The cell's frame records the day at its start and whether a new world begins with it.
    auto& record = cellRecords[(size_t) slotOf (start)];
    record.dayPhase = phase;
    record.newWorld = newWorldFlag;
    record.world = newWorldFlag != 0 ? newWorldType : (std::uint8_t) 255;
    newWorldFlag = 0;
    newWorldType = 255;

    cell.begun = true;
    cell.stage = 0;
    cell.done = 0;
    cell.units = 0;
}

void WorldEngine::takeRequests() noexcept
{
    // What the seed change and the touch commands queue acts at the render head, after every note
    // the voices queued before it: a held note's note-off can never overtake its note-on.
    notes.now = renderHead();

    const auto seed = requestedSeed.load();
    if (seed != appliedSeed.load())
    {
        endHeldNotesBeforeReseed();
        reseed (seed);
    }

    drainCommands();
    applyHandToWind();
}

void WorldEngine::finishCell() noexcept
{
    auto& record = cellRecords[(size_t) slotOf (cell.readyEnd)];
    record.frame = WorldFrame::zeroed();
    fillFrameFromVoices (record.frame);
    record.throwKick = wind.throwKick;

    cell.readyEnd += (std::uint64_t) cellLength;
    cell.begun = false;
    cell.stage = 0;
    cell.done = 0;
    cell.units = 0;
}

const ScaleState& WorldEngine::scaleAt (std::uint64_t position) const noexcept
{
    const int count = std::clamp ((int) schedule.count, 0, ScaleSchedule::maxEntries);
    if (count == 0)
        return currentScale;

    const auto w = (std::int64_t) position;
    int chosen = 0;
    for (int i = 1; i < count; ++i)
        if (schedule.entries[(size_t) i].time <= w)
            chosen = i;

    return schedule.entries[(size_t) chosen].state;
}

void WorldEngine::makeFrame() noexcept
{
    // The cell the write head has just passed: its record, taken when the voices finished it.
    const auto end = writePos.load (std::memory_order_relaxed);
    const auto& record = cellRecords[(size_t) slotOf (end - (std::uint64_t) frameLength)];
    auto frame = record.frame;
    frame.dayPhase = record.dayPhase;
    frame.newWorld = record.newWorld;
    frame.world = record.world;

    const auto blocks = end / (std::uint64_t) frameLength;
    const auto slot = (size_t) (blocks & (std::uint64_t) (historyLength - 1));

    windLevelHistory[slot] = frame.windLevel;
    thunderLevelHistory[slot] = frame.thunderLevel;
    strikeDistanceHistory[slot] = frame.lastStrikeDistance;

    features[slot] = featureDetector.compute (frame, record.throwKick);

    frames.publish (frame, blocks - 1, pendingFrame, pendingFrameIndex, pendingFrameFlag);
}

//==================================================================================================
void WorldEngine::setScaleSchedule (const ScaleSchedule& source, std::uint64_t playPosition) noexcept
{
    const int count = std::clamp ((int) source.count, 0, ScaleSchedule::maxEntries);

    schedule.count = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto& entry = source.entries[(size_t) i];
        schedule.entries[(size_t) i].time = (std::int64_t) playPosition + entry.time;
        schedule.entries[(size_t) i].state = entry.state;
    }
    schedule.count = count;

    if (count >= 1)
        currentScale = source.entries[0].state;
}

//==================================================================================================
float WorldEngine::dayPhase (double position) const noexcept
{
    double sr = sampleRate.load (std::memory_order_relaxed);
    if (! (sr > 0.0))
        sr = 48000.0;

    double offset = (double) dayOffset.load (std::memory_order_relaxed);
    if (! std::isfinite (offset))
        offset = 0.0;

    const double origin = (double) dayOrigin.load (std::memory_order_relaxed);
    double x = std::fmod (offset * dayLengthSeconds + (position - origin) / sr, dayLengthSeconds);
    if (! std::isfinite (x))
        return 0.0f;
    if (x < 0.0)
        x += dayLengthSeconds;

    // Just below a whole day rounds to 1 in float, which is the same moment as 0.
    const auto phase = (float) (x / dayLengthSeconds);
    return phase < 1.0f ? phase : 0.0f;
}

float WorldEngine::dayPhaseAtPlayHead() const noexcept
{
    // Before the first prepare the lag can exceed the write position: the play head then lies
    // before 0, which is still a moment of the day.
    const double play = (double) writePos.load (std::memory_order_relaxed) - std::trunc (lag.load (std::memory_order_relaxed));
    return dayPhase (play);
}

//==================================================================================================
void WorldEngine::setWorldType (int world) noexcept
{
    world = clampWorld (world);
    applyWorldToVoices (world);

    for (auto& lens : lenses)
        lens.heavy = world == deep ? 1 : 0;
}

void WorldEngine::reseed (std::uint64_t seed) noexcept
{
    // The new world begins where the voices begin their next cell.
    appliedSeed.exchange (seed);
    dayOrigin.exchange (renderHead());

    seedVoices (seed, sampleRate.load (std::memory_order_relaxed));

    reseedMark = true;
}
