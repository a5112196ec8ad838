# cmake --install: the programs in bin/, the plug-in bundles where hosts look (lib/lv2,
# lib/vst3), the response library once in share/, a desktop entry with its icons, the
# renderer's man page and the documentation. The layout is relative to the prefix, and
# the programs find the library through it (src/engine/LibraryLocation), so the
# installation works wherever the prefix lies.
include(GNUInstallDirs)

# Hosts search lib/lv2 and lib/vst3 under the prefix, not the multiarch library folder.
set(KORVANES_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Where the LV2 bundle is installed, relative to the prefix")
set(KORVANES_INSTALL_VST3DIR "lib/vst3" CACHE STRING "Where the VST3 bundle is installed, relative to the prefix")
set(KORVANES_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/${KORVANES_PACKAGE_NAME}")
set(KORVANES_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${KORVANES_PACKAGE_NAME}")
foreach(dir CMAKE_INSTALL_BINDIR KORVANES_INSTALL_LV2DIR KORVANES_INSTALL_VST3DIR KORVANES_INSTALL_DATADIR)
    if(IS_ABSOLUTE "${${dir}}")
        message(FATAL_ERROR "${dir} must be relative to the prefix: the programs find the library through it")
    endif()
endforeach()

# The places of the installed binaries below the prefix ("*": any one folder, the bundle's
# name and the VST3's architecture folder) and of the library, for the library lookup.
# Only this one file is compiled with them, in both korvanes_core and the plug-in (both
# defined in this directory), so a change of layout rebuilds nothing else.
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/engine/LibraryLocation.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "KORVANES_INSTALL_BINARY_FOLDERS=\"${CMAKE_INSTALL_BINDIR}:${KORVANES_INSTALL_LV2DIR}/*:${KORVANES_INSTALL_VST3DIR}/*/Contents/*\""
    "KORVANES_INSTALL_LIBRARY_FOLDER=\"${KORVANES_INSTALL_DATADIR}\"")

# Everything the installation takes, built by one target (./run.sh package builds only this).
add_custom_target(korvanes_installed_parts)

# korvanes_compressed_file(TARGET FILE): FILE.gz as Debian's tools expect it (gzip -9n: no
# name or time inside), made by TARGET, which the installation takes.
function(korvanes_compressed_file target file)
    add_custom_command(OUTPUT "${file}.gz"
        COMMAND gzip -9nkf "${file}"
        DEPENDS "${file}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${file}.gz")
    add_dependencies(korvanes_installed_parts ${target})
endfunction()

# ---------------------------------------------------------------------------------------
# Programs and the response library.
install(TARGETS korvanes-render korvanes-irgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
add_dependencies(korvanes_installed_parts korvanes-render korvanes-irgen korvanes_demo_irs)
install(DIRECTORY "${KORVANES_DEMO_IR_DIR}" DESTINATION ${KORVANES_INSTALL_DATADIR}
    PATTERN ".stamp" EXCLUDE)

# The renderer's man page.
set(KORVANES_MAN_PAGE "${CMAKE_BINARY_DIR}/packaging/korvanes-render.1")
configure_file(${PROJECT_SOURCE_DIR}/packaging/korvanes-render.1 "${KORVANES_MAN_PAGE}" @ONLY)
korvanes_compressed_file(korvanes_man_page "${KORVANES_MAN_PAGE}")
install(FILES "${KORVANES_MAN_PAGE}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Documentation: the README with the pictures it shows, and the copyright notice.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in "${CMAKE_BINARY_DIR}/packaging/copyright" @ONLY)
install(FILES README.md "${CMAKE_BINARY_DIR}/packaging/copyright" DESTINATION ${KORVANES_INSTALL_DOCDIR})
install(FILES docs/app.png docs/editor.png docs/demo-irs.png DESTINATION ${KORVANES_INSTALL_DOCDIR}/docs)

if(NOT KORVANES_BUILD_PLUGIN)
    return()
endif()

# ---------------------------------------------------------------------------------------
# The application with its desktop entry and icons, and the plug-in bundles. The bundles
# are installed without the library copy the build lays inside them: the installed one
# serves them all. Their binaries go through install(TARGETS), so that they are stripped
# where asked (cmake --install --strip, the package); the rest as the build made it.
install(TARGETS Korvanes_Standalone RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Korvanes_LV2
    LIBRARY DESTINATION ${KORVANES_INSTALL_LV2DIR}/${KORVANES_PRODUCT_NAME}.lv2)
install(TARGETS Korvanes_VST3
    LIBRARY DESTINATION ${KORVANES_INSTALL_VST3DIR}/${KORVANES_PRODUCT_NAME}.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux)
foreach(format lv2 vst3)
    string(TOUPPER ${format} folder)
    string(TOUPPER KORVANES_INSTALL_${format}DIR destination)
    install(DIRECTORY "${KORVANES_ARTEFACT_ROOT}/${folder}/${KORVANES_PRODUCT_NAME}.${format}"
        DESTINATION ${${destination}}
        PATTERN "*.so" EXCLUDE
        PATTERN "IRs_Korvanes" EXCLUDE)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/app.desktop.in
    "${CMAKE_BINARY_DIR}/packaging/${KORVANES_PACKAGE_NAME}.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/${KORVANES_PACKAGE_NAME}.desktop"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon, drawn in the editor's colours by korvanes-icon as a hicolor tree.
set(KORVANES_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KORVANES_ICON_DIR "${CMAKE_BINARY_DIR}/packaging/icons")
add_custom_command(OUTPUT "${KORVANES_ICON_DIR}/.stamp"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${KORVANES_ICON_DIR}"
    COMMAND korvanes-icon "${KORVANES_ICON_DIR}" ${KORVANES_PACKAGE_NAME} ${KORVANES_ICON_SIZES}
    COMMAND ${CMAKE_COMMAND} -E touch "${KORVANES_ICON_DIR}/.stamp"
    DEPENDS korvanes-icon
    COMMENT "Drawing the application's icons"
    VERBATIM)
add_custom_target(korvanes_icons ALL DEPENDS "${KORVANES_ICON_DIR}/.stamp")
add_dependencies(korvanes_installed_parts Korvanes_Standalone Korvanes_LV2 Korvanes_VST3 korvanes_icons)
install(DIRECTORY "${KORVANES_ICON_DIR}/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
    PATTERN ".stamp" EXCLUDE)
