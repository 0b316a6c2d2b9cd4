#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace core
{
    // Parses a whole XML document. JUCE's parser accepts a document cut off inside its root's
    // start tag (`<GloamwoodState world="deep"` reads as an empty state), so a file or host state
    // truncated by a crash would load as defaults. A document must end with the close of its
    // root element to count.
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text);
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::File& file);

    // The same, with the parser's reason when nothing came back (empty when it parsed).
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text, juce::String& error);
}
