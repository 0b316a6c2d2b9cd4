#include "processor/XmlText.h"

namespace core
{
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text, juce::String& error)
    {
        error.clear();
        juce::XmlDocument document (text);
        auto root = document.getDocumentElement();

        if (root == nullptr)
        {
            error = document.getLastParseError().isNotEmpty() ? document.getLastParseError()
                                                               : juce::String ("no XML element in it");
            return nullptr;
        }

        // Whatever follows the root may only be white space or comments, and the text before
        // them must close the root.
        auto body = text.trimEnd();

        while (body.endsWith ("-->"))
        {
            const int open = body.lastIndexOf ("<!--");
            if (open < 0)
                break;
            body = body.substring (0, open).trimEnd();
        }

        if (! (body.endsWith ("/>") || body.endsWith ("</" + root->getTagName() + ">")))
        {
            error = "the document ends before its root element is closed";
            return nullptr;
        }

        return root;
    }

    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text)
    {
        juce::String ignored;
        return parseCompleteXml (text, ignored);
    }

    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::File& file)
    {
        if (! file.existsAsFile())
            return nullptr;

        return parseCompleteXml (file.loadFileAsString());
    }
}
