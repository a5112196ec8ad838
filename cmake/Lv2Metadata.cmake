# Corrections to the LV2 bundle's metadata. JUCE's wrapper writes dsp.ttl and ui.ttl after
# every link of the LV2 (a POST_BUILD step of juce_add_plugin); this file adds a step
# after it that corrects them, so every build leaves them corrected. Included from the top
# CMakeLists.txt it adds that step; run with cmake -P it is the step.
#
# What is corrected, each a statement lv2_validate rejects and no host needs as written:
# - the plug-in is also declared a doap:Project, as LV2's own example plug-ins are, since
#   doap:maintainer and doap:release belong to projects: the maintainer and release stay
#   for hosts that show them;
# - the maintainer's mailbox, which JUCE leaves as <> (the document itself) without a
#   company e-mail, becomes a mailto: address;
# - the UI lists ui:noUserResize (a feature, not extension data) among its extension data
#   and opts:interface (extension data, not a feature) among its optional features. Both
#   stay where they belong (ui:noUserResize as an optional feature; opts:interface as
#   extension data), and hosts ask the UI for extension data whatever the metadata says.
#
# What stays is listed, with its reasons, in tests/system/lv2_validate_known.txt.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    add_custom_command(TARGET Korvanes_LV2 POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            "-DKORVANES_LV2_BUNDLE=$<TARGET_FILE_DIR:Korvanes_LV2>"
            "-DKORVANES_MAINTAINER_EMAIL=${KORVANES_MAINTAINER_EMAIL}"
            -P "${CMAKE_CURRENT_LIST_FILE}"
        COMMENT "Correcting the LV2 metadata"
        VERBATIM)
    return()
endif()

# correct(FILE OLD NEW): replaces the one OLD in FILE's text by NEW. Text already corrected
# is left as it is; text that has neither means JUCE writes something else now, and the
# build stops, so that the correction is looked at again.
function(correct file old new)
    file(READ "${file}" text)
    string(FIND "${text}" "${old}" at)
    if(at EQUAL -1)
        string(FIND "${text}" "${new}" done)
        if(done EQUAL -1)
            message(FATAL_ERROR "${file} no longer holds the text to correct:\n${old}")
        endif()
        return()
    endif()
    string(REPLACE "${old}" "${new}" text "${text}")
    file(WRITE "${file}" "${text}")
endfunction()

set(dsp "${KORVANES_LV2_BUNDLE}/dsp.ttl")
set(ui "${KORVANES_LV2_BUNDLE}/ui.ttl")

correct("${dsp}" "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , doap:Project ;\n\tdoap:name")
correct("${dsp}" "\t\tfoaf:mbox <> ;\n" "\t\tfoaf:mbox <mailto:${KORVANES_MAINTAINER_EMAIL}> ;\n")
correct("${ui}" "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n"
                "\t\topts:interface ,\n\t\tui:resize ;\n")
correct("${ui}" "\t\topts:interface ,\n\t\topts:options ;\n" "\t\topts:options ;\n")
