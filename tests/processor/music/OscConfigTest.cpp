/*
 * Follows OSC settings from XML text through loadFromXml into an OscConfig and back out through
 * createXml, then through a whole processor and its settings file. The processor reads that file
 * while it is constructed, so a test puts the file in place first and checks oscConfig afterwards.
 * saveOscSettings writes oscConfig to the file, hands it to oscOutput, and keeps a file it could
 * not read under another name. The tests that touch the file open a ScopedUserFolder before
 * anything asks for the file's path.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "processor/music/OscOutput.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestHelpers.h"

#include <cstring>
#include <limits>
#include <string>

using core::osc::OscConfig;
using core::osc::Route;
using testing_support::ScopedUserFolder;

namespace
{
    // Returns null when JUCE cannot parse the text, so a caller that dereferences the result at
    // once must pass well-formed XML.
    std::unique_ptr<juce::XmlElement> parse (const char* text)
    {
        return juce::parseXML (juce::String (text));
    }

    // Loading starts from a default config, so whatever the text leaves out reads as its default.
    // The result of loadFromXml is dropped here: a root of another name simply yields the
    // defaults.
    OscConfig loaded (const char* text)
    {
        OscConfig c;
        auto xml = parse (text);
        // ASSERT_NE returns without a value and won't compile in a function that returns a config,
        // hence EXPECT_NE and the separate null check.
        EXPECT_NE (xml, nullptr) << text;
        if (xml != nullptr)
            c.loadFromXml (*xml);
        return c;
    }

    // (An empty MemoryBlock holds no pointer, which its own comparison hands to memcmp.)
    std::string bytesOf (const juce::MemoryBlock& b)
    {
        return b.isEmpty() ? std::string() : std::string (static_cast<const char*> (b.getData()), b.getSize());
    }

    // The seven plain settings all differ from their defaults, so one that is lost on the way out
    // or in comes back as its default and shows up in the comparison.
    OscConfig everythingChanged()
    {
        OscConfig c;
        c.enabled = true;
        c.host = "lights.local";
        c.port = 9001;
        c.sendEvents = false;
        c.sendContinuous = false;
        c.sendCombinedXy = true;
        c.continuousHz = 45;
        c.sourceEnabled[3] = false;
        c.sourceEnabled[15] = false;
        // A route's slot is src * 3 + lane. Slots 0, 11 and 47 are therefore source 0 lane 0,
        // source 3 lane 2 and source 15 lane 2, which covers both ends of the array.
        c.routes[0] = { "/dmx/{i}/x", -1.5f, 2.25f, false };
        c.routes[11] = { "/light/{i+1}/level", 0.0f, 255.0f, true };
        // Neither 0.1f nor 0.7f is exact in binary, so the written text needs enough digits to
        // give back the very same float.
        c.routes[47] = { "/last", 0.1f, 0.7f, false };
        c.routes[5] = { {}, 0.0f, 127.0f, true };       // a range set before the address is typed
        c.spareRoute = { "/spare", 3.0f, 4.0f, true };
        return c;
    }
}

TEST (OscConfig, DefaultsAreOffOnTheLocalMachine)
{
    const OscConfig c;
    EXPECT_FALSE (c.enabled);
    EXPECT_EQ (c.host, "127.0.0.1");
    EXPECT_EQ (c.port, 7000);
    EXPECT_TRUE (c.sendEvents);
    EXPECT_TRUE (c.sendContinuous);
    EXPECT_FALSE (c.sendCombinedXy);
    EXPECT_EQ (c.continuousHz, 30);
    for (bool on : c.sourceEnabled)
        EXPECT_TRUE (on);
    for (const auto& r : c.routes)
        EXPECT_EQ (r, Route {});
}

TEST (OscConfig, XmlRoundTripKeepsEverySetting)
{
    const auto original = everythingChanged();
    // Going through a string, rather than handing the element tree straight over, tests the number
    // formatting and the escaping as well.
    const auto text = original.createXml()->toString();

    OscConfig read;
    ASSERT_TRUE (read.loadFromXml (*juce::parseXML (text)));
    EXPECT_EQ (read, original) << text;
}

// A route without an address keeps the range and type set on it: what is in memory is what the
// next start reads, and what another instance's save is merged against.
TEST (OscConfig, ARouteWithoutAnAddressKeepsItsRangeAndType)
{
    const auto read = loaded ("<OscOutput><Route src=\"0\" lane=\"0\" max=\"127\" int=\"1\"/></OscOutput>");
    ASSERT_EQ (read.routes[0], (Route { {}, 0.0f, 127.0f, true }));

    // The slot has no address but its range differs from Route {}, so createXml has to write it or
    // this second config falls back to 0 to 1.
    OscConfig again;
    ASSERT_TRUE (again.loadFromXml (*read.createXml()));
    EXPECT_EQ (again, read);
}

TEST (OscConfig, WrittenFileListsOnlyWhatDiffersFromTheDefaults)
{
    OscConfig c;
    // 0, 1 and false are what a Route holds by default, so the address alone makes this slot worth
    // writing.
    c.routes[4] = { "/only", 0.0f, 1.0f, false };
    const auto xml = c.createXml();

    EXPECT_EQ (xml->getTagName(), "OscOutput");
    // These seven are written even at their defaults, and in this order. It is the sources and
    // routes that are left out when unchanged.
    const char* order[] = { "enabled", "host", "port", "sendEvents", "sendContinuous", "sendCombinedXy", "continuousHz" };
    ASSERT_EQ (xml->getNumAttributes(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);

    // All switches on: no Source children; one Route, without "int".
    ASSERT_EQ (xml->getNumChildElements(), 1);
    const auto* route = xml->getChildElement (0);
    EXPECT_EQ (route->getTagName(), "Route");
    // Slot 4 is 1 * 3 + 1. With both numbers non-zero, a missing attribute, which getIntAttribute
    // reads as 0, cannot pass for a written one.
    EXPECT_EQ (route->getIntAttribute ("src"), 1);
    EXPECT_EQ (route->getIntAttribute ("lane"), 1);
    EXPECT_FALSE (route->hasAttribute ("int"));
}

TEST (OscConfig, NumbersAreClampedToTheirRanges)
{
    // Ports are held to 1..65535 and the rate to 10..60. Text that is no number counts as 0 and so
    // lands on the lower limit. The rate 4294967326 is 2^32 + 30: cut to 32 bits it would pass as
    // 30, but it must clamp to 60. An empty host is kept as empty, while a missing one gives the
    // default.
    const struct { const char* text; int port; int hz; const char* host; } cases[] = {
        { "<OscOutput port=\"70000\" continuousHz=\"0\"/>", 65535, 10, "127.0.0.1" },
        { "<OscOutput port=\"0\" continuousHz=\"100\" host=\"\"/>", 1, 60, "" },
        { "<OscOutput/>", 7000, 30, "127.0.0.1" },
        { "<OscOutput port=\"-5\" continuousHz=\"x\"/>", 1, 10, "127.0.0.1" },
        { "<OscOutput port=\"99999999999\" continuousHz=\"4294967326\"/>", 65535, 60, "127.0.0.1" },
        { "<OscOutput port=\"4294974296\"/>", 65535, 30, "127.0.0.1" },   // wraps to 7000 as 32 bits
        { "<OscOutput port=\" 9000 \" host=\"rig\"/>", 9000, 30, "rig" },
    };

    for (const auto& c : cases)
    {
        const auto read = loaded (c.text);
        EXPECT_EQ (read.port, c.port) << c.text;
        EXPECT_EQ (read.continuousHz, c.hz) << c.text;
        EXPECT_EQ (read.host, c.host) << c.text;
    }
}

TEST (OscConfig, RouteBoundsFromFilesAreFiniteFloats)
{
    const float big = std::numeric_limits<float>::max();
    // NaN falls back to that bound's own default, 0 for min and 1 for max. Infinities and values
    // too large for a float, such as 1e39, become the largest float with their sign. Text without
    // a number reads as 0, even for max, where the default would be 1.
    const struct { const char* min; const char* max; float readMin, readMax; } cases[] = {
        { "nan", "nan", 0.0f, 1.0f },
        { "-nan", "NaN", 0.0f, 1.0f },
        { "inf", "-inf", big, -big },
        { "1e400", "-1e400", big, -big },
        { "1e39", "3", big, 3.0f },
        { "x", "", 0.0f, 0.0f },
        { "-2.5", "255", -2.5f, 255.0f },
    };

    for (const auto& c : cases)
    {
        juce::XmlElement root ("OscOutput");
        auto* r = root.createNewChildElement ("Route");
        r->setAttribute ("src", 2);
        r->setAttribute ("lane", 1);
        r->setAttribute ("addr", "/a");
        r->setAttribute ("min", c.min);
        r->setAttribute ("max", c.max);

        OscConfig read;
        ASSERT_TRUE (read.loadFromXml (root));
        // Source 2, lane 1 is slot 2 * 3 + 1 = 7.
        EXPECT_EQ (read.routes[7].min, c.readMin) << c.min;
        EXPECT_EQ (read.routes[7].max, c.readMax) << c.max;
    }
}

TEST (OscConfig, RoutesLandInTheirSlotsAndStrangersAreIgnored)
{
    // The later of two routes for one slot wins whole. A src of -1 means the spare route whatever
    // its lane, and a missing lane counts as 0, but a missing src drops the route. Lane 3 of
    // source 0 must be refused, since 0 * 3 + 3 would land in the first slot of source 1.
    const auto read = loaded (
        "<OscOutput>"
        "<Route src=\"3\" lane=\"2\" addr=\"/first\"/>"
        "<Route src=\"3\" lane=\"2\" addr=\"/second\" int=\"1\"/>"
        "<Route src=\"-1\" lane=\"7\" addr=\"/spare\" min=\"2\"/>"
        "<Route lane=\"0\" addr=\"/no-src\"/>"
        "<Route src=\"16\" lane=\"0\" addr=\"/too-far\"/>"
        "<Route src=\"0\" lane=\"3\" addr=\"/bad-lane\"/>"
        "<Route src=\"99999999999\" lane=\"-99999999999\" addr=\"/huge\"/>"
        "<Route src=\"15\" addr=\"/last-source\"/>"
        "</OscOutput>");

    EXPECT_EQ (read.routes[11], (Route { "/second", 0.0f, 1.0f, true }));
    // The route without a src comes after this one in the text, so if its src were taken as -1 it
    // would have replaced the spare.
    EXPECT_EQ (read.spareRoute, (Route { "/spare", 2.0f, 1.0f, false }));
    EXPECT_EQ (read.routes[45].addr, "/last-source");

    // Slots 11 and 45 are the two in use; a stranger folded into some other slot would raise the
    // count.
    int used = 0;
    for (const auto& r : read.routes)
        used += r.addr.isNotEmpty() ? 1 : 0;
    EXPECT_EQ (used, 2);
}

TEST (OscConfig, ARootOfAnotherNameChangesNothing)
{
    // Starting away from the defaults tells "left alone" apart from "reset", and the attributes
    // below differ from these values, so reading them before checking the root's name would show.
    auto c = everythingChanged();
    const auto before = c;
    EXPECT_FALSE (c.loadFromXml (*parse ("<GloamwoodState enabled=\"0\" port=\"1\"/>")));
    EXPECT_EQ (c, before);
}

TEST (OscConfig, SourceSwitchesLoadButStartUpTurnsThemOn)
{
    ScopedUserFolder folder;
    const auto file = GloamwoodProcessor::oscSettingsFile();
    file.getParentDirectory().createDirectory();
    // Source 40 is beyond the sixteen and is ignored. The unusual port proves below that the
    // processor did read this file, so the switches are on because start-up set them.
    ASSERT_TRUE (file.replaceWithText ("<OscOutput port=\"7123\"><Source i=\"3\" enabled=\"0\"/><Source i=\"40\" enabled=\"0\"/></OscOutput>"));

    const auto read = loaded ("<OscOutput><Source i=\"3\" enabled=\"0\"/><Source i=\"40\" enabled=\"0\"/></OscOutput>");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (read.sourceEnabled[(size_t) i], i != 3) << i;

    auto proc = std::make_unique<GloamwoodProcessor>();
    EXPECT_EQ (proc->oscConfig.port, 7123);
    for (bool on : proc->oscConfig.sourceEnabled)
        EXPECT_TRUE (on);
}

TEST (OscSettingsFile, SavedSettingsComeBackInTheNextInstance)
{
    ScopedUserFolder folder;
    const auto file = GloamwoodProcessor::oscSettingsFile();
    ASSERT_FALSE (file.exists());

    auto original = everythingChanged();
    original.enabled = false;   // keep the test off the network
    // Start-up turns the switches on, so one left off here would make the final comparison fail.
    original.sourceEnabled.fill (true);

    {
        auto proc = std::make_unique<GloamwoodProcessor>();
        proc->oscConfig = original;
        proc->saveOscSettings();
    }

    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_TRUE (text.contains ("\r\n")) << text;
    // With the CRLF pairs taken out, any line feed still there stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CRLF";

    auto next = std::make_unique<GloamwoodProcessor>();
    EXPECT_EQ (next->oscConfig, original);
}

TEST (OscSettingsFile, BadFilesLeaveTheDefaultsAndAreKeptAsideOnSave)
{
    const char* badFiles[] = {
        "",
        "not xml at all",
        "<<OscOutput port=\"9000\"/>",
        "<?xml version=\"1.0\"?>",
        "<GloamwoodState enabled=\"1\" port=\"9000\"/>",    // another file's root
        "\x01\x02\xff\xfe<OscOutput/>",
        "<OscOutput enabled=\"1\" port=\"9000\"",           // cut off inside its start tag
    };

    for (const char* bad : badFiles)
    {
        ScopedUserFolder folder;
        const auto file = GloamwoodProcessor::oscSettingsFile();
        file.getParentDirectory().createDirectory();
        const juce::MemoryBlock bytes (bad, std::strlen (bad));
        // An empty file has to be made by create(), because replaceWithData deletes the file when
        // given no bytes; the next line skips it in that case.
        ASSERT_TRUE (file.create());
        ASSERT_TRUE (bytes.getSize() == 0 || file.replaceWithData (bytes.getData(), bytes.getSize()));

        auto proc = std::make_unique<GloamwoodProcessor>();
        EXPECT_EQ (proc->oscConfig, OscConfig {}) << bad;
        EXPECT_FALSE (proc->oscOutput.isConnected());

        proc->oscConfig.port = 7777;
        proc->saveOscSettings();

        // Each bad file gets a user folder of its own, so the copy takes the plain name without a
        // number.
        const auto aside = file.getSiblingFile ("osc.xml.unreadable");
        ASSERT_TRUE (aside.existsAsFile()) << bad;
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside.loadFileAsData (kept));
        EXPECT_EQ (bytesOf (kept), bytesOf (bytes)) << bad;
        EXPECT_EQ (loaded (file.loadFileAsString().toRawUTF8()).port, 7777);
    }
}

TEST (OscSettingsFile, AFolderInPlaceOfTheFileIsIgnored)
{
    ScopedUserFolder folder;
    // Puts a folder at the very path where the settings file belongs.
    ASSERT_TRUE (GloamwoodProcessor::oscSettingsFile().createDirectory());
    ASSERT_TRUE (GloamwoodProcessor::oscSettingsFile().getChildFile ("somebody's.txt").replaceWithText ("kept"));

    auto proc = std::make_unique<GloamwoodProcessor>();
    EXPECT_EQ (proc->oscConfig, OscConfig {});

    // Saving cannot write the file: the caller hears of it, and the settings still apply.
    proc->oscConfig.continuousHz = 12;
    const auto saved = proc->saveOscSettings();
    EXPECT_TRUE (saved.failed());
    EXPECT_TRUE (saved.getErrorMessage().contains ("osc.xml")) << saved.getErrorMessage();
    // A failed write does not hold the settings back from the running output.
    EXPECT_EQ (proc->oscOutput.getConfig().continuousHz, 12);
    // The folder must not be cleared or replaced to make room for the file.
    EXPECT_EQ (GloamwoodProcessor::oscSettingsFile().getChildFile ("somebody's.txt").loadFileAsString(), "kept");
}

TEST (OscSettingsFile, ASaveIntoAReadOnlyFolderIsReportedToTheCaller)
{
    ScopedUserFolder folder;
    auto proc = std::make_unique<GloamwoodProcessor>();
    // Declared last and so destroyed first: the lock is gone before the processor and the user
    // folder are torn down.
    testing_support::ScopedReadOnlyFolder locked (GloamwoodProcessor::oscSettingsFile().getParentDirectory());
    ASSERT_TRUE (locked.isReadOnly());

    proc->oscConfig.port = 9100;
    const auto saved = proc->saveOscSettings();
    EXPECT_TRUE (saved.failed());
    EXPECT_EQ (proc->oscOutput.getConfig().port, 9100);
    EXPECT_FALSE (GloamwoodProcessor::oscSettingsFile().exists());
}

// Every broken file is kept under a name of its own: a later one never replaces an earlier copy.
// One nested past the parser's stack is refused and logged like any other unreadable file.
TEST (OscSettingsFile, EachUnreadableFileIsKeptUnderAFreshName)
{
    // One folder serves both rounds, so the second copy finds the first one's name already taken.
    ScopedUserFolder folder;
    const auto file = GloamwoodProcessor::oscSettingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    const auto deep = juce::String::repeatedString ("<OscOutput>", 100000) + juce::String::repeatedString ("</OscOutput>", 100000);
    const juce::String texts[] = { "<OscOutput port=\"9000\"", deep };

    for (const auto& text : texts)
    {
        ASSERT_TRUE (file.replaceWithText (text));
        // Capture has to begin before the processor exists, since the message is logged while it
        // is constructed.
        testing_support::ScopedLogCapture log;
        auto proc = std::make_unique<GloamwoodProcessor>();
        EXPECT_EQ (proc->oscConfig, OscConfig {});
        EXPECT_EQ (log.linesWith ({ "osc.xml", "could not be read" }).size(), 1) << log.lines().joinIntoString ("\n");
        // This save sets the broken file aside; without it the next round would overwrite the only
        // copy.
        EXPECT_TRUE (proc->saveOscSettings().wasOk());
    }

    // Checked after both rounds, which shows that the second save left the first copy intact.
    EXPECT_EQ (file.getSiblingFile ("osc.xml.unreadable").loadFileAsString(), texts[0]);
    EXPECT_EQ (file.getSiblingFile ("osc.xml.unreadable-2").loadFileAsString(), texts[1]);
}
