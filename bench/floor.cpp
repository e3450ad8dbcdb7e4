// The two floors of the bucket comparison on this machine: what it costs at the least.
//
//   floor calls PLAN FILE1 FILE2 SCREEN_BYTES   the system calls of a lofra run, no comparing
//   floor scan PLAN FILE1                        one pass over the compared bytes in memory
//   floor mapped PLAN FILE1 FILE2 SCREEN_BYTES  the calls with kept mappings, and the pass
//
// PLAN holds a line for each line of file #2: its bucket (0 for none.$$$, 1 to 26 for a.$$$ to
// z.$$$), the bytes of the bucket that its lookup looks at (up to the end of the line found, or
// the whole bucket), and 1 when the line is found. Both modes read it before they start.
//
// "calls" works in the current directory as lofra does: locks it, creates the 27 buckets (a look
// at the name that finds none, an exclusive open that makes it, its identity), appends each line of
// file #1 with an open of its own (the size by statx, the last 128 bytes by pread, one pwrite at
// the end, close), then for each line of file #2 opens its bucket, learns its identity and reads it
// in 64 KiB blocks as far as the plan says (to its end when the line is not found: the read that
// comes back short at the size the appends left is the last, as in lofra, which knows the sizes
// of the files it wrote), closes it; it writes the lines not found to LOFRA.LST in 512-byte
// blocks (made anew: an old one is looked at, checked for writing and removed as a name first)
// and SCREEN_BYTES to standard output, and removes the buckets. Nothing is compared: the
// bytes are read and dropped.
//
// "mapped" makes the calls of "calls", but takes each lookup's bytes from a shared read-only
// mapping of its bucket, made at the bucket's first lookup and kept until the lookups end (made
// again where the size its open found changed), and counts the 13s in them: the opens, the
// identities and the closes of every lookup, and one pass over the bytes, as lofra makes them
// with its kept mappings.
//
// "scan" builds the buckets in memory and counts the 13s in each lookup's bytes, as often as
// the lookups look at them, with the widest instructions the processor has. It prints the
// seconds of that pass alone (the set-up is not counted).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 512;
// How lofra opens its own files: never through a link, never waiting.
constexpr int kOwnFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr char kSentinel[] = "eeeeeeeee\r\n";

struct Lookup {
  int bucket;
  std::size_t bytes;
  bool found;
};

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

std::vector<Lookup> readPlan(const char* path) {
  std::ifstream in(path);
  std::vector<Lookup> plan;
  Lookup l{};
  int found = 0;
  while (in >> l.bucket >> l.bytes >> found) {
    l.found = found != 0;
    plan.push_back(l);
  }
  return plan;
}

std::string bucketName(int bucket) {
  return bucket == 0 ? std::string("none.$$$") : std::string(1, char('a' + bucket - 1)) + ".$$$";
}

int bucketOf(const std::string& lowered) {
  return !lowered.empty() && lowered[0] >= 'a' && lowered[0] <= 'z' ? lowered[0] - 'a' + 1 : 0;
}

// The lines of a file's bytes, lowercased, with their CR LF.
std::vector<std::string> loweredLines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find('\r', at);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(at, end - at);
    for (char& c : line) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    lines.push_back(line + "\r\n");
    at = end + 1;
    if (at < data.size() && data[at] == '\n') ++at;
  }
  return lines;
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) fail("cannot write", "fd");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Writes at an offset and moves it on, as lofra writes the files it knows the size of.
void writeAllAt(int fd, const char* data, std::size_t size, off_t& at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0) fail("cannot write", "fd");
    data += n;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

constexpr unsigned kIdentity = STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_SIZE;

// The size with the identity lofra asks for (statx without the times, as lofra asks).
off_t sizeOf(int fd, const std::string& name) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, kIdentity, &info) != 0) fail("cannot stat", name);
  return static_cast<off_t>(info.stx_size);
}

// What stands under a name, as lofra looks before it makes a file there: true when something.
bool nameTaken(const char* name) {
  struct statx info {};
  return ::statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, kIdentity, &info) == 0;
}

// A file's bytes, read in blocks to a read of 0 bytes, as lofra reads file #1 and file #2.
std::string readThrough(const char* path) {
  std::vector<char> block(kReadBlock);
  std::string data;
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) fail("cannot open", path);
  for (ssize_t n; (n = ::read(fd, block.data(), kReadBlock)) > 0;) data.append(block.data(), n);
  ::close(fd);
  return data;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t countReturnsAvx2(const char* p, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  const __m256i cr = _mm256_set1_epi8('\r');
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    count += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)))));
  }
  return count + static_cast<std::size_t>(std::count(p + i, p + n, '\r'));
}
#endif

std::size_t countReturns(const char* p, std::size_t n) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return countReturnsAvx2(p, n);
#endif
  return static_cast<std::size_t>(std::count(p, p + n, '\r'));
}

// A bucket's mapping, kept from one lookup to the next.
struct Kept {
  const char* bytes = nullptr;
  std::size_t size = 0;
};

// The bytes the lookup looks at, counted in the bucket's kept mapping (mapped anew at a new
// size); the 13s, so that the count is not left out.
std::size_t countMapped(Kept& kept, int fd, off_t size, const Lookup& lookup,
                        const std::string& name) {
  const auto bytes = static_cast<std::size_t>(size);
  if (kept.size != bytes) {
    if (kept.bytes != nullptr) ::munmap(const_cast<char*>(kept.bytes), kept.size);
    kept = {};
    if (bytes == 0) return 0;
    void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) fail("cannot map", name);
    kept = {static_cast<const char*>(mapped), bytes};
  }
  return countReturns(kept.bytes, std::min(lookup.bytes, kept.size));
}

int calls(const std::vector<Lookup>& plan, const char* file1, const char* file2,
          std::size_t screenBytes, bool mapped) {
  std::vector<Kept> kept(27);
  std::size_t returns = 0;
  std::vector<char> block(kReadBlock);
  // One run to a directory: a lock on it for the whole run.
  const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || ::flock(directory, LOCK_EX | LOCK_NB) != 0) fail("cannot lock", ".");
  for (int b = 0; b < 27; ++b) {
    // As in lofra, a look at the name, then an open that makes the file.
    if (nameTaken(bucketName(b).c_str())) fail("left over", bucketName(b));
    int fd = ::open(bucketName(b).c_str(), kOwnFlags | O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) fail("cannot create", bucketName(b));
    sizeOf(fd, bucketName(b));  // a bucket it has just made is not cut, as in lofra
    off_t at = 0;
    writeAllAt(fd, kSentinel, sizeof kSentinel - 1, at);
    ::close(fd);
  }
  for (const std::string& line : loweredLines(readThrough(file1))) {
    const std::string name = bucketName(bucketOf(line));
    int fd = ::open(name.c_str(), kOwnFlags | O_RDWR);
    if (fd < 0) fail("cannot open", name);
    off_t size = sizeOf(fd, name);
    off_t from = std::max<off_t>(0, size - 128);
    if (::pread(fd, block.data(), static_cast<std::size_t>(size - from), from) < 0) {
      fail("cannot read", name);
    }
    writeAllAt(fd, line.data(), line.size(), size);
    ::close(fd);
  }
  std::vector<std::string> second = loweredLines(readThrough(file2));
  // The result of an earlier run goes as a name; the new file is made, as in lofra.
  if (nameTaken("LOFRA.LST")) {
    const int spare = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (::faccessat(AT_FDCWD, "LOFRA.LST", W_OK, AT_EACCESS) != 0 || spare < 0 ||
        ::unlink("LOFRA.LST") != 0) {
      fail("cannot replace", "LOFRA.LST");
    }
    ::close(spare);
  }
  int out = ::open("LOFRA.LST", kOwnFlags | O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) fail("cannot create", "LOFRA.LST");
  sizeOf(out, "LOFRA.LST");
  off_t outAt = 0;
  std::string waiting;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::string name = bucketName(plan[i].bucket);
    int fd = ::open(name.c_str(), kOwnFlags | O_RDONLY);
    if (fd < 0) fail("cannot open", name);
    const off_t size = sizeOf(fd, name);  // a bucket is read only as a regular file of one name
    std::size_t got = 0;
    if (mapped) returns += countMapped(kept[plan[i].bucket], fd, size, plan[i], name);
    for (; !mapped;) {
      ssize_t n = ::read(fd, block.data(), kReadBlock);
      if (n < 0) fail("cannot read", name);
      got += static_cast<std::size_t>(n);
      if (n == 0 || (plan[i].found && got >= plan[i].bytes)) break;
      if (!plan[i].found && got == plan[i].bytes && static_cast<std::size_t>(n) < kReadBlock) {
        break;
      }
    }
    ::close(fd);
    if (!plan[i].found && i < second.size()) {
      waiting += second[i];
      while (waiting.size() > kWriteBlock) {
        writeAllAt(out, waiting.data(), kWriteBlock, outAt);
        waiting.erase(0, kWriteBlock);
      }
    }
  }
  writeAllAt(out, waiting.data(), waiting.size(), outAt);
  ::close(out);
  std::vector<char> screen(kReadBlock, ' ');
  for (std::size_t left = screenBytes; left > 0;) {
    std::size_t n = std::min(left, screen.size());
    writeAll(STDOUT_FILENO, screen.data(), n);
    left -= n;
  }
  for (const Kept& k : kept) {
    if (k.bytes != nullptr) ::munmap(const_cast<char*>(k.bytes), k.size);
  }
  for (int b = 0; b < 27; ++b) ::unlink(bucketName(b).c_str());
  ::close(directory);
  // The count is used, so that it is made.
  if (returns == SIZE_MAX) std::fputs("floor: the count overflowed\n", stderr);
  return 0;
}

int scan(const std::vector<Lookup>& plan, const char* file1) {
  std::vector<std::string> buckets(27, kSentinel);
  for (const std::string& line : loweredLines(readThrough(file1))) buckets[bucketOf(line)] += line;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::size_t returns = 0;
  for (const Lookup& l : plan) {
    const std::string& b = buckets[l.bucket];
    returns += countReturns(b.data(), std::min(l.bytes, b.size()));
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  std::printf("%.6f %zu\n", (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
              returns);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool mapped = argc >= 6 && std::strcmp(argv[1], "mapped") == 0;
  if (argc >= 6 && (mapped || std::strcmp(argv[1], "calls") == 0)) {
    return calls(readPlan(argv[2]), argv[3], argv[4], std::strtoull(argv[5], nullptr, 10), mapped);
  }
  if (argc >= 4 && std::strcmp(argv[1], "scan") == 0) return scan(readPlan(argv[2]), argv[3]);
  std::fprintf(stderr,
               "usage: floor calls|mapped PLAN FILE1 FILE2 SCREEN_BYTES | floor scan PLAN FILE1\n");
  return 2;
}
