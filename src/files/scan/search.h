// The bucket scan's inner loop: the plain lines of a block searched for a key, many line ends
// at a time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "files/scan/shared.h"

namespace lofra {

// Where a search of plain lines stopped.
struct LineScan {
  std::size_t next = 0;  // behind the line found, else the start of the first line not taken
  bool found = false;
};

// A key made ready once for a search that goes over many blocks: the bytes the wide tests look
// at, and whether a plain line may equal it at all. It refers to the key's bytes, which must stay.
struct ScanKey {
  explicit ScanKey(std::string_view lowered);
  const unsigned char* key;
  std::size_t length;
  std::size_t inner = 0;  // the key byte tested besides the last: the second, or the only one
  unsigned char innerByte = 0, innerFold = 0;
  unsigned char lastByte = 0, lastFold = 0;
  bool plain = true;  // free of the bytes no plain line holds (0, 10, 13, 26)
};

// One way a search can look at the bytes: a row of the one table of kernels (see kernel.h). Each
// gives the same result.
struct ScanKernelInfo;
using ScanKernel = const ScanKernelInfo*;

// Every kernel, the portable one first.
std::span<const ScanKernel> scanKernels();

// The name a kernel is forced by (see bench/README.md).
const char* kernelName(ScanKernel kernel);

// True when this machine can run the kernel.
bool kernelRuns(ScanKernel kernel);

// The widest kernel this machine runs, chosen once. The searches of findPlainLine use it, or the
// kernel the environment forces (see bench/README.md).
ScanKernel widestKernel();

// Searches bytes[from, fill) line by line for the first line whose lowercase (A-Z made a-z)
// equals key, taking only plain lines: free of 0, 10 and 26, at most longest bytes long, and
// ended by a 13 before the last byte of the block (so that a 10 behind it is part of the line
// end). from must be the start of a line, and longest at least 64. Stops at the first line
// that is not plain.
LineScan findPlainLine(const unsigned char* bytes, std::size_t from, std::size_t fill,
                       const ScanKey& key, std::size_t longest);

// findStop (see shared.h) with a kernel chosen by the caller (which must run here).
const unsigned char* findStopWith(ScanKernel kernel, const unsigned char* next,
                                  const unsigned char* end);

// The same with a kernel chosen by the caller (which must run here).
LineScan findPlainLineWith(ScanKernel kernel, const unsigned char* bytes, std::size_t from,
                           std::size_t fill, const ScanKey& key, std::size_t longest);

}  // namespace lofra
