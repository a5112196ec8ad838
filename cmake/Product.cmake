# The product's identity, in one place: the plug-in's metadata (cmake/Plugin.cmake) and the
# macros the C++ code reads (on korvanes_juce_config, cmake/JuceConfig.cmake) come from here.
# The version is the project's (project() in the top CMakeLists.txt).
set(KORVANES_PRODUCT_NAME "Duzuvez_AvuzezavUva")
set(KORVANES_COMPANY_NAME "tarnwell-audio-plugins")
set(KORVANES_COMPANY_WEBSITE "https://tarnwell-audio-plugins.invalid")
set(KORVANES_BUNDLE_ID "invalid.tarnwell-audio-plugins.Duzuvez-AvuzezavUva")
set(KORVANES_LV2_URI "${KORVANES_COMPANY_WEBSITE}/plugins/${KORVANES_PRODUCT_NAME}")

# As a Debian package: its name (lower case, no underscores, as Debian requires), who
# maintains it and what it says about itself (the LV2 metadata says the same). The
# installed response library, the documentation and the desktop entry are named after
# the package too.
string(TOLOWER "${KORVANES_PRODUCT_NAME}" KORVANES_PACKAGE_NAME)
string(REPLACE "_" "-" KORVANES_PACKAGE_NAME "${KORVANES_PACKAGE_NAME}")
set(KORVANES_MAINTAINER_NAME "Tarnwell Audio Plug-ins")
set(KORVANES_MAINTAINER_EMAIL "packages@tarnwell-audio-plugins.invalid")
set(KORVANES_MAINTAINER "${KORVANES_MAINTAINER_NAME} <${KORVANES_MAINTAINER_EMAIL}>")
set(KORVANES_SUMMARY "guitar speaker-cabinet simulator (app, LV2 and VST3 plug-in)")
set(KORVANES_DESCRIPTION
    "Convolves a dry guitar signal with the impulse responses of a speaker
cabinet heard by two virtual microphones, without latency: position,
distance and tilt for each microphone and a balance between them. A
standalone JACK/ALSA application, LV2 and VST3 plug-ins, an offline
renderer (korvanes-render) and the generator of the demo cabinet library
(korvanes-irgen).")
