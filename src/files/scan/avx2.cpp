// The AVX2 kernel: 64 line ends tested 32 at a time.
#include "files/scan/avx2.h"

namespace lofra {
namespace {

#if defined(LOFRA_SCAN_X86)

[[gnu::target("avx2"), gnu::flatten]] LineScan scanAvx2(const unsigned char* bytes,
                                                        std::size_t from, std::size_t fill,
                                                        const ScanKey& key, std::size_t longest) {
  return scanChunks<Avx2Wide>(bytes, from, fill, key, true, longest);
}

bool avx2Runs() {
  return __builtin_cpu_supports("avx2");
}

#else

// Built for another machine: never chosen.
constexpr ScanEntry scanAvx2 = nullptr;
bool avx2Runs() {
  return false;
}

#endif

}  // namespace

extern const ScanKernelInfo kAvx2Scan{"avx2", 3, avx2Runs, scanAvx2};

}  // namespace lofra
