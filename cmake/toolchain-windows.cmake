# Windows, x86-64: Debian's mingw-w64 cross compiler (the posix-threads variant, whose C++
# library has std::thread), a program linked statically, and the tests run under wine. Nothing
# of the host's is found: no library or header outside the compiler's own, and no pkg-config.
# GoogleTest comes from Debian's source package, built with the same compiler (LOFRA_GTEST_SOURCE,
# by default /usr/src/googletest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(lofra_mingw x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${lofra_mingw}-g++-posix)
set(CMAKE_C_COMPILER ${lofra_mingw}-gcc-posix)
set(CMAKE_RC_COMPILER ${lofra_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${lofra_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would answer with the host's modules: it is not looked for at all.
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "no pkg-config for a Windows build" FORCE)
set(ENV{PKG_CONFIG_LIBDIR} "/nonexistent")
unset(ENV{PKG_CONFIG_PATH})

# The tests run under wine (its 64-bit loader); WINEDEBUG=-all and a WINEPREFIX of the build's
# own are the caller's (.ci/windows_test.sh).
if(NOT LOFRA_WINE)
  set(LOFRA_WINE /usr/lib/wine/wine64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LOFRA_WINE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LOFRA_WINE})
