/*
 * Exercises how a GloamwoodProcessor saves its state for a host and takes one back, for good, odd
 * and damaged input. A test usually drives a fresh processor into a known condition, hands it a
 * state and then judges it by the live values and by the state it saves next. States arrive either
 * as binary blobs through setStateInformation or as XML elements through applyStateXml, whose flag
 * separates a preset (true) from a host state (false). The requested seed and world are atomics on
 * the engine, while the scale model is read and written under scaleLock. Starting values are
 * mostly chosen to differ from the expected result, so that a call that did nothing cannot pass.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestHelpers.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>

using testing_support::ScopedUserFolder;

namespace
{
    std::unique_ptr<GloamwoodProcessor> makeProcessor() { return std::make_unique<GloamwoodProcessor>(); }

    // Returns the raw bytes, so two states can be compared whole: a change in attribute order or
    // number format counts as a difference, not only a change in value.
    juce::MemoryBlock stateOf (GloamwoodProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // The result is null when the magic does not match or the text does not parse, so callers
    // assert on it before they read attributes where that outcome is in question.
    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    // The host-state form of an XML text: magic "VC2!", length, the text and a zero byte.
    juce::MemoryBlock blobOf (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        // parseXML gives null for text that is not well formed and the result is dereferenced
        // here, so only valid XML may be passed in. Damaged input is built byte by byte in the
        // tests that need it.
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return block;
    }

    // Takes the same binary route as a host, header included, where applyStateXml starts from an
    // element that is already parsed.
    void setState (GloamwoodProcessor& p, const juce::String& xmlText)
    {
        const auto block = blobOf (xmlText);
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Reads the parameter in its own units (dB for master), not in the 0..1 form that hosts
    // exchange.
    float value (GloamwoodProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    void set (GloamwoodProcessor& p, const char* id, float v)
    {
        auto* param = p.parameters.getParameter (id);
        // setValueNotifyingHost expects a normalised value, so the plain one is converted first.
        // The parameter may hold a value slightly off the one passed in, which is why later checks
        // compare with what is held or allow a tolerance.
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
}

//==================================================================================================
TEST (HostState, RoundTripRestoresEveryParameterTheWorldAndTheSeedExactly)
{
    // Seeds are unsigned 64-bit numbers but are written as signed text, so those with the top bit
    // set come out negative: 0xFFFFFFFFFFFFFFFF is saved as -1, and 0x8000000000000001 as
    // -9223372036854775807. The cases sit on both sides of that boundary.
    const struct { std::uint64_t seed; int world; const char* seedText; } cases[] = {
        { 1u, 0, "1" },
        { 0x8000000000000001ull, 5, "-9223372036854775807" },
        { 0xFFFFFFFFFFFFFFFFull, 2, "-1" },
        { 0x7FFFFFFFFFFFFFFFull, 3, "9223372036854775807" },
        { 0x123456789ABCDEF1ull, 1, "1311768467463790321" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seedText);
        auto a = makeProcessor();
        a->engine.requestedSeed.exchange (c.seed);
        a->engine.requestedWorld.exchange (c.world);
        set (*a, "master", -7.3f);
        set (*a, "windLvl", 0.123f);
        set (*a, "touchMass", 0.9f);
        set (*a, "climateSwing", 0.0f);
        a->selectTuningSystem (3);
        {
            // The scale model is shared, so it is changed under its lock. The inner scope releases
            // the lock before the state is saved, because a juce::SpinLock is not re-entrant and
            // would spin for ever if the same thread took it twice.
            const juce::SpinLock::ScopedLockType lock (a->scaleLock);
            a->scaleModel.sequence.segments = { { 4, 1, 2 }, { 11, 6, 8 } };
        }

        const auto saved = stateOf (*a);
        auto xml = xmlOf (saved);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("seed"), c.seedText);
        EXPECT_EQ (xml->getStringAttribute ("world"), worldKindName (c.world));

        // A second processor starts from its defaults, so whatever matches the first one can only
        // have come through the saved bytes.
        auto b = makeProcessor();
        b->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (b->engine.requestedSeed.load(), c.seed);
        EXPECT_EQ (b->engine.requestedWorld.load(), c.world);

        // Compares the two processors rather than the literals set above, and exactly, so the text
        // form of each float must read back to the same float. Walking parameterIds also covers
        // the parameters left at their defaults.
        for (auto* id : GloamwoodProcessor::parameterIds)
            EXPECT_EQ (value (*b, id), value (*a, id)) << id;

        {
            const juce::SpinLock::ScopedLockType lock (b->scaleLock);
            EXPECT_EQ (b->scaleModel.systemIndex.load(), 3);
            EXPECT_EQ (b->scaleModel.sequence.segments, a->scaleModel.sequence.segments);
        }

        EXPECT_EQ (stateOf (*b), saved) << "a state set and saved again is the same bytes";
    }
}

TEST (HostState, TheSeedSavedIsTheOneRequestedEvenBeforeAnyAudioRan)
{
    auto p = makeProcessor();
    p->newWorldSeed();
    const auto fresh = p->engine.requestedSeed.load();
    // Without this difference the test could not tell which of the two seeds was saved.
    ASSERT_NE (fresh, p->engine.appliedSeed.load()) << "no audio ran, so the engine has not taken it yet";

    auto xml = xmlOf (stateOf (*p));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("seed"), juce::String ((juce::int64) fresh));

    // The engine taking the seed changes nothing in what is saved.
    p->engine.appliedSeed.store (fresh);
    EXPECT_EQ (xmlOf (stateOf (*p))->getStringAttribute ("seed"), juce::String ((juce::int64) fresh));
}

TEST (HostState, WorldWordsAreMatchedExactlyAndAnythingElseIsMeadow)
{
    // The numbers are the world kinds in the order worldKindName uses. Case, leading spaces and
    // unknown words all miss, and the last case has no world attribute at all.
    const struct { const char* attribute; int kind; } cases[] = {
        { "world=\"meadow\"", 0 }, { "world=\"deep\"", 1 }, { "world=\"cave\"", 2 }, { "world=\"hearth\"", 3 },
        { "world=\"ice\"", 4 }, { "world=\"radio\"", 5 }, { "world=\"Deep\"", 0 }, { "world=\"RADIO\"", 0 },
        { "world=\" ice\"", 0 }, { "world=\"\"", 0 }, { "world=\"swamp\"", 0 }, { "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        auto p = makeProcessor();
        // Starts in ICE (4), so a fall back to MEADOW (0) has to be an actual write and not a
        // value left from construction.
        p->engine.requestedWorld.exchange (4);
        setState (*p, juce::String ("<GloamwoodState ") + c.attribute + "/>");
        EXPECT_EQ (p->engine.requestedWorld.load(), c.kind);
        // What is saved is the word for the world in force, not the text that came in: "swamp"
        // goes in and "meadow" comes out.
        EXPECT_EQ (xmlOf (stateOf (*p))->getStringAttribute ("world"), worldKindName (c.kind));
    }
}

TEST (HostState, SeedTextIsReadAsItsLeadingSignedInteger)
{
    // Leading spaces are skipped and reading stops at the first character that is no digit, so "
    // 17 trees" gives 17. Text without a number gives 0, and numbers too large for 64 bits stop at
    // the signed limits instead of wrapping. An empty attribute therefore sets the seed to 0,
    // unlike a missing one, which leaves the seed as it was.
    const struct { const char* text; std::uint64_t seed; } cases[] = {
        { "42", 42u }, { "-1", 0xFFFFFFFFFFFFFFFFull }, { "  17 trees", 17u }, { "abc", 0u }, { "", 0u },
        { "99999999999999999999", 0x7FFFFFFFFFFFFFFFull }, { "-99999999999999999999", 0x8000000000000000ull },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto p = makeProcessor();
        setState (*p, juce::String ("<GloamwoodState seed=\"") + c.text + "\"/>");
        EXPECT_EQ (p->engine.requestedSeed.load(), c.seed);
    }
}

TEST (HostState, MissingPartsFallBackToDefaultsAndValuesAreClamped)
{
    auto p = makeProcessor();
    // Everything is moved off its default first, so that a value that was kept, one that was reset
    // and one that was loaded can be told apart.
    p->engine.requestedSeed.exchange (77);
    p->engine.requestedWorld.exchange (3);
    set (*p, "windLvl", 0.2f);
    set (*p, "touchFocus", 0.3f);

    // 12 lies above master's range and -5 below drive's, so they land on the bounds 6 and 0, while
    // 0.25 is within range and is taken as it is.
    setState (*p, "<GloamwoodState>"
                  "<PARAM id=\"master\" value=\"12\"/><PARAM id=\"drive\" value=\"-5\"/>"
                  "<PARAM id=\"rainLvl\" value=\"0.25\"/></GloamwoodState>");

    EXPECT_EQ (p->engine.requestedSeed.load(), 77u) << "no seed leaves the seed alone";
    // A missing world and a missing seed are treated differently: the world goes from 3 back to 0,
    // while the seed stays at 77.
    EXPECT_EQ (p->engine.requestedWorld.load(), 0) << "no world is MEADOW";
    EXPECT_FLOAT_EQ (value (*p, "master"), 6.0f);
    EXPECT_FLOAT_EQ (value (*p, "drive"), 0.0f);
    EXPECT_FLOAT_EQ (value (*p, "rainLvl"), 0.25f);
    EXPECT_FLOAT_EQ (value (*p, "windLvl"), 0.85f) << "a missing PARAM gives the default";
    EXPECT_FLOAT_EQ (value (*p, "touchFocus"), 1.0f) << "a host state sets the touch parameters too";

    // The lower bound of the same parameter: -100 is held at -24.
    setState (*p, "<GloamwoodState><PARAM id=\"master\" value=\"-100\"/></GloamwoodState>");
    EXPECT_FLOAT_EQ (value (*p, "master"), -24.0f);
}

TEST (HostState, MalformedDataIsIgnoredAndChangesNothing)
{
    // Used only for its first eight bytes, which are the magic and the length with no text behind
    // them.
    const auto good = blobOf ("<GloamwoodState world=\"ice\" seed=\"5\"><PARAM id=\"windLvl\" value=\"0.5\"/></GloamwoodState>");

    // Builds a blob whose length field need not match its text, which blobOf cannot do. writeInt
    // stores the low byte first, so 0x21324356 becomes the bytes 56 43 32 21, which read "VC2!";
    // 0x21324357 begins with "W" instead. The text is measured with strlen, so it must not contain
    // a zero byte.
    const auto withHeader = [&] (juce::uint32 magic, juce::int32 length, const char* text)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt (length);
        out.write (text, std::strlen (text));
        out.writeByte (0);
        return out.getMemoryBlock();
    };

    // JUCE's parser would recurse once per level and overflow the stack.
    const auto deep = juce::String::repeatedString ("<GloamwoodState>", 100000) + juce::String::repeatedString ("</GloamwoodState>", 100000);

    // The length decides how much of the text is seen: with 20, the text "<GloamwoodState
    // world=..." ends after "worl", in the middle of the attribute name. The random bytes come
    // from a fixed seed, so each run tests the same ones.
    const struct { const char* label; juce::MemoryBlock data; } cases[] = {
        { "nested 100,000 deep", withHeader (0x21324356u, (juce::int32) deep.length(), deep.toRawUTF8()) },
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "wrong magic", withHeader (0x21324357u, 20, "<GloamwoodState/>") },
        { "zero length", withHeader (0x21324356u, 0, "<GloamwoodState world=\"ice\"/>") },
        { "negative length", withHeader (0x21324356u, -4, "<GloamwoodState world=\"ice\"/>") },
        { "not XML", withHeader (0x21324356u, 12, "world = ice!") },
        { "broken XML", withHeader (0x21324356u, 40, "<GloamwoodState><PARAM></GloamwoodState>") },
        { "cut off in the root tag", withHeader (0x21324356u, 30, "<GloamwoodState world=\"deep\"") },
        { "cut off by the length", withHeader (0x21324356u, 20, "<GloamwoodState world=\"deep\"/>") },
        { "random bytes", [] { juce::MemoryBlock b (300); juce::Random r (3); r.fillBitsRandomly (b.getData(), b.getSize()); return b; }() },
        { "another root", blobOf ("<OlderState world=\"hearth\" seed=\"5\"><PARAM id=\"windLvl\" value=\"0.5\"/></OlderState>") },
        { "the root in other letters", blobOf ("<gloamwoodstate world=\"hearth\"/>") },
        // Bytes that are not UTF-8: JUCE steps over as many bytes as a lead byte announces,
        // past the end of the text.
        { "not UTF-8", withHeader (0x21324356u, 17, "<?\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff?>") },
        // JUCE's parser would never return.
        { "an instruction before text", withHeader (0x21324356u, 54, "<GloamwoodState world=\"hearth\"><?x?>y</GloamwoodState>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto p = makeProcessor();
        // Seed 9, CAVE and a lowered windLvl are a recognisable state, so a reset to defaults
        // would show up as clearly as a partly applied blob.
        p->engine.requestedSeed.exchange (9);
        p->engine.requestedWorld.exchange (2);
        set (*p, "windLvl", 0.2f);
        const auto before = stateOf (*p);

        p->setStateInformation (c.data.getData(), (int) c.data.getSize());

        // Comparing the whole saved state also catches a change to a parameter or attribute that
        // no case mentions.
        EXPECT_EQ (stateOf (*p), before);
        EXPECT_FALSE (p->reprepareRequested.load());
    }

    auto p = makeProcessor();
    // A null pointer with a non-zero size must be turned away before the size is believed.
    p->setStateInformation (nullptr, 100);
    EXPECT_EQ (p->engine.requestedWorld.load(), 0);

    // A length field beyond the data reads what is there.
    auto longer = withHeader (0x21324356u, 5000, "<GloamwoodState world=\"cave\"/>");
    // The header claims 5000 bytes but the text has 30 characters, so the length has to be limited
    // to the data present. The world becomes CAVE, which also shows that the refused call before
    // it left the processor able to load.
    p->setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_EQ (p->engine.requestedWorld.load(), 2);
}

// A value between a parameter's steps is held on the nearest step; the state saved next says so,
// whether or not the parameter moved, and loading that state and saving again gives it unchanged.
TEST (HostState, TheStateSavedSaysWhatEachParameterHolds)
{
    // Declared before the processor and so destroyed after it: the folder scope covers the
    // processor's whole life, destructor included.
    ScopedUserFolder user;
    auto p = makeProcessor();
    // The case of a parameter that does not move depends on this: 0.04 is held as 0, so the load
    // leaves master where it already was and only the saved text could still say 0.04.
    ASSERT_EQ (value (*p, "master"), 0.0f);

    // 0.04 dB lies between master's 0.1 dB steps: held as 0, the value it already had.
    // An exponent too long for JUCE's reader reads as infinite, so as the default.
    setState (*p, "<GloamwoodState><PARAM id=\"master\" value=\"0.04\"/><PARAM id=\"windLvl\" value=\"1e2222222222\"/></GloamwoodState>");
    EXPECT_EQ (value (*p, "master"), 0.0f);
    // The default is asked of the parameter and converted from its 0..1 form, so the test does not
    // depend on the number chosen for it.
    EXPECT_EQ (value (*p, "windLvl"), p->parameters.getParameter ("windLvl")->convertFrom0to1 (p->parameters.getParameter ("windLvl")->getDefaultValue()));

    const auto saved = stateOf (*p);
    const auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);

    for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");

        // Compares the saved text with the held value as floats. A saved "0.04" for master would
        // fail here, since the parameter holds 0.
        if (id == "master" || id == "windLvl")
            EXPECT_EQ ((float) param->getDoubleAttribute ("value"), value (*p, id.toRawUTF8())) << id;
    }

    p->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (*p), saved);
}

TEST (HostState, ARefusedStateIsLoggedWithItsReason)
{
    // Capturing starts before the processor exists and ends after it is gone, so nothing it logs
    // is missed.
    testing_support::ScopedLogCapture log;
    auto p = makeProcessor();
    // 5000 levels is far past the limit of 64 named in the expected message.
    const auto deep = juce::String::repeatedString ("<A>", 5000) + juce::String::repeatedString ("</A>", 5000);
    const auto text = "<GloamwoodState>" + deep + "</GloamwoodState>";

    juce::MemoryOutputStream blob;
    // The blob is written by hand because blobOf would first run the nested text through JUCE's
    // own parser. The length counts UTF-8 bytes, without the closing zero.
    blob.writeInt (0x21324356);
    blob.writeInt ((int) text.getNumBytesAsUTF8());
    blob << text;
    blob.writeByte (0);
    p->setStateInformation (blob.getData(), (int) blob.getDataSize());

    const auto lines = log.linesWith ({ "Host state", "nested deeper than 64" });
    // Exactly one line: a refusal that is silent fails, and so does one that is logged twice.
    ASSERT_EQ (lines.size(), 1) << log.lines().joinIntoString ("\n");
}

// A value that is not a finite number would be kept and written back with every state; in a level
// it would make every block non-finite, so the world would heal on every block and never sound.
// Host states and presets read such values as the parameter's default.
TEST (HostState, NonFiniteParameterValuesReadAsTheirDefaults)
{
    ScopedUserFolder user;
    // The two lists are paired by index, windLvl with "nan", rainLvl with "-nan" and so on. The
    // loop below runs over ids, so nonFinite must be at least as long.
    const char* const nonFinite[] = { "nan", "-nan", "inf", "-inf", "1e999", "-1e999", "NaN" };
    const char* const ids[] = { "windLvl", "rainLvl", "master", "drive", "space", "insectLvl", "horizonLvl" };

    juce::String text = "<GloamwoodState world=\"meadow\">";
    for (size_t i = 0; i < std::size (ids); ++i)
        text << "<PARAM id=\"" << ids[i] << "\" value=\"" << nonFinite[i] << "\"/>";
    // 1e40 is finite as a double but beyond the largest float (about 3.4e38), so it is expected at
    // waterLvl's upper bound of 1 rather than at the default.
    text << "<PARAM id=\"waterLvl\" value=\"1e40\"/></GloamwoodState>";   // finite: clamped as any other

    // Both ways in are tested with the same text, since a preset goes straight to applyStateXml
    // without the binary form.
    for (const bool preset : { false, true })
    {
        SCOPED_TRACE (preset ? "preset" : "host state");
        auto p = makeProcessor();
        // Moves the parameters first, so that skipping a bad value is not mistaken for resetting
        // it: windLvl would stay at 0.3 instead of returning to 0.85.
        for (auto* id : ids)
            set (*p, id, 0.3f);

        if (preset)
            p->applyStateXml (*juce::parseXML (text), true);
        else
            setState (*p, text);

        for (auto* id : ids)
        {
            auto* param = p->parameters.getParameter (id);
            EXPECT_EQ (value (*p, id), param->convertFrom0to1 (param->getDefaultValue())) << id;
        }
        EXPECT_EQ (value (*p, "waterLvl"), 1.0f);

        // Written back as finite numbers.
        auto xml = xmlOf (stateOf (*p));
        // Checks every PARAM in the saved state, not just those that were fed bad values.
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << param->getStringAttribute ("id");

        // And the world sounds: no block has to be healed.
        testing_support::ScopedLogCapture log;
        // JUCE's prepareToPlay does not itself store the rate and block size that getSampleRate
        // and getBlockSize report, so they are set first, in the order a host wrapper uses.
        p->setRateAndBufferSizeDetails (48000.0, 512);
        p->prepareToPlay (48000.0, 512);
        const auto r = testing_support::renderBlocks (*p, 2, 48000, 512);
        EXPECT_TRUE (r.allFinite);
        // A low bar: it asks whether there is sound at all, not how loud it is.
        EXPECT_GT (testing_support::rms (r.left, 24000), 1.0e-4);
        EXPECT_TRUE (log.linesWith ({ "NON-FINITE" }).isEmpty()) << log.lines().joinIntoString ("\n");
    }
}

TEST (HostState, OnlyAHostStateThatChangesTheWorldAsksForAReprepare)
{
    ScopedUserFolder user;
    auto p = makeProcessor();
    p->engine.requestedWorld.exchange (1);

    // The world goes from 1 to 2, so the flag is raised. exchange reads and clears it in one step;
    // with a plain load it would still be set for the next check.
    setState (*p, "<GloamwoodState world=\"cave\"/>");
    EXPECT_TRUE (p->reprepareRequested.exchange (false));

    setState (*p, "<GloamwoodState world=\"cave\"/>");
    EXPECT_FALSE (p->reprepareRequested.load()) << "the same world again";

    // The world does change here, from 2 to 4, so the flag stays down because of the route taken
    // and not because nothing happened.
    p->presetManager.loadPreset ("FROZEN LAKE");
    EXPECT_EQ (p->engine.requestedWorld.load(), 4);
    EXPECT_FALSE (p->reprepareRequested.load()) << "a preset switches worlds on its own";
}

TEST (HostState, APresetKeepsTheTouchParametersAndAHostStateDoesNot)
{
    auto p = makeProcessor();
    set (*p, "touchMass", 0.3f);
    set (*p, "touchVerb", 0.6f);

    const char* text = "<GloamwoodState world=\"deep\"><PARAM id=\"touchMass\" value=\"0.9\"/>"
                       "<PARAM id=\"windLvl\" value=\"0.4\"/></GloamwoodState>";
    const auto xml = juce::parseXML (text);
    // The text is kept because the same element is applied twice, and the second half of the test
    // only means something if the first call left touchMass in it.
    const auto before = xml->toString();

    // With true, the preset's 0.9 for touchMass is passed over and 0.3 stays, while windLvl is
    // taken as usual.
    p->applyStateXml (*xml, true);
    EXPECT_EQ (xml->toString(), before) << "the element is not changed";
    EXPECT_NEAR (value (*p, "touchMass"), 0.3f, 1e-6f);
    EXPECT_NEAR (value (*p, "touchVerb"), 0.6f, 1e-6f) << "absent from the preset: still kept";
    EXPECT_FLOAT_EQ (value (*p, "windLvl"), 0.4f);

    // With false, the same element sets touchMass to 0.9, and touchVerb, which it does not name,
    // falls from 0.6 to its default of 0.
    p->applyStateXml (*xml, false);
    EXPECT_FLOAT_EQ (value (*p, "touchMass"), 0.9f);
    EXPECT_FLOAT_EQ (value (*p, "touchVerb"), 0.0f);
}

TEST (HostState, APresetCapturedAfterAHostStateCarriesNoSeed)
{
    ScopedUserFolder user;
    auto p = makeProcessor();
    // Unknown attributes of a host state are carried along, so a seed could ride into a preset the
    // same way. A preset is expected to bring a world but no seed.
    setState (*p, "<GloamwoodState seed=\"12345\" world=\"ice\"/>");

    auto captured = p->presetManager.captureState();
    ASSERT_NE (captured, nullptr);
    EXPECT_FALSE (captured->hasAttribute ("seed"));
    EXPECT_EQ (captured->getStringAttribute ("world"), "ice");

    ASSERT_TRUE (p->presetManager.savePreset ("After Host", {}).wasOk());
    // Reads the file back from disk, so the writing step is checked as well as the element
    // captured in memory.
    auto file = juce::parseXML (p->presetManager.presetsDirectory().getChildFile ("After Host.xml"));
    ASSERT_NE (file, nullptr);
    EXPECT_FALSE (file->hasAttribute ("seed"));
}

TEST (HostState, ForeignAttributesAndParametersAreWrittenBack)
{
    auto p = makeProcessor();
    // Neither "colour" nor "ghost" is acted on by the checks below except as text: both must come
    // back in the next saved state, with ghost still reading "3", beside the values the processor
    // does use.
    setState (*p, "<GloamwoodState colour=\"blue\" world=\"hearth\"><PARAM id=\"ghost\" value=\"3\"/>"
                  "<PARAM id=\"rainLvl\" value=\"0.5\"/></GloamwoodState>");

    auto xml = xmlOf (stateOf (*p));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "GloamwoodState");
    EXPECT_EQ (xml->getStringAttribute ("colour"), "blue");
    EXPECT_EQ (xml->getStringAttribute ("world"), "hearth");
    auto* ghost = xml->getChildByAttribute ("id", "ghost");
    ASSERT_NE (ghost, nullptr);
    EXPECT_EQ (ghost->getStringAttribute ("value"), "3");
    EXPECT_FLOAT_EQ (value (*p, "rainLvl"), 0.5f);
}

// A document of another kind is no state of this instrument: nothing of it is taken (had its root
// been adopted, every later state would have been written under that name), and the log says why.
TEST (HostState, AStateUnderAnotherRootIsRefusedAndLogged)
{
    // Takes the place of JUCE's current logger for the length of the test. setCurrentLogger does
    // not take ownership, so the destructor must put the earlier one back, or JUCE would keep a
    // pointer to a dead object. The earlier logger may be null, which simply means none. Messages
    // are added without a lock, so they must come from one thread at a time.
    struct Capture : juce::Logger
    {
        Capture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~Capture() override { juce::Logger::setCurrentLogger (previous); }
        void logMessage (const juce::String& m) override { lines.add (m); }
        juce::Logger* previous;
        juce::StringArray lines;
    } log;

    auto p = makeProcessor();
    // Differs from the 0.5 in the refused document, so taking even one parameter from it would
    // show.
    set (*p, "rainLvl", 0.25f);
    setState (*p, "<OlderState world=\"hearth\"><PARAM id=\"rainLvl\" value=\"0.5\"/></OlderState>");

    EXPECT_FLOAT_EQ (value (*p, "rainLvl"), 0.25f);
    EXPECT_EQ (p->engine.requestedWorld.load(), 0);
    EXPECT_EQ (xmlOf (stateOf (*p))->getTagName(), "GloamwoodState");
    // StringArray::contains compares whole strings, so any change to the wording of this message
    // has to be made here too.
    EXPECT_TRUE (log.lines.contains ("gloamwood: host state ignored: its root element is <OlderState>, not <GloamwoodState>"))
        << log.lines.joinIntoString ("\n");
}

// The host may save on a thread of its own while the user loads presets: every state it gets is
// one whole preset, never the world of one with the parameters of another.
TEST (HostState, AStateSavedWhilePresetsLoadIsNeverAMixture)
{
    auto p = makeProcessor();
    // The two presets differ in world, both levels and root note, so any blend of them matches
    // neither description.
    const auto deep = juce::parseXML ("<GloamwoodState world=\"deep\"><PARAM id=\"windLvl\" value=\"0.1\"/>"
                                      "<PARAM id=\"rainLvl\" value=\"0.1\"/><Scale rootNote=\"1\"><ScaleSequencer>"
                                      "<Segment rootNote=\"1\" scaleType=\"2\" lengthBars=\"4\"/></ScaleSequencer></Scale>"
                                      "</GloamwoodState>");
    const auto cave = juce::parseXML ("<GloamwoodState world=\"cave\"><PARAM id=\"windLvl\" value=\"0.9\"/>"
                                      "<PARAM id=\"rainLvl\" value=\"0.9\"/><Scale rootNote=\"9\"><ScaleSequencer>"
                                      "<Segment rootNote=\"9\" scaleType=\"2\" lengthBars=\"4\"/></ScaleSequencer></Scale>"
                                      "</GloamwoodState>");
    // Applied before the thread starts. A state saved from a freshly built processor would match
    // neither preset and be counted as a mixture.
    p->applyStateXml (*deep, true);

    std::atomic<bool> stop { false };
    std::atomic<int> saved { 0 }, mixed { 0 };

    // Plays the host: it saves without pause and only counts, leaving the verdict to the main
    // thread. It captures locals by reference, so it must be joined before they go out of scope.
    std::thread host ([&] {
        while (! stop.load())
        {
            auto xml = xmlOf (stateOf (*p));
            if (xml == nullptr) { ++mixed; continue; }

            const auto world = xml->getStringAttribute ("world");
            const auto wind = xml->getChildByAttribute ("id", "windLvl")->getDoubleAttribute ("value");
            const auto rain = xml->getChildByAttribute ("id", "rainLvl")->getDoubleAttribute ("value");
            auto* scale = xml->getChildByName ("Scale");
            // A state with no Scale gives -1, which fits neither preset and so counts as mixed.
            const auto root = scale != nullptr ? scale->getIntAttribute ("rootNote", -1) : -1;
            // The levels pass through float on their way, and 0.1f is about 0.1000000015, hence
            // the small tolerance instead of an exact match.
            const bool whole = (world == "deep" && std::abs (wind - 0.1) < 1e-6 && std::abs (rain - 0.1) < 1e-6 && root == 1)
                            || (world == "cave" && std::abs (wind - 0.9) < 1e-6 && std::abs (rain - 0.9) < 1e-6 && root == 9);
            if (! whole)
                ++mixed;
            ++saved;
        }
    });

    // Even turns load CAVE and odd ones DEEP, so the world, the levels and the scale all change on
    // each pass.
    for (int i = 0; i < 1500; ++i)
        p->applyStateXml (i % 2 == 0 ? *cave : *deep, true);

    // On a fast machine the loads could end after only a few saves; waiting for 200 keeps the
    // result from resting on a handful.
    while (saved.load() < 200)
        std::this_thread::yield();

    stop.store (true);
    // After the join no more counting can happen, so the totals read below are final. Destroying a
    // thread that is still joinable would end the program.
    host.join();

    EXPECT_EQ (mixed.load(), 0) << "of " << saved.load() << " states";
}

//==================================================================================================
// The test switch rewrites the live sequence after every host state, even one that left the
// sequence empty.
TEST (HostState, TheTestSegmentsSwitchCopesWithAnEmptySequence)
{
    // Segments are separated by semicolons and each needs three numbers. In "x;1,2" neither token
    // has them, so the sequence stays empty, as it does with separators alone.
    const struct { const char* label; const char* segments; std::vector<ScaleSegment> expected; } cases[] = {
        { "one segment", "3,4,2", { { 3, 4, 2 } } },
        { "two segments", "1,1,1;2,2,2", { { 1, 1, 1 }, { 2, 2, 2 } } },
        { "no usable token", "x;1,2", {} },
        { "only separators", ";;;", {} },
    };

    // The ScaleSequencer has no Segment children, so loading it leaves nothing for the switch to
    // build on.
    const auto emptySequence = blobOf ("<GloamwoodState><Scale rootNote=\"9\" scaleType=\"2\" seqEnabled=\"1\" "
                                       "systemIndex=\"0\"><ScaleSequencer/></Scale></GloamwoodState>");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto p = makeProcessor();
        // Set after the processor is built, so the expected segments require the variable to be
        // looked at when a state arrives and not at construction.
        testing_support::ScopedEnv env ("QX_TEST_SEGMENTS", c.segments);

        p->setStateInformation (emptySequence.getData(), (int) emptySequence.getSize());
        {
            // The scope gives the lock back before the next setStateInformation, which could
            // otherwise wait on this very thread.
            const juce::SpinLock::ScopedLockType lock (p->scaleLock);
            EXPECT_EQ (p->scaleModel.sequence.segments, c.expected);
            EXPECT_TRUE (p->scaleModel.seqEnabled);

            // And with the sequence emptied some other way, when no state could be read.
            p->scaleModel.sequence.segments.clear();
        }

        // Three bytes are fewer than the eight of the header, so no state can be read, yet the
        // switch must still fill the sequence that was just cleared.
        const char junk[3] = { 1, 2, 3 };
        p->setStateInformation (junk, 3);

        const juce::SpinLock::ScopedLockType lock (p->scaleLock);
        EXPECT_EQ (p->scaleModel.sequence.segments, c.expected);
    }
}
