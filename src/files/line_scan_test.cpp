#include "files/line_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lofra {
namespace {

constexpr std::size_t kLongest = 32766;

// The search written out one line at a time from its definition.
LineScan modelScan(const std::string& data, std::size_t from, std::string_view key,
                   std::size_t longest) {
  std::size_t line = from;
  for (;;) {
    std::size_t end = line;
    while (end < data.size() && data[end] != '\r') ++end;
    if (end + 1 >= data.size() || end - line > longest) return {line, false};
    std::string lowered = data.substr(line, end - line);
    for (char c : lowered) {
      if (c == 0 || c == '\n' || c == 26) return {line, false};
    }
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    const std::size_t next = end + (data[end + 1] == '\n' ? 2 : 1);
    if (lowered == key) return {next, true};
    line = next;
  }
}

std::vector<ScanKernel> kernelsHere() {
  std::vector<ScanKernel> here;
  for (ScanKernel k : {ScanKernel::portable, ScanKernel::sse2, ScanKernel::avx2}) {
    if (kernelRuns(k)) here.push_back(k);
  }
  return here;
}

// The block as the reader has it: the data, then stale bytes up to the block's end that the
// search must not take for data (a 13 among them would make a false line end).
LineScan scanIn(ScanKernel kernel, const std::string& data, std::size_t from, std::string_view key,
                std::size_t longest = kLongest) {
  std::vector<unsigned char> block(data.size() + 64, '\r');
  std::memcpy(block.data(), data.data(), data.size());
  return findPlainLineWith(kernel, block.data(), from, data.size(), key, longest);
}

std::string lines(const std::vector<std::string>& each) {
  std::string data;
  for (const std::string& line : each) data += line + "\r\n";
  return data;
}

TEST(LineScan, FindsWhatTheLineByLineSearchFinds) {
  // Enough lines ahead of the one sought for the wide tests to take over from the byte ones.
  std::string filler = lines({"eeeeeeeee"});
  for (int i = 0; i < 100; ++i) filler += lines({std::string(1 + i % 37, 'k') + "ey"});
  const std::string longLine(32766, 'q');
  struct Case {
    const char* name;
    std::string data;
    std::string key;
    std::size_t from;
  };
  const std::vector<Case> cases = {
      {"first line", lines({"key", "other"}), "key", 0},
      {"last line", filler + lines({"key"}), "key", 0},
      {"not there", filler, "key", 0},
      {"from a later line", lines({"key", "x", "key"}), "key", 5},
      {"capitals in the bucket", filler + lines({"KeY Line"}), "key line", 0},
      {"only the length differs", lines({"keys", "ke", "key"}), "key", 0},
      {"a suffix is no line", lines({"a key", "key"}), "key", 0},
      {"empty key", lines({"a", "", "b"}), "", 0},
      {"one byte", lines({"ab", "b", "a"}), "a", 0},
      {"31 bytes", filler + lines({std::string(31, 'm')}), std::string(31, 'm'), 0},
      {"32 bytes", filler + lines({std::string(32, 'm')}), std::string(32, 'm'), 0},
      {"33 bytes", filler + lines({std::string(33, 'm')}), std::string(33, 'm'), 0},
      {"255 bytes", filler + lines({std::string(255, 'm')}), std::string(255, 'm'), 0},
      {"the longest line", filler + lines({longLine}), longLine, 0},
      {"a line too long stops", lines({longLine + "q", "key"}), "key", 0},
      {"13 without 10", "x\rkey\rmore\r\n", "key", 0},
      {"13 10 inside a key is no line end", lines({"a\n\rb", "key"}), "key", 0},
      {"10 not after 13 stops", "abc\ndef\r\nkey\r\n", "key", 0},
      {"10 opening a line stops", "x\r\n\nkey\r\n", "key", 0},
      {"26 stops", filler + "\x1a" + lines({"key"}), "key", 0},
      {"0 stops", lines({"alpha"}) + std::string("k\0y\r\n", 5) + lines({"key"}), "key", 0},
      {"byte 26 in a key", lines({"a\x1a"}), "a\x1a", 0},
      {"13 at the last byte", filler + "key\r", "key", 0},
      {"no line end at all", filler + "key", "key", 0},
      {"letters around the case bit", lines({"@", "`", "[", "{"}), "{", 0},
  };
  for (const Case& c : cases) {
    const LineScan want = modelScan(c.data, c.from, c.key, kLongest);
    for (ScanKernel kernel : kernelsHere()) {
      const LineScan got = scanIn(kernel, c.data, c.from, c.key);
      EXPECT_EQ(got.found, want.found) << c.name << ", kernel " << static_cast<int>(kernel);
      EXPECT_EQ(got.next, want.next) << c.name << ", kernel " << static_cast<int>(kernel);
    }
  }
}

TEST(LineScan, LinesCutByTheBlockEnd) {
  // The same lines with the block ending at every byte of the last few lines.
  const std::string data = lines({"eeeeeeeee", "alpha", "key", "beta", "a much longer line here"});
  for (std::size_t fill = 0; fill <= data.size(); ++fill) {
    const std::string block = data.substr(0, fill);
    for (const char* key : {"key", "beta", "nothing"}) {
      const LineScan want = modelScan(block, 0, key, kLongest);
      for (ScanKernel kernel : kernelsHere()) {
        const LineScan got = scanIn(kernel, block, 0, key);
        EXPECT_EQ(got.found, want.found) << fill << " " << key;
        EXPECT_EQ(got.next, want.next) << fill << " " << key;
      }
    }
  }
}

TEST(LineScan, AgreesWithTheModelOnRandomBlocks) {
  std::mt19937 random(16);
  // Few distinct bytes, so that lines repeat and every kind of stop turns up.
  const std::string alphabet = "aAbB\r\r\r\n\n\x1a";
  for (int round = 0; round < 3000; ++round) {
    std::string data;
    const std::size_t size = random() % 600;
    const bool plain = round % 3 != 0;  // most blocks only CR LF lines, like a real bucket
    while (data.size() < size) {
      if (plain) {
        data += std::string(random() % 150, "aAbB"[random() % 4]) + "\r\n";
      } else {
        data += random() % 50 == 0 ? '\0' : alphabet[random() % alphabet.size()];
      }
    }
    std::string key(random() % 70, "ab"[random() % 2]);
    const std::size_t longest = random() % 4 == 0 ? 64 + random() % 120 : kLongest;
    // From the start, or from behind the first line end.
    std::size_t start = 0;
    const std::size_t firstEnd = data.find('\r');
    if (round % 2 == 1 && firstEnd != std::string::npos && firstEnd + 1 < data.size()) {
      start = firstEnd + (data[firstEnd + 1] == '\n' ? 2 : 1);
    }
    const LineScan want = modelScan(data, start, key, longest);
    for (ScanKernel kernel : kernelsHere()) {
      const LineScan got = scanIn(kernel, data, start, key, longest);
      auto show = [&] {
        std::string shown;
        for (unsigned char c : data)
          shown += c < 32 ? "<" + std::to_string(c) + ">" : std::string(1, c);
        return shown + " key=" + key + " from=" + std::to_string(start) +
               " longest=" + std::to_string(longest) +
               " kernel=" + std::to_string(static_cast<int>(kernel));
      };
      ASSERT_EQ(got.found, want.found) << "round " << round << show();
      ASSERT_EQ(got.next, want.next) << "round " << round << show();
    }
  }
}

TEST(LineScan, OneStrayByteAnywhereInABucket) {
  // A bucket of CR LF lines long enough for the quick pass, with one byte changed into each
  // byte that can end or spoil a line, at every place of a stretch that crosses many chunks;
  // the key lies behind the stretch, or has the last line's length and last bytes but is not
  // there (candidates everywhere, none true).
  std::vector<std::string> each;
  for (int i = 0; i < 90; ++i)
    each.push_back("m" + std::string(8 + i * 7 % 31, 'a' + i % 26) + "m");
  each.push_back("mthe key line");
  const std::string data = lines(each);
  const std::size_t from = each[0].size() + 2;
  for (const char* key : {"mthe key line", "mthe kex line"}) {
    for (std::size_t at = from; at < data.size() - 20; ++at) {
      for (char stray : {'\0', '\x1a', '\n', '\r', '\t', '\x10'}) {
        std::string changed = data;
        changed[at] = stray;
        const LineScan want = modelScan(changed, from, key, kLongest);
        for (ScanKernel kernel : kernelsHere()) {
          const LineScan got = scanIn(kernel, changed, from, key);
          ASSERT_EQ(got.found, want.found) << key << " " << at << " " << int{stray};
          ASSERT_EQ(got.next, want.next) << key << " " << at << " " << int{stray};
        }
      }
    }
  }
}

TEST(LineScan, TheWidestKernelRunsHere) {
  EXPECT_TRUE(kernelRuns(widestKernel()));
  EXPECT_TRUE(kernelRuns(ScanKernel::portable));
}

}  // namespace
}  // namespace lofra
