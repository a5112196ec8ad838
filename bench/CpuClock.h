#pragma once

#include <cstdint>
#include <ctime>

// CPU time consumed so far by the calling thread, in nanoseconds.
inline int64_t threadCpuNanoseconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}
