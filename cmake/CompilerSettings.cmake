# Language level, build type and flags that hold for every target. Included before any
# target is created, since the directory-wide settings apply only to targets made later.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release)
endif()

# Our own warnings, for the code under src/, tools/, tests/, bench/ and fuzz/ (JUCE's
# sources are left out: they are not ours to fix).
set(KORVANES_WARNINGS -Wall -Wextra)

if(KORVANES_FUZZ)
    # Every target, JUCE included, is instrumented; only the fuzz programs link libFuzzer.
    add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
