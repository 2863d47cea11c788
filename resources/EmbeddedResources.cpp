/*
 * Looks up a compiled-in data block by name, fetching it only when the name appears in the
 * generated resource list.
 */
#include "resources/EmbeddedResources.h"

#include <TidewarpData.h>

#include <cstring>

const char* EmbeddedResources::getNamed (const char* name, int& size) noexcept
{
    // Set first, so a null or unlisted name returns with size 0.
    size = 0;
    if (name == nullptr)
        return nullptr;

    for (int i = 0; i < TidewarpData::namedResourceListSize; ++i)
        if (std::strcmp (TidewarpData::namedResourceList[i], name) == 0)
            return TidewarpData::getNamedResource (name, size);

    return nullptr;
}
