# The product's identity, in one place: the plug-in's metadata (cmake/Plugin.cmake) and the
# macros the C++ code reads (on korvanes_juce_config, cmake/JuceConfig.cmake) come from here.
# The version is the project's (project() in the top CMakeLists.txt).
set(KORVANES_PRODUCT_NAME "Duzuvez_AvuzezavUva")
set(KORVANES_COMPANY_NAME "tarnwell-audio-plugins")
set(KORVANES_COMPANY_WEBSITE "https://tarnwell-audio-plugins.invalid")
set(KORVANES_BUNDLE_ID "invalid.tarnwell-audio-plugins.Duzuvez-AvuzezavUva")
set(KORVANES_LV2_URI "${KORVANES_COMPANY_WEBSITE}/plugins/${KORVANES_PRODUCT_NAME}")
