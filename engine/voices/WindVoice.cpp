/*
 * Shapes random noise into stereo wind: a pink body, a tone pair and two formants, a howl, low
 * buffeting and short leaf grains, with chirps and thunder added over the finished block. At every
 * control step controlStep works out the wind level and turns it into gains, cutoffs and the leaf
 * rate, which renderRun then holds fixed. World changes go through applyWorldTable at once, while
 * a new tuning waits for the next render. seed has to run first, since it prepares the filters.
 * Control steps, leaves and noise share one random generator, so moving a draw changes all that
 * follows.
 */
#include "engine/voices/WindVoice.h"

#include "engine/voices/Lanes.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float pi = 3.14159265358979f;
    constexpr float twoPi = 2.0f * pi;

    // How each world colours the wind. Index: 0 MEADOW, 1 DEEP, 2 CAVE, 3 HEARTH, 4 ICE, 5 RADIO.
    struct WindColour
    {
        float bodyLow, bodyHigh;        // RADIO's upper body frequency depends on the rate (below)
        float formantLow, formantHigh;
        float howlLow, howlHigh;
        float highPass;
        float bodyResonance, formantResonance, howlResonance;
        int toneOctave;
        // The bandwidth is a fraction of the grain's own frequency, not a value in Hz.
        float leafBase, leafBandwidth;
        float bodyFactor, leafFactor, formantFactor, howlFactor;
        float buffetFloor;              // 0 = none
    };

    // The rows must keep the order of worldIndex and of the kinds in setWorldType.
    constexpr WindColour colours[6] = {
        //  body          formant         howl          HP     res: body formant howl  oct  leaf          gains: body  leaf  form  howl  buffet
        { 110.0f,  700.0f, 320.0f, 1350.0f, 260.0f,  820.0f,  55.0f, 0.62f, 0.8f, 0.955f, 5,  900.0f, 0.55f, 1.0f, 1.0f, 1.0f,  1.0f,  0.0f },
        {  45.0f,  300.0f, 110.0f,  480.0f,  62.0f,  220.0f,  24.0f, 0.62f, 0.8f, 2.4f,   3,  320.0f, 0.9f,  1.6f, 0.7f, 1.0f,  0.75f, 0.4f },
        { 150.0f,  900.0f, 180.0f,  700.0f,  90.0f,  300.0f,  60.0f, 1.8f,  2.2f, 4.0f,   4, 1500.0f, 0.22f, 0.5f, 0.3f, 0.5f,  0.6f,  0.0f },
        { 300.0f, 2200.0f, 320.0f, 1350.0f, 260.0f,  820.0f,  55.0f, 0.62f, 0.8f, 0.955f, 5, 3000.0f, 0.5f,  0.9f, 0.6f, 1.0f,  0.6f,  0.0f },
        { 250.0f, 1800.0f, 320.0f, 1350.0f, 400.0f, 1200.0f, 150.0f, 0.62f, 0.8f, 3.0f,   6, 4000.0f, 0.8f,  0.7f, 0.5f, 1.0f,  1.8f,  0.0f },
        {1500.0f, 6000.0f, 320.0f, 1350.0f, 800.0f, 2500.0f, 300.0f, 0.62f, 0.8f, 8.0f,   6, 2000.0f, 2.5f,  1.3f, 0.5f, 0.15f, 0.25f, 0.0f },
    };

    // These two worlds replace one table value with a computed one: HEARTH its body gain in
    // controlStep, RADIO its upper body frequency in applyWorldTable.
    constexpr int hearthIndex = 3;
    constexpr int radioIndex = 5;

    // The order of arguments matters: std::max (0.0f, x) returns its first argument when x is NaN,
    // so NaN becomes 0.
    float clamp01 (float x) noexcept { return std::min (1.0f, std::max (0.0f, x)); }

    // Smooth step used by the swell's rise and fall.
    float smooth (float u) noexcept { return u * u * (3.0f - 2.0f * u); }

    // bits must not be zero: the builtin is undefined there and the loop would not end. The
    // callers test for zero before each call.
    int lowestBit (std::uint32_t bits) noexcept
    {
#if defined(__GNUC__)
        return __builtin_ctz (bits);
#else
        int j = 0;
        while ((bits & 1u) == 0)
        {
            bits >>= 1;
            ++j;
        }
        return j;
#endif
    }

    // Lane masks by their four bits, lane 0 lowest.
    struct LaneMaskTable
    {
        alignas (16) float masks[16][4];

        // Entry 3, for example, has lanes 0 and 1 on and the other two off.
        LaneMaskTable() noexcept
        {
            for (int bits = 0; bits < 16; ++bits)
                for (int l = 0; l < 4; ++l)
                    masks[bits][l] = gloam::Lanes4::maskLane ((bits >> l) & 1);
        }

        const float* operator[] (int bits) const noexcept { return masks[bits]; }
    };

    const LaneMaskTable laneMasks;

    // Up to four of the wind's filters stepped together: each lane computes what its filter's
    // processSample (on channel 0) does, operation for operation. keep() hands the states back.
    struct FilterLanes
    {
        using Lanes4 = gloam::Lanes4;
        using Filter = gloam::VoiceFilter;

        struct Out
        {
            Lanes4 hp, bp, lp;
        };

        // Coefficients and states are copied here, so a cutoff changed before keep() has no effect
        // on this run. A null pointer marks an unused lane.
        FilterLanes (Filter* a, Filter* b, Filter* c, Filter* d) noexcept : filters { a, b, c, d }
        {
            alignas (16) float g[4], gR2[4], h[4], s1[4], s2[4];
            for (int l = 0; l < 4; ++l)
            {
                auto* f = filters[l];
                g[l] = f != nullptr ? f->stepG() : 0.0f;
                gR2[l] = f != nullptr ? f->stepGPlusR2() : 0.0f;
                h[l] = f != nullptr ? f->stepH() : 1.0f;
                s1[l] = f != nullptr ? f->state1 (0) : 0.0f;
                s2[l] = f != nullptr ? f->state2 (0) : 0.0f;
            }
            G = Lanes4::load (g);
            GR2 = Lanes4::load (gR2);
            H = Lanes4::load (h);
            S1 = Lanes4::load (s1);
            S2 = Lanes4::load (s2);
        }

        Out step (Lanes4 in) noexcept
        {
            // All three outputs build on the states from before this step, so each state is
            // overwritten only after its last use. Regrouping the arithmetic would round
            // differently from processSample.
            const auto yHP = H * (in - S1 * GR2 - S2);
            const auto yBP = yHP * G + S1;
            S1 = yHP * G + yBP;
            const auto yLP = yBP * G + S2;
            S2 = yBP * G + yLP;
            return { yHP, yBP, yLP };
        }

        void keep() noexcept
        {
            alignas (16) float s1[4], s2[4];
            // Without this the filters would start the next run from their old states, with a jump
            // in the sound.
            S1.store (s1);
            S2.store (s2);
            for (int l = 0; l < 4; ++l)
                if (auto* f = filters[l])
                {
                    f->state1 (0) = s1[l];
                    f->state2 (0) = s2[l];
                }
        }

        Filter* filters[4];
        Lanes4 G, GR2, H, S1, S2;
    };
}

WindVoice::WindVoice() noexcept
{
    // The types are set once here; seed leaves them as they are.
    for (auto* f : { &bodyLowPass[0], &bodyLowPass[1] })
        f->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    for (auto* f : { &bodyHighPass[0], &bodyHighPass[1] })
        f->setType (juce::dsp::StateVariableTPTFilterType::highpass);
    for (auto* f : { &toneBandPass[0], &toneBandPass[1], &formantBandPass[0], &formantBandPass[1], &howlBandPass })
        f->setType (juce::dsp::StateVariableTPTFilterType::bandpass);
}

int WindVoice::worldIndex() const noexcept
{
    // setWorldType sets at most one flag; were several set, the first in this chain would win.
    return deep ? 1 : cave ? 2 : hearth ? 3 : ice ? 4 : radio ? 5 : 0;
}

// Every cutoff the wind sets goes through here: whatever the scale, tuning, world or rate asks
// for, a filter never reaches Nyquist (a user tuning with few degrees and a wide period can put the
// tone pair's fourth step many octaves up).
void WindVoice::setCutoff (Filter& filter, float hz) const noexcept
{
    // The negated test sends NaN to 1 Hz as well.
    if (! (hz > 1.0f))
        hz = 1.0f;
    filter.setCutoffFrequency (std::min (hz, highestCutoff (sampleRate)));
}

void WindVoice::seed (double newSampleRate, std::uint64_t seedValue) noexcept
{
    sampleRate = (float) newSampleRate;
    // Mixing in a constant gives the wind a different seed from a voice that takes the same value
    // as it is, as WaterVoice does. Thunder gets a third one.
    rng.seed (seedValue ^ 0x5EED0A17C0FFEEull);
    thunder.prepare (sampleRate, seedValue * 0x2545F4914F6CDD1Dull + 7u);

    swayDrift = { 0.0f, 25.0f, 0.16f };
    gustDrift = { 0.0f, 3.0f, 0.45f };
    flutterDrift = { 0.0f, 0.35f, 0.9f };
    formantDrift1 = { 0.0f, 5.0f, 0.5f };
    formantDrift2 = { 0.0f, 5.0f, 0.5f };
    howlDrift = { 0.0f, 1.2f, 0.4f };

    const juce::dsp::ProcessSpec spec { newSampleRate, 1024, 1 };
    auto prepareFilter = [&] (Filter& f, float cutoff, float resonance)
    {
        f.prepare (spec);
        f.reset();
        // The filter needs its new rate before the cutoff, because it checks the cutoff against
        // half that rate.
        setCutoff (f, cutoff);
        f.setResonance (resonance);
    };

    // Mostly starting values: controlStep rewrites the low-pass cutoffs, and applyWorldTable the
    // high-pass cutoffs and the resonances in its table. The body high-passes' 0.6 and the tone
    // pair's 0.96 are not in the table and stay.
    for (auto& f : bodyLowPass)
        prepareFilter (f, 110.0f, 0.62f);
    for (auto& f : bodyHighPass)
        prepareFilter (f, 55.0f, 0.6f);
    // The band-passes keep their tuning until the next control step or retune; only a cutoff the new
    // rate cannot carry is pulled below Nyquist.
    for (auto& f : toneBandPass)
        prepareFilter (f, f.getCutoffFrequency(), 0.96f);
    for (auto& f : formantBandPass)
        prepareFilter (f, f.getCutoffFrequency(), 0.8f);
    prepareFilter (howlBandPass, howlBandPass.getCutoffFrequency(), 0.955f);

    for (auto& channel : pinkState)
        for (auto& p : channel)
            p = 0.0f;

    buffetWalk = buffetState = buffetCoef = buffetGain = 0.0f;
    bodyGain = leafRate = leafGain = tonalGain = formantGain = howlGain = 0.0f;
    toneState = howlAmount = gripSmooth = gripLevel = rainIntensity = daylightLift = windTone = 0.0f;
    throwKick = swellCountdown = 0.0f;
    // Zero forces a control step before the first sample, which fills in the gains and rates
    // cleared above.
    controlCountdown = 0;

    for (auto& g : leafGrains)
        g = LeafGrain {};

    // A chirp left over from before the seed would make the same seed sound different.
    for (auto& c : radioChirps)
        c = RadioChirp {};

    // Smoothing per control step with a time constant of 0.28 s, whatever the sample rate.
    toneCoef = 1.0f - std::exp (-((float) controlInterval / sampleRate) / 0.28f);
    swell = Swell {};
    windLevel = 0.42f;
    // A negative value means no override.
    levelOverride = -1.0f;
    swellAmplitude = 0.3f;
    timeScale = 1.0f;
    climateRate = 1.0f;
    retunePending = 1;

    // Needs the new rate and the prepared filters, since it sets cutoffs that are limited by the
    // rate.
    applyWorldTable();

    // The slow sway should not start at its mean.
    for (int i = 0; i < 400; ++i)
        swayDrift.step (0.1f, rng);
}

void WindVoice::setWorldType (int kind) noexcept
{
    const std::uint8_t newDeep = kind == 1, newCave = kind == 2, newHearth = kind == 3,
                       newIce = kind == 4, newRadio = kind == 5;

    // Returning early spares the filters a rewrite and the tone pair a retune when the same world
    // is set again. Any kind outside 1 to 5 clears all flags and so means MEADOW.
    if (newDeep == deep && newCave == cave && newHearth == hearth && newIce == ice && newRadio == radio)
        return;

    // Chirps belong to RADIO: leaving it ends them, so a later return never resumes a stale one.
    if (radio && ! newRadio)
        for (auto& c : radioChirps)
            c = RadioChirp {};

    deep = newDeep;
    cave = newCave;
    hearth = newHearth;
    ice = newIce;
    radio = newRadio;

    thunder.muffled = (std::uint8_t) (kind == 1 || kind == 3 || kind == 4);
    thunder.radio = newRadio;

    // Comes after the flags, because worldIndex reads them. Filter states are kept, so the wind
    // carries on through the change.
    applyWorldTable();
}

void WindVoice::applyWorldTable() noexcept
{
    const int w = worldIndex();
    const auto& c = colours[w];

    bodyLow = c.bodyLow;
    // At 48000 Hz this is 6000 Hz; below a rate of 15000 Hz the first term takes over, giving 3200
    // Hz at 8000.
    bodyHigh = w == radioIndex ? std::min (0.4f * sampleRate, 6000.0f) : c.bodyHigh;
    formantLow = c.formantLow;
    formantHigh = c.formantHigh;
    howlLow = c.howlLow;
    howlHigh = c.howlHigh;

    for (auto& f : bodyHighPass)
        setCutoff (f, c.highPass);
    for (auto& f : bodyLowPass)
        f.setResonance (c.bodyResonance);
    for (auto& f : formantBandPass)
        f.setResonance (c.formantResonance);
    howlBandPass.setResonance (c.howlResonance);

    // Each row names its own tone octave, so the tone pair has to be tuned again even with an
    // unchanged scale.
    retunePending = 1;
}

void WindVoice::setScale (const ScaleState& newScale) noexcept
{
    if (newScale.differs (scale))
    {
        scale = newScale;
        retunePending = 1;
    }
}

void WindVoice::setStorm (float storm, float bright) noexcept
{
    // The knob is neutral at 0.5. The lift runs both ways, from -0.25 to 0.25, while the excess
    // starts above the middle: 0.75 gives a lift of 0.125 and an excess of 0.5.
    stormLift = (storm - 0.5f) * 0.5f;
    treeAmount = clamp01 (bright);
    stormExcess = clamp01 ((storm - 0.5f) * 2.0f);
}

void WindVoice::retune() noexcept
{
    retunePending = 0;
    const int tonic = scale.tonicNote (colours[worldIndex()].toneOctave);
    // The pair sounds the tonic and the note four scale steps above it, so the interval between
    // them follows the scale.
    setCutoff (toneBandPass[0], (float) scale.noteToHz (scale.stepByDegrees (tonic, 0)));
    setCutoff (toneBandPass[1], (float) scale.noteToHz (scale.stepByDegrees (tonic, 4)));
}

void WindVoice::controlStep() noexcept
{
    const auto& colour = colours[worldIndex()];
    // dt is real time and dts is time scaled by timeScale. The drifts run on dts; swells, the
    // throw's decay and the chance of a new swell keep to dt.
    const float dt = (float) controlInterval / sampleRate;
    const float dts = dt * timeScale;

    const float sway = swayDrift.step (dts, rng);
    const float gust = gustDrift.step (dts, rng);
    const float flutter = flutterDrift.step (dts, rng);

    // A throw's push fades with a time constant of two minutes.
    throwKick *= std::exp (-dt / 120.0f);
    // Grip is taken up about seven times faster than it is let go.
    gripSmooth += (gripLevel - gripSmooth) * (gripLevel > gripSmooth ? 0.055f : 0.008f);

    // A swell queued by a throw replaces whatever swell is running.
    if (swellCountdown > 0.0f)
    {
        swellCountdown -= dt;
        if (swellCountdown <= 0.0f)
        {
            swellCountdown = 0.0f;
            swell = { 1, 0.0f, 0.9f, 2.5f, 5.0f, swellAmplitude };
        }
    }

    if (! swell.active)
    {
        const float u = rng.nextUnit();
        // The chance is a rate per second times the step length. In calm weather an idle wind
        // waits 40 s on average for a swell, and at full storm about 7 s. The draw is made only
        // while no swell runs, so the random stream depends on this state.
        if ((0.025f + 0.115f * stormExcess) * dt > u)
        {
            swell.active = 1;
            swell.time = 0.0f;
            swell.attack = 1.0f + 2.5f * rng.nextUnit();
            swell.hold = 1.5f + 5.5f * rng.nextUnit();
            swell.release = 3.0f + 6.0f * rng.nextUnit();
            swell.amplitude = (0.15f + 0.3f * rng.nextUnit()) * (0.7f + 0.6f * stormExcess);
        }
    }

    float swellValue = 0.0f;
    if (swell.active)
    {
        // The swell rises, holds and falls; the smooth steps meet at 1 and end at 0, so the level
        // has no jumps. Past the end it switches itself off with s at 0.
        swell.time += dt;
        float s = 0.0f;
        if (swell.time < swell.attack)
            s = smooth (swell.time / swell.attack);
        else if (swell.time < swell.attack + swell.hold)
            s = 1.0f;
        else if (swell.time < swell.attack + swell.hold + swell.release)
            s = 1.0f - smooth ((swell.time - swell.attack - swell.hold) / swell.release);
        else
            swell.active = 0;
        swellValue = s * swell.amplitude;
    }

    // The tanh terms bound the slow movements: at a climateRate of 1 sway adds at most 0.168 and
    // gusts at most 0.42 either way.
    float raw = 0.42f + 0.55f * gripSmooth
              + 0.168f * climateRate * std::tanh (1.4f * sway)
              + 0.42f * climateRate * std::tanh (1.2f * gust)
              + 0.08f * flutter * (std::abs (gust) + 0.3f)
              + climateRate * swellValue
              + 0.18f * rainIntensity * rainIntensity
              + 0.3f * throwKick
              + stormLift;

    // An override replaces the whole sum but keeps a little flutter. The swells, drifts and grip
    // above still advance, so the natural level is already in motion when the override ends.
    if (levelOverride >= 0.0f)
        raw = levelOverride + 0.08f * flutter * (0.5f * levelOverride + 0.3f);

    // The floor of 0.02 also keeps the powers and ratios below away from zero or negative input.
    windLevel = std::min (0.9f, std::max (0.02f, raw));

    // Brightness follows the unclamped level, so a wind pushed past the top still brightens.
    const float r = 1.0f - std::exp (-1.4f * std::max (raw, 0.0f));

    // Gains use r directly, while the colour follows this slower copy.
    toneState += (r - toneState) * toneCoef;
    windTone = clamp01 (toneState + daylightLift - 0.25f * thunderHeard);

    // The cutoff moves by equal ratios rather than equal steps in Hz: in MEADOW a tone of 0.5
    // gives the geometric mean of 110 and 700, about 277 Hz.
    const float bodyCutoff = bodyLow * std::pow (bodyHigh / bodyLow, windTone);
    setCutoff (bodyLowPass[0], bodyCutoff);
    // A cutoff 3% higher on the right keeps the two channels from being filtered alike.
    setCutoff (bodyLowPass[1], 1.03f * bodyCutoff);

    const int w = worldIndex();
    // HEARTH's body surges with the flutter, between about 0.14 and 1.67.
    const float bodyFactor = w == hearthIndex ? 0.9f * (1.0f + 0.85f * std::tanh (2.0f * flutter)) : colour.bodyFactor;
    bodyGain = (0.22f + 0.78f * std::pow (r, 1.4f)) * 0.48f * (1.0f + 0.45f * stormExcess)
             * (1.0f + 0.9f * thunderHeard) * bodyFactor;

    // The floor gives DEEP some buffeting even without a storm.
    const float buffetStorm = std::max (stormExcess, colour.buffetFloor);
    if (buffetStorm > 0.0f)
    {
        // The buffeting's corner rises from 30 to 60 Hz as the wind grows.
        buffetCoef = 1.0f - std::exp (-twoPi * (30.0f + 30.0f * r) / sampleRate);
        buffetGain = (0.3f + 0.7f * r * r) * 0.3f * buffetStorm * (1.0f + 0.6f * thunderHeard);
    }
    else
    {
        // The coefficient can stay as it is: renderRun keeps the buffet states moving, but nothing
        // of them is heard at zero gain.
        buffetGain = 0.0f;
    }

    // Leaves stay still until r passes 0.22, which is a raw level of about 0.18, and reach their
    // full share at 0.9.
    const float p = clamp01 ((r - 0.22f) / (0.9f - 0.22f));
    // Grains per second over the rate gives the chance per sample. Full trees in full wind start
    // about 2600 a second before the flutter term.
    leafRate = std::pow (treeAmount, 1.3f) * 2600.0f * p * (1.0f + 0.35f * std::tanh (flutter)) / sampleRate;
    leafGain = 0.55f * p * p * colour.leafFactor;

    const float level2 = windLevel * windLevel;
    // The fourth power keeps the tones back until the wind is strong: half the level gives a
    // sixteenth of the gain.
    tonalGain = 0.14f * level2 * level2 * (1.0f + 1.6f * gripSmooth);

    const float vowel1 = formantDrift1.step (dts, rng);
    const float vowel2 = formantDrift2.step (dts, rng);
    const float howlWander = howlDrift.step (dts, rng);

    // Stronger wind moves both formants up together, while vowelOffset pushes them apart.
    const float q = 0.35f * (windLevel - 0.5f);
    const float g1 = clamp01 (0.3f * std::tanh (vowel1) + 0.4f - vowelOffset + q);
    const float g2 = clamp01 (0.3f * std::tanh (vowel2) + 0.62f + vowelOffset + q);
    const float formantRatio = formantHigh / formantLow;
    setCutoff (formantBandPass[0], formantLow * std::pow (formantRatio, g1));
    setCutoff (formantBandPass[1], formantLow * std::pow (formantRatio, g2));

    formantGain = 0.16f * std::pow (windLevel, 1.6f) * (1.0f + 0.7f * gripSmooth) * colour.formantFactor;

    // The howl fades in over 0.3 of wind level above its threshold, and the square in its gain
    // makes the onset gentle.
    howlAmount = clamp01 ((windLevel - howlThreshold) / (0.9f - 0.6f));
    const float h = clamp01 (0.15f * std::tanh (howlWander) + 0.8f * howlAmount);
    setCutoff (howlBandPass, howlLow * std::pow (howlHigh / howlLow, h));

    howlGain = 0.15f * howlAmount * howlAmount * (1.0f + 0.8f * gripSmooth) * colour.howlFactor;
}

int WindVoice::spawnLeafGrain() noexcept
{
    // Takes the first free slot, or else the grain with the fewest samples left, and returns its
    // index. It draws from the member generator, so a caller working on a copy must write the copy
    // back first and fetch it again afterwards.
    LeafGrain* grain = nullptr;
    for (auto& g : leafGrains)
    {
        if (g.remaining <= 0)
        {
            grain = &g;
            break;
        }
    }

    if (grain == nullptr)
    {
        grain = &leafGrains[0];
        for (auto& g : leafGrains)
            if (g.remaining < grain->remaining)
                grain = &g;
    }

    const auto& colour = colours[worldIndex()];
    // In MEADOW with no trees the pitch falls between 900 and 3600 Hz; full trees raise that by a
    // factor of about 2.5.
    const float f = std::min (colour.leafBase * std::exp2 (1.3f * treeAmount) * std::exp2 (2.0f * rng.nextUnit()),
                              highestCutoff (sampleRate));
    const float w0 = twoPi * f / sampleRate;
    const float tau = 0.0015f + 0.0055f * rng.nextUnit();
    // The pole radius follows from the bandwidth and stays below 1, so the resonator dies away. In
    // MEADOW 1800 Hz at a rate of 48000 gives about 0.937.
    const float R = std::exp (-pi * colour.leafBandwidth * f / sampleRate);
    const float amp = (0.35f + 0.65f * rng.nextUnit()) * leafGain;
    // For a draw within -1 to 1 the angle stays between 4.5 and 85.5 degrees, so both pan gains
    // are positive and their squares add up to 1.
    const float theta = (1.0f + 0.9f * rng.nextBipolar()) * pi / 4.0f;

    grain->y1 = grain->y2 = 0.0f;
    grain->a1 = 2.0f * R * std::cos (w0);
    grain->a2 = R * R;
    // The factor 1 - R offsets the greater build-up of a narrow resonator.
    grain->excitation = (1.0f - R) * amp;
    grain->decay = std::exp (-1.0f / (tau * sampleRate));

    // Long enough for the excitation to fall to 0.0001 and the resonator to ring down by 80 dB.
    const double excitationSamples = std::trunc (std::log ((double) amp / 0.0001) / std::log ((double) grain->decay));
    const double ringSamples = std::trunc (std::log (10000.0) / std::log ((double) R));
    // Both terms are usually negative, because the logarithms of decay and R are, so subtracting
    // them adds samples. An amp of 0.01 with tau at 5 ms, R at 0.937 and 48000 Hz gives 1 + 1105 +
    // 142, or 1248 samples.
    const double remaining = 1.0 - excitationSamples - ringSamples;
    // An amp of zero makes the logarithm infinite, and the grain then gets no samples at all. One
    // second is the longest a grain can last.
    grain->remaining = std::isfinite (remaining) ? (std::int32_t) std::max (0.0, std::min (remaining, (double) sampleRate))
                                                 : 0;

    grain->panL = std::cos (theta);
    grain->panR = std::sin (theta);
    return (int) (grain - leafGrains.data());
}

void WindVoice::render (float* left, float* right, int n, float gain) noexcept
{
    // Tuning is done here, once per call, so several scale or world changes between calls cost one
    // retune.
    if (retunePending)
        retune();

    if (! thunderHeardPerFrame)
        thunderHeard = thunder.thunderSmooth;

    // Runs of samples that share one control step: their random values, buffeting, leaves and
    // pink noise first (the random stream in the order one sample after another takes it), then
    // the nine filters over the run, side by side. Every sample comes out as it would one at a
    // time.
    for (int i = 0; i < n;)
    {
        int available = controlCountdown;
        if (available <= 0)
        {
            controlStep();
            available = controlInterval;
        }
        const int length = std::min (n - i, available);
        // What is left of the interval carries over to the next call, so control steps do not
        // depend on the block size.
        controlCountdown = available - length;

        renderRun (left + i, right + i, length, gain);
        i += length;
    }

    if (radio)
        renderChirps (left, right, n, gain);

    if (thunderInRender)
        thunder.render (left, right, n, gain);
}

std::uint32_t WindVoice::soundingLeaves() const noexcept
{
    std::uint32_t bits = 0;
    for (int j = 0; j < numLeafGrains; ++j)
        if (leafGrains[(size_t) j].remaining > 0)
            bits |= 1u << j;
    return bits;
}

void WindVoice::renderRun (float* left, float* right, int length, float gain) noexcept
{
    using gloam::Lanes4;
    static_assert (numLeafGrains <= 32 && numLeafGrains % 4 == 0, "one bit per leaf grain, four grains to a lane group");
    constexpr int leafGroups = numLeafGrains / 4;
    // Every array below is sized for one control interval, so a longer run would write past their
    // ends.
    jassert (length > 0 && length <= controlInterval);

    // Per sample: the filters' inputs, four lanes each (the tone pair and the formant pair; the
    // two body high-passes, the howl and an unused lane), the buffeting, which leaves sound and
    // the random value each sounding leaf takes.
    alignas (16) float pairsIn[controlInterval * 4];
    alignas (16) float bodyIn[controlInterval * 4];
    alignas (16) float leafNoise[controlInterval][numLeafGrains];
    float buffet[controlInterval], leavesL[controlInterval], leavesR[controlInterval];
    std::uint32_t leavesSounding[controlInterval];

    // The leaves' resonators, grain by grain in lanes, run after the random values they take. A
    // new grain replaces its slot's resonator, so the samples before it are run first.
    alignas (16) float y1[numLeafGrains], y2[numLeafGrains], a1[numLeafGrains], a2[numLeafGrains];
    alignas (16) float excitation[numLeafGrains], decay[numLeafGrains], panL[numLeafGrains], panR[numLeafGrains];
    auto takeGrain = [&] (int j)
    {
        const auto& g = leafGrains[(size_t) j];
        y1[j] = g.y1;
        y2[j] = g.y2;
        a1[j] = g.a1;
        a2[j] = g.a2;
        excitation[j] = g.excitation;
        decay[j] = g.decay;
        panL[j] = g.panL;
        panR[j] = g.panR;
    };
    for (int j = 0; j < numLeafGrains; ++j)
        takeGrain (j);

    // What each grain adds on each sample, zero where it is silent.
    alignas (16) float leafOutL[controlInterval][numLeafGrains];
    alignas (16) float leafOutR[controlInterval][numLeafGrains];

    // Index of the first sample whose leaves have not been computed yet.
    int leavesRun = 0;
    auto runLeaves = [&] (int upTo)
    {
        const auto zero = Lanes4::splat (0.0f);
        for (int k = leavesRun; k < upTo; ++k)
        {
            const auto bits = leavesSounding[k];
            float* outL = leafOutL[k];
            float* outR = leafOutR[k];

            for (int g = 0; g < leafGroups; ++g)
            {
                // Four bits for one group: with grains 5 and 6 sounding, group 1 gets the value 6,
                // its lanes 1 and 2.
                const int lanes = (int) ((bits >> (4 * g)) & 15u);
                if (lanes == 0)
                {
                    // The zeros must be written, since the arrays start uninitialised and
                    // sumLeaves may read a grain that sounds on a neighbouring sample only.
                    zero.store (outL + 4 * g);
                    zero.store (outR + 4 * g);
                    continue;
                }

                const int at = 4 * g;
                const auto sounds = Lanes4::load (laneMasks[lanes]);
                const auto Y1 = Lanes4::load (y1 + at), Y2 = Lanes4::load (y2 + at), E = Lanes4::load (excitation + at);
                const auto y = Lanes4::load (a1 + at) * Y1 - Lanes4::load (a2 + at) * Y2 + Lanes4::load (leafNoise[k] + at) * E;

                // Silent lanes keep their old values, so a finished grain's state does not move.
                // Y1, Y2 and E were loaded beforehand, which makes the order of the stores
                // harmless.
                select (sounds, Y1, Y2).store (y2 + at);
                select (sounds, y, Y1).store (y1 + at);
                select (sounds, E * Lanes4::load (decay + at), E).store (excitation + at);
                const auto heard = y & sounds;
                (heard * Lanes4::load (panL + at)).store (outL + at);
                (heard * Lanes4::load (panR + at)).store (outR + at);
            }
        }
        leavesRun = upTo;
    };

    // Each sample's leaves summed in grain order, as one grain after another always added up,
    // four samples side by side. A silent grain adds zero there, which leaves such a sum as it
    // is (the sum, starting at +0, is never -0).
    auto sumLeaves = [&]
    {
        int k = 0;
        for (; k + 4 <= length; k += 4)
        {
            float sumL[4] {}, sumR[4] {};
            // A grain that sounds on any of the four samples is added to all four sums. The step b
            // &= b - 1 removes the lowest set bit.
            const auto any = leavesSounding[k] | leavesSounding[k + 1] | leavesSounding[k + 2] | leavesSounding[k + 3];
            for (auto b = any; b != 0; b &= b - 1)
            {
                const int j = lowestBit (b);
                for (int q = 0; q < 4; ++q)
                {
                    sumL[q] += leafOutL[k + q][j];
                    sumR[q] += leafOutR[k + q][j];
                }
            }
            for (int q = 0; q < 4; ++q)
            {
                leavesL[k + q] = sumL[q];
                leavesR[k + q] = sumR[q];
            }
        }
        // Handles the one to three samples left when the length is not a multiple of four.
        for (; k < length; ++k)
        {
            float sumL = 0.0f, sumR = 0.0f;
            for (auto b = leavesSounding[k]; b != 0; b &= b - 1)
            {
                const int j = lowestBit (b);
                sumL += leafOutL[k][j];
                sumR += leafOutR[k][j];
            }
            leavesL[k] = sumL;
            leavesR[k] = sumR;
        }
    };

    // A local copy of the generator serves the loop. The member is stale until it is written back,
    // either around a new grain or after the loop.
    auto r = rng;
    auto sounding = soundingLeaves();

    for (int k = 0; k < length; ++k)
    {
        // w1 drives the tone pair, w2 the formants and the howl, and w3 is shared by the buffeting
        // and both body channels, which ties them together.
        const float w1 = r.nextBipolar();
        const float w2 = r.nextBipolar();
        const float w3 = r.nextBipolar();

        // A leaky running sum of noise; the one-pole after it smooths it further into slow pushes.
        buffetWalk = 0.997f * buffetWalk + 0.05f * w3;
        buffetState += (buffetWalk - buffetState) * buffetCoef;
        buffet[k] = buffetState * buffetGain;

        if (leafRate > r.nextUnit())
        {
            // The samples before k still belong to the slot's old grain, so they are run before
            // takeGrain overwrites its resonator.
            runLeaves (k);
            rng = r;
            const int j = spawnLeafGrain();
            r = rng;
            takeGrain (j);
            // The counts in leafGrains are kept up to date sample by sample, so the mask can be
            // rebuilt from them at any point.
            sounding = soundingLeaves();
        }

        // The sounding grains in index order, each taking its random value in turn.
        leavesSounding[k] = sounding;
        float* noise = leafNoise[k];
        std::fill (noise, noise + numLeafGrains, 0.0f);
        for (auto bits = sounding; bits != 0; bits &= bits - 1)
        {
            const int j = lowestBit (bits);
            noise[j] = r.nextBipolar();
            auto& g = leafGrains[(size_t) j];
            // The mask for this sample is already stored, so a grain with one sample left still
            // sounds here and drops out from the next.
            g.remaining -= 1;
            if (g.remaining <= 0)
                sounding &= ~(1u << j);
        }

        float body[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            // Each channel mixes its own noise with the shared w3. The squared weights add up to
            // about 1, of which 0.7 is common to both sides, so the body is wide but keeps a
            // centre.
            const float m = 0.55f * r.nextBipolar() + 0.84f * w3;
            auto& p = pinkState[ch];
            // Three low-passes of different speeds plus a direct share add up to a spectrum that
            // falls roughly like pink noise.
            p[0] = 0.99765f * p[0] + 0.099046f * m;
            p[1] = 0.963f * p[1] + 0.2965164f * m;
            p[2] = 0.57f * p[2] + 1.0526913f * m;
            body[ch] = 0.25f * (p[0] + p[1] + p[2] + 0.1848f * m);
        }

        float* a = pairsIn + 4 * k;
        a[0] = w1;
        a[1] = w1;
        a[2] = w2;
        a[3] = w2;
        float* b = bodyIn + 4 * k;
        b[0] = body[0];
        b[1] = body[1];
        b[2] = w2;
        b[3] = 0.0f;
    }
    // The stream goes back to the member, where the next control step continues it.
    rng = r;

    // The remaining leaves must be run before sumLeaves reads their outputs. Only the values that
    // change are then copied back to the grains.
    runLeaves (length);
    sumLeaves();
    for (int j = 0; j < numLeafGrains; ++j)
    {
        auto& g = leafGrains[(size_t) j];
        g.y1 = y1[j];
        g.y2 = y2[j];
        g.excitation = excitation[j];
    }

    // Lanes: tone (tonic, fourth step), formants; body high-passes (left, right), howl; body
    // low-passes (left, right). Unused lanes have g = 0, which keeps their state at zero.
    FilterLanes pairs { &toneBandPass[0], &toneBandPass[1], &formantBandPass[0], &formantBandPass[1] };
    FilterLanes highs { &bodyHighPass[0], &bodyHighPass[1], &howlBandPass, nullptr };
    FilterLanes lows { &bodyLowPass[0], &bodyLowPass[1], nullptr, nullptr };
    const auto leftAndRight = Lanes4::load (laneMasks[3]);

    for (int k = 0; k < length; ++k)
    {
        alignas (16) float bp[4], highBp[4], lp[4];
        const auto pairOut = pairs.step (Lanes4::load (pairsIn + 4 * k));
        const auto highOut = highs.step (Lanes4::load (bodyIn + 4 * k));
        // The body passes through its high-pass and low-pass on the same sample. The mask drops
        // the howl lane, so the two unused low-pass lanes are fed zero.
        const auto lowOut = lows.step (highOut.hp & leftAndRight);

        pairOut.bp.store (bp);
        highOut.bp.store (highBp);
        lowOut.lp.store (lp);

        const float tonal = (0.7f * bp[1] + bp[0]) * tonalGain;
        const float formants = (bp[2] + bp[3]) * formantGain;
        const float howl = highBp[2] * howlGain;
        // Formants lean slightly left and the howl slightly right, while the tones stay in the
        // centre.
        const float pairL = 0.92f * howl + 1.06f * formants;
        const float pairR = 0.94f * formants + 1.08f * howl;

        left[k] += gain * (lp[0] * bodyGain + buffet[k] + leavesL[k] + pairL + 0.7f * tonal);
        right[k] += gain * (lp[1] * bodyGain + buffet[k] + leavesR[k] + pairR + 0.7f * tonal);
    }

    pairs.keep();
    highs.keep();
    lows.keep();
}

void WindVoice::renderChirps (float* left, float* right, int n, float gain) noexcept
{
    const float dt = 1.0f / sampleRate;
    const float top = std::min (highestCutoff (sampleRate), 6000.0f);

    for (auto& chirp : radioChirps)
    {
        if (! chirp.active)
            continue;

        const float pan = clamp01 (chirp.pan);
        const float gL = std::sqrt (1.0f - pan), gR = std::sqrt (pan);

        for (int i = 0; i < n; ++i)
        {
            // Time may start below zero, which delays the chirp: it counts up silently and begins
            // at 0.
            chirp.time += dt;
            if (chirp.time < 0.0f)
                continue;
            if (chirp.time > 1.6f)
            {
                chirp.active = 0;
                break;
            }

            // The pitch drops from top towards 1000 Hz. With top at 6000 it has reached about 2839
            // Hz after 0.35 s.
            const float f = 1000.0f + (top - 1000.0f) * std::exp (-chirp.time / 0.35f);
            chirp.phase += twoPi * f / sampleRate;
            if (chirp.phase > twoPi)
                chirp.phase -= twoPi;

            // A straight 20 ms rise multiplies the slow decay, so the chirp starts without a
            // click.
            const float e = std::exp (-chirp.time / 0.7f) * std::min (chirp.time / 0.02f, 1.0f);
            const float s = e * std::sin (chirp.phase) * chirp.amplitude * gain;
            left[i] += s * gL;
            right[i] += s * gR;
        }
    }
}
