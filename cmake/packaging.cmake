# Installs the manual page, the licence and the changelog, and describes the Debian package that
# `cpack` (or `make package`) builds. Expects GNUInstallDirs to be included and the lofra target's
# install rule to be in place.

# The version is set in project() only; the manual page and the changelog must say the same, or a
# package would carry two versions.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/lofra.1 lofra_manpage_title REGEX "^\\.TH ")
if(NOT lofra_manpage_title MATCHES "\"lofra ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/lofra.1 does not name version ${PROJECT_VERSION} in .TH: "
                      "${lofra_manpage_title}")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog lofra_changelog_top LIMIT_COUNT 1)
if(NOT lofra_changelog_top MATCHES "^lofra \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog does not begin with version ${PROJECT_VERSION}: "
                      "${lofra_changelog_top}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/docs/lofra.1 ${PROJECT_SOURCE_DIR}/docs/changelog
             ${PROJECT_SOURCE_DIR}/LICENSE)

# Debian keeps manual pages compressed; gzip -n leaves no time stamp, so the package is
# reproducible. Without gzip the page is installed as it is, which man reads just as well.
set(lofra_manpage ${PROJECT_SOURCE_DIR}/docs/lofra.1)
find_program(LOFRA_GZIP gzip)
if(LOFRA_GZIP)
  set(lofra_manpage_gz ${PROJECT_BINARY_DIR}/lofra.1.gz)
  add_custom_command(
    OUTPUT ${lofra_manpage_gz}
    COMMAND ${LOFRA_GZIP} -9nc ${lofra_manpage} > ${lofra_manpage_gz}
    DEPENDS ${lofra_manpage}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(lofra_manpage ALL DEPENDS ${lofra_manpage_gz})
  install(FILES ${lofra_manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${lofra_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The licence as Debian's machine-readable copyright file, made from LICENSE so that the terms
# are written down once: the holders from its copyright line, the terms as an indented block.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE lofra_license)
if(NOT lofra_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the terms")
endif()
set(lofra_copyright_holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" lofra_license_terms)
string(REPLACE "\n\n" "\n.\n" lofra_license_terms "${lofra_license_terms}")
string(REPLACE "\n" "\n " lofra_license_terms " ${lofra_license_terms}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog, compressed as Debian keeps it (changelog.gz: the package is its own upstream).
if(LOFRA_GZIP)
  set(lofra_changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${lofra_changelog_gz}
    COMMAND ${LOFRA_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/changelog > ${lofra_changelog_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(lofra_changelog ALL DEPENDS ${lofra_changelog_gz})
  install(FILES ${lofra_changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lofra")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "lofra developers")
# Debian wants a name and an address; a distributor sets their own.
set(LOFRA_MAINTAINER "lofra developers <lofra@example.org>"
    CACHE STRING "The package's maintainer: a name and an address")
set(CPACK_PACKAGE_CONTACT "${LOFRA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the lines of one text file that do not occur in another")
# A package installs under /usr, whatever prefix the build tree was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Debug information stays in the build tree; the package carries a stripped binary.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "lofra")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")  # lofra_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LOFRA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The summary above becomes the first line; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lofra asks for two text files on an 80 x 25 text screen and writes every line\n\
of the second that does not occur in the first, the letters A to Z compared\n\
without regard to case, to LOFRA.LST in the current directory.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build (cmake/cross.cmake) packages for its Debian architecture. dpkg-shlibdeps finds
# the program's libraries in the sysroot and their packages' symbols in the dpkg database that
# .ci/cross.sh keeps beside it, read as that architecture's, with its objdump.
if(CMAKE_CROSSCOMPILING AND LOFRA_DEBIAN_ARCH AND LOFRA_SYSROOT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LOFRA_DEBIAN_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${LOFRA_SYSROOT}/lib/${LOFRA_CROSS_MULTIARCH}
                                                  ${LOFRA_SYSROOT}/usr/lib/${LOFRA_CROSS_MULTIARCH})
  set(lofra_cpack_cross ${PROJECT_BINARY_DIR}/cpack_cross.cmake)
  file(WRITE ${lofra_cpack_cross}
       "set(SHLIBDEPS_EXECUTABLE env DEB_HOST_ARCH=${LOFRA_DEBIAN_ARCH} dpkg-shlibdeps\n"
       "    --admindir=${LOFRA_SYSROOT}-dpkg)\n")
  set(CPACK_PROJECT_CONFIG_FILE ${lofra_cpack_cross})
  # How .ci/package_check.sh runs the packaged program: through the emulator or the loader.
  set(CPACK_LOFRA_RUNNER "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()

include(CPack)
