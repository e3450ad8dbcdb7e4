# s390x, big-endian: Debian's cross compiler, the tests under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LOFRA_CROSS_TRIPLET s390x-linux-gnu)
set(LOFRA_CROSS_QEMU qemu-s390x)
set(LOFRA_CROSS_LOADER lib/ld64.so.1)
set(LOFRA_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
