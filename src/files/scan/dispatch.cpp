#include <cstdlib>
#include <cstring>

#include "files/scan/kernel.h"
#include "files/scan/search.h"
#include "files/scan/shared.h"

namespace lofra {

// Each kernel is defined by its own file; a new one is that file and one row of kKernels.
extern const ScanKernelInfo kPortableScan, kSse2Scan, kAvx2Scan, kAvx512Scan, kNeonScan;

namespace {

// The one table of kernels, the portable one first.
constexpr ScanKernel kKernels[] = {&kPortableScan, &kSse2Scan, &kAvx2Scan, &kAvx512Scan,
                                   &kNeonScan};

unsigned char foldFor(unsigned char keyByte) {
  return keyByte >= 'a' && keyByte <= 'z' ? 0x20 : 0;
}

// The kernel of every search: the one LOFRA_SCAN_KERNEL names (the benchmark times each kernel
// so), when this machine runs it; else the widest. The environment is read once.
ScanKernel chosenKernel() {
  static const ScanKernel chosen = [] {
    if (const char* name = std::getenv("LOFRA_SCAN_KERNEL")) {
      for (ScanKernel kernel : kKernels) {
        if (std::strcmp(name, kernel->name) == 0 && kernelRuns(kernel)) return kernel;
      }
    }
    return widestKernel();
  }();
  return chosen;
}

}  // namespace

ScanKey::ScanKey(std::string_view lowered)
    : key(reinterpret_cast<const unsigned char*>(lowered.data())), length(lowered.size()) {
  plain = findStop(key, key + length) == key + length;
  if (lowered.empty()) return;
  inner = lowered.size() >= 2 ? 1 : 0;
  innerByte = key[inner];
  innerFold = foldFor(innerByte);
  lastByte = key[length - 1];
  lastFold = foldFor(lastByte);
}

std::span<const ScanKernel> scanKernels() {
  return kKernels;
}

const char* kernelName(ScanKernel kernel) {
  return kernel->name;
}

bool kernelRuns(ScanKernel kernel) {
  return kernel->runs();
}

ScanKernel widestKernel() {
  static const ScanKernel widest = [] {
    ScanKernel best = &kPortableScan;
    for (ScanKernel kernel : kKernels) {
      if (kernel->rank > best->rank && kernelRuns(kernel)) best = kernel;
    }
    return best;
  }();
  return widest;
}

LineScan findPlainLineWith(ScanKernel kernel, const unsigned char* bytes, std::size_t from,
                           std::size_t fill, const ScanKey& key, std::size_t longest) {
  return kernel->scan(bytes, from, fill, key, longest);
}

const unsigned char* findStopWith(ScanKernel kernel, const unsigned char* next,
                                  const unsigned char* end) {
  return kernel->stop(next, end);
}

const unsigned char* findStop(const unsigned char* next, const unsigned char* end) {
  return findStopWith(chosenKernel(), next, end);
}

LineScan findPlainLine(const unsigned char* bytes, std::size_t from, std::size_t fill,
                       const ScanKey& key, std::size_t longest) {
  return findPlainLineWith(chosenKernel(), bytes, from, fill, key, longest);
}

}  // namespace lofra
