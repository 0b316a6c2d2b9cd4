#include <gtest/gtest.h>

#include "fuzz/ReaderHarness.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/Watchdog.h"

#include <algorithm>

// Every input that ever broke one of the readers of outside input is kept in fuzz/regressions and
// replayed here by every reader, through the same harness the fuzz targets use: each is refused
// with the program's reason or read, and never crashes, hangs (the watchdog's limit) or reads
// past its buffer (which the sanitizer build reports).
namespace
{
    struct Case
    {
        juce::File file;
        gloamfuzz::ReaderInfo reader;
    };

    std::vector<Case> allCases()
    {
        auto files = juce::File (GLOAM_SOURCE_DIR).getChildFile ("fuzz/regressions").findChildFiles (juce::File::findFiles, false);
        std::sort (files.begin(), files.end());

        std::vector<Case> cases;

        for (const auto& file : files)
            for (const auto& reader : gloamfuzz::allReaders())
                cases.push_back ({ file, reader });

        return cases;
    }

    std::string caseName (const testing::TestParamInfo<Case>& info)
    {
        auto name = juce::String (info.param.reader.name) + "_" + info.param.file.getFileName();
        std::string out;

        for (auto c : name.toStdString())
            out += std::isalnum ((unsigned char) c) ? c : '_';

        return out;
    }

    void PrintTo (const Case& c, std::ostream* out)
    {
        *out << "the " << c.reader.name << " reader on " << c.file.getFileName();
    }

    class ReaderRegression : public testing::TestWithParam<Case> {};
}

TEST_P (ReaderRegression, IsRefusedWithAReasonOrRead)
{
    const auto& [file, reader] = GetParam();
    testing_support::ScopedUserFolder user;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();

    gloamfuzz::Outcome outcome;
    {
        // A state reader starts a whole processor, which takes a while under the sanitizers.
        testing_support::Watchdog watchdog (60.0 * testing_support::Watchdog::slowdown(),
                                            std::string ("the ") + reader.name + " reader on " + file.getFileName().toStdString());
        outcome = gloamfuzz::feed (reader.reader, static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    }

    EXPECT_TRUE (outcome.kind != gloamfuzz::Outcome::Kind::broken) << "read, but " << outcome.detail;

    if (outcome.kind == gloamfuzz::Outcome::Kind::refused)
        EXPECT_TRUE (outcome.detail.trim().isNotEmpty()) << "refused without a reason";
}

INSTANTIATE_TEST_SUITE_P (Regressions, ReaderRegression, testing::ValuesIn (allCases()), caseName);
