#include <gtest/gtest.h>

#include "processor/XmlText.h"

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
