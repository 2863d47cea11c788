/*
 * Turns doubles and arrays of doubles into XML text and back, and parses outside XML. Numbers go
 * out through std::to_chars and come back through std::from_chars, so neither step depends on the
 * C locale. The hand-written scanners around them handle only blanks, signs, "nan" and "inf", and
 * whether a number from_chars calls out of range is infinity or zero. writeDataArray and
 * readDataArray are inverses: zeros are left out on write and restored on read by filling with 0
 * first.
 */
#include "engine/DataArrayXml.h"

#include "services/UntrustedXml.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

namespace
{
    // Built once on first call and shared by the writer and the reader, so both always use the
    // same attribute name.
    const juce::Identifier& valueAttribute()
    {
        static const juce::Identifier name ("value");
        return name;
    }

    bool isBlank (char c) noexcept
    {
        // Space plus the control characters tab, line feed, vertical tab, form feed and carriage
        // return ('\t' to '\r').
        return c == ' ' || (c >= '\t' && c <= '\r');
    }

    bool isDigit (char c) noexcept
    {
        return c >= '0' && c <= '9';
    }

    char lowerAscii (char c) noexcept
    {
        return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c;
    }

    // Case-blind prefix test, so `word` must be lower case. A text that ends early fails on its
    // terminator, because lowerAscii (0) is never a letter, so nothing past it is read. For
    // example, "INFinity" matches "inf".
    bool startsWithWord (const char* text, const char* word) noexcept
    {
        for (; *word != 0; ++text, ++word)
            if (lowerAscii (*text) != *word)
                return false;
        return true;
    }

    /** When a number is too large or too small for a double: its decimal magnitude, from the
        position of the first non-zero mantissa digit and the exponent (saturated). */
    bool overflowsRatherThanUnderflows (const char* number) noexcept
    {
        long magnitude = 0;
        bool beforePoint = true, seenNonZero = false;
        const char* s = number;

        // Integer digits count up from the first non-zero one, and zeros after the point before
        // any non-zero digit count down: "123.4" gives 3 and "0.001" gives -2. The count stops at
        // ±1000000, so a huge run of digits cannot overflow it.
        for (;; ++s)
        {
            if (isDigit (*s))
            {
                if (*s != '0')
                    seenNonZero = true;
                if (beforePoint && seenNonZero)
                    ++magnitude;
                else if (! beforePoint && ! seenNonZero)
                    --magnitude;
                if (magnitude > 1000000 || magnitude < -1000000)
                    break;
            }
            else if (*s == '.' && beforePoint)
            {
                beforePoint = false;
            }
            else
            {
                break;
            }
        }

        // Skips any digits left after the cap was hit, so that the exponent is still found.
        while (isDigit (*s) || *s == '.')
            ++s;

        long exponent = 0;
        if (*s == 'e' || *s == 'E')
        {
            ++s;
            const bool negative = *s == '-';
            if (*s == '-' || *s == '+')
                ++s;
            for (; isDigit (*s); ++s)
                exponent = std::min (exponent * 10 + (*s - '0'), 100000000L);
            if (negative)
                exponent = -exponent;
        }

        // For example, "123.4e400" gives 3 + 400 > 0, an overflow, while "0.001e-400" gives -2 -
        // 400, an underflow.
        return magnitude + exponent > 0;
    }
}

//==============================================================================
std::string toTwentyDigitText (double value)
{
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 20);
    return std::string (text, result.ptr);
}

double readNumberText (const juce::String& text) noexcept
{
    const char* s = text.toRawUTF8();
    while (isBlank (*s))
        ++s;

    const char* number = s;   // from_chars takes a leading '-' but not a '+'
    bool negative = false;
    if (*s == '-' || *s == '+')
    {
        negative = *s == '-';
        ++s;
        if (! negative)
            number = s;
    }

    // These words are tested on the text after the sign, so "-inf" is negative infinity and "+NaN"
    // is NaN; from_chars never sees them.
    if (startsWithWord (s, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithWord (s, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    const char* textEnd = s + std::strlen (s);
    double value = 0.0;
    const auto result = std::from_chars (number, textEnd, value, std::chars_format::general);

    if (result.ec == std::errc::result_out_of_range)
    {
        // Here only the sign and the decimal magnitude decide the result: "1e400" gives infinity
        // and "-1e-400" gives -0.0.
        const double magnitude = overflowsRatherThanUnderflows (s) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }

    // Any other failure, such as a text with no digits, reads as 0.
    return result.ec == std::errc() ? value : 0.0;
}

namespace
{
    LeadingInt readLeadingInt (const char* s) noexcept
    {
        while (isBlank (*s))
            ++s;

        bool negative = false;
        if (*s == '-' || *s == '+')
            negative = *s++ == '-';

        LeadingInt result;
        std::int64_t magnitude = 0;
        // 2147483648, one past INT_MAX, which is the magnitude of INT_MIN.
        constexpr std::int64_t limit = (std::int64_t) std::numeric_limits<int>::max() + 1;

        for (; isDigit (*s); ++s)
        {
            result.status = LeadingInt::Status::ok;
            // Saturates one above `limit`, so a long digit run cannot overflow int64 and still
            // counts as too large.
            magnitude = std::min (magnitude * 10 + (*s - '0'), limit + 1);
        }

        // A sign alone, or no digits at all, leaves the value at 0 with status noDigits.
        if (result.status == LeadingInt::Status::noDigits)
            return result;

        // A minus sign admits one more value: "-2147483648" fits, but "2147483648" overflows.
        if (magnitude > (negative ? limit : limit - 1))
        {
            result.status = LeadingInt::Status::overflow;
            return result;
        }

        result.value = (int) (negative ? -magnitude : magnitude);
        return result;
    }
}

LeadingInt readLeadingInt (const juce::String& text) noexcept
{
    return readLeadingInt (text.toRawUTF8());
}

//==============================================================================
void writeDataArray (const double* values, std::string name, juce::XmlElement& parent, int count)
{
    if (values == nullptr)
        return;

    // The element is added even when count is 0 or every entry is 0; it then has no children.
    auto* element = parent.createNewChildElement (juce::String (name));

    for (int i = 0; i < count; ++i)
    {
        // Zero entries are left out, because readDataArray fills the whole array with 0 before
        // reading.
        if (values[i] == 0.0)
            continue;

        auto* child = element->createNewChildElement ("data_" + juce::String (i));
        child->setAttribute (valueAttribute(), juce::String (toTwentyDigitText (values[i])));
    }
}

void readDataArray (const juce::XmlElement& element, double* values, int count)
{
    if (values == nullptr || count <= 0)
        return;

    std::fill (values, values + count, 0.0);

    for (const auto* child : element.getChildIterator())
    {
        const char* tag = child->getTagName().toRawUTF8();
        // The index follows the last '_': "data_12" gives 12, "data_3x" gives 3, and "data_-1"
        // gives -1, which the range check drops. A later child with the same index overwrites an
        // earlier one.
        const char* underscore = std::strrchr (tag, '_');
        const auto index = readLeadingInt (underscore != nullptr ? underscore + 1 : tag);

        if (index.status == LeadingInt::Status::ok && index.value >= 0 && index.value < count)
            values[index.value] = readNumberText (child->getStringAttribute (valueAttribute()));
    }
}

const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tagName) noexcept
{
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tagName))
            return child;
    return nullptr;
}

std::unique_ptr<juce::XmlElement> parseXmlText (const char* bytes, size_t size)
{
    if (bytes == nullptr || size == 0)
        return {};

    const auto* begin = reinterpret_cast<const unsigned char*> (bytes);
    // The text ends at the first zero byte or at size, whichever comes first, and only that part
    // is screened and parsed.
    const auto* zero = static_cast<const unsigned char*> (std::memchr (begin, 0, size));
    const auto* finish = zero != nullptr ? zero : begin + size;
    const auto length = (size_t) (finish - begin);

    if (! UntrustedXml::isPlainElementTree (bytes, length))
        return {};

    juce::String text;
    // Pure ASCII reads the same as 8-bit characters and as UTF-8, so it is taken as it is.
    if (std::all_of (begin, finish, [] (unsigned char c) { return c < 0x80; }))
    {
        text = juce::String (bytes, length);
    }
    else
    {
        // Bytes above 127 are 8-bit characters, as the chunk was always read.
        std::vector<juce::juce_wchar> wide (begin, finish);
        // Each byte becomes the code point of the same value, so 0xE9 becomes U+00E9, and no byte
        // sequence can reach the parser as malformed UTF-8. The appended 0 ends the UTF-32 text.
        wide.push_back (0);
        text = juce::String (juce::CharPointer_UTF32 (wide.data()), length);
    }

    return juce::XmlDocument::parse (text);
}
