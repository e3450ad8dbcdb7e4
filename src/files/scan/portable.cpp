// The portable kernel: every chunk byte by byte, on any machine.
#include "files/scan/chunks.h"
#include "files/scan/kernel.h"
#include "files/scan/shared.h"

namespace lofra {
namespace {

// The chunk test of the portable search: it never has a whole chunk to test wide.
struct NoWide {
  explicit NoWide(const ScanKey&) {}
  template <bool kFar>
  ScanChunk at(const unsigned char*) const {
    return {0, 0, 0};
  }
  template <bool kFar>
  std::size_t pass(const unsigned char*, std::size_t at, std::size_t, std::size_t, std::size_t,
                   std::size_t&) const {
    return at;
  }
  std::uint64_t returnsIn(const unsigned char*) const { return 0; }
  bool equals(const unsigned char* line, const unsigned char* key, std::size_t length) const {
    return equalsLowered(line, key, length);
  }
};

LineScan scanPortable(const unsigned char* bytes, std::size_t from, std::size_t fill,
                      const ScanKey& key, std::size_t longest) {
  return scanChunks<NoWide>(bytes, from, fill, key, false, longest);
}

bool runsEverywhere() {
  return true;
}

}  // namespace

const ScanKernelInfo kPortableScan{"portable", runsEverywhere, scanPortable};

}  // namespace lofra
