# The Debian package: `cpack -G DEB` in the build folder (or ./run.sh package) packs what
# cmake --install installs (cmake/Install.cmake) under /usr, with the name, version and
# maintainer of cmake/Product.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KORVANES_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "${KORVANES_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${KORVANES_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KORVANES_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${KORVANES_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
# Only what packaging needs: no source package, no checksum files.
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANES_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVANES_COMPANY_WEBSITE}")
# The libraries the binaries link come from dpkg-shlibdeps. JUCE opens the X libraries and
# JACK itself at run time, where dpkg-shlibdeps cannot see them: X11 and its extension
# library are needed for any window, the others only widen what JUCE can do (a JACK
# device; cursors, screens and rendering of the X extensions).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, libxcursor1, libxinerama1, libxrandr2, libxrender1")

# Debian's tools expect a changelog in the documentation folder. It says which version
# was packaged and when (the time of configuring, or SOURCE_DATE_EPOCH when set).
string(TIMESTAMP KORVANES_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(KORVANES_CHANGELOG "${CMAKE_BINARY_DIR}/packaging/changelog.Debian")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in "${KORVANES_CHANGELOG}" @ONLY)
korvanes_compressed_file(korvanes_changelog "${KORVANES_CHANGELOG}")
install(FILES "${KORVANES_CHANGELOG}.gz" DESTINATION ${KORVANES_INSTALL_DOCDIR})

include(CPack)
