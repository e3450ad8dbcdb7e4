#include <cstdlib>
#include <cstring>

#include "files/scan/kernel.h"
#include "files/scan/search.h"

namespace lofra {
namespace {

// The kernels in the order of ScanKernel.
const ScanKernelInfo* const kKernels[] = {&kPortableScan, &kSse2Scan, &kAvx2Scan, &kAvx512Scan,
                                          &kNeonScan};

const ScanKernelInfo& infoOf(ScanKernel kernel) {
  return *kKernels[static_cast<int>(kernel)];
}

unsigned char foldFor(unsigned char keyByte) {
  return keyByte >= 'a' && keyByte <= 'z' ? 0x20 : 0;
}

// The kernel of every search: the one LOFRA_SCAN_KERNEL names (the benchmark times each kernel
// so), when this machine runs it; else the widest. The environment is read once.
ScanKernel chosenKernel() {
  static const ScanKernel chosen = [] {
    if (const char* name = std::getenv("LOFRA_SCAN_KERNEL")) {
      for (ScanKernel kernel : kScanKernels) {
        if (std::strcmp(name, infoOf(kernel).name) == 0 && kernelRuns(kernel)) return kernel;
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

bool kernelRuns(ScanKernel kernel) {
  return infoOf(kernel).runs();
}

ScanKernel widestKernel() {
  static const ScanKernel widest = [] {
    for (ScanKernel kernel :
         {ScanKernel::avx512, ScanKernel::avx2, ScanKernel::sse2, ScanKernel::neon}) {
      if (kernelRuns(kernel)) return kernel;
    }
    return ScanKernel::portable;
  }();
  return widest;
}

LineScan findPlainLineWith(ScanKernel kernel, const unsigned char* bytes, std::size_t from,
                           std::size_t fill, const ScanKey& key, std::size_t longest) {
  return infoOf(kernel).scan(bytes, from, fill, key, longest);
}

LineScan findPlainLine(const unsigned char* bytes, std::size_t from, std::size_t fill,
                       const ScanKey& key, std::size_t longest) {
  return findPlainLineWith(chosenKernel(), bytes, from, fill, key, longest);
}

}  // namespace lofra
