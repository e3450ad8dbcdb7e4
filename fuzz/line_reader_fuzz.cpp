// Arbitrary file contents read back through the open-file table, against the tests' model of
// the line rules, written out on its own: the same lines, the same end, the same failure for a
// line that is too long; and the bucket scan finds what a plain loop over the lines finds.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "files/file_name.h"
#include "files/file_table.h"
#include "testing/line_model.h"
#include "testing/raised.h"

namespace {

using lofra::testing::kLongestLine;
using lofra::testing::LineEnds;
using lofra::testing::LineModel;
using lofra::testing::linesOf;
using lofra::testing::raised;

constexpr const char* kFileName = "/INPUT.TXT";

std::string lowered(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

[[noreturn]] void fail(const char* what, std::size_t index) {
  std::fprintf(stderr, "%s (line %zu)\n", what, index);
  std::abort();
}

std::string scratchDir;
std::string filePath;  // the scratch file, by its absolute name

void removeScratch() {
  unlink(filePath.c_str());
  rmdir(scratchDir.c_str());
}

void writeFile(const std::string& bytes) {
  const int fd = open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror("writing the input file");
    std::abort();
  }
  close(fd);
}

// atEnd and readLine until the end: the lines and the end the model gives.
void readAll(lofra::FileTable& table, const LineModel& m) {
  std::size_t n = 0;
  std::string line;
  for (;; ++n) {
    bool end = false;
    if (raised([&] { end = table.atEnd(1); }) != 0) fail("atEnd raised", n);
    if (end) break;
    const int number = raised([&] { table.readLine(1, line); });
    if (n == m.lines.size()) {
      if (!m.tooLong) fail("a line after the last one", n);
      if (number != 5) fail("a line that is too long did not raise 5", n);
      return;
    }
    if (number != 0) fail("readLine raised", n);
    if (line != m.lines[n]) fail("the line differs", n);
  }
  if (n != m.lines.size() || m.tooLong) fail("at the end too early", n);
  if (raised([&] { table.readLine(1, line); }) != 62) fail("reading past the end gave no 62", n);
}

// findLine after skip lines read by hand, then the rest read by hand: as a plain loop over the
// lines the scan reads (scan) gives; the lines behind a match are read as readLine reads them (m).
void scanFrom(lofra::FileTable& table, const LineModel& m, const LineModel& scan, std::size_t skip,
              const std::string& target, bool skipFirst) {
  std::string line;
  for (std::size_t n = 0; n < skip; ++n) table.readLine(2, line);
  std::optional<std::size_t> match;
  bool tooLong = false;
  for (std::size_t n = skip; n <= scan.lines.size() && !match; ++n) {
    if (n == scan.lines.size()) {
      tooLong = scan.tooLong;
      break;
    }
    if ((!skipFirst || n != skip) && lowered(scan.lines[n]) == target) match = n;
  }
  bool found = false;
  const int number = raised([&] { found = table.findLine(2, target, skipFirst); });
  if (tooLong) {
    if (number != 5) fail("findLine over a line that is too long did not raise 5", skip);
    return;
  }
  if (number != 0) fail("findLine raised", skip);
  if (found != match.has_value()) fail("findLine disagrees with the loop", skip);
  if (!found) {
    if (!table.atEnd(2)) fail("findLine found nothing but did not read to the end", skip);
    return;
  }
  // The file stands right behind the matching line.
  for (std::size_t n = *match + 1; n < m.lines.size(); ++n) {
    if (table.atEnd(2)) fail("after findLine the file ended early", n);
    table.readLine(2, line);
    if (line != m.lines[n]) fail("after findLine a line differs", n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // TMPDIR (run.sh points it into the build directory) unless its name is one the program
  // would refuse.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "") + "/lofra-fuzz-XXXXXX";
  lofra::PreparedName prepared;
  if (tmp == nullptr || *tmp != '/' || lofra::prepareName(pattern, std::nullopt, prepared) != 0) {
    pattern = "/tmp/lofra-fuzz-XXXXXX";
  }
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("scratch directory");
    std::abort();
  }
  scratchDir = pattern;
  filePath = scratchDir + kFileName;
  std::atexit(removeScratch);
  return 0;
}

// The first byte steers: bits 6 and 7 both set repeat the rest until it is longer than the
// longest line (a quarter of the runs, since those are slow), bit 5 sets skipFirst, bits 0-4
// pick the target of the scan and how many lines are read before it. The rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t steer = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((steer & 0xc0) == 0xc0 && !file.empty()) {
    while (file.size() <= kLongestLine + 1) file += file;
  }
  writeFile(file);
  const LineModel m = linesOf(file);
  const LineModel scan = linesOf(file, LineEnds::asScanned);

  lofra::FileTable table(lofra::systemDisk(), std::nullopt);
  table.openNamedForInput(filePath, 1, lofra::FileRole::file);
  readAll(table, m);

  const std::size_t pick = steer & 0x1f;
  const std::size_t skip = m.lines.empty() ? 0 : pick % m.lines.size() / 2;
  const std::string target =
      pick < scan.lines.size() ? lowered(scan.lines[pick]) : std::string("no such line");
  table.openNamedForInput(filePath, 2, lofra::FileRole::file);
  scanFrom(table, m, scan, skip, target, (steer & 0x20) != 0);
  table.closeAll();
  return 0;
}
