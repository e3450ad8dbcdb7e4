#include "files/scan/search.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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
  for (ScanKernel k : scanKernels()) {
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
  return findPlainLineWith(kernel, block.data(), from, data.size(), ScanKey(key), longest);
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
      EXPECT_EQ(got.found, want.found) << c.name << ", kernel " << kernelName(kernel);
      EXPECT_EQ(got.next, want.next) << c.name << ", kernel " << kernelName(kernel);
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
               " longest=" + std::to_string(longest) + " kernel=" + kernelName(kernel);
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

// The shapes of data the benchmark times, each a block of CR LF lines searched from the start
// and from behind a few of its lines, for keys that are there, for keys of a line's length and
// last bytes that are not, and for one that holds a 13: the long keys make the search go a long
// way before it can test a candidate wide, and the later starts make the wide tests meet bytes
// before the search's start that they must not take into account.
TEST(LineScan, EveryShapeOfBucketAgreesWithTheLineByLineSearch) {
  std::mt19937 random(20);
  auto letters = [&](std::size_t length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += "aBcDeFgh,;"[random() % 10];
    return line;
  };
  auto shaped = [&](auto lineOf, std::size_t bytes) {
    std::vector<std::string> each;
    for (std::size_t size = 0; size < bytes; size += each.back().size() + 2) {
      each.push_back(lineOf(each.size()));
    }
    return each;
  };
  const std::string prefix(900, 'p');
  const std::string suffix(900, 's');
  struct Shape {
    const char* name;
    std::vector<std::string> lines;
  };
  const std::vector<Shape> shapes = {
      {"longest lines", shaped([&](std::size_t) { return letters(kLongest); }, 70000)},
      {"long mixed", shaped([&](std::size_t) { return letters(1000 + random() % 4000); }, 70000)},
      {"long equal", shaped([&](std::size_t) { return "w" + letters(1399); }, 70000)},
      {"1 to 3 bytes", shaped([&](std::size_t) { return letters(1 + random() % 3); }, 20000)},
      {"one length", shaped([&](std::size_t) { return "q" + letters(11); }, 20000)},
      {"shared prefix", shaped([&](std::size_t) { return prefix + letters(30); }, 70000)},
      {"shared suffix", shaped([&](std::size_t) { return letters(30) + suffix; }, 70000)},
      {"empty and short", shaped([&](std::size_t i) { return letters(i % 3 == 0 ? 0 : 5); }, 9000)},
      {"lengths round 64",
       shaped([&](std::size_t i) { return letters(62 + i % 5 + 64 * (i % 3)); }, 20000)},
  };
  for (const Shape& shape : shapes) {
    const std::string data = lines(shape.lines);
    std::vector<std::string> keys;
    for (std::size_t pick : {std::size_t{1}, shape.lines.size() / 2, shape.lines.size() - 1}) {
      const std::string& line = shape.lines[pick];
      std::string key = line;
      for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      keys.push_back(key);
      if (!key.empty()) {
        key[key.size() / 2] = '!';  // the length and the bytes the wide tests look at, not there
        keys.push_back(key);
        key[key.size() / 2] = '\r';
        keys.push_back(key);
      }
    }
    std::vector<std::size_t> starts = {0};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3 && i < shape.lines.size(); ++i) {
      start += shape.lines[i].size() + 2;
      starts.push_back(start);
    }
    // A block cut in the middle of a line, as the reader's blocks are.
    for (std::size_t fill : {data.size(), data.size() * 2 / 3}) {
      const std::string block = data.substr(0, fill);
      for (const std::string& key : keys) {
        for (std::size_t from : starts) {
          if (from >= block.size()) continue;
          const LineScan want = modelScan(block, from, key, kLongest);
          for (ScanKernel kernel : kernelsHere()) {
            const LineScan got = scanIn(kernel, block, from, key);
            ASSERT_EQ(got.found, want.found) << shape.name << " " << key.size() << " " << from;
            ASSERT_EQ(got.next, want.next) << shape.name << " " << key.size() << " " << from;
          }
        }
      }
    }
  }
}

// Lines of 10s and 13s in odd places around long lines: 13 without 10, 13 13, 10 10, a 10 at
// the start of a line, a 26 and a 0, at places before and behind where the wide tests begin.
TEST(LineScan, LineEndsInOddPlacesAmongLongLines) {
  std::mt19937 random(21);
  const std::vector<std::string> odd = {"\r",     "\r\r", "\n\n",
                                        "\r\n\n", "\x1a", std::string(1, '\0')};
  for (int round = 0; round < 400; ++round) {
    const std::size_t length = 60 + random() % 300;
    std::string key(length, 'k');
    key[random() % length] = 'x';
    std::string data;
    while (data.size() < 3000) {
      std::string line(length + random() % 3 - 1, 'k');
      if (random() % 3 == 0) line = key;
      if (random() % 4 == 0) line.insert(random() % (line.size() + 1), odd[random() % odd.size()]);
      data += line + (random() % 5 == 0 ? "\r" : "\r\n");
    }
    if (round % 2 == 0) data.insert(0, key + "\r\n");
    const std::size_t from = round % 3 == 0 ? 0 : data.find('\r') + 1;
    const LineScan want = modelScan(data, from, key, kLongest);
    for (ScanKernel kernel : kernelsHere()) {
      const LineScan got = scanIn(kernel, data, from, key);
      ASSERT_EQ(got.found, want.found) << "round " << round;
      ASSERT_EQ(got.next, want.next) << "round " << round;
    }
  }
}

// A mapped bucket ends where its file ends: a byte read behind the block's fill would fault. The
// data is placed right before a page that cannot be read, and every kernel searches it whole.
TEST(LineScan, NoKernelReadsBehindTheFill) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t room = 16 * page;
  void* area =
      mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* guard = static_cast<unsigned char*>(area) + room;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  std::mt19937 random(29);
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> each;
    const std::size_t longest = 1 + random() % (round % 3 == 0 ? 300 : 40);
    std::size_t size = 0;
    while (size < 3000 + random() % 4000) {
      each.push_back(std::string(random() % longest, "aBcD"[random() % 4]));
      size += each.back().size() + 2;
    }
    std::string data = lines(each);
    if (round % 4 == 1) data.pop_back();  // the last line end without its 10
    const std::string key = round % 2 == 0 ? "" : each[random() % each.size()] + "x";
    unsigned char* block = guard - data.size();
    std::memcpy(block, data.data(), data.size());
    const LineScan want = modelScan(data, 0, key, kLongest);
    for (ScanKernel kernel : kernelsHere()) {
      const LineScan got = findPlainLineWith(kernel, block, 0, data.size(), ScanKey(key), kLongest);
      ASSERT_EQ(got.found, want.found) << "round " << round;
      ASSERT_EQ(got.next, want.next) << "round " << round;
    }
  }
  munmap(area, room + page);
}

// The end of a line as each kernel's stop search finds it, against a byte at a time: every stop
// byte at every place of spans of every length up to a few vectors, among bytes just above and
// below the stops (a tab, 27) that a wide test must not take for one. Each span ends right before
// a page that cannot be read, so a load behind its end faults.
TEST(StopSearch, EveryKernelFindsTheFirstStop) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* guard = static_cast<unsigned char*>(area) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  const unsigned char stops[] = {0, 10, 13, 26};
  const unsigned char others[] = {'a', 9, 11, 12, 25, 27, 0x8a, 0xff};
  std::mt19937 random(41);
  for (std::size_t length = 0; length <= 200; ++length) {
    unsigned char* span = guard - length;
    for (std::size_t place = 0; place <= length; ++place) {
      for (std::size_t i = 0; i < length; ++i) span[i] = others[random() % sizeof others];
      if (place < length) span[place] = stops[random() % sizeof stops];
      const unsigned char* want = span + place;
      for (ScanKernel kernel : kernelsHere()) {
        ASSERT_EQ(findStopWith(kernel, span, span + length), want)
            << kernelName(kernel) << ", " << length << " bytes, stop at " << place;
      }
    }
  }
  munmap(area, 2 * page);
}

TEST(LineScan, TheWidestKernelRunsHere) {
  EXPECT_TRUE(kernelRuns(widestKernel()));
  EXPECT_TRUE(kernelRuns(scanKernels().front())) << "the portable kernel, first in the table";
}

}  // namespace
}  // namespace lofra
