# The release a Windows user takes: lofra.exe (static, stripped), the manual as plain text and
# the licence, with CR LF line ends, in one zip (cmake --build build-windows --target
# windows-zip, or make windows-zip). Needs groff (the manual's text) and zip on the build machine.
find_program(LOFRA_GROFF groff)
find_program(LOFRA_ZIP zip)
find_program(LOFRA_STRIP NAMES ${CMAKE_STRIP} x86_64-w64-mingw32-strip)
set(lofra_release lofra-${PROJECT_VERSION}-windows-x86_64)
set(lofra_release_dir ${PROJECT_BINARY_DIR}/${lofra_release})
set(lofra_zip ${PROJECT_BINARY_DIR}/${lofra_release}.zip)
if(LOFRA_GROFF AND LOFRA_ZIP AND LOFRA_STRIP)
  # CR LF, as Notepad and every Windows editor read it; the manual without the terminal's bold
  # and underline (-P-c: no overstriking, no escape sequences).
  add_custom_command(
    OUTPUT ${lofra_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${lofra_release_dir} ${lofra_zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${lofra_release_dir}
    COMMAND ${LOFRA_STRIP} -o ${lofra_release_dir}/lofra.exe $<TARGET_FILE:lofra>
    COMMAND sh -c "${LOFRA_GROFF} -man -Tascii -P-cbou '${PROJECT_SOURCE_DIR}/docs/lofra.1' | sed 's/$/\\r/' > '${lofra_release_dir}/lofra.txt'"
    COMMAND sh -c "sed 's/$/\\r/' '${PROJECT_SOURCE_DIR}/LICENSE' > '${lofra_release_dir}/LICENSE.txt'"
    COMMAND sh -c "cd '${PROJECT_BINARY_DIR}' && '${LOFRA_ZIP}' -q -X -r '${lofra_zip}' '${lofra_release}'"
    DEPENDS lofra ${PROJECT_SOURCE_DIR}/docs/lofra.1 ${PROJECT_SOURCE_DIR}/LICENSE
    VERBATIM)
  add_custom_target(windows-zip DEPENDS ${lofra_zip})
else()
  add_custom_target(windows-zip COMMAND ${CMAKE_COMMAND} -E echo
                                        "windows-zip needs groff, zip and the mingw strip" COMMAND false)
endif()
