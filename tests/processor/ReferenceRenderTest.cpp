#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/ProcessorHarness.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

// Every world, on a fixed seed, against renders of it kept in tests/processor/reference: the same
// MIDI to the event and the same sound within -80 dB of full scale per sample. Work on how fast the
// voices and the output stage run must not change what is heard.
//
// To remake the references (only when what a world plays is meant to change), run this test with
// GLOAM_WRITE_REFERENCES=1: it writes the files into the source tree instead of comparing.

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    constexpr int seconds = 2;
    const char* const worldNames[] = { "meadow", "deep", "cave", "hearth", "ice", "radio" };

    juce::File referenceFolder()
    {
        return juce::File (GLOAM_SOURCE_DIR).getChildFile ("tests/processor/reference");
    }

    // A processor on one seed in one world with weather that keeps every layer busy, every wire
    // sending notes and both CCs, prepared (the five seconds ahead rendered) as a host prepares it.
    std::unique_ptr<GloamwoodProcessor> startWorld (int world)
    {
        auto p = std::make_unique<GloamwoodProcessor>();
        p->engine.requestedWorld.store (world);
        p->engine.requestedSeed.store (0x0dd5eedu + (std::uint64_t) world * 104729u);

        for (const char* id : { "windLvl", "rainLvl", "insectLvl", "waterLvl", "horizonLvl", "windStorm", "rainCell", "climate" })
            p->parameters.getParameter (id)->setValueNotifyingHost (0.9f);
        for (int s = 0; s < WiresRuntime::numSources; ++s)
        {
            p->wiresRuntime.sources[(size_t) s].wires.store (WireBit::CcX | WireBit::CcY | WireBit::Notes);
            p->wiresRuntime.sources[(size_t) s].leadMs.store (s * 37);
        }
        p->wiresRuntime.ccHz.store (60);
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
        return p;
    }

    std::string describeMidi (const std::vector<juce::MidiMessage>& midi)
    {
        std::string out;
        for (const auto& m : midi)
        {
            out += std::to_string ((long) m.getTimeStamp()) + " ";
            for (int i = 0; i < m.getRawDataSize(); ++i)
                out += juce::String::toHexString (m.getRawData()[i]).paddedLeft ('0', 2).toStdString() + (i + 1 < m.getRawDataSize() ? " " : "");
            out += "\n";
        }
        return out;
    }

    void writeReference (int world, const Render& r)
    {
        auto folder = referenceFolder();
        folder.createDirectory();
        auto wavFile = folder.getChildFile (juce::String (worldNames[world]) + ".flac");
        wavFile.deleteFile();

        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (wavFile), rate, 2, 24, {}, 5));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { r.left.data(), r.right.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 2, (int) r.left.size()));
        writer.reset();

        ASSERT_TRUE (folder.getChildFile (juce::String (worldNames[world]) + ".midi.txt").replaceWithText (describeMidi (r.midi), false, false, "\n"));
    }

    bool readReference (int world, std::vector<float>& left, std::vector<float>& right, std::string& midi)
    {
        auto folder = referenceFolder();
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (
            flac.createReaderFor (folder.getChildFile (juce::String (worldNames[world]) + ".flac").createInputStream().release(), true));
        if (reader == nullptr)
            return false;

        juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
        midi = folder.getChildFile (juce::String (worldNames[world]) + ".midi.txt").loadFileAsString().toStdString();
        return true;
    }
}

TEST (ReferenceRender, EveryWorldSoundsAndPlaysAsItsReference)
{
    const bool write = std::getenv ("GLOAM_WRITE_REFERENCES") != nullptr;

    for (int world = 0; world < WorldEngine::numWorldKinds; ++world)
    {
        SCOPED_TRACE (worldNames[world]);
        auto proc = startWorld (world);
        const auto r = renderBlocks (*proc, 2, (int) rate * seconds, block);
        ASSERT_TRUE (r.allFinite);
        ASSERT_GT (peak (r.left), 0.01f);

        if (write)
        {
            writeReference (world, r);
            continue;
        }

        std::vector<float> left, right;
        std::string midi;
        ASSERT_TRUE (readReference (world, left, right, midi)) << "no reference render in " << referenceFolder().getFullPathName();
        ASSERT_EQ (left.size(), r.left.size());

        EXPECT_EQ (describeMidi (r.midi), midi);

        // -80 dB of full scale; the 24-bit files themselves hold the reference to 1e-7.
        float largest = 0.0f;
        size_t where = 0;
        for (size_t i = 0; i < left.size(); ++i)
        {
            const float d = std::max (std::abs (left[i] - r.left[i]), std::abs (right[i] - r.right[i]));
            if (d > largest)
            {
                largest = d;
                where = i;
            }
        }
        EXPECT_LT (largest, 1.0e-4f) << "at sample " << where;
    }
}
