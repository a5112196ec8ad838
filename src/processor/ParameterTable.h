#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Everything the system knows about each of the processor's 17 raw parameters, one row per
// index. The processor (names, defaults, the request a change raises), the host's view
// (range, steps, automation), the state blob (what is saved, in which order, and what a
// restore takes), the editor and the renderer all read this table.

// Parameter indices, in the order of the table.
namespace ParameterIndex
{
enum : int
{
    mic1_is_activated = 0,
    solo1_is_selected,
    mic1_position,
    mic1_distance,
    mic1_centre_45,
    mic2_is_activated,
    solo2_is_selected,
    mic2_position,
    mic2_distance,
    mic2_centre_45,
    balance,
    mic1_load_new_IR,
    mic2_load_new_IR,
    create_new_IRsum,
    eco_mode,
    eco_mode__was_toggled,
    has_clipped,
    count
};
}

// A user's setting, a request the audio thread carries out, or an indicator one side
// writes for the other to read. Hosts automate only the settings.
enum class ParameterKind
{
    setting,
    request,
    indicator
};

struct ParameterInfo
{
    const char* name;   // as hosts and the state blob see it
    float defaultValue; // at construction
    float minimum;      // the range hosts see, mapped onto 0 to 1
    float maximum;
    float step;         // spacing of a stepped parameter's stops; 0 for a continuous one
    ParameterKind kind;
    int request;        // the request a change of this setting raises; -1 for none
    int savedPosition;  // where the state blob writes it; -1 when it is not saved
    bool restorable;    // whether a state restore takes it from a blob

    constexpr bool isAutomatable() const noexcept { return kind == ParameterKind::setting; }
    // A switch, request or indicator: exactly 0 or 1 when a host writes it.
    constexpr bool isSwitch() const noexcept { return minimum == 0.0f && maximum == 1.0f && step == 1.0f; }
};

namespace ParameterTable
{
// The load requests are restorable although never saved, so a hand-made blob can ask for
// a reload; the eco marker and the clip indicator are never taken from a blob. The blob
// writes the switches of both microphones first, then each setting for Mic 1 and Mic 2 in
// turn, the order that stored states have.
inline constexpr std::array<ParameterInfo, ParameterIndex::count> rows = []
{
    using namespace ParameterIndex;
    using K = ParameterKind;
    // clang-format off
    return std::array<ParameterInfo, count> { {
        //  name                    default  min    max   step  kind         request           saved  restorable
        { "mic1_is_activated",      1.0f,    0.0f,  1.0f, 1.0f, K::setting,  create_new_IRsum,  0,    true  },
        { "solo1_is_selected",      0.0f,    0.0f,  1.0f, 1.0f, K::setting,  create_new_IRsum,  1,    true  },
        { "mic1_position",          4.0f,    0.0f,  4.0f, 1.0f, K::setting,  mic1_load_new_IR,  4,    true  },
        { "mic1_distance",          0.0f,    0.0f,  2.0f, 1.0f, K::setting,  mic1_load_new_IR,  6,    true  },
        { "mic1_centre_45",         1.0f,    0.0f,  1.0f, 1.0f, K::setting,  mic1_load_new_IR,  8,    true  },
        { "mic2_is_activated",      1.0f,    0.0f,  1.0f, 1.0f, K::setting,  create_new_IRsum,  2,    true  },
        { "solo2_is_selected",      0.0f,    0.0f,  1.0f, 1.0f, K::setting,  create_new_IRsum,  3,    true  },
        { "mic2_position",          0.0f,    0.0f,  4.0f, 1.0f, K::setting,  mic2_load_new_IR,  5,    true  },
        { "mic2_distance",          0.0f,    0.0f,  2.0f, 1.0f, K::setting,  mic2_load_new_IR,  7,    true  },
        { "mic2_centre_45",         1.0f,    0.0f,  1.0f, 1.0f, K::setting,  mic2_load_new_IR,  9,    true  },
        // Negative zero: plays as 0 and is shown as "-0".
        { "balance",               -0.0f,   -1.0f,  1.0f, 0.0f, K::setting,  create_new_IRsum, 10,    true  },
        // Every request raised: the first block loads both responses and builds their sum.
        { "mic1_load_new_IR",       1.0f,    0.0f,  1.0f, 1.0f, K::request,  -1,               -1,    true  },
        { "mic2_load_new_IR",       1.0f,    0.0f,  1.0f, 1.0f, K::request,  -1,               -1,    true  },
        { "create_new_IRsum",       1.0f,    0.0f,  1.0f, 1.0f, K::request,  -1,               11,    true  },
        { "eco_mode",               0.0f,    0.0f,  1.0f, 1.0f, K::setting,  create_new_IRsum, 12,    true  },
        { "eco_mode__was_toggled",  1.0f,    0.0f,  1.0f, 1.0f, K::indicator, -1,              -1,    false },
        { "has_clipped",            0.0f,    0.0f,  1.0f, 1.0f, K::indicator, -1,              -1,    false },
    } };
    // clang-format on
}();

constexpr bool isValidIndex (int index) noexcept { return index >= 0 && index < ParameterIndex::count; }

// The row of an index, or nullptr outside 0 to 16.
constexpr const ParameterInfo* find (int index) noexcept
{
    return isValidIndex (index) ? &rows[(size_t) index] : nullptr;
}

constexpr int countSaved() noexcept
{
    int n = 0;
    for (const auto& row : rows)
        n += row.savedPosition >= 0 ? 1 : 0;
    return n;
}

// The saved parameters' indices in the order the blob writes them.
constexpr std::array<int, countSaved()> savedOrder() noexcept
{
    std::array<int, countSaved()> order {};
    for (int index = 0; index < ParameterIndex::count; ++index)
        if (const int position = rows[(size_t) index].savedPosition; position >= 0)
            order[(size_t) position] = index;
    return order;
}

// Each saved parameter has its own place in the blob, and only settings raise requests.
constexpr bool isConsistent() noexcept
{
    std::array<int, ParameterIndex::count> placesTaken {};
    for (const auto& row : rows)
    {
        if (row.savedPosition >= countSaved() || (row.savedPosition >= 0 && ++placesTaken[(size_t) row.savedPosition] > 1))
            return false;
        if ((row.request >= 0) != (row.kind == ParameterKind::setting) || (row.request >= 0 && rows[(size_t) row.request].kind != ParameterKind::request))
            return false;
    }
    return true;
}
static_assert (isConsistent());

// The index whose name is exactly this text, or -1.
int indexOf (std::string_view name) noexcept;
} // namespace ParameterTable
