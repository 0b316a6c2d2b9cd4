// Every call the world engine makes into its five layer voices and the hand wind: seeding, the
// world kind, MIDI binding, the per-sub-block inputs, the render order with the lightning strikes,
// and what each world frame takes from them. The voices keep to these operations and fields.

#include "engine/WorldEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    inline float clamp01 (float x) noexcept
    {
        return std::clamp (x, 0.0f, 1.0f);
    }

    // Sets the five world flags of a voice; returns whether any of them changed.
    template <typename Voice>
    bool setWorldFlags (Voice& voice, int world) noexcept
    {
        // A world outside 1 to 5 leaves all five flags false, which is how the plain world is
        // expressed.
        const std::uint8_t flags[5] = { world == 1, world == 2, world == 3, world == 4, world == 5 };
        // Compared before the assignments below overwrite the old flags; after them the result
        // would always be false.
        const bool changed = voice.deep != flags[0] || voice.cave != flags[1] || voice.hearth != flags[2]
                             || voice.ice != flags[3] || voice.radio != flags[4];
        voice.deep = flags[0];
        voice.cave = flags[1];
        voice.hearth = flags[2];
        voice.ice = flags[3];
        voice.radio = flags[4];
        return changed;
    }
}

//==================================================================================================
void WorldEngine::applyWorldToVoices (int world) noexcept
{
    const double sr = sampleRate.load (std::memory_order_relaxed);

    wind.setWorldType (world);
    handWind.setWorldType (world);

    setWorldFlags (rain, world);

    // Singers are retuned only when a flag moved, so applying the same world again leaves their
    // tuning alone.
    if (setWorldFlags (insects, world))
        for (auto& singer : insects.singers)
            insects.tuneSinger (singer);

    if (setWorldFlags (water, world))
    {
        water.retunePending = 1;
        water.ringQ = -1.0f;
        // One-pole coefficient, 1 - exp(-2 pi f / sr): a cutoff of 500 Hz at 48 kHz gives about
        // 0.063. It depends on the world's cutoff, so it is worked out after the flags are set.
        water.bedCoef = (float) (1.0 - std::exp (-twoPi * water.worldBedCutoff() / sr));
    }

    setWorldFlags (horizon, world);
    const float clackHz = world == cave ? 520.0f
                        : world == hearth ? 700.0f
                        : world == ice ? 2600.0f
                        : world == radio ? 2000.0f
                        : 1700.0f;
    horizon.clackFilter.setCutoffFrequency (clackHz);
    const double tau = world == ice ? 0.012 : 0.04;
    // Per-sample factor that falls to 1/e after tau seconds: 0.04 s at 48 kHz is 1920 samples, the
    // 0.012 s of ice only 576.
    horizon.crackleDecay = (float) std::exp (-1.0 / (tau * sr));
}

// One world seed fans out into six voice seeds. The unsigned products wrap, which is well defined,
// and the added 1 to 6 keep the seeds distinct even for seed 0. The same seed and rate hand the
// voices the same inputs again.
void WorldEngine::seedVoices (std::uint64_t seed, double rate) noexcept
{
    wind.seed (rate, seed * 0x9E3779B97F4A7C15ull + 1u);
    handWind.seed (rate, seed * 0x9E3779B97F4A7C15ull + 6u);
    // Runs after the hand wind is seeded, so thunderInRender ends at 0 whatever seeding left
    // there. mixHandWind renders that pool itself, and the roll would otherwise sound twice.
    resetHandWind();
    rain.seed (rate, seed * 0xD1B54A32D192ED03ull + 2u);
    insects.seed (rate, seed * 0xBF58476D1CE4E5B9ull + 3u);
    water.seed (rate, seed * 0x94D049BB133111EBull + 4u);
    horizon.seed (rate, seed * 0x2545F4914F6CDD1Dull + 5u);
}

// Has to run before seedVoices, while the singers and the water still know their notes; a note
// whose number is lost can no longer be ended. Note number 0 counts as no note.
void WorldEngine::endHeldNotesBeforeReseed() noexcept
{
    // Seeding forgets which notes the insects and the water hold; end them first.
    for (const auto& singer : insects.singers)
        if (singer.singing != 0 && singer.note > 0)
            notes.noteOff (0, singer.note, insectChannel);

    if (water.heldNote > 0)
        notes.noteOff (0, water.heldNote, waterChannel);

    // With the hold cleared, a second call sends no second note-off for the water. The singers are
    // only read here.
    water.held = 0;
    water.heldTarget = 0.0f;
    water.heldNote = 0;
}

// The voices borrow the engine's one queue and are told apart by channel. Neither wind is bound
// here.
void WorldEngine::bindVoiceMidi() noexcept
{
    water.noteQueue = &notes;
    water.midiChannel = waterChannel;
    rain.noteQueue = &notes;
    rain.midiChannel = rainChannel;
    insects.noteQueue = &notes;
    insects.midiChannel = insectChannel;
    horizon.noteQueue = &notes;
    horizon.midiChannel = horizonChannel;
}

//==================================================================================================
void WorldEngine::setVoiceInputs (const ScaleState& scale, float d) noexcept
{
    // Scale.
    if (scale.differs (rain.scale) || rain.retunePending != 0)
        rain.setScale (scale);
    wind.setScale (scale);
    insects.scale = scale;
    water.setScale (scale);
    horizon.scale = scale;

    // Daylight.
    wind.daylightLift = 0.15f * d;
    // Runs against the daylight: 1.4 at d = 0, down to 0.6 at d = 1.
    insects.nightLift = (1.0f - d) * 0.8f + 0.6f;
    water.daylightTerm = 0.06f * d;
    horizon.daylightFactor = 0.9f * d + 0.55f;

    // Climate: one knob shifts storm, rain cells, insect eagerness and chorus, flow and traffic.
    const auto& p = params;
    // Knobs of this form are octaves around the middle: 0 gives 0.5, 0.5 gives 1, 1 gives 2. The
    // clamp below therefore acts only on a parameter outside its 0..1 range.
    const float swing = std::exp2 ((p[WorldParams::climateSwing] - 0.5f) * 2.0f);
    const float climateRate = std::clamp (swing, 0.25f, 4.0f);
    // Climate at 0.5 shifts nothing. At 0.9, s is 0.4, so a storm knob at 0.7 reaches 1.1 and is
    // clamped to 1.
    const float s = p[WorldParams::climate] - 0.5f;
    const float storm = clamp01 (p[WorldParams::windStorm] + s);
    const float cell = clamp01 (p[WorldParams::rainCell] + s);
    const float eager = clamp01 (p[WorldParams::bugEager] + s);
    // The chorus takes only half the climate shift, unlike the other five.
    const float choir = clamp01 (p[WorldParams::bugChorus] + s / 2.0f);
    const float flow = clamp01 (p[WorldParams::waterFlow] + s);
    const float passes = clamp01 (p[WorldParams::passRate] + s);

    const float vowelOffset = (clamp01 (p[WorldParams::windVowel]) - 0.22f) * 0.5f;
    // Turning the howl knob up lowers the threshold: 0.9 at 0, 0.6 at 0.333, about 0 at 1.
    const float howlThreshold = 0.6f - (clamp01 (p[WorldParams::windHowl]) - 0.333f) * 0.9f;

    // Wind.
    wind.rainIntensity = rain.rainIntensity;
    wind.setStorm (storm, p[WorldParams::windBright]);
    wind.climateRate = climateRate;
    wind.vowelOffset = vowelOffset;
    wind.howlThreshold = howlThreshold;

    // Insects.
    insects.weatherGainTarget = wind.thunder.thunderLevel > 0.3f
                                    ? 0.05f
                                    : 1.0f - 0.7f * clamp01 ((rain.rainIntensity - 0.45f) / 0.35f);
    insects.chorus = 2.0f * choir;
    insects.eagerness = std::exp2 ((eager - 0.5f) * 2.0f);
    // Rounded to a whole count from 0 to 8; a knob at 0.5 gives 4.
    insects.trillCount = (std::int32_t) std::lround (clamp01 (p[WorldParams::bugTrill]) * 8.0f);
    insects.pace = std::exp2 ((clamp01 (p[WorldParams::bugPace]) - 0.5f) * 2.0f);

    // Hand wind: the same weather as the world's wind.
    handWind.setScale (scale);
    // Copied from the world's wind, so it must stay below the daylight block, or the hand wind
    // would lag one call behind.
    handWind.daylightLift = wind.daylightLift;
    handWind.rainIntensity = rain.rainIntensity;
    handWind.setStorm (storm, p[WorldParams::windBright]);
    handWind.climateRate = climateRate;
    handWind.vowelOffset = vowelOffset;
    handWind.howlThreshold = howlThreshold;

    // Rain.
    rain.cellOffset = (cell - 0.5f) * 0.6f;
    rain.sizeRegister = clamp01 (p[WorldParams::rainReg]);
    rain.climateRate = climateRate;
    // Zero up to a storm of 0.5, then rising twice as fast: 0.75 gives 0.5, 1 gives 1.
    rain.stormExcess = clamp01 ((storm - 0.5f) * 2.0f);
    rain.plopShare = clamp01 (p[WorldParams::rainPlop]);
    rain.plopPitch = (clamp01 (p[WorldParams::rainPlopPitch]) - 0.5f) * 2.0f;

    // Water.
    water.flowTerm = (flow - 0.5f) * 0.5f;
    // Inverted: the knob at 0 gives 0.85, at 1 gives 0.25.
    water.walk = 0.55f - (p[WorldParams::waterWalk] - 0.5f) * 0.6f;
    water.setOctaveAndRing (p[WorldParams::waterOct], p[WorldParams::waterRing]);

    // Horizon.
    horizon.rateFactor = std::pow (3.0f, (passes - 0.5f) * 2.0f);
    horizon.nearGain = std::exp2 ((p[WorldParams::passNear] - 0.5f) * 2.0f);
    // The same knob as the gain but with a smaller span, about 0.66 to 1.52 instead of 0.5 to 2.
    horizon.nearCutoff = std::exp2 ((p[WorldParams::passNear] - 0.5f) * 1.2f);
}

// The rain goes first because afterRain passes its strikes to the wind's thunder pool, and the
// wind must render with them already there. The other four can then run in any order, or on the
// helper threads.
void WorldEngine::renderVoices (int offset, int n) noexcept
{
    // Inside prepare the helper threads may take the cell (its notes then wait in their queues).
    const bool shared = crewTakesCell();
    // Counts the whole cell for all stages here, whoever renders it; renderStage counts one
    // stage's samples at a time.
    voiceSamples += (std::uint64_t) (numStages * n);

    rain.render (layerLeft[rainLayer] + offset, layerRight[rainLayer] + offset, n, 1.0f);
    afterRain();

    wind.thunderHeard = wind.thunder.thunderSmooth;

    // From here on the layers share nothing until the next cell.
    if (shared)
    {
        renderOnCrew (offset, n);
        return;
    }

    wind.render (layerLeft[windLayer] + offset, layerRight[windLayer] + offset, n, 1.0f);
    insects.render (layerLeft[insectLayer] + offset, layerRight[insectLayer] + offset, n, 1.0f);
    water.render (layerLeft[waterLayer] + offset, layerRight[waterLayer] + offset, n, 1.0f);
    horizon.render (layerLeft[horizonLayer] + offset, layerRight[horizonLayer] + offset, n, 1.0f);
}

// Renders one layer's share of a cell, which may come in several pieces: from is the first sample
// of the piece within the cell.
void WorldEngine::renderStage (int stage, int from, int n) noexcept
{
    // The voices count their notes' times from the start of each render call.
    notes.now = cell.readyEnd + (std::uint64_t) from;
    // The cell's slot picks its stretch of the layer buffers, and from moves on inside it.
    const auto offset = (size_t) (slotOf (cell.readyEnd) * cellLength + from);
    voiceSamples += (std::uint64_t) n;

    switch (stage)
    {
        // The strikes this stage decides on reach the wind only through afterRain, which therefore
        // belongs after the last piece of rain and before the first of stage 1.
        case 0:
            rain.render (layerLeft[rainLayer] + offset, layerRight[rainLayer] + offset, n, 1.0f);
            break;

        case 1:
            // The thunder the wind's control steps hear is the pool's as the wind's turn begins,
            // as if the cell were rendered in one call.
            if (from == 0)
                wind.thunderHeard = wind.thunder.thunderSmooth;
            wind.render (layerLeft[windLayer] + offset, layerRight[windLayer] + offset, n, 1.0f);
            break;

        case 2: insects.render (layerLeft[insectLayer] + offset, layerRight[insectLayer] + offset, n, 1.0f); break;
        case 3: water.render (layerLeft[waterLayer] + offset, layerRight[waterLayer] + offset, n, 1.0f); break;
        case 4: horizon.render (layerLeft[horizonLayer] + offset, layerRight[horizonLayer] + offset, n, 1.0f); break;
        default: break;
    }
}

void WorldEngine::afterRain() noexcept
{
    // A drop a touch adds before the next cell queues its note where the rain's last sample of
    // this cell stood, as after a render of the whole cell.
    rain.sampleIndex = cellLength - 1;

    // Lightning the rain decided on: thunder in the wind's pool, and in RADIO a chirp as well.
    float strikes[RainVoice::maxStrikes];
    // The clamp keeps the loop inside the array whatever count comes back.
    const int count = std::clamp (rain.takeStrikes (strikes), 0, RainVoice::maxStrikes);
    for (int i = 0; i < count; ++i)
    {
        const float x = strikes[i];
        wind.thunder.spawn (x);

        if (wind.radio != 0)
        {
            // Slot 0 is the fallback: when all chirps are active, the new one replaces it instead
            // of being lost.
            auto* slot = &wind.radioChirps[0];
            for (auto& chirp : wind.radioChirps)
            {
                if (chirp.active == 0)
                {
                    slot = &chirp;
                    break;
                }
            }
            slot->active = 1;
            slot->time = -0.3f;
            slot->phase = 0.0f;
            // A strike at distance 0 sits at pan 0.3 with amplitude 0.2, one at distance 1 at pan
            // 0.7 with amplitude 0.1.
            slot->pan = 0.4f * x + 0.3f;
            slot->amplitude = (1.0f - 0.5f * clamp01 (x)) * 0.2f;
        }
    }
}

// Passes on what mixHandWind left when a grip ended. Each pending flag guards a single value, so a
// later release before this call replaces the earlier one, and clearing the flag makes it act
// once. A long grip ending in a forward throw sets both.
void WorldEngine::applyHandToWind() noexcept
{
    if (handSwellPending)
    {
        wind.swellCountdown = handSwellCountdown;
        wind.swellAmplitude = handSwellAmplitude;
        handSwellPending = false;
    }

    if (handKickPending)
    {
        // A grip of 3 s or more that ended at level 0.9 kicks by (0.9 - 0.42) / 0.48 = 1; after
        // 1.5 s the kick is half that.
        wind.throwKick = handKick;
        handKickPending = false;
    }
}

//==================================================================================================
void WorldEngine::fillFrameFromVoices (WorldFrame& frame) noexcept
{
    frame.windLevel = wind.windLevel;
    frame.windTone = wind.windTone;
    frame.howlAmount = wind.howlAmount;
    frame.buffet = wind.buffetGain / 0.3f;

    frame.rainIntensity = rain.rainIntensity;
    frame.dropSize = WorldFrame::dropSizeHeight (rain.size);
    frame.thunderLevel = wind.thunder.thunderLevel;
    frame.lastStrikeDistance = wind.thunder.lastStrikeDistance;

    frame.hitCount = std::clamp ((int) rain.hitCount, 0, WorldFrame::maxHits);
    for (int i = 0; i < frame.hitCount; ++i)
    {
        frame.hits[i].height = rain.hits[(size_t) i].height;
        frame.hits[i].loudness = rain.hits[(size_t) i].loudness;
    }
    // Emptying the list here shows each hit in one frame only; hits beyond maxHits are dropped,
    // not carried over.
    rain.hitCount = 0;

    for (int i = 0; i < WorldFrame::numSingers; ++i)
    {
        const auto& singer = insects.singers[(size_t) i];
        frame.singerPosition[i] = singer.position;
        frame.singerLevel[i] = singer.level;
        frame.singerKind[i] = (std::uint8_t) (singer.kind & 0xFF);
    }

    frame.waterLevel = water.waterLevel;
    int loudest = 0;
    // The strict comparison gives a tie to the lower ring, and silence on all rings reports ring
    // 0.
    for (int i = 1; i < WaterVoice::numRings; ++i)
        if (water.rings[(size_t) i].envelope > water.rings[(size_t) loudest].envelope)
            loudest = i;
    // Ring indices 0 to 5 become heights 0 to 1, so ring 3 is 0.6.
    frame.loudestRing = (float) loudest / 5.0f;

    int events = 0;
    // A held ring is listed first, ahead of the queued events, but is left out while the voice's
    // own queue is full.
    if (water.held != 0 && water.heldStrength > 0.05f && water.eventCount < WaterVoice::maxEvents)
        frame.ringEvents[events++] = { (float) water.heldRing / 5.0f, water.heldStrength };
    const int queued = std::clamp ((int) water.eventCount, 0, WaterVoice::maxEvents);
    for (int i = 0; i < queued && events < WorldFrame::maxRingEvents; ++i)
        frame.ringEvents[events++] = { water.events[(size_t) i].ring, water.events[(size_t) i].strength };
    frame.ringEventCount = events;
    // Like the hits, events that found no room in the frame are discarded with the rest.
    water.eventCount = 0;

    frame.passProgress = horizon.passProgress;
    // The level is forced to 0 between passes so that a leftover value is not shown; the progress
    // is copied as it stands. The horn below follows the same rule.
    frame.passLevel = horizon.passing != 0 ? horizon.passLevel : 0.0f;
    frame.hornProgress = horizon.hornProgress;
    frame.hornLevel = horizon.hornActive != 0 ? horizon.hornLevel : 0.0f;
    frame.hornTone = horizon.hornToneLevel;
}
