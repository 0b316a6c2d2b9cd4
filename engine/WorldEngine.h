#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/FrameHistory.h"
#include "engine/LayerLens.h"
#include "engine/LayerRing.h"
#include "engine/NoteQueue.h"
#include "engine/TouchCommand.h"
#include "engine/WorldFeatures.h"
#include "engine/WorldFrame.h"
#include "engine/WorldParams.h"
#include "engine/voices/HorizonVoice.h"
#include "engine/voices/InsectVoice.h"
#include "engine/voices/RainVoice.h"
#include "engine/voices/WaterVoice.h"
#include "engine/voices/WindVoice.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The world renderer, held by value inside the processor for its whole life.
//
// Five layer voices (0 wind, 1 rain, 2 insects, 3 water, 4 horizon) write their sound at a write
// head that runs up to five seconds ahead of what is heard, each into its own 40-second ring. The
// audio callback reads every ring at the play head, `lag` samples behind the write head, through
// that layer's lens. Because the future is already rendered, the engine publishes it: a world frame
// and a feature frame every 1024 samples, and the voices' MIDI notes wait in the note queue until
// the play head reaches them. Every position in the engine is an absolute sample count of the
// write head.
//
// Threads: prepareToPlay's thread calls prepare (whose helper threads are joined before it
// returns); the audio thread calls restartInSlices, setScaleSchedule and render. The view, the
// control rail and the editor read and write only the atomic fields below (and the lenses'
// atomics, the command ring and the frame history through its lock). Nothing here takes a mutex;
// after prepare nothing allocates.
class WorldEngine
{
public:
    static constexpr int numLayers = 5;
    static constexpr int numWorldKinds = 6;
    static constexpr int frameLength = 1024;      // samples per world frame, and the longest sub-block
    static constexpr int cellLength = frameLength; // samples whose voice inputs are taken at once, on the write position's grid
    static constexpr int bufferLength = 4096;     // fixed per-sub-block buffers
    static_assert (frameLength == cellLength, "a cell is a frame: its record becomes the frame");
    static_assert (bufferLength >= 2 * cellLength, "the layer buffers hold the write head's cell and the next");
    static constexpr int historyLength = 4096;    // frame slots of the histories and feature frames
    static constexpr int commandRingSize = 64;
    static constexpr double minimumLag = 2048.0;
    static constexpr double lookAheadSeconds = 5.0;
    static constexpr double ringSeconds = 40.0;
    static constexpr double dayLengthSeconds = 480.0;

    enum Layer { windLayer = 0, rainLayer, insectLayer, waterLayer, horizonLayer };
    enum WorldType { meadow = 0, deep, cave, hearth, ice, radio };

    // The voices' fixed MIDI channels.
    static constexpr int waterChannel = 1;
    static constexpr int rainChannel = 2;
    static constexpr int insectChannel = 3;
    static constexpr int horizonChannel = 4;

    WorldEngine();
    ~WorldEngine();

    //==============================================================================================
    // Where prepare renders its five seconds: all on the calling thread, or with helper threads
    // that render the layers of each cell side by side with it. Both render the same samples,
    // notes and frames. The helpers are started and joined inside prepare, so only a caller off
    // the audio thread asks for them.
    enum class PrepareThreads { callerOnly, withHelper };

    // (Re)starts the engine at a sample rate and renders five seconds of every layer ahead. Keeps the
    // write position growing, empties the rings and the note queue, restarts the day and applies the
    // requested world and seed. Called from prepareToPlay (with a helper thread); on the calling
    // thread alone, at an unchanged rate, it allocates nothing. A rate that is not a positive
    // number keeps the previous one.
    void prepare (double newSampleRate, const WorldParams& newParams, const ScaleSchedule* newSchedule,
                  PrepareThreads threads = PrepareThreads::callerOnly);

    // The same restart at the prepared rate without the five seconds of rendering in one go, for
    // the audio thread: the look-ahead is rendered by the following render calls, eight blocks'
    // worth at a time, while they add nothing (the play head waits where the new world begins); the
    // rings' past reads as silence. Allocates nothing.
    void restartInSlices (const WorldParams& newParams, const ScaleSchedule* newSchedule) noexcept;

    // Where the voices begin their next cell: the end of the cells they have rendered or begun
    // ahead of the write head. A touch command, a new seed or a new world takes effect here.
    // Audio thread.
    std::uint64_t renderHead() const noexcept;

    // Whether a restart in slices is still rendering its look-ahead: render adds nothing yet.
    bool isPreRendering() const noexcept { return preRenderLeft > 0; }

    // Adds one host block of the world to the two outputs (the caller clears them; a mono output
    // passes the same buffer twice) and adds the voices' due notes to midi. Before the first
    // prepare it adds nothing.
    //
    // The voices render cells (cellLength samples from a multiple of cellLength), each with the
    // inputs, touches, seed and world taken once at its start, a cell ahead of the write head. A
    // cell's work is spread over the write head's way through the cell before it, in slices as
    // long as the host's blocks (each block does its own length's share), so that no block
    // carries a whole cell's work; the write head takes the rendered samples block by block.
    // The voices sound the same whatever the length of their render calls, so one seed grows the
    // same world at any block size.
    void render (float* outLeft, float* outRight, int numSamples, juce::MidiBuffer& midi, const WorldParams& newParams);

    // Takes the processor's schedule, whose times count from the play head, with absolute times.
    void setScaleSchedule (const ScaleSchedule& source, std::uint64_t playPosition) noexcept;

    // Day phase in [0, 1) at an absolute sample position (0 is full daylight).
    float dayPhase (double position) const noexcept;

    // Day phase at the play head. Any thread: reads only atomics.
    float dayPhaseAtPlayHead() const noexcept;

    // Applies a world kind (0 MEADOW .. 5 RADIO) to every voice and lens.
    void setWorldType (int world) noexcept;

    // Applies a world seed: reseeds every voice, restarts the day at dayOffset.
    void reseed (std::uint64_t seed) noexcept;

    // Whether prepare has run: until then render adds nothing.
    bool isPrepared() const noexcept { return prepared; }

    // Samples the five layer voices have rendered since construction, each voice's counted (a
    // cell is five times cellLength): how a block's work compares with its length.
    std::uint64_t voiceSamplesRendered() const noexcept { return voiceSamples; }

    // The world view's side of the touch-command ring. Message thread, and only one thread ever
    // posts: queues a command for the start of the next render. Returns false, dropping the
    // command, while 63 commands are already waiting.
    bool postTouchCommand (const TouchCommand& command) noexcept;

    //==============================================================================================
    // The hand wind's view-facing words.
    std::atomic<float> handPull { 0.0f };              // written by the view, -1..1
    std::atomic<float> handWindLevel { -1.0f };        // published, -1 while silent
    std::atomic<float> handWindGain { 0.0f };
    std::atomic<float> handThunderLevel { -1.0f };
    std::atomic<float> handThunderDistance { 1.0f };

    std::atomic<double> sampleRate { 48000.0 };
    std::int32_t lookAhead = 240000;                   // int (sampleRate * 5): the longest lag

    //==============================================================================================
    // The voices. Every call the engine makes into them lives in WorldEngineVoices.cpp.
    WindVoice wind;
    RainVoice rain;
    InsectVoice insects;
    WaterVoice water;
    HorizonVoice horizon;

    std::uint8_t newWorldFlag = 0;       // a reseed or world switch marks the next cell the voices begin
    std::uint8_t newWorldType = 255;     // world of the last switch, 255 = none
    std::uint8_t worldChangePending = 0; // the lag is being pulled in after a world request

    // Per layer: left stage 1, left stage 2, right stage 1, right stage 2.
    std::array<std::array<float, 4>, numLayers> catchUpFilter {};
    bool wasCatchingUp = false;

    std::int32_t currentWorld = 0;          // world in force at the write head
    std::atomic<int> requestedWorld { 0 };  // asked for by the editor or a loaded state

    // Set by the processor (audio thread) while it fades the output out before a restart: the
    // world requested meanwhile waits for the restart instead of being switched to here.
    bool holdWorldChange = false;

    ScaleSchedule schedule;                 // entry times are absolute write-head positions
    ScaleState currentScale;                // used while the schedule is empty

    WorldParams params;

    FrameHistory frames;
    WorldFrame pendingFrame;
    std::uint64_t pendingFrameIndex = 0;
    bool pendingFrameFlag = false;

    NoteQueue notes;

    std::array<LayerRing, numLayers> rings;
    std::array<LayerLens, numLayers> lenses;

    // Each layer's cells as the voices render them: the cell at position p sits at offset
    // cellLength * ((p / cellLength) mod 2), so the cell the write head takes over sample by
    // sample and the one the voices render next lie side by side. And one sub-block of one layer
    // as read at the play head.
    float layerLeft[numLayers][bufferLength] {};
    float layerRight[numLayers][bufferLength] {};
    float scratchLeft[bufferLength] {};
    float scratchRight[bufferLength] {};

    // The hand wind: a second wind voice played live while the wind layer is gripped.
    WindVoice handWind;

    // Per frame slot (the frame ending at write position 1024 s lives in slot s mod 4096).
    float windLevelHistory[historyLength] {};
    float thunderLevelHistory[historyLength] {};
    float strikeDistanceHistory[historyLength] {};

    // Feature frames for the wires, in the same slots, and the event detectors that make them.
    std::array<FeatureFrame, historyLength> features {};
    FeatureDetector featureDetector;

    // Hand-wind state (audio thread only).
    float handScratchLeft[bufferLength] {};
    float handScratchRight[bufferLength] {};
    float handLevel = -1.0f;
    float gripStartLevel = -1.0f;
    float handGain = 0.0f;
    float handThunderGain = 0.0f;
    std::uint8_t wasGripping = 0;
    std::uint8_t thrownBack = 0;
    float handRate = 1.0f;
    float gripTime = 0.0f;
    float lastGripStartLevel = -1.0f;
    float lastHandLevel = -1.0f;

    // What the hand wind hands the world's wind (a queued swell, a kick), kept until the voices
    // begin their next cell, like a touch.
    bool handSwellPending = false;
    float handSwellCountdown = 0.0f;
    float handSwellAmplitude = 0.0f;
    bool handKickPending = false;
    float handKick = 0.0f;

    std::atomic<float> dayOffset { 0.0f };                 // in days, written by the view
    std::atomic<std::uint64_t> requestedSeed { 1 };        // asked for by the editor or a loaded state
    std::atomic<std::uint64_t> appliedSeed { 0 };          // last applied by reseed
    std::atomic<std::uint64_t> writePos { 0 };             // absolute position of the write head
    std::atomic<std::uint64_t> dayOrigin { 0 };            // write position where the day last restarted
    std::atomic<float> lagControl { 0.0f };                // touchVerb, 0 (five seconds) .. 1 (2048 samples)
    std::atomic<double> lag { 240000.0 };                  // play head = writePos - lag

    // The touch commands from the view: single writer (the view), single reader (render).
    std::array<TouchCommand, commandRingSize> commands {};
    std::atomic<std::int32_t> commandWrite { 0 };
    std::atomic<std::int32_t> commandRead { 0 };

    // Focus gain per layer: the view stores targets (0.1..4), render smooths toward them.
    std::array<std::atomic<float>, numLayers> gainTarget;
    std::array<float, numLayers> gainCurrent {};

    std::atomic<bool> running { true };      // transport running, stored by the processor each block
    std::atomic<bool> lastRunning { true };  // running as last seen by render; the view reads it
    float muteGain = 1.0f;                   // toward 1 while running, 0 while stopped (30 ms)
    float muteRamp[bufferLength] {};

private:
    // How the voices' work of a cell is done: whole as soon as its turn comes (prepare, with the
    // helper threads), or in slices along the write head (the audio thread).
    enum class Work { whole, sliced };

    // What the voices leave of a cell for its world frame, taken when they finish the cell and
    // published when the write head has passed it.
    struct CellRecord
    {
        WorldFrame frame;
        float throwKick = 0.0f;
        float dayPhase = 0.0f;
        std::uint8_t newWorld = 0;
        std::uint8_t world = 255;
    };

    // The cell the voices render next, at readyEnd: begun (its inputs taken) or not, and how far
    // each voice has got through it. Every cell before readyEnd is finished.
    struct CellWork
    {
        std::uint64_t readyEnd = 0;
        bool begun = false;
        int stage = 0;      // the voice rendering now: an index into cellStages
        int done = 0;       // samples of that voice rendered
        std::int64_t units = 0;   // work done, in stage-weighted samples
    };

    void renderSubBlock (int n, Work work = Work::sliced) noexcept;
    // The work the write head at `position` asks for: every cell it has reached finished, and of
    // the next its share of the way from the cell before it.
    void keepCellsAhead (std::uint64_t position, Work work) noexcept;
    // Brings the cell at readyEnd to `units` of work (beginning it first); finishes it at the total.
    void workOnCell (std::int64_t units, Work work) noexcept;
    void beginCell (std::uint64_t start, Work work) noexcept;
    // A new seed, the touch commands and what the hand wind hands the world's wind, applied at
    // the render head while no cell is begun.
    void takeRequests() noexcept;
    void finishCell() noexcept;
    static int slotOf (std::uint64_t cellStart) noexcept { return (int) ((cellStart / (std::uint64_t) cellLength) & 1u); }
    // Returns whether the rings grew (their new memory is left unwritten unless clearGrownRings).
    bool startOver (double rate, const WorldParams& newParams, const ScaleSchedule* newSchedule, bool resizeRings,
                    bool clearGrownRings = true);
    void preRender (std::int64_t budget, Work work) noexcept;
    void followTransport (bool isRunning) noexcept;
    void makeFrame() noexcept;
    const ScaleState& scaleAt (std::uint64_t position) const noexcept;
    static int clampWorld (int world) noexcept;

    // Voice calls (WorldEngineVoices.cpp): the only places the engine reaches into its voices.
    void applyWorldToVoices (int world) noexcept;
    void seedVoices (std::uint64_t seed, double rate) noexcept;
    void endHeldNotesBeforeReseed() noexcept;
    void bindVoiceMidi() noexcept;
    void setVoiceInputs (const ScaleState& scale, float daylight) noexcept;
    void applyHandToWind() noexcept;
    // The cell's work, voice by voice, in the order one whole cell is rendered: the rain, its
    // lightning into the wind's pool, then the wind, the insects, the water and the horizon.
    // Stage weights are what a sample of each voice costs, roughly, so that slices of equal
    // weight cost about the same.
    static constexpr int numStages = 5;
    static constexpr std::array<int, numStages> stageWeight { 2, 5, 1, 1, 1 };
    static constexpr std::int64_t cellUnits = (std::int64_t) cellLength
                                              * (stageWeight[0] + stageWeight[1] + stageWeight[2] + stageWeight[3] + stageWeight[4]);
    // One voice's slice of the cell at readyEnd: samples from .. from + n - 1 of it.
    void renderStage (int stage, int from, int n) noexcept;
    // What follows the rain's whole cell: its lightning into the wind's pool (and RADIO's chirps).
    void afterRain() noexcept;
    void renderVoices (int offset, int n) noexcept;
    bool crewTakesCell() noexcept;
    void renderOnCrew (int offset, int n) noexcept;
    void fillFrameFromVoices (WorldFrame& frame) noexcept;

    // Touch commands (WorldEngineCommands.cpp).
    void drainCommands() noexcept;
    void executeCommand (const TouchCommand& command) noexcept;

    // Hand wind (WorldEngineHandWind.cpp).
    void resetHandWind() noexcept;
    void mixHandWind (float* left, float* right, int n, float layerGain, double playPos) noexcept;
    void catchGripWeather (double gripPos, float gain) noexcept;

    bool prepared = false;

    // The helper threads (WorldEngine.cpp): kept from the first prepare that asks for them, and
    // at work only while prepare renders (crew is null otherwise).
    class PrepareCrew;
    std::unique_ptr<PrepareCrew> crewHome;
    PrepareCrew* crew = nullptr;

    // A reseed marks the first frame the new world renders.
    bool reseedMark = false;

    CellWork cell;
    std::array<CellRecord, 2> cellRecords {};
    std::uint64_t voiceSamples = 0;

    // The restart's look-ahead still to render and the play head's place meanwhile.
    std::int64_t preRenderLeft = 0;
    std::uint64_t preRenderFrom = 0;

    // The write head runs this many times faster than real time while a restart renders its
    // look-ahead in slices.
    static constexpr int preRenderSpeed = 8;

    JUCE_DECLARE_NON_COPYABLE (WorldEngine)
};
