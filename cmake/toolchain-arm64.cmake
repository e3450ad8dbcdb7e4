# arm64 (aarch64), little-endian: Debian's cross compiler, the tests under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LOFRA_CROSS_TRIPLET aarch64-linux-gnu)
set(LOFRA_CROSS_QEMU qemu-aarch64)
set(LOFRA_CROSS_LOADER lib/ld-linux-aarch64.so.1)
set(LOFRA_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
