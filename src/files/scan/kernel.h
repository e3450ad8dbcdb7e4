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
// One kernel's search for the end of a line, as findStop describes it.
using StopEntry = const unsigned char* (*)(const unsigned char* next, const unsigned char* end);

// One kernel, defined by a file of its own (with external linkage) and listed once in the table
// of dispatch.cpp: the name it is forced by, its rank (of the kernels this machine runs, the
// one of the highest rank is chosen), whether this machine runs it, and its entries (null where
// it is not built for this machine): the search of plain lines, and the search for a line's end
// that the line reader makes with the same instructions.
struct ScanKernelInfo {
  const char* name;
  int rank;
  bool (*runs)();
  ScanEntry scan;
  StopEntry stop;
};

}  // namespace lofra
