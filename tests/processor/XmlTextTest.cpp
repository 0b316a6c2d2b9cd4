#include <gtest/gtest.h>

#include "processor/XmlText.h"
#include "tests/support/Watchdog.h"

#include <cstring>
#include <vector>

TEST (CompleteXml, AcceptsWholeDocumentsAndRefusesTruncatedOnes)
{
    const struct { const char* text; bool whole; } cases[] = {
        { "<GloamwoodState world=\"deep\"/>", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<A x=\"1\">\r\n  <B/>\r\n</A>\r\n", true },
        { "<A><B/></A>\n<!-- written by hand -->\n", true },
        { "<GloamwoodState world=\"deep\"", false },                   // a crash inside the root tag
        { "<GloamwoodState world=\"deep\"><PARAM id=\"a\"/>", false },  // children but no close
        { "<A><B></A>", false },
        { "<A/>trailing text", false },
        { "", false },
        { "not xml", false },
    };

    for (auto c : cases)
    {
        juce::String error;
        auto xml = core::parseCompleteXml (juce::String (c.text), error);
        EXPECT_EQ (xml != nullptr, c.whole) << c.text;
        EXPECT_EQ (error.isEmpty(), c.whole) << c.text << ": " << error;
    }
}

namespace
{
    juce::String nested (int depth, const char* tag = "A")
    {
        const juce::String t (tag);
        return juce::String::repeatedString ("<" + t + ">", depth) + juce::String::repeatedString ("</" + t + ">", depth);
    }
}

// JUCE's parser recurses once per level: 100,000 levels overflow the stack. Such a document is
// refused before it is parsed, with a reason that says so; what the system writes has a wide margin.
TEST (CompleteXml, RefusesNestingDeeperThanTheLimitBeforeParsing)
{
    const struct { juce::String text; bool whole; } cases[] = {
        { nested (core::maxXmlNesting), true },
        { nested (core::maxXmlNesting - 1).replaceFirstOccurrenceOf ("</A>", "<B/></A>"), true },  // an empty element at the limit
        { nested (core::maxXmlNesting + 1), false },
        { nested (core::maxXmlNesting).replaceFirstOccurrenceOf ("</A>", "<B/></A>"), false },     // one level too deep, though empty
        { nested (100000), false },
        { "<A>" + nested (100000, "B"), false },                                        // unclosed as well
    };

    for (const auto& c : cases)
    {
        juce::String error;
        auto xml = core::parseCompleteXml (c.text, error);
        EXPECT_EQ (xml != nullptr, c.whole) << c.text.substring (0, 80);

        if (! c.whole)
            EXPECT_TRUE (error.contains ("nested deeper than 64")) << error;
    }
}

// Whatever passes the check is read by JUCE token for token as the check read it; whatever is
// not plain well-formed XML is refused with a reason.
TEST (CompleteXml, ReadsPlainXmlAndRefusesWhatItCannotVouchFor)
{
    const struct { const char* label; const char* text; const char* error; } cases[] = {
        { "declaration, comments and instructions", "<?xml version=\"1.0\"?>\n<!-- a -->\n<A><?pi x?><!--b--><B/></A>\n<!-- c -->", nullptr },
        { "quotes of both kinds holding markup", "<A x='a\"<b>' y=\"&lt;&amp;&#65;&#x42;\"/>", nullptr },
        { "text, entities and CDATA", "<A>one &amp; two<![CDATA[ <not/> a tag ]]>&gt;</A>", nullptr },
        { "white space around the equals sign", "<A x = \"1\"  ><B\ty\n=\n'2'/></A >", nullptr },

        // Entities are expanded recursively and without limit from a document type declaration:
        // this one alone recurses until the stack overflows.
        { "document type", "<!DOCTYPE A [<!ENTITY e \"x&e;\">]><A>&e;</A>", "document type declaration" },
        { "mismatched end tag", "<A><B></C></A>", "</C> does not close <B>" },
        { "text before the root", "hello <A/>", "text before the first element" },
        { "a second root", "<A/><B/>", "more after the root element" },
        { "unquoted value", "<A x=1/>", "is not quoted" },
        { "value never closed", "<A x=\"1/>", "not closed" },
        { "stray ampersand", "<A>fish & chips</A>", "'&'" },
        { "entity with a space", "<A x=\"&a b;\"/>", "'&'" },
        { "character reference too long", "<A>&#x123456789;</A>", "character reference" },
        { "comment never closed", "<A><!-- x </A>", "comment is not closed" },
        { "less-than sign in text", "<A>a < b</A>", "'<' does not start a tag" },
        { "space after the less-than sign", "< A/>", "name is missing" },
        { "cut inside a start tag", "<A x=\"1\"", "ends inside the tag" },
        { "no element", "<!-- only a comment -->", "no XML element" },
        { "an attribute given twice", "<A><PARAM id=\"master\" value=\"x\" value=\"0.85\"/></A>", "attribute value is given twice in <PARAM>" },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        auto xml = core::parseCompleteXml (juce::String::fromUTF8 (c.text), error);

        if (c.error == nullptr)
        {
            EXPECT_NE (xml, nullptr) << c.label << ": " << error;
            continue;
        }

        EXPECT_EQ (xml, nullptr) << c.label;
        EXPECT_TRUE (error.contains (c.error)) << c.label << ": " << error;
        EXPECT_TRUE (error.contains ("(line ")) << c.label << ": " << error;
    }
}

// JUCE's parser skips an instruction inside an element as white space, finds text, goes back to
// take the white space as part of that text, meets the instruction again and never returns. Such
// a document is refused before it reaches JUCE; instructions that JUCE gets past are read.
TEST (CompleteXml, AnInstructionBeforeTextInsideAnElementIsRefused)
{
    const struct { const char* text; bool read; } cases[] = {
        { "<a><??>y</a>", false },
        { "<a> <?x?> y</a>", false },
        { "<a><?x?><!-- c --><?y?>&amp;</a>", false },
        { "<a>y<!--c--><?x?>z</a>", false },
        { "<GloamwoodState><B/><?x?>y</GloamwoodState>", false },
        { "<a>y<?x?></a>", true },
        { "<a><?x?> <b/><?y?></a>", true },
        { "<a><?x?><![CDATA[y]]></a>", true },
        { "<?x?><a/><?y?>", true },
        { "<a b='1' <?x?> c='2'/>", true },
    };

    for (const auto& c : cases)
    {
        testing_support::Watchdog watchdog (10.0 * testing_support::Watchdog::slowdown(), std::string ("reading ") + c.text);
        juce::String error;
        const auto xml = core::parseCompleteXml (juce::String (c.text), error);
        EXPECT_EQ (xml != nullptr, c.read) << c.text << ": " << error;

        if (! c.read)
            EXPECT_TRUE (error.contains ("processing instruction inside an element is followed by text")) << error;
    }
}

// A string made from bytes without a check (a host state's text) may hold bytes that are not
// UTF-8; JUCE steps over as many bytes as a lead byte announces, past the end of the text.
TEST (CompleteXml, TextThatIsNotUtf8IsRefusedBeforeAnythingWalksIt)
{
    const char bytes[] = "<?\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff?>";
    juce::String error;

    EXPECT_EQ (core::parseCompleteXml (juce::String::fromUTF8 (bytes, (int) sizeof (bytes) - 1), error), nullptr);
    EXPECT_EQ (error, "the text is not UTF-8");

    EXPECT_EQ (core::parseUtf8Xml (bytes, sizeof (bytes) - 1, error), nullptr);
    EXPECT_EQ (error, "the text is not UTF-8");

    // As a file's bytes, they are Windows-1252, as JUCE reads text files.
    EXPECT_EQ (core::parseXmlBytes (bytes, sizeof (bytes) - 1, error), nullptr);
    EXPECT_EQ (error, "there is no XML element in it (line 1)");
}

// JUCE reads one byte past a text that is a byte-order mark and nothing else.
TEST (CompleteXml, AByteOrderMarkAloneReadsAsAnEmptyText)
{
    for (const std::string bytes : { std::string ("\xef\xbb\xbf"), std::string ("\xef\xbb\xbf\xef\xbb\xbf"),
                                     std::string ("\xef\xbb\xbf\0<A/>", 8) })
    {
        juce::String error;
        EXPECT_EQ (core::parseXmlBytes (bytes.data(), bytes.size(), error), nullptr);
        EXPECT_TRUE (error.isNotEmpty());
    }

    // A heap copy of exactly three bytes, so that a read past them is one the sanitizer sees.
    juce::HeapBlock<char> mark (3);
    std::memcpy (mark.get(), "\xef\xbb\xbf", 3);
    juce::String error;
    EXPECT_EQ (core::parseXmlBytes (mark.get(), 3, error), nullptr);
    EXPECT_EQ (error, "there is no XML element in it (line 1)");
}

TEST (CompleteXml, ReasonsNameTheLine)
{
    juce::String error;
    EXPECT_EQ (core::parseCompleteXml ("<A>\r\n  <B>\r\n  </C>\r\n</A>\r\n", error), nullptr);
    EXPECT_EQ (error, "</C> does not close <B> (line 3)");
}

// Files are read as JUCE reads text files: a byte-order mark says UTF-8 or UTF-16 (either order).
TEST (CompleteXml, FilesWithAByteOrderMarkOrInUtf16AreRead)
{
    const juce::String text = juce::String::fromUTF8 ("<P name=\"Lune \xc3\xa9t\xc3\xa9\"><Q/></P>\r\n");

    const auto utf16 = [&] (bool bigEndian)
    {
        juce::MemoryOutputStream out;
        out.writeByte (bigEndian ? (char) 0xfe : (char) 0xff);
        out.writeByte (bigEndian ? (char) 0xff : (char) 0xfe);

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (juce::uint16) p.getAndAdvance();
            if (bigEndian)
                out.writeShortBigEndian ((short) c);
            else
                out.writeShort ((short) c);
        }

        return out.getMemoryBlock();
    };

    juce::MemoryBlock withMark ("\xef\xbb\xbf", 3);
    withMark.append (text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (const auto& bytes : { withMark, utf16 (false), utf16 (true) })
    {
        juce::String error;
        auto xml = core::parseXmlBytes (bytes.getData(), bytes.getSize(), error);
        ASSERT_NE (xml, nullptr) << error;
        EXPECT_EQ (xml->getStringAttribute ("name"), juce::String::fromUTF8 ("Lune \xc3\xa9t\xc3\xa9"));
        EXPECT_NE (xml->getChildByName ("Q"), nullptr);
    }
}

// UTF-16 is read whole, whatever the address of its units: a pair of surrogates is one character,
// a surrogate alone reads as U+FFFD. A UTF-16 mark behind a UTF-8 one is not UTF-16.
TEST (CompleteXml, Utf16PairsAreOneCharacterAndLoneHalvesAreReplaced)
{
    // <A x="(U+1F332)(lone high)"/> in UTF-16, little-endian, one byte into a buffer.
    const char units[] = "\xff\xfe<\0A\0 \0x\0=\0\"\0\x3c\xd8\x32\xdf\x00\xd8\"\0/\0>\0";
    std::vector<char> shifted (sizeof (units));
    std::memcpy (shifted.data() + 1, units, sizeof (units) - 1);

    juce::String error;
    const auto xml = core::parseXmlBytes (shifted.data() + 1, sizeof (units) - 1, error);
    ASSERT_NE (xml, nullptr) << error;
    EXPECT_EQ (xml->getStringAttribute ("x"), juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8c\xb2\xef\xbf\xbd")));

    EXPECT_EQ (core::parseXmlBytes ("\xef\xbb\xbf\xfe\xff\0A", 7, error), nullptr);
    EXPECT_EQ (error, "there is text before the first element (line 1)");
}

// A settings file that could not be read is kept before it is replaced, under a fresh name each
// time, so a second broken file never overwrites the first one's copy.
TEST (CompleteXml, UnreadableCopiesNeverOverwriteEachOther)
{
    const auto folder = juce::File::createTempFile ("unreadable");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("osc.xml");

    juce::StringArray kept;

    for (auto* text : { "first broken", "second broken", "third broken" })
    {
        ASSERT_TRUE (file.replaceWithText (text));
        juce::File copy;
        ASSERT_TRUE (core::keepUnreadableCopy (file, copy).wasOk());
        kept.add (copy.getFileName());
        EXPECT_EQ (copy.loadFileAsString(), text);
    }

    EXPECT_EQ (kept, juce::StringArray ({ "osc.xml.unreadable", "osc.xml.unreadable-2", "osc.xml.unreadable-3" }));
    EXPECT_EQ (folder.getChildFile ("osc.xml.unreadable").loadFileAsString(), "first broken");
    folder.deleteRecursively();
}
