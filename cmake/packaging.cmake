# Installs the manual page and describes the Debian package that `cpack` (or `make package`) builds.
# Expects GNUInstallDirs to be included and the lofra target's install rule to be in place.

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

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lofra")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "lofra developers")
set(CPACK_PACKAGE_CONTACT "lofra developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the lines of one text file that do not occur in another")
# A package installs under /usr, whatever prefix the build tree was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Debug information stays in the build tree; the package carries a stripped binary.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "lofra")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")  # lofra_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lofra developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The summary above becomes the first line; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lofra asks for two text files on an 80 x 25 text screen and writes every line\n\
of the second that does not occur in the first, the letters A to Z compared\n\
without regard to case, to LOFRA.LST in the current directory.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
