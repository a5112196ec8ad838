#pragma once

#include <cstdint>

// a / b rounded up, for a >= 0 and b > 0 whose quotient fits an int: how many pieces of
// b samples it takes to hold a samples.
inline int ceilDiv (int64_t a, int64_t b) noexcept
{
    return (int) ((a + b - 1) / b);
}
