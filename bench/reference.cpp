// A bare run of the bucket comparison with no screen: the yardstick lofra is measured against.
//
//   reference FILE1 FILE2
//
// Works in the current directory like lofra: 27 bucket files, each line of file #1 appended to
// its bucket by an open of its own, each line of file #2 looked up by an open and a scan of its
// bucket, the lines not found written lowercased to LOFRA.LST, the buckets removed at the end.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace lofra {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 512;
constexpr std::size_t kTailScan = 128;
constexpr char kEndMark = 26;
constexpr std::string_view kSentinel = "eeeeeeeee";

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "reference: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

// Owns one file descriptor.
class Fd {
 public:
  Fd(const std::string& name, int flags) : name_(name), fd_(::open(name.c_str(), flags, 0666)) {
    if (fd_ < 0) fail("cannot open", name);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { ::close(fd_); }
  int get() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_;
};

void writeAll(const Fd& fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd.get(), data, size);
    if (n < 0) fail("cannot write", fd.name());
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::size_t readSome(const Fd& fd, char* into, std::size_t room) {
  ssize_t n = ::read(fd.get(), into, room);
  if (n < 0) fail("cannot read", fd.name());
  return static_cast<std::size_t>(n);
}

void lowercase(std::string& line) {
  for (char& c : line) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// none.$$$, then a.$$$ to z.$$$.
const std::vector<std::string>& allBuckets() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all{"none.$$$"};
    for (char c = 'a'; c <= 'z'; ++c) all.push_back(std::string(1, c) + ".$$$");
    return all;
  }();
  return names;
}

const std::string& bucketFor(std::string_view lowered) {
  if (lowered.empty() || lowered[0] < 'a' || lowered[0] > 'z') return allBuckets()[0];
  return allBuckets()[lowered[0] - 'a' + 1];
}

// Lines of an input file read in large blocks; CR ends a line and an LF right behind it
// belongs to that line end.
class LineReader {
 public:
  explicit LineReader(const std::string& name) : fd_(name, O_RDONLY), buf_(kReadBlock) {}

  bool next(std::string& line) {
    line.clear();
    if (!more()) return false;
    for (;;) {
      const char* start = buf_.data() + pos_;
      const void* cr = std::memchr(start, '\r', fill_ - pos_);
      if (cr == nullptr) {
        line.append(start, fill_ - pos_);
        pos_ = fill_;
        if (!more()) return true;
        continue;
      }
      std::size_t len = static_cast<const char*>(cr) - start;
      line.append(start, len);
      pos_ += len + 1;
      if (more() && buf_[pos_] == '\n') ++pos_;
      return true;
    }
  }

 private:
  bool more() {
    if (pos_ < fill_) return true;
    if (ended_) return false;
    fill_ = readSome(fd_, buf_.data(), buf_.size());
    pos_ = 0;
    ended_ = fill_ == 0;
    return !ended_;
  }

  Fd fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  bool ended_ = false;
};

// The output file, written in blocks of 512 bytes as it fills and the rest at the end.
class BlockWriter {
 public:
  explicit BlockWriter(const std::string& name) : fd_(name, O_WRONLY | O_CREAT | O_TRUNC) {}
  ~BlockWriter() { writeAll(fd_, buf_, used_); }

  void writeLine(std::string_view line) {
    put(line);
    put("\r\n");
  }

 private:
  void put(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used_ == kWriteBlock) {
        writeAll(fd_, buf_, used_);
        used_ = 0;
      }
      std::size_t n = std::min(bytes.size(), kWriteBlock - used_);
      std::memcpy(buf_ + used_, bytes.data(), n);
      used_ += n;
      bytes.remove_prefix(n);
    }
  }

  Fd fd_;
  char buf_[kWriteBlock];
  std::size_t used_ = 0;
};

void createBuckets() {
  const std::string first = std::string(kSentinel) + "\r\n";
  for (const std::string& name : allBuckets()) {
    Fd fd(name, O_WRONLY | O_CREAT | O_TRUNC);
    writeAll(fd, first.data(), first.size());
  }
}

// Appends behind the first end mark in the last 128 bytes, or behind the last byte.
void appendLine(const std::string& bucket, const std::string& record) {
  Fd fd(bucket, O_RDWR);
  off_t size = ::lseek(fd.get(), 0, SEEK_END);
  if (size < 0) fail("cannot seek", bucket);
  if (size > 0) {
    char tail[kTailScan];
    off_t from = size > static_cast<off_t>(kTailScan) ? size - static_cast<off_t>(kTailScan) : 0;
    ssize_t got = ::pread(fd.get(), tail, static_cast<std::size_t>(size - from), from);
    if (got < 0) fail("cannot read", bucket);
    const void* mark = std::memchr(tail, kEndMark, static_cast<std::size_t>(got));
    if (mark != nullptr &&
        ::lseek(fd.get(), from + (static_cast<const char*>(mark) - tail), SEEK_SET) < 0) {
      fail("cannot seek", bucket);
    }
  }
  writeAll(fd, record.data(), record.size());
}

void fillBuckets(const std::string& file1) {
  LineReader in(file1);
  std::string line;
  std::string record;
  while (in.next(line)) {
    lowercase(line);
    record.assign(line).append("\r\n");
    appendLine(bucketFor(line), record);
  }
}

// Scans a bucket from its first line, which is the sentinel and never counts, for `wanted`.
bool inBucket(const std::string& bucket, std::string_view wanted, std::vector<char>& buf) {
  Fd fd(bucket, O_RDONLY);
  std::size_t have = 0;
  bool sentinel = true;
  bool skipLf = false;
  for (;;) {
    std::size_t got = readSome(fd, buf.data() + have, buf.size() - have);
    have += got;
    std::size_t p = 0;
    while (p < have) {
      if (skipLf) {
        if (buf[p] == '\n') ++p;
        skipLf = false;
        continue;
      }
      const char* start = buf.data() + p;
      const void* cr = std::memchr(start, '\r', have - p);
      if (cr == nullptr) break;
      std::size_t len = static_cast<const char*>(cr) - start;
      if (!sentinel && len == wanted.size() && std::memcmp(start, wanted.data(), len) == 0) {
        return true;
      }
      sentinel = false;
      p += len + 1;
      skipLf = true;
    }
    if (got == 0) {  // a last line without its line end still counts
      return !sentinel && have > p && have - p == wanted.size() &&
             std::memcmp(buf.data() + p, wanted.data(), wanted.size()) == 0;
    }
    std::memmove(buf.data(), buf.data() + p, have - p);
    have -= p;
    if (have == buf.size()) buf.resize(buf.size() * 2);
  }
}

void lookup(const std::string& file2) {
  LineReader in(file2);
  BlockWriter out("LOFRA.LST");
  std::vector<char> buf(kReadBlock);
  std::string line;
  while (in.next(line)) {
    lowercase(line);
    if (!inBucket(bucketFor(line), line, buf)) out.writeLine(line);
  }
}

void removeBuckets() {
  for (const std::string& name : allBuckets()) ::unlink(name.c_str());
}

}  // namespace
}  // namespace lofra

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference FILE1 FILE2\n");
    return 2;
  }
  lofra::createBuckets();
  lofra::fillBuckets(argv[1]);
  lofra::lookup(argv[2]);
  lofra::removeBuckets();
  return 0;
}
