/*
 * Scans the table's rows in index order; case matters here, unlike in setStateInformation.
 */
#include "processor/ParameterTable.h"

int ParameterTable::indexOf (std::string_view name) noexcept
{
    for (int index = 0; index < ParameterIndex::count; ++index)
        if (name == rows[(size_t) index].name)
            return index;
    return -1;
}
