/*
 * Synthesises eight singers that alternate timed songs and pauses, mixes them into a stereo pair
 * and queues MIDI notes for their songs. seed draws each singer's personal numbers, and tuneSinger
 * turns those, the kind and the world flags into oscillator, pulse, resonator and timing settings.
 * render cuts its buffer at control ticks: controlTick moves the timers and starts or ends songs,
 * then renderSpan produces the samples up to the next tick. Phases, envelopes and two random
 * streams carry over between spans, so the order in which they advance shapes the sound. seed has
 * to run before render, because it computes the envelope steps and fetches the Morse table.
 */
#include "engine/voices/InsectVoice.h"
#include "engine/voices/SineBlock.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float twoPi = 6.283185307179586f;
    constexpr float pi = 3.141592653589793f;

    // Per-singer output scale before panning.
    constexpr float singerLevel = 0.055f;

    // Tones and resonators stay clear of Nyquist at any rate and under any tuning.
    constexpr float highestToneShare = 0.45f;

    inline float clamp01 (float x) noexcept { return std::clamp (x, 0.0f, 1.0f); }

    inline void wrapPhase (float& phase) noexcept
    {
        // One subtraction is enough only while a step stays below a full turn. The tone increment
        // is capped at 0.45 of a turn, and even the largest chirp ratio of 1.5 makes that 0.675.
        if (phase > twoPi)
            phase -= twoPi;
    }

    // Advances a pulse phase; returns true when it wrapped into a new pulse.
    inline bool advancePulse (float& pulsePhase, float step) noexcept
    {
        // The step must stay below 1, since a single wrap is handled per sample. The remainder is
        // kept, so 0.9995 plus 0.001 becomes 0.0005 and the pulse rate does not drift.
        pulsePhase += step;
        if (pulsePhase >= 1.0f)
        {
            pulsePhase -= 1.0f;
            return true;
        }
        return false;
    }

    // Smoothstep-shaped envelope (3 - 2e) e^2.
    inline float smoothEnvelope (float e) noexcept
    {
        return (3.0f - 2.0f * e) * e * e;
    }

    // The order in which singers become trillers as trillCount grows.
    constexpr int trillOrder[InsectVoice::numSingers] = { 3, 4, 5, 6, 7, 0, 1, 2 };
}

//==================================================================================================
std::vector<std::uint8_t> buildMorseElements()
{
    // C Q _ G L O A M _  ("_" is a word space)
    static const char* const message[] = { "-.-.", "--.-", " ", "--.", ".-..", "---", ".-", "--", " " };

    std::vector<std::uint8_t> elements;
    elements.reserve (94);

    // Each symbol becomes its key-down units plus one unit of silence. C, "-.-.", gives 3+1, 1+1,
    // 3+1 and 1+1, which is 12 elements, and the letter gap below brings it to 14.
    for (const char* entry : message)
    {
        if (entry[0] == ' ')
        {
            // Together with the three units after the letter before, seven units between words.
            elements.insert (elements.end(), 4, 0);
            continue;
        }

        for (const char* symbol = entry; *symbol != 0; ++symbol)
        {
            elements.insert (elements.end(), *symbol == '-' ? 3 : 1, 1);
            elements.push_back (0);
        }
        // The last symbol has already left one unit of silence, so two more make the three units
        // between letters.
        elements.insert (elements.end(), 2, 0);
    }
    return elements;
}

const std::vector<std::uint8_t>& morseElements()
{
    // The static is initialised on the first call and then lives until the program ends, which is
    // why seed can keep a raw pointer into it.
    static const std::vector<std::uint8_t> table = buildMorseElements();
    return table;
}

//==================================================================================================
InsectVoice::InsectVoice() noexcept = default;

int InsectVoice::kindFor (int singerIndex, int trills) noexcept
{
    // The clamp keeps the loop inside trillOrder. With 2 trills, singers 3 and 4 are kind 2,
    // singers 0 to 2 stay kind 0 and 5 to 7 stay kind 1. Kind 0 singers are converted only from
    // the sixth trill on.
    const int count = std::clamp (trills, 0, numSingers);
    for (int k = 0; k < count; ++k)
        if (trillOrder[k] == singerIndex)
            return 2;
    return singerIndex < 3 ? 0 : 1;
}

void InsectVoice::seed (double newSampleRate, std::uint64_t newSeed) noexcept
{
    // A rate that is zero, negative or not finite leaves the previous one in place, so the
    // divisions by the rate below stay defined.
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = (float) newSampleRate;

    rng.seed (newSeed);
    // The click noise has its own stream, so however many clicks are drawn, the singers' draws,
    // drifts and timers keep their sequence.
    clickRng.seed (newSeed ^ 0x5EA5EA5EA5EA5EAull);

    const float sr = sampleRate;
    // Envelope steps are the change per sample for a full 0 to 1 ramp: at 48 kHz the 0.06 s swell
    // takes 2880 samples. clickDecay is a multiplier instead, reaching 1/e after 0.9 ms, about 43
    // samples.
    swellStep = 1.0f / (0.06f * sr);
    clickDecay = std::exp (-1.0f / (0.0009f * sr));
    glassAttackStep = 1.0f / (0.35f * sr);
    morseStep = 1.0f / (0.003f * sr);
    glassReleaseStep = 1.0f / (0.6f * sr);

    const auto& table = morseElements();
    morse = table.data();
    // The length is used as a modulo divisor, so it is kept at 1 or more.
    morseLength = std::max (1, (int) table.size());

    // Everything that still rings from the last world goes; so does the pulse count, so that a
    // seed grows the same world whatever was playing before.
    for (auto& singer : singers)
    {
        singer.clickAmplitude = 0.0f;
        singer.y1 = 0.0f;
        singer.y2 = 0.0f;
        singer.envelope = 0.0f;
        singer.pulseCount = 0;
    }

    for (int i = 0; i < numSingers; ++i)
    {
        auto& s = singers[(size_t) i];
        s.kind = kindFor (i, trillCount);
        // The order of the draws in this loop is part of what a seed means. Adding, removing or
        // moving one changes every later value, and so the world that a given seed grows.
        s.a = rng.nextUnit();
        s.h = rng.nextUnit();
        s.m = rng.nextUnit();
        // Tuning has to come before the timer is drawn, because it sets pauseMin and pauseMax.
        tuneSinger (s);
        // A singer that starts out singing has not been through startSong. Note 0 marks that, so
        // endSong sends no note off for a note that was never turned on.
        s.note = 0;
        s.vibratoPhase = twoPi * rng.nextUnit();
        s.pan = (float) i / 7.0f;
        s.drift = { 0.0f, 6.0f, 0.22f };
        s.position = 0.2f + 0.6f * rng.nextUnit();
        s.singing = rng.nextUnit() < 0.3f ? 1 : 0;
        s.phase = 0.0f;
        s.pulsePhase = 0.0f;
        s.level = 0.0f;
        s.timer = s.pauseMin + rng.nextUnit() * (s.pauseMax - s.pauseMin);
    }

    // A countdown of 0 makes the next render run a control tick before its first sample.
    controlCountdown = 0;
    weatherGainTarget = 1.0f;
    weatherGain = 1.0f;
    nightLift = 1.0f;
}

//==================================================================================================
void InsectVoice::tuneSinger (Singer& s) noexcept
{
    const float sr = sampleRate;
    const float a = s.a, h = s.h, m = s.m;

    float f, pulsesPerSecond, vibratoRate;

    // These are the MEADOW settings, and they also serve as defaults: a world branch below
    // replaces only what it names. Song and pause ranges are not replaced anywhere, so they depend
    // on the kind alone.
    switch (std::clamp ((int) s.kind, 0, 2))
    {
        case 0:
            f = 2000.0f + 900.0f * a;
            pulsesPerSecond = 34.0f + 14.0f * h;
            s.duty = 0.68f;
            s.gain = 1.25f;
            s.songMin = 0.3f;  s.songMax = 1.1f;
            s.pauseMin = 0.4f; s.pauseMax = 2.2f;
            vibratoRate = 3.5f + 3.0f * m;
            s.vibratoDepth = 0.004f;
            break;

        case 1:
            f = 3900.0f + 1700.0f * a;
            pulsesPerSecond = 16.0f + 11.0f * h;
            s.duty = 0.55f;
            s.gain = 1.0f;
            s.songMin = 0.5f;  s.songMax = 2.2f;
            s.pauseMin = 0.8f; s.pauseMax = 4.5f;
            vibratoRate = 3.5f + 3.0f * m;
            s.vibratoDepth = 0.004f;
            break;

        default:
            f = 3000.0f + 600.0f * a;
            pulsesPerSecond = 42.0f + 16.0f * h;
            s.duty = 0.88f;
            s.gain = 0.8f;
            s.songMin = 2.5f;  s.songMax = 6.0f;
            s.pauseMin = 6.0f; s.pauseMax = 14.0f;
            vibratoRate = 0.8f + m;
            s.vibratoDepth = 0.01f;
            break;
    }

    s.mode = 0;
    float pulseScale = 1.0f;
    float resonatorHz = 0.0f, resonatorDamping = 0.0f;   // mode 1 only

    auto chirp = [&s] (float from, float to)
    {
        s.chirpStart = from;
        s.chirpEnd = to;
    };

    const int kind = std::clamp ((int) s.kind, 0, 2);

    // The first flag that is set wins, in the order deep, cave, hearth, ice, radio. With none set,
    // mode 0 and the settings above remain.
    if (deep != 0)
    {
        if (kind == 0)
        {
            s.mode = 1;
            s.gain = 1.25f * 5.0f;
            // The chance per sample is clicks per second divided by the rate. For h = 0.5 that is
            // 90 clicks per second, or 0.001875 per sample at 48 kHz. f is left alone here, so the
            // MIDI note still comes from the kind's default tone, not from the resonator.
            s.clickProbability = (40.0f + 100.0f * h) / sr;
            resonatorHz = 2500.0f + 2500.0f * a;
            resonatorDamping = 0.6f;
        }
        else if (kind == 1)
        {
            s.mode = 3;
            s.duty = 0.1f;
            // The scale applies to the default rate of this kind: 16 to 27 pulses per second
            // become 35.2 to 59.4. With a duty of 0.1, a pulse at 47.3 per second sounds for about
            // 2 ms.
            pulseScale = 2.2f;
            s.gain = 1.0f * 3.8f;
        }
        else
        {
            s.mode = 2;
            f = 2400.0f + 1800.0f * a;
            s.vibratoDepth = 0.055f;
            vibratoRate = 0.5f + 0.9f * m;
            s.gain = 1.5f;
        }
    }
    else if (cave != 0)
    {
        if (kind == 0)
        {
            s.mode = 4;
            f = 4500.0f + 2500.0f * a;
            s.duty = 0.25f;
            chirp (1.5f, 0.7f);
            s.gain = 2.2f;
            pulsesPerSecond = 10.0f + 6.0f * h;
        }
        else if (kind == 1)
        {
            s.mode = 1;
            s.gain = 1.8f;
            s.clickProbability = (8.0f + 17.0f * h) / sr;
            resonatorHz = 1500.0f + 1500.0f * a;
            resonatorDamping = 1.0f;
        }
        else
        {
            s.mode = 4;
            f = 3500.0f + 1500.0f * a;
            s.duty = 0.5f;
            chirp (0.8f, 1.3f);
            s.gain = 1.0f;
            pulsesPerSecond = 18.0f + 8.0f * h;
        }
    }
    else if (hearth != 0)
    {
        if (kind < 2)
        {
            s.mode = 5;
            f = 3700.0f + 1000.0f * a;
            s.duty = 0.55f;
            pulsesPerSecond = 26.0f + 8.0f * h;
            s.gain = 1.3f;
        }
        else
        {
            s.mode = 3;
            f = 2700.0f + 500.0f * a;
            s.duty = 0.85f;
            pulsesPerSecond = 40.0f + 10.0f * h;
            s.gain = 0.8f;
        }
    }
    else if (ice != 0)
    {
        if (kind == 0)
        {
            s.mode = 4;
            f = 700.0f + 300.0f * a;
            s.duty = 0.35f;
            chirp (1.25f, 0.85f);
            s.gain = 1.1f;
            pulsesPerSecond = 3.0f + 2.0f * h;
        }
        else if (kind == 1)
        {
            s.mode = 4;
            f = 900.0f + 700.0f * a;
            s.duty = 0.8f;
            chirp (1.05f, 0.9f);
            s.gain = 0.85f;
            pulsesPerSecond = 9.0f + 4.0f * h;
        }
        else
        {
            s.mode = 6;
            f = 330.0f + 190.0f * a;
            s.vibratoDepth = 0.012f;
            vibratoRate = 4.5f * (0.8f + 0.4f * m);
            s.gain = 0.85f;
        }
    }
    else if (radio != 0)
    {
        if (kind == 0)
        {
            s.mode = 4;
            f = 1500.0f + 1500.0f * a;
            s.duty = 0.6f;
            chirp (0.7f, 1.4f);
            s.gain = 1.4f;
            pulsesPerSecond = 5.0f + 4.0f * h;
        }
        else if (kind == 1)
        {
            s.mode = 4;
            f = 1200.0f + 1300.0f * a;
            s.duty = 0.7f;
            chirp (1.3f, 0.8f);
            s.gain = 1.2f;
            pulsesPerSecond = 3.0f + 3.0f * h;
        }
        else
        {
            s.mode = 7;
            f = 600.0f + 200.0f * a;
            s.gain = 0.9f;
            pulsesPerSecond = 9.0f + 4.0f * h;
        }
    }

    s.frequency = f;
    // This is the singer's own pitch. startSong replaces it with the scale note, so retuning
    // during a song returns the tone to the unquantised pitch until the next song starts.
    s.phaseIncrement = twoPi * std::min (f, highestToneShare * sr) / sr;
    s.pulseRate = pulsesPerSecond / sr * pulseScale;
    s.vibratoIncrement = twoPi * vibratoRate / sr;

    if (s.mode == 1)
    {
        // A ring that decays in well under a millisecond; kept below Nyquist at low rates.
        const float fr = std::min (resonatorHz, highestToneShare * sr);
        // r is the pole radius and stays below 1 because damping and frequency are positive, so
        // the ring dies away. With 3750 Hz, damping 0.6 and 48 kHz, r is about 0.863, giving c1 =
        // 1.522, c2 = 0.745 and c3 = 0.137.
        const float r = std::exp (-resonatorDamping * pi * fr / sr);
        s.c1 = 2.0f * r * std::cos (twoPi * fr / sr);
        s.c2 = r * r;
        s.c3 = 1.0f - r;
    }
}

//==================================================================================================
void InsectVoice::startSong (Singer& s) noexcept
{
    // Starting at phase 0 makes the song open at the beginning of a pulse, where the pulse window
    // is 0, and gives the first Morse element its full length.
    s.pulsePhase = 0.0f;
    s.note = scale.nearestNote ((double) s.frequency);

    // The singer sings its MIDI note. A tuning can put that note anywhere; a pitch that is not
    // usable keeps the singer's own tone, and none may reach Nyquist.
    const double hz = scale.noteToHz (s.note);
    const float tone = (std::isfinite (hz) && hz > 0.0) ? (float) hz : s.frequency;
    s.phaseIncrement = twoPi * std::min (tone, highestToneShare * sampleRate) / sampleRate;

    // Note 0 means "no note" to the song's end and to a reseed, so a song whose nearest note falls
    // at or below 0 stays off the MIDI output rather than leave key 0 down.
    if (noteQueue != nullptr && s.note > 0)
    {
        // Louder singers and calmer weather strike harder: a gain of 0.8 at full weather gain
        // gives 0.8 * 60 + 40 = 88.
        const int velocity = (int) (s.gain * 60.0f * weatherGain + 40.0f);
        noteQueue->noteOn (sampleIndex, s.note, velocity, midiChannel);
    }
}

void InsectVoice::endSong (Singer& s) noexcept
{
    // s.note is the note stored when the song began, so the note off matches the note on even if
    // the scale changed in between.
    if (noteQueue != nullptr && s.note > 0)
        noteQueue->noteOff (sampleIndex, s.note, midiChannel);

    // A singer follows the trill count only between songs, so the chorus changes gradually.
    const int index = (int) (&s - singers.data());
    const int kind = kindFor (index, trillCount);
    if (kind != s.kind)
    {
        s.kind = kind;
        // Fresh draws give the singer a new voice along with its new kind. tuneSinger leaves the
        // note and timer alone, so the pause already drawn by controlTick still comes from the old
        // kind's range.
        s.a = rng.nextUnit();
        s.h = rng.nextUnit();
        s.m = rng.nextUnit();
        tuneSinger (s);
    }
}

void InsectVoice::controlTick (float dt) noexcept
{
    // The gain approaches its target with a time constant of about 3 s. The cap at 1 keeps a very
    // long tick from overshooting.
    weatherGain += std::min (dt / 3.0f, 1.0f) * (weatherGainTarget - weatherGain);

    float meanPosition = 0.0f;
    int singingCount = 0;
    // Mean position and singing count are taken before any singer moves, so all eight react to the
    // same snapshot and not to neighbours already updated in this tick.
    for (const auto& s : singers)
    {
        meanPosition += s.position;
        singingCount += s.singing != 0 ? 1 : 0;
    }
    meanPosition /= (float) numSingers;
    const float singingShare = (float) singingCount / (float) numSingers;

    // A pause ends sooner when others sing, at night, with eagerness, and when the weather is calm.
    const float pauseRate = (1.0f + 1.6f * chorus * singingShare) * nightLift * eagerness
                            * (0.3f + 0.7f * weatherGain);

    for (auto& s : singers)
    {
        const float wander = s.drift.step (dt, rng);
        // Each singer is pulled toward the mean at 0.8 of the gap per second while its drift
        // pushes it about, and the clamp keeps it off both edges.
        s.position = std::clamp (s.position + ((meanPosition - s.position) * 0.1f + wander * 0.1f) * dt * 8.0f,
                                 0.02f, 0.98f);

        // Songs run in real time; only pauses are stretched or shortened by the rate above.
        s.timer -= (s.singing != 0 ? 1.0f : pauseRate) * dt;

        if (s.timer <= 0.0f)
        {
            // The state flips before the timer is drawn, so the new timer uses the range of the
            // phase now beginning. startSong and endSong stamp their MIDI with sampleIndex, which
            // render sets just before the tick.
            s.singing = s.singing != 0 ? 0 : 1;
            const float u = rng.nextUnit();
            s.timer = s.singing != 0 ? s.songMin + u * (s.songMax - s.songMin)
                                     : s.pauseMin + u * (s.pauseMax - s.pauseMin);

            if (s.singing != 0)
                startSong (s);
            else
                endSong (s);
        }

        const float target = s.singing != 0 ? 1.0f : 0.0f;
        s.level += (target - s.level) * std::min (12.0f * dt, 1.0f);
    }
}

//==================================================================================================
// Rendering goes one span at a time (the samples between two control ticks, when nothing a singer
// plays by can change) and one singer at a time within a span: its phases are stepped first, then
// their sines are taken four at a time, then the singer is mixed in. The sums still take the
// singers in order, sample by sample, so the sound is exactly what sample-by-sample mixing gives.
namespace
{
    // Spans end at the next control tick, so the buffers sized by this constant hold the longest
    // one.
    constexpr int spanLength = InsectVoice::controlInterval;

    inline float hannArgument (float x) noexcept
    {
        // The quarter turn makes a sine routine deliver a cosine. At x = 0 the sine is 1 and the
        // window 0; at x = 0.5 the sine is -1 and the window 1. Past the duty, x exceeds 1 and the
        // window would rise again, so callers mask those samples.
        return twoPi * x + 0.5f * pi;
    }

    // The Hann window from the sine of its argument.
    inline float hannFromSine (float sine) noexcept
    {
        return 0.5f - 0.5f * sine;
    }

    // A span of pulses from their tone phases and window arguments: the tone under its window
    // where a pulse sounds, silence between.
    void windowedPulses (float* tone, float* window, const std::uint8_t* sounds, float* v, int n) noexcept
    {
        // Both arrays are overwritten in place: phases go in and sines come out.
        gloam::fastSinBlock (tone, tone, n);
        gloam::fastSinBlock (window, window, n);
        for (int j = 0; j < n; ++j)
            v[j] = sounds[j] != 0 ? hannFromSine (window[j]) * tone[j] : 0.0f;
    }
}

bool InsectVoice::renderMeadowSpan (Singer& s, float* out, int n) noexcept
{
    // The phases are not advanced during a pause, so the tone and vibrato resume where they
    // stopped.
    if (s.singing == 0)
        return false;

    alignas (16) float vibrato[spanLength], tone[spanLength], pulse[spanLength], window[spanLength];

    float vibratoPhase = s.vibratoPhase;
    // Vibrato needs its own pass, because its sines must be known before the tone phase can be
    // accumulated from them.
    for (int j = 0; j < n; ++j)
    {
        vibratoPhase += s.vibratoIncrement;
        wrapPhase (vibratoPhase);
        vibrato[j] = vibratoPhase;
    }
    s.vibratoPhase = vibratoPhase;
    gloam::fastSinBlock (vibrato, vibrato, n);

    float phase = s.phase, pulsePhase = s.pulsePhase;
    const float pulseStep = s.pulseRate * pace;
    for (int j = 0; j < n; ++j)
    {
        // Vibrato scales the increment, so it bends pitch and not loudness. A depth of 0.004 is
        // about 7 cents each way.
        phase += (1.0f + s.vibratoDepth * vibrato[j]) * s.phaseIncrement;
        wrapPhase (phase);
        tone[j] = phase;
        advancePulse (pulsePhase, pulseStep);
        pulse[j] = pulsePhase;
        window[j] = hannArgument (pulsePhase / s.duty);
    }
    s.phase = phase;
    s.pulsePhase = pulsePhase;

    gloam::fastSinBlock (tone, tone, n);
    gloam::fastSinBlock (window, window, n);

    for (int j = 0; j < n; ++j)
    {
        // The pulse phase was stored because the window array now holds sines and can no longer
        // tell whether the pulse is inside its duty.
        const float w = pulse[j] < s.duty ? hannFromSine (window[j]) : 0.0f;
        out[j] = tone[j] * w * singerLevel * s.gain * weatherGain;
    }
    return true;
}

unsigned InsectVoice::renderClickSpan (float (*out)[spanLength], int n) noexcept
{
    // The click noise is one stream drawn singer after singer on every sample, so these singers
    // step through the span together.
    int clickers[numSingers];
    int count = 0;
    for (int i = 0; i < numSingers; ++i)
        if (singers[(size_t) i].mode == 1)
            clickers[count++] = i;

    unsigned sounding = 0;
    // Samples are the outer loop and singers the inner one, which fixes the order of draws from
    // clickRng. Swapping the loops would give each singer different noise and make the sound
    // depend on the span length.
    for (int j = 0; j < n; ++j)
    {
        for (int c = 0; c < count; ++c)
        {
            const int i = clickers[c];
            auto& s = singers[(size_t) i];

            // Only new clicks depend on singing; one already ringing decays past the end of the
            // song. A click that arrives during another sets the amplitude anew and does not add
            // to it.
            if (s.singing != 0 && clickRng.nextUnit() < s.clickProbability)
                s.clickAmplitude = 0.4f + 0.6f * clickRng.nextUnit();

            // Once both the excitation and the last output are negligible, the resonator rests and
            // no noise is drawn. Every sample of a clicker's row is still written, so a row whose
            // bit is set holds no stale values.
            if (s.clickAmplitude < 0.0001f && std::abs (s.y1) < 0.00001f)
            {
                out[i][j] = 0.0f;
                continue;
            }

            // When the burst has faded, the resonator rings on with zero input and draws no noise.
            const float x = s.clickAmplitude < 0.0001f ? 0.0f : s.clickAmplitude * clickRng.nextBipolar();
            s.clickAmplitude *= clickDecay;
            const float y = s.c1 * s.y1 - s.c2 * s.y2 + s.c3 * x;
            s.y2 = s.y1;
            s.y1 = y;
            out[i][j] = 1.6f * y;
            sounding |= 1u << i;
        }
    }
    return sounding;
}

bool InsectVoice::renderSingerSpan (Singer& s, float* v, int n) noexcept
{
    const bool sings = s.singing != 0;
    alignas (16) float tone[spanLength], window[spanLength], shape[spanLength];
    std::uint8_t sounds[spanLength];

    switch (s.mode)
    {
        case 2: // swell tone: a slow, wide vibrato that fades in and out
        case 6: // glass tone: bends up into the note and sags as it fades
        {
            const bool glass = s.mode == 6;
            const float envelopeStep = glass ? (sings ? glassAttackStep : -glassReleaseStep)
                                             : (sings ? swellStep : -swellStep);

            // The envelope only falls to 0 while the song is over, and then stays there: the
            // singer sounds for the first m samples of the span.
            float envelope = s.envelope, vibratoPhase = s.vibratoPhase;
            int m = 0;
            for (; m < n; ++m)
            {
                // While singing, the step is positive, so the envelope is above 0 from the first
                // sample and the loop runs to n. After the song it falls until the break, and m
                // marks where the sound stopped.
                envelope = clamp01 (envelope + envelopeStep);
                if (envelope <= 0.0f)
                    break;
                shape[m] = envelope;
                vibratoPhase += s.vibratoIncrement;
                wrapPhase (vibratoPhase);
                tone[m] = vibratoPhase;
            }
            s.envelope = envelope;
            s.vibratoPhase = vibratoPhase;
            if (m == 0)
                return false;

            gloam::fastSinBlock (tone, tone, m);

            float phase = s.phase;
            if (glass)
            {
                alignas (16) float second[spanLength], third[spanLength];
                for (int j = 0; j < m; ++j)
                {
                    const float e = shape[j];
                    // The bend is in semitones. Rising, e = 0 gives -5 (ratio 0.749) and e = 0.5
                    // gives -1.25 (0.930); falling, e = 0.5 gives -3.5 (0.817). Both formulas give
                    // 0 at e = 1, so a song that ends at full envelope begins to sag without a
                    // pitch jump.
                    const float bend = sings ? -5.0f * (1.0f - e) * (1.0f - e) : -7.0f * (1.0f - e);
                    const float factor = bend == 0.0f ? 1.0f : std::exp2 (bend / 12.0f);
                    phase += factor * (1.0f + s.vibratoDepth * tone[j]) * s.phaseIncrement;
                    wrapPhase (phase);
                    tone[j] = phase;
                    // Whole multiples of the wrapped phase stay continuous, because a full turn
                    // times 2 or 3 is still a number of full turns.
                    second[j] = 2.0f * phase;
                    third[j] = 3.0f * phase;
                }
                gloam::fastSinBlock (tone, tone, m);
                gloam::fastSinBlock (second, second, m);
                gloam::fastSinBlock (third, third, m);
                for (int j = 0; j < m; ++j)
                    v[j] = (tone[j] + 0.35f * second[j] + 0.15f * third[j]) * smoothEnvelope (shape[j]);
            }
            else
            {
                for (int j = 0; j < m; ++j)
                {
                    phase += (1.0f + s.vibratoDepth * tone[j]) * s.phaseIncrement;
                    wrapPhase (phase);
                    tone[j] = phase;
                }
                gloam::fastSinBlock (tone, tone, m);
                for (int j = 0; j < m; ++j)
                    v[j] = tone[j] * smoothEnvelope (shape[j]);
            }
            s.phase = phase;

            // The caller mixes all n samples once this returns true, so the tail after the fade
            // must be written as silence.
            for (int j = m; j < n; ++j)
                v[j] = 0.0f;
            return true;
        }

        case 3: // pulse tone
        case 5: // triple pulse: three pulses, two rests
        {
            if (! sings)
            {
                // Clearing the count in the pause makes the next song start at the first pulse of
                // a group.
                s.pulseCount = 0;
                return false;
            }

            const bool triple = s.mode == 5;
            const float pulseStep = s.pulseRate * pace;
            float phase = s.phase, pulsePhase = s.pulsePhase;
            std::int32_t pulseCount = s.pulseCount;
            for (int j = 0; j < n; ++j)
            {
                phase += s.phaseIncrement;
                wrapPhase (phase);
                tone[j] = phase;
                if (advancePulse (pulsePhase, pulseStep))
                    ++pulseCount;

                // Pulses 0, 1 and 2 sound, 3 and 4 rest, and 5 begins the next group. At 30 pulses
                // per second a group lasts about 167 ms. The unsigned modulo keeps the result
                // within 0 to 4 for any count.
                const auto inGroup = (unsigned) pulseCount % 5u;
                sounds[j] = pulsePhase < s.duty && ! (triple && (inGroup == 3u || inGroup == 4u)) ? 1 : 0;
                window[j] = hannArgument (pulsePhase / s.duty);
            }
            s.phase = phase;
            s.pulsePhase = pulsePhase;
            s.pulseCount = pulseCount;

            windowedPulses (tone, window, sounds, v, n);
            return true;
        }

        case 4: // chirp: each pulse glides between two ratios of the tone
        {
            if (! sings)
                return false;

            const float pulseStep = s.pulseRate * pace;
            float phase = s.phase, pulsePhase = s.pulsePhase;
            for (int j = 0; j < n; ++j)
            {
                advancePulse (pulsePhase, pulseStep);
                const float p = pulsePhase;
                if (p >= s.duty)
                {
                    sounds[j] = 0;
                    // The phase stands still between pulses, so the next chirp continues from
                    // where the last one ended. The zeros give the sine routine defined input for
                    // samples that are masked later.
                    tone[j] = window[j] = 0.0f;
                    continue;
                }

                const float x = p / s.duty;
                // The ratio moves linearly over the sounding part. From 1.5 to 0.7, a 5000 Hz tone
                // starts at 7500 Hz, passes 5500 Hz halfway and ends at 3500 Hz.
                phase += (s.chirpStart + (s.chirpEnd - s.chirpStart) * x) * s.phaseIncrement;
                wrapPhase (phase);
                sounds[j] = 1;
                tone[j] = phase;
                window[j] = hannArgument (x);
            }
            s.phase = phase;
            s.pulsePhase = pulsePhase;

            windowedPulses (tone, window, sounds, v, n);
            return true;
        }

        case 7: // Morse tone: the call keyed one element per pulse, from its start at every song
        {
            const float pulseStep = s.pulseRate * pace;
            float envelope = s.envelope, phase = s.phase, pulsePhase = s.pulsePhase;
            std::int32_t pulseCount = s.pulseCount;
            bool any = false;

            for (int j = 0; j < n; ++j)
            {
                if (! sings)
                {
                    // Resetting the count restarts the call with the next song, while the envelope
                    // still ramps down so the tone is not cut off abruptly.
                    pulseCount = 0;
                    envelope -= morseStep;
                }
                else
                {
                    if (advancePulse (pulsePhase, pulseStep))
                        ++pulseCount;
                    // At 13 elements per second a 6 s song keys 78 of the 94 elements, so the
                    // modulo comes into play only when a faster pace or a longer song carries the
                    // count past the end.
                    const bool keyDown = morse != nullptr && morse[(unsigned) pulseCount % (unsigned) morseLength] != 0;
                    // The key moves a 3 ms ramp, 144 samples at 48 kHz, and does not switch the
                    // tone directly, which would click at every edge.
                    envelope += keyDown ? morseStep : -morseStep;
                }

                envelope = clamp01 (envelope);
                if (envelope <= 0.0f)
                {
                    sounds[j] = 0;
                    tone[j] = 0.0f;
                    continue;
                }

                phase += s.phaseIncrement;
                wrapPhase (phase);
                sounds[j] = 1;
                tone[j] = phase;
                shape[j] = envelope;
                any = true;
            }
            s.envelope = envelope;
            s.phase = phase;
            s.pulsePhase = pulsePhase;
            s.pulseCount = pulseCount;
            if (! any)
                return false;

            gloam::fastSinBlock (tone, tone, n);
            // shape is filled only where sounds is 1, so the flag has to be tested before shape is
            // read.
            for (int j = 0; j < n; ++j)
                v[j] = sounds[j] != 0 ? tone[j] * shape[j] : 0.0f;
            return true;
        }

        default:
            // Mode 1 is rendered by renderClickSpan, and mode 0 has no generator here: a singer
            // tuned for MEADOW stays silent under a world flag until it is retuned.
            return false;
    }
}

void InsectVoice::renderSpan (float* left, float* right, int n, float gain) noexcept
{
    alignas (16) float sumLeft[spanLength] {}, sumRight[spanLength] {};
    alignas (16) float out[spanLength];
    alignas (16) float clicks[numSingers][spanLength];

    // The path follows the world flags as they are now, while modes and settings date from the
    // last tuneSinger. A change of flags therefore needs the singers retuned.
    const bool meadow = isMeadow();
    const unsigned clicking = meadow ? 0u : renderClickSpan (clicks, n);

    for (int i = 0; i < numSingers; ++i)
    {
        auto& s = singers[(size_t) i];

        if (meadow)
        {
            if (! renderMeadowSpan (s, out, n))
                continue;
        }
        else
        {
            const float* v = out;
            if (s.mode == 1)
            {
                if ((clicking & (1u << i)) == 0)
                    continue;
                v = clicks[i];
            }
            else if (! renderSingerSpan (s, out, n))
            {
                continue;
            }

            // v may point at out itself; scaling element by element makes that overlap harmless.
            for (int j = 0; j < n; ++j)
                out[j] = v[j] * s.gain * singerLevel * weatherGain;
        }

        // The pan is linear and leaves neither side empty: pan 0 gives 1.0 left and 0.2 right, pan
        // 1 the reverse, and the two always add up to 1.2.
        const float panLeft = 1.0f - 0.8f * s.pan;
        const float panRight = 0.2f + 0.8f * s.pan;
        for (int j = 0; j < n; ++j)
        {
            sumLeft[j] += panLeft * out[j];
            sumRight[j] += panRight * out[j];
        }
    }

    for (int j = 0; j < n; ++j)
    {
        left[j] += sumLeft[j] * gain;
        right[j] += sumRight[j] * gain;
    }
}

void InsectVoice::render (float* left, float* right, int n, float gain) noexcept
{
    const float tickSeconds = (float) controlInterval / sampleRate;

    for (int j = 0; j < n;)
    {
        // The countdown survives between calls, so ticks come every 64 samples whatever the buffer
        // size. A call of 100 from a countdown of 0 ticks at samples 0 and 64 and leaves 28
        // samples for the next call.
        if (controlCountdown <= 0)
        {
            // This must be set before the tick, because notes started or ended in it are queued at
            // this offset.
            sampleIndex = j;
            controlTick (tickSeconds);
            controlCountdown = controlInterval;
        }

        const int length = std::min (n - j, (int) controlCountdown);
        controlCountdown -= length;
        renderSpan (left + j, right + j, length, gain);
        j += length;
    }

    if (n > 0)
        sampleIndex = n - 1;
}

//==================================================================================================
void InsectVoice::touch (float x, float strength, bool reachSecond) noexcept
{
    // A poke from the view with a broken value would leave a singer's timer undefined for good.
    if (! std::isfinite (x) || ! std::isfinite (strength))
        return;

    int nearest = -1, second = -1;
    float nearestDistance = 0.0f, secondDistance = 0.0f;

    for (int i = 0; i < numSingers; ++i)
    {
        const float d = std::abs (singers[(size_t) i].position - x);
        // A new nearest pushes the old one down to second. Distances 0.3, 0.1, 0.2 give singer 0,
        // then 1 with 0 second, then 2 replacing 0 as second. Ties go to the lower index.
        if (nearest < 0 || d < nearestDistance)
        {
            second = nearest;
            secondDistance = nearestDistance;
            nearest = i;
            nearestDistance = d;
        }
        else if (second < 0 || d < secondDistance)
        {
            second = i;
            secondDistance = d;
        }
    }

    auto nudge = [strength] (Singer& s)
    {
        if (s.singing != 0)
            s.timer += 0.25f + 0.25f * strength;   // sings a little longer
        else
            s.timer = 0.0f;                        // starts at the next control tick
    };

    nudge (singers[(size_t) nearest]);
    if (reachSecond && strength > 0.7f && second >= 0)
        nudge (singers[(size_t) second]);
}
