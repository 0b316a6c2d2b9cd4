/*
 * Turns text or bytes into `juce::XmlElement` trees and refuses whatever is not one complete,
 * closed document. Bytes are decoded to a string first; `parseCompleteXml` then checks the
 * encoding, walks the text with `Checker` and only after that hands it to JUCE's parser. That
 * order matters, because the walk limits the nesting and stops input on which the parser would not
 * return. A failure gives a null pointer and a message in `error`. A separate function sets an
 * unreadable file aside under a name that is still free.
 */
#include "processor/XmlText.h"

#include "platform/UserFile.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace core
{
    namespace
    {
        using Text = juce::String::CharPointerType;

        // The characters JUCE's parser takes for tag and attribute names.
        bool isNameChar (juce::juce_wchar c) noexcept
        {
            // From 128 to 159 nothing matches; from 160 up Unicode letters and digits count. The
            // terminating zero is not a name character, so loops over a name stop at the end of
            // the text.
            if (c < 160)
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                       || c == '_' || c == '-' || c == ':' || c == '.';

            return juce::CharacterFunctions::isLetterOrDigit (c);
        }

        // `p` is a copy, so the caller's position stays put. A text shorter than `ascii`
        // mismatches at its terminating zero, before anything beyond it is read.
        bool startsWith (Text p, const char* ascii) noexcept
        {
            for (; *ascii != 0; ++ascii, ++p)
                if (*p != (juce::juce_wchar) (unsigned char) *ascii)
                    return false;

            return true;
        }

        // Walks a document the way JUCE's parser will, without recursion, and stops at the first
        // thing that is not plain, closed, well-formed XML. Whatever passes here, JUCE reads with
        // the same tokens, so its recursion is no deeper than the depth counted here.
        class Checker
        {
        public:
            // Holds pointers into `source`, which must outlive the checker. `start` is declared
            // before `p`, so it is already set when `p` copies it.
            explicit Checker (const juce::String& source) : start (source.getCharPointer()), p (start) {}

            // Returns an empty string when the document passes, otherwise the message of the first
            // failure.
            juce::String check()
            {
                if (! skipMisc())
                    return error;

                // Asked before the test for '<', which a declaration would pass. A mixed-case
                // spelling gets by here but is refused in `startTag`, where '!' cannot begin a
                // name.
                if (startsWith (p, "<!DOCTYPE") || startsWith (p, "<!doctype"))
                    return failHere ("a document type declaration is not accepted");

                if (*p != '<')
                    return failHere (p.isEmpty() ? "there is no XML element in it" : "there is text before the first element");

                if (! element())
                    return error;

                if (! skipMisc())
                    return error;

                if (! p.isEmpty())
                    return failHere ("there is more after the root element");

                return {};
            }

        private:
            Text start, p;
            juce::String error;
            // Its size is the current depth. A tag that closes itself is never added.
            std::vector<juce::String> open; // names of the elements not closed yet

            bool fail (const juce::String& why)
            {
                if (error.isEmpty())
                {
                    int line = 1;

                    for (auto q = start; q.getAddress() < p.getAddress() && ! q.isEmpty(); ++q)
                        if (*q == '\n')
                            ++line;

                    error = why + " (line " + juce::String (line) + ")";
                }

                return false;
            }

            juce::String failHere (const juce::String& why)
            {
                fail (why);
                return error;
            }

            // Skips everything up to and including `terminator`.
            bool skipPast (const char* terminator, const char* what)
            {
                // When nothing is found `p` stays just behind the opening mark, so the message
                // names the line where the unclosed part begins.
                const int at = p.indexOf (juce::CharPointer_ASCII (terminator));

                if (at < 0)
                    return fail (juce::String (what) + " is not closed");

                // `indexOf` and `+=` count characters, not bytes. The terminators are ASCII, so
                // `strlen` gives their length in characters too.
                p += at + (int) std::strlen (terminator);
                return true;
            }

            // White space, comments and processing instructions, wherever JUCE skips them too.
            bool skipMisc()
            {
                // Goes round until a turn finds nothing more to skip, since comments, instructions
                // and white space may follow one another in any order. The result is false only
                // for something unclosed, and `error` is then already set.
                for (;;)
                {
                    p.incrementToEndOfWhitespace();

                    const auto skipped = skipCommentOrInstruction();

                    if (skipped != Skipped::one)
                        return skipped == Skipped::none;
                }
            }

            enum class Skipped { none, one, unclosed };

            // A comment or a processing instruction at p, skipped whole.
            Skipped skipCommentOrInstruction()
            {
                if (startsWith (p, "<!--"))
                {
                    // Stepping over the opening first keeps `<!-->` from closing itself: its two
                    // dashes are used up before the search for the end begins.
                    p += 4;
                    return skipPast ("-->", "a comment") ? Skipped::one : Skipped::unclosed;
                }

                if (startsWith (p, "<?"))
                {
                    p += 2;
                    return skipPast ("?>", "a processing instruction") ? Skipped::one : Skipped::unclosed;
                }

                return Skipped::none;
            }

            // Whether character data comes next, past white space and comments. JUCE's parser
            // skips an instruction as white space, finds text, goes back to take the white space
            // as part of that text and meets the instruction again: it never returns. (A next
            // instruction ends the look: its own look covers what follows it, and every comment
            // is looked past once.)
            bool textFollows() const
            {
                // Looks ahead with a copy, so `p` does not move.
                for (auto q = p;;)
                {
                    q.incrementToEndOfWhitespace();

                    // Anything but the end or a '<' counts as text, an '&' included. After
                    // `<?a?>`, the rest ` <!-- b --> c` gives true and ` <!-- b --> <c/>` gives
                    // false.
                    if (! startsWith (q, "<!--"))
                        return ! q.isEmpty() && *q != '<';

                    q += 4;
                    const int at = q.indexOf (juce::CharPointer_ASCII ("-->"));

                    if (at < 0)
                        return false; // refused as unclosed when the walk gets there

                    q += at + 3;
                }
            }

            // When no name is there `p` has not moved. The first character is held to the same
            // test as the others, so a leading digit is accepted.
            bool name (juce::String& result)
            {
                const auto begin = p;

                while (isNameChar (*p))
                    ++p;

                if (p.getAddress() == begin.getAddress())
                    return fail ("a name is missing");

                result = juce::String (begin, p);
                return true;
            }

            // &name; or &#digits; or &#xhex; (the forms that JUCE reads back to the same place).
            bool entity()
            {
                // `p` is on the '&' when this is called, and behind the ';' when it succeeds.
                ++p;

                if (*p == '#')
                {
                    ++p;
                    const bool hex = *p == 'x' || *p == 'X';

                    if (hex)
                        ++p;

                    int digits = 0;

                    // The terminating zero is not a digit in either base, so the loop cannot leave
                    // the text.
                    while (hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'))
                    {
                        ++p;
                        ++digits;
                    }

                    // Only the form is checked, not the value, and leading zeros count as digits.
                    // `&#x41;` has two digits and passes; `&#;` has none and fails.
                    if (digits == 0 || digits > (hex ? 8 : 12) || *p != ';')
                        return fail ("a character reference is malformed");

                    ++p;
                    return true;
                }

                const auto begin = p;

                while (isNameChar (*p))
                    ++p;

                // Any name will do, known or not, as long as a ';' follows it directly. The '&' in
                // `a & b` fails because a space is no name.
                if (p.getAddress() == begin.getAddress() || *p != ';')
                    return fail ("an '&' does not start an entity");

                ++p;
                return true;
            }

            bool quoted()
            {
                // Only the same kind of quote ends the value, so `"it's"` is a single value.
                const auto quote = *p;
                ++p;

                while (*p != quote)
                {
                    // The terminating zero never equals the quote, so a value left open ends up
                    // here rather than running off the text.
                    if (p.isEmpty())
                        return fail ("an attribute value is not closed");

                    if (*p == '&')
                    {
                        if (! entity())
                            return false;
                    }
                    else
                    {
                        ++p;
                    }
                }

                ++p;
                return true;
            }

            // The start tag at p. Returns false on error; `empty` tells whether it closed itself.
            bool startTag (bool& empty)
            {
                // `open` holds the elements around this one. With `maxXmlNesting` - 1 of them open
                // another may start; with `maxXmlNesting` it is refused, even if it would close
                // itself.
                if ((int) open.size() >= maxXmlNesting)
                    return fail ("the XML is nested deeper than " + juce::String (maxXmlNesting) + " elements");

                ++p; // '<'
                juce::String tag;

                if (! name (tag))
                    return false;

                // A name given twice would be read as the first by some readers and the last by
                // others (JUCE's value trees keep both): which one holds, the file cannot say.
                std::set<juce::String> attributes;

                // Each turn takes either the end of the tag or one whole attribute.
                for (;;)
                {
                    if (! skipMisc())
                        return false;

                    // `p[1]` is read only when `*p` is a '/', so never beyond the terminating
                    // zero.
                    if (*p == '/' && p[1] == '>')
                    {
                        p += 2;
                        empty = true;
                        return true;
                    }

                    if (*p == '>')
                    {
                        ++p;
                        empty = false;
                        // From here the element counts towards the depth, until its end tag takes
                        // it off again.
                        open.push_back (tag);
                        return true;
                    }

                    if (p.isEmpty())
                        return fail ("the document ends inside the tag <" + tag + ">");

                    juce::String attribute;

                    // Both calls set `error` themselves when they fail.
                    if (! name (attribute) || ! skipMisc())
                        return false;

                    if (! attributes.insert (attribute).second)
                        return fail ("the attribute " + attribute + " is given twice in <" + tag + ">");

                    if (*p != '=')
                        return fail ("'=' is missing after " + attribute);

                    ++p;

                    if (! skipMisc())
                        return false;

                    if (*p != '"' && *p != '\'')
                        return fail ("the value of " + attribute + " is not quoted");

                    if (! quoted())
                        return false;
                }
            }

            // The root element and everything inside it, one token at a time.
            bool element()
            {
                bool empty = false;

                if (! startTag (empty))
                    return false;

                // Start tags add to `open` and end tags take away, so the loop ends when the root
                // is closed. A root that closes itself leaves `open` empty and the loop is
                // skipped.
                while (! open.empty())
                {
                    if (*p == '<')
                    {
                        if (p[1] == '/')
                        {
                            p += 2;
                            juce::String tag;

                            if (! name (tag))
                                return false;

                            p.incrementToEndOfWhitespace();

                            if (*p != '>')
                                return fail ("the end tag </" + tag + " is malformed");

                            // Names are compared exactly, case included: `</A>` does not close
                            // `<a>`. Only the innermost open element may be closed, so
                            // `<a><b></a>` is refused.
                            if (tag != open.back())
                                return fail ("</" + tag + "> does not close <" + open.back() + ">");

                            ++p;
                            open.pop_back();
                        }
                        else if (const bool instruction = p[1] == '?'; instruction || startsWith (p, "<!--"))
                        {
                            if (skipCommentOrInstruction() == Skipped::unclosed)
                                return false;

                            // Asked once `p` is behind the instruction. `<a><?b?>c</a>` is
                            // refused, while `<a><?b?><c/></a>` passes.
                            if (instruction && textFollows())
                                return fail ("a processing instruction inside an element is followed by text");
                        }
                        else if (startsWith (p, "<![CDATA["))
                        {
                            // The content is skipped unread, so '<' and '&' may stand in it
                            // freely.
                            p += 9;
                            if (! skipPast ("]]>", "a CDATA section"))
                                return false;
                        }
                        else if (isNameChar (p[1]))
                        {
                            // `empty` is not needed here: a nested tag that closed itself has left
                            // `open` unchanged, and the walk simply goes on behind it.
                            if (! startTag (empty))
                                return false;
                        }
                        else
                        {
                            // Catches a bare '<', as in `1 < 2`, and declarations inside an
                            // element.
                            return fail ("a '<' does not start a tag");
                        }
                    }
                    else if (*p == '&')
                    {
                        if (! entity())
                            return false;
                    }
                    else if (p.isEmpty())
                    {
                        // Has to come before the plain step below, which would otherwise move past
                        // the terminating zero.
                        return fail ("the document ends before <" + open.back() + "> is closed");
                    }
                    else
                    {
                        ++p;
                    }
                }

                return true;
            }
        };
    }

    // Checks each sequence for its length, its continuation bytes and the value it encodes. Zero
    // bytes are refused as well; a size of 0 passes.
    bool isWellFormedUtf8 (const void* data, size_t size) noexcept
    {
        const auto* s = static_cast<const unsigned char*> (data);
        size_t i = 0;

        while (i < size)
        {
            const unsigned c = s[i];

            if (c == 0)
                return false;

            if (c < 0x80)
            {
                ++i;
                continue;
            }

            // `extra` is the number of continuation bytes and `least` the smallest code point that
            // needs that many. The bytes c3 a9 give (3 << 6) | 0x29 = 0xe9, which is above 0x80
            // and passes.
            int extra = 0;
            unsigned cp = 0, least = 0;

            if ((c & 0xe0) == 0xc0)      { extra = 1; cp = c & 0x1f; least = 0x80; }
            else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0f; least = 0x800; }
            else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07; least = 0x10000; }
            else return false;

            // `size - i` counts the lead byte too, so it must be greater than `extra`. Since `i`
            // is below `size`, the subtraction cannot wrap.
            if (size - i <= (size_t) extra)
                return false;

            for (int k = 1; k <= extra; ++k)
            {
                const unsigned d = s[i + (size_t) k];

                if ((d & 0xc0) != 0x80)
                    return false;

                cp = (cp << 6) | (d & 0x3f);
            }

            // Refuses over-long forms, values beyond Unicode and surrogates. The bytes c0 80, for
            // instance, encode 0 in two bytes, which is below 0x80.
            if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                return false;

            i += (size_t) extra + 1;
        }

        return true;
    }

    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text, juce::String& error)
    {
        // JUCE steps over as many bytes as a lead byte announces, across the terminating zero if
        // it must: text from unchecked bytes is looked at as bytes first.
        const auto* raw = text.toRawUTF8();

        if (! isWellFormedUtf8 (raw, std::strlen (raw)))
        {
            error = "the text is not UTF-8";
            return nullptr;
        }

        // Replaces whatever the caller had in `error`; after a successful parse it is empty.
        error = Checker (text).check();

        if (error.isNotEmpty())
            return nullptr;

        juce::XmlDocument document (text);
        auto root = document.getDocumentElement();

        if (root == nullptr)
        {
            // JUCE may still refuse what the walk let through. The substitute text makes sure that
            // a null result comes with a message.
            error = document.getLastParseError().isNotEmpty() ? document.getLastParseError()
                                                               : juce::String ("there is no XML element in it");
            return nullptr;
        }

        return root;
    }

    // For callers that need only the tree: null still means failure, but the reason is dropped.
    std::unique_ptr<juce::XmlElement> parseCompleteXml (const juce::String& text)
    {
        juce::String ignored;
        return parseCompleteXml (text, ignored);
    }

    namespace
    {
        size_t lengthBeforeZero (const char* data, size_t size) noexcept
        {
            const auto* zero = static_cast<const char*> (std::memchr (data, 0, size));
            return zero != nullptr ? (size_t) (zero - data) : size;
        }

        bool isUtf8 (const char* data, size_t size) noexcept
        {
            // `juce::String::fromUTF8` takes its length as an int, so a size that does not fit is
            // refused before the callers cast it.
            return size <= (size_t) INT_MAX && isWellFormedUtf8 (data, size);
        }

        juce::String fromCodePoints (std::vector<juce::juce_wchar>& chars)
        {
            // `CharPointer_UTF32` carries no length and needs a terminating zero, which is added
            // to the caller's vector. It also gives an empty vector something to point at.
            chars.push_back (0);
            return juce::String (juce::CharPointer_UTF32 (chars.data()));
        }

        // UTF-16 behind its byte-order mark, up to the first zero unit; a surrogate without its
        // pair reads as U+FFFD. (JUCE reads the units through a pointer that may be misaligned
        // and passes surrogates through one by one.)
        juce::String fromUtf16 (const unsigned char* data, size_t size)
        {
            // The caller has made sure that both bytes of the mark are there. If fe comes first,
            // the high byte of each unit does too.
            const bool bigEndian = data[0] == 0xfe;
            const auto unitAt = [=] (size_t at) -> juce::juce_wchar
            {
                return bigEndian ? (juce::juce_wchar) ((data[at] << 8) | data[at + 1])
                                 : (juce::juce_wchar) ((data[at + 1] << 8) | data[at]);
            };

            std::vector<juce::juce_wchar> chars;
            // The mark counts as one unit here, and its place is taken by the terminating zero, so
            // adding that does not reallocate.
            chars.reserve (size / 2);

            // Starts behind the mark. The condition needs both bytes of a unit, so an odd last
            // byte is dropped.
            for (size_t at = 2; at + 1 < size; at += 2)
            {
                const auto unit = unitAt (at);

                if (unit == 0)
                    break;

                // `at + 3 < size` makes sure that the second unit of the pair is whole before it
                // is read.
                if (unit >= 0xd800 && unit <= 0xdbff && at + 3 < size)
                {
                    const auto low = unitAt (at + 2);

                    if (low >= 0xdc00 && low <= 0xdfff)
                    {
                        // Each half carries ten bits: d83d de00 gives 0x10000 + (0x3d << 10) +
                        // 0x200 = 0x1f600.
                        chars.push_back (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                        // Steps over the second unit; the loop's own step then passes the first.
                        at += 2;
                        continue;
                    }
                }

                // Only the unpaired unit is replaced. The one after it gets its own turn and may
                // be an ordinary character.
                chars.push_back (unit >= 0xd800 && unit <= 0xdfff ? (juce::juce_wchar) 0xfffd : unit);
            }

            return fromCodePoints (chars);
        }

        // Bytes that are not UTF-8, as JUCE reads such a text file: Windows-1252.
        juce::String fromWindows1252 (const unsigned char* data, size_t size)
        {
            // One character per byte, so no byte sequence is refused at this stage.
            std::vector<juce::juce_wchar> chars;
            chars.reserve (size);

            for (size_t i = 0; i < size; ++i)
                chars.push_back (juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage (data[i]));

            return fromCodePoints (chars);
        }
    }

    std::unique_ptr<juce::XmlElement> parseXmlBytes (const void* data, size_t size, juce::String& error)
    {
        // Decoded here rather than by juce::String::createStringFromData, which reads one byte
        // past a text that is only a UTF-8 byte-order mark, and UTF-16 units at odd addresses.
        const auto* bytes = static_cast<const unsigned char*> (data);

        // An empty text takes the same path as any other and so gets the usual message that there
        // is no element.
        if (bytes == nullptr || size == 0)
            return parseCompleteXml (juce::String(), error);

        // Keeps the later cast to int in range; bytes beyond the limit are ignored.
        size = juce::jmin (size, (size_t) INT_MAX);

        // Must come before the text is cut at its first zero byte: in UTF-16 every ASCII character
        // has a zero byte, so the cut would leave next to nothing.
        if (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
            return parseCompleteXml (fromUtf16 (bytes, size), error);

        if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        {
            bytes += 3;
            size -= 3;
        }

        const auto* text = reinterpret_cast<const char*> (bytes);
        size = lengthBeforeZero (text, size);

        // Happens when the bytes are just a UTF-8 mark or when a zero comes first.
        if (size == 0)
            return parseCompleteXml (juce::String(), error);

        // UTF-8 is tried first because it can be ruled out, whereas the single-byte reading takes
        // whatever it is given.
        return parseCompleteXml (isUtf8 (text, size) ? juce::String::fromUTF8 (text, (int) size)
                                                     : fromWindows1252 (bytes, size),
                                 error);
    }

    // Stricter than `parseXmlBytes`: it does not look for a byte-order mark, and bytes that are
    // not UTF-8 are an error instead of being read as Windows-1252.
    std::unique_ptr<juce::XmlElement> parseUtf8Xml (const void* data, size_t size, juce::String& error)
    {
        const auto* bytes = static_cast<const char*> (data);
        // Null data counts as empty, whatever `size` says. Otherwise the text ends at the first
        // zero byte.
        size = bytes != nullptr ? lengthBeforeZero (bytes, size) : 0;

        if (size == 0)
            return parseCompleteXml (juce::String(), error);

        if (! isUtf8 (bytes, size))
        {
            error = "the text is not UTF-8";
            return nullptr;
        }

        return parseCompleteXml (juce::String::fromUTF8 (bytes, (int) size), error);
    }

    // A file that cannot be read and a file that is not XML both come back as null; only the
    // message tells them apart.
    std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, juce::int64 maxBytes, juce::String& error)
    {
        juce::MemoryBlock bytes;

        if (const auto read = platform::readUserFile (file, maxBytes, bytes); read.failed())
        {
            error = read.getErrorMessage();
            return nullptr;
        }

        return parseXmlBytes (bytes.getData(), bytes.getSize(), error);
    }

    // `copy` is set only on success. The original stays in place when it was copied, but is gone
    // from there when it was renamed.
    juce::Result keepUnreadableCopy (const juce::File& file, juce::File& copy)
    {
        // Larger than any settings file the readers accept: such a file is moved, not copied.
        constexpr juce::int64 maxCopiedBytes = 16 * 1024 * 1024;

        // For `a.xml` the names tried are `a.xml.unreadable`, then `a.xml.unreadable-2`, `-3` and
        // so on, so earlier copies are not overwritten.
        const auto base = file.getFileName() + ".unreadable";

        for (int n = 1; n <= 9999; ++n)
        {
            const auto candidate = file.getSiblingFile (n == 1 ? base : base + "-" + juce::String (n));

            // `exists` follows a link, so a link to a missing target would look like a free name;
            // hence the second test.
            if (candidate.exists() || candidate.isSymbolicLink())
                continue;

            // Links, special files and large files are renamed instead. Renaming moves a link
            // itself rather than what it points to, and takes no longer for a large file.
            const bool copyable = ! file.isSymbolicLink() && platform::isRegularFile (file)
                                  && file.getSize() <= maxCopiedBytes;

            // The candidate lies in the same directory, so the rename does not have to cross file
            // systems.
            const bool kept = copyable ? file.copyFileTo (candidate)
                                       : std::rename (file.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0;

            // A failure ends the search: the later names are there for when a name is taken, not
            // for retries.
            if (! kept)
                return juce::Result::fail ("could not keep " + file.getFullPathName() + " as " + candidate.getFileName());

            copy = candidate;
            return juce::Result::ok();
        }

        return juce::Result::fail ("too many unreadable copies of " + file.getFullPathName() + " are kept already");
    }
}
