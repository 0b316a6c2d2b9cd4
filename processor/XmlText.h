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

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF and no zero byte.
    // (JUCE's own check lets overlong forms through, which its writer then cuts in half.)
    bool isWellFormedUtf8 (const void* data, size_t size) noexcept;

    // Parses a whole document held as text. On refusal returns null and sets `error` (cleared on
    // success). A string that does not hold well-formed UTF-8 (one made from unchecked bytes) is
    // refused before anything walks it.
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text, juce::String& error);
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text);

    // Bytes as JUCE reads a text file: UTF-8, or UTF-16 or UTF-8 behind a byte-order mark; bytes
    // that are not UTF-8 read as Windows-1252. The text ends at the first zero byte (or zero
    // unit in UTF-16).
    std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size, juce::String& error);

    // Bytes that must be UTF-8 (a host state's text): anything else is refused. The text ends at
    // the first zero byte.
    std::unique_ptr<juce::XmlElement> parseUtf8Xml (const void* data, size_t size, juce::String& error);

    // A per-user file read as parseXmlBytes reads bytes: only a regular file of at most maxBytes
    // (platform::readUserFile). A missing, unreadable or other kind of file is refused too.
    std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::int64 maxBytes, juce::String& error);

    // Before a settings file that could not be read is replaced, it is kept beside as
    // "<name>.unreadable" (or "<name>.unreadable-2", -3 ... when that is taken, so an earlier copy
    // is never overwritten): a copy of a small regular file, or else the thing itself (a link, a
    // FIFO, a device, a huge file) moved aside whole, since copying it could wait or run for ever.
    // Returns where it was kept, or fails without replacing anything.
    juce::Result keepUnreadableCopy (const juce::File& file, juce::File& copy);
}
