# i386, 32-bit: Debian's cross compiler; an x86-64 kernel runs the programs itself, through the
# sysroot's loader, so the tests meet the real kernel's 32-bit calls.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LOFRA_CROSS_TRIPLET i686-linux-gnu)
set(LOFRA_CROSS_MULTIARCH i386-linux-gnu)
set(LOFRA_CROSS_LOADER lib/ld-linux.so.2)
set(LOFRA_DEBIAN_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
