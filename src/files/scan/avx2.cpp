// The AVX2 kernel: 64 line ends tested 32 at a time.
#include "files/scan/avx2.h"

namespace lofra {
namespace {

#if defined(LOFRA_SCAN_X86)

// The 32 bytes from at: the mask of the bytes that are stops, where any byte is below 27 (else 0).
[[gnu::target("avx2")]] std::uint32_t stopsIn32(__m256i chunk) {
  const __m256i below = _mm256_set1_epi8(kEndMark);
  const __m256i stops =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, _mm256_setzero_si256()),
                                      _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(kLineFeed))),
                      _mm256_or_si256(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(kReturn)),
                                      _mm256_cmpeq_epi8(chunk, below)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(stops));
}

// The first stop 64 bytes at a time: two vectors with no byte below 27 are passed by one test.
[[gnu::target("avx2")]] const unsigned char* findStopAvx2(const unsigned char* next,
                                                          const unsigned char* end) {
  const __m256i below = _mm256_set1_epi8(kEndMark);
  for (; end - next >= 64; next += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + 32));
    const __m256i small = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(low, below), low),
                                          _mm256_cmpeq_epi8(_mm256_min_epu8(high, below), high));
    if (_mm256_testz_si256(small, small)) continue;
    if (const std::uint32_t mask = stopsIn32(low)) return next + __builtin_ctz(mask);
    if (const std::uint32_t mask = stopsIn32(high)) return next + 32 + __builtin_ctz(mask);
  }
  for (; end - next >= 32; next += 32) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next));
    if (const std::uint32_t mask = stopsIn32(chunk)) return next + __builtin_ctz(mask);
  }
  return findStopInWords(next, end);
}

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
constexpr StopEntry findStopAvx2 = nullptr;
bool avx2Runs() {
  return false;
}

#endif

}  // namespace

extern const ScanKernelInfo kAvx2Scan{"avx2", 3, avx2Runs, scanAvx2, findStopAvx2};

}  // namespace lofra
