# korvanes_core: our own code under src/ in one static library, for the tools, tests,
# benchmarks and fuzz programs. The plug-in compiles the same sources against its own JUCE
# copy (cmake/Plugin.cmake), so the lists are kept for it.
file(GLOB_RECURSE KORVANES_CORE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/src/engine/*.cpp
    ${PROJECT_SOURCE_DIR}/src/dsp/*.cpp
    ${PROJECT_SOURCE_DIR}/src/editor/*.cpp)
file(GLOB_RECURSE KORVANES_STANDALONE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/standalone/*.cpp)
# The program entry lives in the plug-in's standalone target only.
list(FILTER KORVANES_STANDALONE_SOURCES EXCLUDE REGEX ".*/Main\\.cpp$")

# The AVX2 + FMA paths of the transform and the bin-by-bin products: only the files named
# *Avx2.cpp are built for those instructions, and they run only where the processor
# reports them (one binary, SSE2 base). Source file properties hold for the directory they
# are set in: this file and cmake/Plugin.cmake are both included from the top directory,
# so the plug-in's copies of the files get the flags too.
file(GLOB KORVANES_AVX2_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/dsp/*Avx2.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties(${KORVANES_AVX2_SOURCES} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    # The mix of the responses must round as written at every level: no fused multiply-add.
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/dsp/ResponseMixAvx2.cpp PROPERTIES COMPILE_OPTIONS
                                "-mavx2;-ffp-contract=off")
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_source_files_properties(${PROJECT_SOURCE_DIR}/src/dsp/ResponseMix.cpp PROPERTIES COMPILE_OPTIONS
                                "-ffp-contract=off")
endif()

# libsoxr brings responses recorded at another rate to the session's (src/engine/Resampler).
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVANES_SOXR REQUIRED IMPORTED_TARGET soxr)

add_library(korvanes_core STATIC ${KORVANES_CORE_SOURCES} ${KORVANES_STANDALONE_SOURCES})
target_include_directories(korvanes_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(korvanes_core PUBLIC korvanes_juce PkgConfig::KORVANES_SOXR)
target_compile_options(korvanes_core PRIVATE ${KORVANES_WARNINGS})
