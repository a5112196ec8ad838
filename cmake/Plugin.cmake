# The plug-in: one processor and editor delivered as a standalone application, a VST3
# and an LV2 plug-in. JUCE compiles its own copy of the modules here, with the plug-in
# client's definitions.
juce_add_plugin(Korvanes
    PRODUCT_NAME "${KORVANES_PRODUCT_NAME}"
    COMPANY_NAME "${KORVANES_COMPANY_NAME}"
    COMPANY_WEBSITE "${KORVANES_COMPANY_WEBSITE}"
    VERSION "${PROJECT_VERSION}"
    BUNDLE_ID "${KORVANES_BUNDLE_ID}"
    PLUGIN_MANUFACTURER_CODE Trnw
    PLUGIN_CODE Kvns
    FORMATS Standalone VST3 LV2
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx
    LV2URI "${KORVANES_LV2_URI}"
    LV2_SHARED_LIBRARY_NAME "${KORVANES_PRODUCT_NAME}")

# The standalone application has an entry point of its own (src/standalone/Main.cpp)
# instead of JUCE's.
target_sources(Korvanes PRIVATE
    ${KORVANES_CORE_SOURCES}
    ${KORVANES_STANDALONE_SOURCES}
    ${PROJECT_SOURCE_DIR}/src/standalone/Main.cpp)
target_include_directories(Korvanes PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(Korvanes PUBLIC
    JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
    # Debian's JUCE ships no VST2 headers, so the VST3 cannot offer to replace a VST2.
    JUCE_VST3_CAN_REPLACE_VST2=0
    # Debian's JUCE names the LV2 after the product unless the URI is defined up front.
    JucePlugin_LV2URI="${KORVANES_LV2_URI}")
target_compile_options(Korvanes PRIVATE ${KORVANES_WARNINGS})
# PUBLIC: the format wrappers (Korvanes_VST3 ...) compile against the same configuration.
target_link_libraries(Korvanes
    PRIVATE korvanes_juce_modules PkgConfig::KORVANES_SOXR
    PUBLIC korvanes_juce_config)

# The demo cabinet library goes beside every binary, where the processor looks for it.
set(KORVANES_ARTEFACT_ROOT "${CMAKE_CURRENT_BINARY_DIR}/Korvanes_artefacts/$<CONFIG>")
set(KORVANES_IR_DESTINATIONS
    Korvanes_Standalone "${KORVANES_ARTEFACT_ROOT}/Standalone"
    Korvanes_VST3 "${KORVANES_ARTEFACT_ROOT}/VST3/${KORVANES_PRODUCT_NAME}.vst3/Contents/x86_64-linux"
    Korvanes_LV2 "${KORVANES_ARTEFACT_ROOT}/LV2/${KORVANES_PRODUCT_NAME}.lv2")
while(KORVANES_IR_DESTINATIONS)
    list(POP_FRONT KORVANES_IR_DESTINATIONS target dir)
    add_dependencies(${target} korvanes_demo_irs)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${KORVANES_DEMO_IR_DIR}" "${dir}/IRs_Korvanes"
        VERBATIM)
endwhile()

# A plug-in loaded by a host opens no X display before its first editor: JUCE's wrappers
# would open it at once (see src/editor/DisplayConnection.h). The gate takes JUCE's dlsym
# calls in these two formats only; the standalone application opens its display as usual.
foreach(format_target Korvanes_VST3 Korvanes_LV2)
    target_sources(${format_target} PRIVATE ${PROJECT_SOURCE_DIR}/src/plugin/DisplayLibraryGate.cpp)
    target_include_directories(${format_target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_options(${format_target} PRIVATE "LINKER:--wrap=dlsym")
endforeach()
