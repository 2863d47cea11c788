/*
 * Checks XML text from outside byte by byte before JUCE's parser sees it: isPlainElementTree wraps
 * the bytes in an XmlStructureCheck, whose accepts loop moves one shared cursor p from the start
 * towards end. On '<' or '&' the loop hands off to helpers, each of which advances p past what it
 * recognises or returns false to refuse the whole text. Nesting depth is counted only in accepts.
 * The text is accepted once the root element closes, and any bytes after that point are never
 * read.
 */
#include "services/UntrustedXml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
    bool isBlank (char c) noexcept
    {
        // Blank means a space or ASCII 9 to 13 (tab, line feed, vertical tab, form feed, carriage
        // return).
        return c == ' ' || (c >= '\t' && c <= '\r');
    }

    bool isDigit (char c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    char lowerAscii (char c) noexcept
    {
        // Only ASCII letters change; bytes above 127 come back unchanged, so entity names and hex
        // digits match case-insensitively without locale effects.
        return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c;
    }

    /** Decides whether outside text is a plain tree of elements that JUCE's parser reads
        without surprises: elements with quoted attributes, text, comments, processing
        instructions, CDATA and the predefined or numeric character references. Mirrors the
        parser closely enough that for every text it accepts, the parser's recursion depth is
        the nesting depth counted here. Anything else is refused. */
    class XmlStructureCheck
    {
    public:
        XmlStructureCheck (const unsigned char* begin, const unsigned char* finish) noexcept
            : p (begin), end (finish) {}

        bool accepts() noexcept
        {
            // Counts the elements open at p; while it is zero only blanks, comments and processing
            // instructions may appear.
            int depth = 0;

            while (p < end)
            {
                const auto c = *p;

                if (c == '<')
                {
                    // skipPast stops at the first "-->", so the comment's body may hold any bytes.
                    if (startsWith ("<!--"))
                    {
                        p += 4;
                        if (! skipPast ("-->"))
                            return false;
                    }
                    else if (startsWith ("<?"))
                    {
                        // Inside an element, JUCE's parser loops forever on a processing
                        // instruction followed by text; the system never writes one there.
                        p += 2;
                        if (depth > 0 || ! skipPast ("?>"))
                            return false;
                    }
                    else if (startsWith ("<![CDATA["))
                    {
                        p += 9;
                        // CDATA is only allowed inside an element; its body runs to the first
                        // "]]>".
                        if (depth == 0 || ! skipPast ("]]>"))
                            return false;
                    }
                    else if (startsWith ("</"))
                    {
                        p += 2;
                        if (depth == 0 || ! closingTag())
                            return false;
                        // Closing the root ends the check: "<a><b/></a>xyz" returns true at "</a>"
                        // without reading "xyz".
                        if (--depth == 0)
                            return true;
                    }
                    else if (startsWith ("<!"))
                    {
                        return false;   // DOCTYPE and other declarations
                    }
                    else
                    {
                        ++p;
                        // Depth is raised before the tag is parsed, so a 33rd nested start tag
                        // makes depth 33, which exceeds maxNesting and is refused.
                        if (++depth > maxNesting)
                            return false;

                        bool selfClosed = false;
                        if (! startTag (selfClosed))
                            return false;
                        // A self-closing element does not stay open; as the root, "<a/>" is
                        // accepted right away.
                        if (selfClosed && --depth == 0)
                            return true;
                    }
                }
                else if (c == '&')
                {
                    if (depth == 0 || ! characterReference())
                        return false;
                }
                else
                {
                    // Inside an element every byte except '<' and '&' counts as text, including
                    // '>' and non-ASCII bytes.
                    if (depth == 0 && ! isBlank ((char) c))
                        return false;
                    ++p;
                }
            }

            // Reached when the bytes end with an element still open, or when they hold no element
            // at all (only blanks, comments or processing instructions).
            return false;   // the root element never closed
        }

        /** The system's documents nest three deep; this leaves room for any sensible text. */
        static constexpr int maxNesting = 32;

    private:
        const unsigned char* p;
        const unsigned char* end;

        static bool isNameChar (unsigned char c) noexcept
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';
        }

        bool startsWith (const char* text) const noexcept
        {
            const auto length = std::strlen (text);
            // The length test comes first, so memcmp never reads past end.
            return (size_t) (end - p) >= length && std::memcmp (p, text, length) == 0;
        }

        bool skipPast (const char* text) noexcept
        {
            const auto length = std::strlen (text);
            // std::search returns end when the terminator is absent; on a match p lands just past
            // the terminator.
            const auto* found = std::search (p, end, text, text + length);
            if (found == end)
                return false;
            p = found + length;
            return true;
        }

        void skipBlanks() noexcept
        {
            while (p < end && isBlank ((char) *p))
                ++p;
        }

        bool name() noexcept
        {
            // At least one name character is required; a name may begin with a digit, '-' or '.'.
            if (p == end || ! isNameChar (*p))
                return false;
            while (p < end && isNameChar (*p))
                ++p;
            return true;
        }

        bool closingTag() noexcept
        {
            // The closing tag's name may be empty ("</>" passes), and blanks are allowed before
            // the '>'.
            while (p < end && isNameChar (*p))
                ++p;
            skipBlanks();
            if (p == end || *p != '>')
                return false;
            ++p;
            return true;
        }

        // selfClosed is only ever set to true, so the caller must start it at false.
        bool startTag (bool& selfClosed) noexcept
        {
            if (! name())
                return false;

            for (;;)
            {
                skipBlanks();
                if (p == end)
                    return false;

                if (*p == '>')
                {
                    ++p;
                    return true;
                }

                if (*p == '/')
                {
                    // The '/' must be followed directly by '>': "<a / >" is refused.
                    if (end - p < 2 || p[1] != '>')
                        return false;
                    p += 2;
                    selfClosed = true;
                    return true;
                }

                if (! name())
                    return false;
                skipBlanks();
                if (p == end || *p != '=')
                    return false;
                ++p;
                skipBlanks();
                if (p == end || (*p != '"' && *p != '\''))
                    return false;

                // The value ends at the same quote character that opened it; the other quote and
                // '<' may appear inside, but each '&' must begin a valid reference.
                const auto quote = *p++;
                for (;;)
                {
                    if (p == end)
                        return false;
                    if (*p == quote)
                    {
                        ++p;
                        break;
                    }
                    if (*p == '&')
                    {
                        if (! characterReference())
                            return false;
                    }
                    else
                    {
                        ++p;
                    }
                }
            }
        }

        bool characterReference() noexcept
        {
            ++p;   // the '&'
            // Input letters are lowered before comparing, so "&AMP;" passes just like "&amp;".
            for (const char* entity : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto length = std::strlen (entity);
                if ((size_t) (end - p) >= length
                    && std::equal (entity, entity + length, p, [] (char a, unsigned char b) { return a == lowerAscii ((char) b); }))
                {
                    p += length;
                    return true;
                }
            }

            if (p == end || *p != '#')
                return false;
            ++p;

            const bool hex = p < end && (*p == 'x' || *p == 'X');
            if (hex)
                ++p;

            std::int64_t code = 0;
            int digits = 0;
            for (; p < end && *p != ';'; ++p, ++digits)
            {
                const int digit = isDigit ((char) *p) ? *p - '0'
                                : (hex && lowerAscii ((char) *p) >= 'a' && lowerAscii ((char) *p) <= 'f') ? lowerAscii ((char) *p) - 'a' + 10
                                : -1;
                // The digit caps (8 hex, 12 decimal) keep code far below int64 overflow: 12
                // decimal nines is 999999999999. A ninth hex digit is refused even when it is a
                // leading zero.
                if (digit < 0 || digits >= (hex ? 8 : 12))
                    return false;
                code = code * (hex ? 16 : 10) + digit;
            }

            // Rejects "&#;" (no digits), "&#0;" (code zero), values above 0x10ffff such as
            // "&#x110000;", and a reference left unterminated at end.
            if (p == end || digits == 0 || code == 0 || code > 0x10ffff)
                return false;
            ++p;   // the ';'
            return true;
        }
    };
}

bool UntrustedXml::isPlainElementTree (const char* bytes, size_t size) noexcept
{
    // A null pointer or zero size is refused here instead of being read as an empty document.
    if (bytes == nullptr || size == 0)
        return false;

    const auto* begin = reinterpret_cast<const unsigned char*> (bytes);
    return XmlStructureCheck (begin, begin + size).accepts();
}
