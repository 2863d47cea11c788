#pragma once

#include <cstddef>

/** Checks on XML text from outside (the host's state chunk, shape files, the settings
    file) before JUCE's parser sees it. */
namespace UntrustedXml
{
    /** Whether the text is a plain well-formed tree of elements that JUCE's parser reads
        without surprises: no DOCTYPE (entity expansion), no processing instruction inside
        an element (the parser loops forever on one followed by text), no nesting deeper
        than 32 levels (the parser recurses once per level), no malformed tags or
        references. Looks at exactly `size` bytes. */
    bool isPlainElementTree (const char* bytes, std::size_t size) noexcept;
}
