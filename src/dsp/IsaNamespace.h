#pragma once

// Headers compiled both into the base files and into the files built for other
// instructions (*Avx2.cpp) put their inline functions in an inline namespace named after
// the instruction set, so that the linker never gives the base path a copy built for AVX2.
#if defined(__AVX2__)
#define KORVANES_ISA_NAMESPACE isaAvx2
#else
#define KORVANES_ISA_NAMESPACE isaBase
#endif
