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
    static constexpr int cellLength = frameLength; // samples the voices render at once, on the write position's grid
    static constexpr int bufferLength = 4096;     // fixed per-sub-block buffers
    static_assert (frameLength % cellLength == 0, "frames are made of whole cells");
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
    // worth (one cell at the least) at a time, while they add nothing (the play head waits where the new world begins); the
    // rings' past reads as silence. Allocates nothing.
    void restartInSlices (const WorldParams& newParams, const ScaleSchedule* newSchedule) noexcept;

    // Where the voices render next: the write head, or the end of the cell they already rendered
    // ahead of it. A touch command, a new seed or a new world takes effect here. Audio thread.
    std::uint64_t renderHead() const noexcept;

    // Whether a restart in slices is still rendering its look-ahead: render adds nothing yet.
    bool isPreRendering() const noexcept { return preRenderLeft > 0; }

    // Adds one host block of the world to the two outputs (the caller clears them; a mono output
    // passes the same buffer twice) and adds the voices' due notes to midi. Before the first
    // prepare it adds nothing.
    //
    // The voices render whole cells (cellLength samples from a multiple of cellLength) as the
    // write head enters them, whatever the host's block size, so one seed grows the same world at
    // any block size; the write head then takes the rendered samples block by block. A cell is a
    // whole frame: the insect voices' pulses still follow the length of a render call, so a
    // shorter cell changes their rhythm.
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

    std::uint8_t newWorldFlag = 0;       // a reseed or world switch happened since the last frame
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

    // One cell of each layer as the voices rendered it (positions cellStart .. cellEnd - 1; the
    // write head takes it over sample by sample), and one sub-block of one layer as read at the
    // play head.
    float layerLeft[numLayers][bufferLength] {};
    float layerRight[numLayers][bufferLength] {};
    std::uint64_t cellStart = 0;
    std::uint64_t cellEnd = 0;     // where the voices go on rendering: never behind the write head
    float framePhase = 0.0f;       // the day phase at the start of the frame the cells fill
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
    void renderSubBlock (int n) noexcept;
    void renderCell (std::uint64_t start) noexcept;
    // Returns whether the rings grew (their new memory is left unwritten unless clearGrownRings).
    bool startOver (double rate, const WorldParams& newParams, const ScaleSchedule* newSchedule, bool resizeRings,
                    bool clearGrownRings = true);
    void preRender (std::int64_t budget) noexcept;
    void followTransport (bool isRunning) noexcept;
    void makeFrame (float phaseAtStart) noexcept;
    const ScaleState& scaleAt (std::uint64_t position) const noexcept;
    static int clampWorld (int world) noexcept;

    // Voice calls (WorldEngineVoices.cpp): the only places the engine reaches into its voices.
    void applyWorldToVoices (int world) noexcept;
    void seedVoices (std::uint64_t seed, double rate) noexcept;
    void endHeldNotesBeforeReseed() noexcept;
    void bindVoiceMidi() noexcept;
    void setVoiceInputs (const ScaleState& scale, float daylight) noexcept;
    void renderVoices (int n) noexcept;
    bool crewTakesCell() noexcept;
    void renderOnCrew (int n) noexcept;
    void fillFrameFromVoices (WorldFrame& frame) noexcept;

    // Touch commands (WorldEngineCommands.cpp).
    void drainCommands() noexcept;
    void executeCommand (const TouchCommand& command) noexcept;

    // Hand wind (WorldEngineHandWind.cpp).
    void resetHandWind() noexcept;
    void mixHandWind (float* left, float* right, int n, float layerGain, double playPos) noexcept;
    void catchGripWeather (double gripPos, float gain) noexcept;

    bool prepared = false;

    // The helper threads while prepare renders (null otherwise): WorldEngine.cpp.
    class PrepareCrew;
    PrepareCrew* crew = nullptr;

    // A reseed marks the first frame the new world renders.
    bool reseedMark = false;

    // The restart's look-ahead still to render and the play head's place meanwhile.
    std::int64_t preRenderLeft = 0;
    std::uint64_t preRenderFrom = 0;

    // The write head runs this many times faster than real time while a restart renders its
    // look-ahead in slices.
    static constexpr int preRenderSpeed = 8;

    JUCE_DECLARE_NON_COPYABLE (WorldEngine)
};
