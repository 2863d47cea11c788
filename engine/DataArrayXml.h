#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>

/** The XML number and array forms that the state document and the shape texts share.

    Every stored array of doubles (band points, parameters) is an element whose children
    "data_" + index carry a "value" attribute for each entry that is not exactly 0. Numbers
    are written with 20 significant digits and read back correctly rounded, both without
    looking at the C locale, so a host running with a decimal comma saves and loads the
    same text and every stored double comes back bit for bit.

    Everything read here is outside input: the readers never throw, never overflow an
    integer and never index outside the arrays they are given.
*/

/** The value rounded to 20 significant digits in general notation ("%.20g" in the C locale):
    0.5 -> "0.5", 400 -> "400", 1e-5 -> "1.0000000000000000818e-05", NaN -> "nan". */
std::string toTwentyDigitText (double value);

/** Reads a double the way the system's texts are read: leading blanks, an optional sign,
    "nan" / "inf", digits with an optional decimal point and exponent; anything after the
    number is ignored and a text without digits reads as 0. Correctly rounded, so every
    text that toTwentyDigitText writes reads back as the same double. */
double readNumberText (const juce::String& text) noexcept;

/** A decimal integer at the start of a text: leading blanks, an optional sign, digits up
    to the first other character. */
struct LeadingInt
{
    enum class Status { ok, noDigits, overflow };

    int value = 0;
    Status status = Status::noDigits;

    bool fits() const noexcept { return status != Status::overflow; }   // no digits counts as 0
};

LeadingInt readLeadingInt (const juce::String& text) noexcept;

/** Appends a data array element called `name` holding values[0..count-1] as the last child
    of parent; nothing when values is null. */
void writeDataArray (const double* values, std::string name, juce::XmlElement& parent, int count);

/** Fills values[0..count-1] from a data array element: all 0, then each child's "value"
    at the index after the last "_" of its tag name. Children whose index is missing, does
    not fit an int or lies outside 0..count-1 are ignored. */
void readDataArray (const juce::XmlElement& element, double* values, int count);

/** The first direct child whose tag name matches, letter case ignored; null when none does. */
const juce::XmlElement* findChildIgnoringCase (const juce::XmlElement& parent, juce::StringRef tagName) noexcept;

/** Parses outside XML text: the bytes up to the first zero byte (at most size), taken as
    8-bit characters. Texts that are not plain well-formed element trees (a DOCTYPE, nesting
    deeper than the system's documents could ever need, malformed tags or entities) are
    refused before the parser sees them, because JUCE's parser recurses once per nesting
    level and expands DTD entities. Null when the text is refused or does not parse. */
std::unique_ptr<juce::XmlElement> parseXmlText (const char* bytes, size_t size);
