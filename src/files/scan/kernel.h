// A kernel of the bucket scan as the dispatcher sees it: one file each, each with its name, its
// test of the machine and its entry, so that another instruction set comes in as one more file.
#pragma once

#include <cstddef>

#include "files/scan/search.h"

#if defined(__x86_64__) || defined(__i386__)
#define LOFRA_SCAN_X86 1
#endif

namespace lofra {

// One kernel's search of plain lines, as findPlainLine describes it.
using ScanEntry = LineScan (*)(const unsigned char* bytes, std::size_t from, std::size_t fill,
                               const ScanKey& key, std::size_t longest);

// One kernel: the name it is forced by, whether this machine runs it, and its entry (null where
// it is not built for this machine).
struct ScanKernelInfo {
  const char* name;
  bool (*runs)();
  ScanEntry scan;
};

// The kernels, each given by its own file.
extern const ScanKernelInfo kPortableScan;
extern const ScanKernelInfo kSse2Scan;
extern const ScanKernelInfo kAvx2Scan;
extern const ScanKernelInfo kAvx512Scan;
extern const ScanKernelInfo kNeonScan;

}  // namespace lofra
