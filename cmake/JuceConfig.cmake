# JUCE and how we build it. Two copies of the JUCE modules are compiled: korvanes_juce,
# shared by the tools, tests, benchmarks and fuzz programs, and the plug-in's own
# (cmake/Plugin.cmake), which needs the plug-in client's definitions.
find_package(JUCE CONFIG REQUIRED)

# korvanes_juce_config: what every JUCE build of ours and all code compiled against one
# must agree on, so that both copies are configured alike. The product macros ride along
# because src/ is only ever compiled in targets that link this.
add_library(korvanes_juce_config INTERFACE)
target_compile_definitions(korvanes_juce_config INTERFACE
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    KORVANES_PRODUCT_NAME="${KORVANES_PRODUCT_NAME}"
    KORVANES_COMPANY_NAME="${KORVANES_COMPANY_NAME}"
    KORVANES_VERSION_STRING="${PROJECT_VERSION}")
target_link_libraries(korvanes_juce_config INTERFACE juce::juce_recommended_config_flags)

# korvanes_juce_modules: the JUCE modules we use. A JUCE module target adds the module's
# sources to every target that links it, so the modules cannot travel on
# korvanes_juce_config: each target linking that would compile a JUCE copy of its own.
# Only the two targets that are meant to hold a copy link this, both PRIVATE.
add_library(korvanes_juce_modules INTERFACE)
target_link_libraries(korvanes_juce_modules INTERFACE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_utils)

# ---------------------------------------------------------------------------------------
# korvanes_juce: the JUCE modules compiled once, for the tools, tests, benchmarks and fuzz
# programs.
add_library(korvanes_juce STATIC)
target_link_libraries(korvanes_juce
    PRIVATE korvanes_juce_modules
    PUBLIC korvanes_juce_config)
target_compile_definitions(korvanes_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    # VST3 hosting, for the VST3 test host (tests/hosts). It only adds code: nothing else
    # of ours creates plug-in formats, and the VST3 SDK adds no libraries to link.
    JUCE_PLUGINHOST_VST3=1)
# The modules are linked PRIVATE so that their sources are not compiled again in each
# consumer; their definitions and include folders are passed on by hand instead.
target_compile_definitions(korvanes_juce INTERFACE
    $<TARGET_PROPERTY:korvanes_juce,COMPILE_DEFINITIONS>)
target_include_directories(korvanes_juce INTERFACE
    $<TARGET_PROPERTY:korvanes_juce,INCLUDE_DIRECTORIES>)
# Debian's JUCE decodes PNG and JPEG with the system libraries.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(korvanes_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
set_target_properties(korvanes_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
