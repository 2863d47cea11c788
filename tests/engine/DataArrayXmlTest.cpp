/*
 * Covers the number text routines and the XML reading and writing of double arrays.
 * toTwentyDigitText writes a double as text with up to twenty significant digits, and
 * readNumberText reads such text back. readLeadingInt parses a leading integer and reports a
 * status. writeDataArray stores the nonzero entries of an array as child elements carrying a value
 * attribute, and readDataArray fills an array from those children by the index in each tag name.
 * parseXmlText returns null for text it rejects. The round-trip tests chain writer, toString,
 * parseXmlText and reader, then compare bit patterns.
 */
#include "engine/DataArrayXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
    // Copies the double's bytes into an integer, so an equality check compares exact bit patterns;
    // it tells -0.0 from 0.0, which == treats as equal.
    std::uint64_t bitsOf (double value)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    // A null result means parseXmlText rejected the text.
    std::unique_ptr<juce::XmlElement> parse (const std::string& text)
    {
        return parseXmlText (text.data(), text.size());
    }

    // Builds depth nested empty elements; nested (2) gives "<a><a></a></a>". It probes the nesting
    // limit: 32 levels are accepted and 33 are not.
    std::string nested (int depth)
    {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    }
}

TEST (DataArrayXmlNumbers, TwentySignificantDigitTable)
{
    // The rows follow the %.20g pattern. Trailing zeros are dropped, fixed notation is used for
    // decimal exponents from -4 to 19 (1e-4, 1e19), scientific notation outside that range (1e-5,
    // 1e20), and nan and inf are in lower case. The widened 0.04f shows the exact binary value of
    // the float rather than 0.04.
    const struct { double value; const char* text; } rows[] = {
        { 0.5, "0.5" },
        { 1.0, "1" },
        { 400.0, "400" },
        { (double) 0.04f, "0.039999999105930328369" },
        { 460.101470947265625, "460.101470947265625" },
        { 1e-5, "1.0000000000000000818e-05" },
        { 1e-4, "0.00010000000000000000479" },
        { 1e19, "10000000000000000000" },
        { 1e20, "1e+20" },
        { -2.5, "-2.5" },
        { std::numeric_limits<double>::quiet_NaN(), "nan" },
        { std::numeric_limits<double>::infinity(), "inf" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (toTwentyDigitText (row.value), row.text);
}

TEST (DataArrayXmlNumbers, ReaderTable)
{
    // Leading spaces are skipped and trailing junk ignored. A sign and either side of the point
    // are optional, and an exponent marker without digits ("1e") counts as absent. Text with no
    // digits reads as 0, as does "0,5", which stops at the comma. Overflow gives a signed
    // infinity, underflow gives 0, zero stays 0 under any exponent, and inf is matched without
    // regard to case.
    const struct { const char* text; double value; } rows[] = {
        { "0.5", 0.5 },
        { "  -2.5e3xyz", -2500.0 },
        { "+1.5", 1.5 },
        { ".25", 0.25 },
        { "7.", 7.0 },
        { "1e", 1.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "-", 0.0 },
        { "0,5", 0.0 },
        { "1e999999999999999999", std::numeric_limits<double>::infinity() },
        { "-1e400", -std::numeric_limits<double>::infinity() },
        { "1e-99999999999999", 0.0 },
        { "0e99999999999", 0.0 },
        { "inf", std::numeric_limits<double>::infinity() },
        { "-INF", -std::numeric_limits<double>::infinity() },
    };

    for (const auto& row : rows)
        EXPECT_EQ (readNumberText (row.text), row.value) << row.text;

    // NaN compares unequal to itself, so it is checked with isnan. Letter case and a leading sign
    // are both accepted here.
    EXPECT_TRUE (std::isnan (readNumberText ("nan")));
    EXPECT_TRUE (std::isnan (readNumberText (" -NaN")));
    // Long digit runs must not break the reader: 5000 nines overflow to infinity, and a 1 after
    // 5000 zeros underflows to 0.
    EXPECT_EQ (readNumberText (juce::String::repeatedString ("9", 5000)), std::numeric_limits<double>::infinity());
    EXPECT_EQ (readNumberText ("0." + juce::String::repeatedString ("0", 5000) + "1"), 0.0);
}

TEST (DataArrayXmlNumbers, EveryWrittenDoubleReadsBackBitExact)
{
    // Values from 1e-4 to 0.0156 are where a reader keeping only 17 or 18 significant
    // digits (leading zeros after the point included) starts to miss the last bit.
    std::mt19937_64 random (20240611);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_real_distribution<double> small (1e-4, 0.0156);
    std::uniform_int_distribution<std::uint64_t> anyBits;

    for (int i = 0; i < 20000; ++i)
    {
        double value;
        // The cases rotate through four kinds: uniform in [0, 1), the narrow band named above,
        // float-precision values widened to double, and arbitrary bit patterns.
        switch (i % 4)
        {
            case 0: value = unit (random); break;
            case 1: value = small (random); break;
            case 2: value = (double) (float) unit (random); break;
            default:
            {
                const auto bits = anyBits (random);
                std::memcpy (&value, &bits, sizeof (value));
                // Only finite values are round-tripped, so a NaN or infinity pattern is replaced
                // by 1 / (i + 1).
                if (! std::isfinite (value))
                    value = 1.0 / (double) (i + 1);
                break;
            }
        }

        const auto text = toTwentyDigitText (value);
        // ASSERT stops at the first mismatch and prints the written text.
        ASSERT_EQ (bitsOf (readNumberText (text)), bitsOf (value)) << text;
    }
}

TEST (DataArrayXmlNumbers, LeadingIntegerTable)
{
    using S = LeadingInt::Status;
    // Values outside the int range give the overflow status and a value of 0, while INT_MIN itself
    // is accepted. Text with no digits gives noDigits and 0.
    const struct { const char* text; S status; int value; } rows[] = {
        { "3abc", S::ok, 3 },
        { "  -7", S::ok, -7 },
        { "+5", S::ok, 5 },
        { "yes", S::noDigits, 0 },
        { "", S::noDigits, 0 },
        { "2147483647", S::ok, 2147483647 },
        { "-2147483648", S::ok, std::numeric_limits<int>::min() },
        { "2147483648", S::overflow, 0 },
        { "-2147483649", S::overflow, 0 },
        { "99999999999999999999999999", S::overflow, 0 },
    };

    for (const auto& row : rows)
    {
        const auto result = readLeadingInt (row.text);
        EXPECT_EQ (result.status, row.status) << row.text;
        EXPECT_EQ (result.value, row.value) << row.text;
    }
}

TEST (DataArrayXml, WriterSkipsZerosKeepsOrderAndWritesNaN)
{
    juce::XmlElement parent ("root");
    const double values[] = { 0.0, 0.5, 0.0, std::numeric_limits<double>::quiet_NaN(), -0.0, 400.0 };
    // Entries equal to 0.0 are skipped, and -0.0 compares equal to 0.0, so only indices 1, 3 and 5
    // produce children, in index order. The null array on the next line adds no element at all.
    writeDataArray (values, "arr", parent, 6);
    writeDataArray (nullptr, "missing", parent, 6);

    ASSERT_EQ (parent.getNumChildElements(), 1);
    const auto* array = parent.getChildElement (0);
    EXPECT_EQ (array->getTagName(), "arr");
    ASSERT_EQ (array->getNumChildElements(), 3);
    EXPECT_EQ (array->getChildElement (0)->getTagName(), "data_1");
    EXPECT_EQ (array->getChildElement (0)->getStringAttribute ("value"), "0.5");
    EXPECT_EQ (array->getChildElement (1)->getTagName(), "data_3");
    EXPECT_EQ (array->getChildElement (1)->getStringAttribute ("value"), "nan");
    EXPECT_EQ (array->getChildElement (2)->getTagName(), "data_5");
    EXPECT_EQ (array->getChildElement (2)->getStringAttribute ("value"), "400");
    // Each child carries only the value attribute.
    EXPECT_EQ (array->getChildElement (2)->getNumAttributes(), 1);
}

TEST (DataArrayXml, ReaderIndicesFromTheTextAfterTheLastUnderscore)
{
    // The index is the text after the last underscore, read as a leading integer. "7x" gives 7,
    // other_prefix_3 gives 3 (the prefix is not checked), and "12" with no underscore uses the
    // whole name. Names with no digits, an index that overflows, and indices outside 0 to 1023 are
    // skipped, and text content is ignored.
    const auto root = parse ("<spline>"
                             "<data_1023 value=\"0.25\"/>"
                             "<data_1024 value=\"9\"/>"
                             "<data_-1 value=\"9\"/>"
                             "<data_7x value=\"0.75\"/>"
                             "<other_prefix_3 value=\"3.5\"/>"
                             "<12 value=\"12\"/>"
                             "<data_ value=\"9\"/>"
                             "<data_abc value=\"9\"/>"
                             "<data_99999999999 value=\"9\"/>"
                             "<data_4/>"
                             "<data_5 value=\"-1e3\">text</data_5>"
                             "loose text"
                             "</spline>");
    ASSERT_NE (root, nullptr);

    double values[1024];
    // The fill with 42 shows that the reader clears the whole array first. data_4 has no value
    // attribute and reads as 0, and every slot without a usable entry ends at 0.
    std::fill (std::begin (values), std::end (values), 42.0);
    readDataArray (*root, values, 1024);

    EXPECT_EQ (values[1023], 0.25);
    EXPECT_EQ (values[7], 0.75);
    EXPECT_EQ (values[3], 3.5);
    EXPECT_EQ (values[12], 12.0);
    EXPECT_EQ (values[4], 0.0);
    EXPECT_EQ (values[5], -1000.0);

    int nonZero = 0;
    for (double v : values)
        nonZero += v != 0.0 ? 1 : 0;
    // The five nonzero slots are 1023, 7, 3, 12 and 5.
    EXPECT_EQ (nonZero, 5);
}

TEST (DataArrayXml, WrittenArrayReadsBackExactly)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    double values[64];
    // About a third of the entries are zero. The writer omits them, so the reader must restore
    // them as zero for the bit comparison to hold.
    for (auto& v : values)
        v = (random() % 3 == 0) ? 0.0 : dist (random);

    juce::XmlElement parent ("root");
    writeDataArray (values, "arr", parent, 64);
    const auto text = parent.toString();
    const auto reparsed = parse (text.toStdString());
    ASSERT_NE (reparsed, nullptr);

    double back[64];
    readDataArray (*reparsed->getChildElement (0), back, 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (bitsOf (back[i]), bitsOf (values[i])) << i;
}

TEST (DataArrayXml, UntrustedTextGuard)
{
    // Accepted text may have a declaration, CRLF line ends, single quotes, comments, spaces around
    // '=', predefined and numeric character references, CDATA, and any junk after the root.
    // Rejected text includes processing instructions as placed in the third row, nesting deeper
    // than 32, DOCTYPE and entity declarations, unknown entities, character references to 0 or
    // beyond 0x10FFFF or with too many digits, unquoted values, nameless attributes, a space after
    // '<', unclosed elements or values, text before the root, a stray end tag, and empty input.
    const struct { std::string text; bool accepted; } rows[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Tidewarp a=\"1\">\r\n  <b c='2'/>\r\n</Tidewarp>\r\n", true },
        { "<!-- note --><a x = \"&lt;&amp;&#65;&#x42;\"><![CDATA[<<>>]]>t&gt;<!-- c -->u</a>trailing junk <", true },
        { "<?pi?><a><?pi?>text</a>", false },
        { nested (32), true },
        { nested (33), false },
        { nested (200000), false },
        { "<!DOCTYPE a [<!ENTITY e \"<a/>\">]><a>&e;</a>", false },
        { "<a x=\"&e;\"/>", false },
        { "<a>&#0;</a>", false },
        { "<a>&#x110000;</a>", false },
        { "<a>&#1234567890123;</a>", false },
        { "<a x=y><b/></a>", false },
        { "<a \"x\"/>", false },
        { "< a/>", false },
        { "<a>", false },
        { "<a x=\"1/>", false },
        { "text<a/>", false },
        { "</a>", false },
        { "", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (parse (row.text) != nullptr, row.accepted) << row.text.substr (0, 80);
}

TEST (DataArrayXml, BytesAfterAZeroAreIgnoredAndHighBytesAreEightBitCharacters)
{
    const char withZero[] = "<a v=\"1\"/>\0<<<garbage";
    // The given length covers the bytes after the zero, but parsing stops at the zero, so the
    // garbage that follows is never seen.
    const auto first = parseXmlText (withZero, sizeof (withZero));
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getStringAttribute ("v"), "1");

    const std::string latin1 = "<a v=\"caf\xe9\"/>";
    // The high byte is taken as one eight-bit character, which must equal the same character built
    // from its two-byte UTF-8 form.
    const auto second = parseXmlText (latin1.data(), latin1.size());
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getStringAttribute ("v"), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));

    EXPECT_EQ (parseXmlText (nullptr, 10), nullptr);
}

TEST (DataArrayXml, ChildLookupIgnoresLetterCase)
{
    const auto root = parse ("<r><Params n=\"1\"/><params n=\"2\"/></r>");
    ASSERT_NE (root, nullptr);
    // Both children match the name without regard to case, and the first one in document order is
    // returned.
    const auto* child = findChildIgnoringCase (*root, "params");
    ASSERT_NE (child, nullptr);
    EXPECT_EQ (child->getStringAttribute ("n"), "1");
    EXPECT_EQ (findChildIgnoringCase (*root, "missing"), nullptr);
}
