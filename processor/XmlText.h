#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The one XML reader of the system: host state, presets and their layout, "osc.xml", tuning files
// and every XML file the editor reads go through it.
//
// JUCE's parser is recursive, expands entities from a document type declaration (recursively,
// without a limit) and accepts a document cut off inside its root's start tag as an empty
// element. So before JUCE sees a text, the text is checked here: it must be one well-formed
// element (with comments, processing instructions and white space around it), closed to the
// end, without a document type declaration and nested no deeper than maxXmlNesting elements.
// Anything else is refused with a short English reason, and nothing of it is parsed.
namespace core
{
    // The deepest element nesting accepted, the root counting as 1. The system itself writes at
    // most 4 levels (a state's Scale / ScaleSequencer / Segment) and a preset layout with folders
    // nested core::PresetManager::maxFolderDepth deep: 2 + 16 = 18.
    constexpr int maxXmlNesting = 64;

    // Parses a whole document held as text. On refusal returns null and sets `error` (cleared on
    // success).
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text, juce::String& error);
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text);

    // Bytes as JUCE reads a text file: UTF-8, or UTF-16 or UTF-8 behind a byte-order mark.
    std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size, juce::String& error);

    // A file read as parseXmlBytes reads bytes. A missing or unreadable file is refused too.
    std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::String& error);
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::File& file);

    // Before a settings file that could not be read is replaced, a copy of it is kept beside it as
    // "<name>.unreadable" (or "<name>.unreadable-2", -3 ... when that is taken, so an earlier copy
    // is never overwritten). Returns the copy, or fails without replacing anything.
    juce::Result keepUnreadableCopy (const juce::File& file, juce::File& copy);
}
