# The common part of the cross toolchains in this folder: a Debian cross compiler for
# LOFRA_CROSS_TRIPLET, the libraries of a sysroot made by .ci/cross.sh (LOFRA_SYSROOT, or the
# environment's LOFRA_SYSROOT), and the tests run through the sysroot's loader (below).
# The compiler's own C library is the one linked against; the sysroot's, of the same release, is
# the one the programs run with.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${LOFRA_CROSS_TRIPLET}-g++)
# Debian's folder of the architecture's libraries (i386-linux-gnu for the i686 compiler).
if(NOT LOFRA_CROSS_MULTIARCH)
  set(LOFRA_CROSS_MULTIARCH ${LOFRA_CROSS_TRIPLET})
endif()
if(NOT LOFRA_SYSROOT AND DEFINED ENV{LOFRA_SYSROOT})
  set(LOFRA_SYSROOT "$ENV{LOFRA_SYSROOT}")
endif()
if(NOT LOFRA_SYSROOT OR NOT EXISTS "${LOFRA_SYSROOT}/.complete")
  message(FATAL_ERROR "LOFRA_SYSROOT must name a sysroot made by .ci/cross.sh (now '${LOFRA_SYSROOT}')")
endif()
# try_compile projects get the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LOFRA_SYSROOT)

set(CMAKE_FIND_ROOT_PATH ${LOFRA_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR}
    "${LOFRA_SYSROOT}/usr/lib/${LOFRA_CROSS_MULTIARCH}/pkgconfig:${LOFRA_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LOFRA_SYSROOT}")
unset(ENV{PKG_CONFIG_PATH})

# The sysroot's headers (GoogleTest, libvterm, ncurses; it holds no C library headers) before
# the host's /usr/include, which the Debian cross compilers search last; its libraries' own
# dependencies are found within it.
set(lofra_cross_libs "${LOFRA_SYSROOT}/lib/${LOFRA_CROSS_MULTIARCH}")
string(APPEND lofra_cross_libs ":${LOFRA_SYSROOT}/usr/lib/${LOFRA_CROSS_MULTIARCH}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${LOFRA_SYSROOT}/usr/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${lofra_cross_libs}")

# The programs start through the sysroot's own loader, given the sysroot's libraries; under
# qemu-user for another processor (LOFRA_CROSS_QEMU), natively where this machine's kernel runs
# them. qemu's -L is not used: it would show the sysroot in place of every absolute path the
# program looks up, the root directory's listing among them.
set(CMAKE_CROSSCOMPILING_EMULATOR ${LOFRA_CROSS_QEMU} ${LOFRA_SYSROOT}/${LOFRA_CROSS_LOADER}
                                  --library-path ${lofra_cross_libs})
