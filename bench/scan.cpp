// The bucket scan's kernels timed on their own, beside a plain count of the line ends.
//
//   scan FILE1 FILE2
//
// Builds the 27 buckets of FILE1 in memory (the sentinel line, then each lowercased line of its
// letter's bucket, CR LF), cut into blocks of at most 64 KiB that end at a line end, as a read
// of a bucket gives them. Then, for each line of FILE2, looks it up as a lookup does: block by
// block from its bucket's first line until the line is found or the bucket ends. Each kernel
// that this machine runs makes every lookup (the portable one every 16th, as it is slow), best of
// three rounds; "cr-count" counts the 13s of the same bytes with the widest instructions there
// are. Prints one line a kernel: its name, the seconds, the bytes looked at, and the lines found
// (the 13s, for the count); then the kernel that lofra takes here.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "files/scan/search.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kLongest = 32766;
constexpr char kSentinel[] = "eeeeeeeee\r\n";

std::vector<std::string> readLines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(at, end - at));
    lofra::lowercaseInPlace(lines.back());
    at = end + 2;
  }
  return lines;
}

int bucketOf(const std::string& lowered) {
  const unsigned char first = lowered.empty() ? 0 : lowered[0];
  return first >= 'a' && first <= 'z' ? first - 'a' + 1 : 0;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] std::size_t countAvx2(const unsigned char* p, std::size_t n) {
  std::size_t count = 0, i = 0;
  const __m256i cr = _mm256_set1_epi8(13);
  for (; i + 64 <= n; i += 64) {
    const auto low = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), cr)));
    const auto high = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), cr)));
    count += __builtin_popcount(low) + __builtin_popcount(high);
  }
  for (; i < n; ++i) count += p[i] == 13;
  return count;
}
#endif

std::size_t countReturns(const unsigned char* p, std::size_t n) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return countAvx2(p, n);
#endif
  return static_cast<std::size_t>(std::count(p, p + n, 13));
}

struct Buckets {
  std::vector<std::string> bytes = std::vector<std::string>(27, kSentinel);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> blocks =
      std::vector<std::vector<std::pair<std::size_t, std::size_t>>>(27);
};

Buckets makeBuckets(const std::vector<std::string>& lines) {
  Buckets buckets;
  for (const std::string& line : lines) buckets.bytes[bucketOf(line)] += line + "\r\n";
  for (int b = 0; b < 27; ++b) {
    const std::string& s = buckets.bytes[b];
    for (std::size_t at = 0; at < s.size();) {
      std::size_t end = std::min(s.size(), at + kBlock);
      if (end < s.size()) end = s.rfind("\r\n", end - 2) + 2;
      buckets.blocks[b].push_back({at, end});
      at = end;
    }
    // Room behind the last block, as a read block has it, for the wide loads.
    buckets.bytes[b].append(128, '\0');
  }
  return buckets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scan FILE1 FILE2\n");
    return 2;
  }
  const Buckets buckets = makeBuckets(readLines(argv[1]));
  const std::vector<std::string> keys = readLines(argv[2]);
  std::vector<lofra::ScanKey> scanKeys;
  scanKeys.reserve(keys.size());
  for (const std::string& key : keys) scanKeys.emplace_back(key);
  auto base = [&](int bucket) {
    return reinterpret_cast<const unsigned char*>(buckets.bytes[bucket].data());
  };

  // The bytes each lookup looks at, for the count.
  std::vector<std::pair<const unsigned char*, std::size_t>> ranges;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int b = bucketOf(keys[i]);
    for (auto [start, end] : buckets.blocks[b]) {
      const std::size_t from = start == 0 ? sizeof kSentinel - 1 : 0;
      const lofra::LineScan scan =
          lofra::findPlainLine(base(b) + start, from, end - start, scanKeys[i], kLongest);
      ranges.push_back({base(b) + start, scan.found ? scan.next : end - start});
      if (scan.found) break;
    }
  }

  const auto kernels = lofra::scanKernels();
  for (int kind = -1; kind < static_cast<int>(kernels.size()); ++kind) {
    const lofra::ScanKernel kernel = kernels[static_cast<std::size_t>(std::max(kind, 0))];
    if (kind >= 0 && !lofra::kernelRuns(kernel)) continue;
    // The portable kernel, first in the table, is timed on every 16th key.
    const std::size_t stride = kind == 0 ? 16 : 1;
    double best = 1e30;
    std::size_t bytes = 0, counted = 0;
    for (int round = 0; round < 3; ++round) {
      bytes = counted = 0;
      const double start = now();
      if (kind < 0) {
        for (auto [p, n] : ranges) {
          counted += countReturns(p, n);
          bytes += n;
        }
      }
      for (std::size_t i = 0; kind >= 0 && i < keys.size(); i += stride) {
        const int b = bucketOf(keys[i]);
        for (auto [blockStart, end] : buckets.blocks[b]) {
          const std::size_t from = blockStart == 0 ? sizeof kSentinel - 1 : 0;
          const lofra::LineScan scan = lofra::findPlainLineWith(
              kernel, base(b) + blockStart, from, end - blockStart, scanKeys[i], kLongest);
          bytes += scan.found ? scan.next : end - blockStart;
          counted += scan.found;
          if (scan.found) break;
        }
      }
      best = std::min(best, now() - start);
    }
    std::printf("%s %.6f %zu %zu\n", kind < 0 ? "cr-count" : lofra::kernelName(kernel), best, bytes,
                counted);
  }
  std::printf("widest %s\n", lofra::kernelName(lofra::widestKernel()));
  return 0;
}
