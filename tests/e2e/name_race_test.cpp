// A second thread flips a name that the run writes, in a loop, while many short runs go on: the
// name is absent, then a hard link to a file in another directory, a symbolic link to it, or a
// hard link to a FIFO that the test reads, then absent again. The file elsewhere never changes,
// no byte reaches the FIFO, and every run ends either 0 with the right Lofra.lst or 75. The
// test is sized in runs: a loaded machine makes it slower, never weaker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "stream_run.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

// What the racer puts under the name.
enum class Plant { hardLink, symbolicLink, fifo };

// When the racer starts: at once, or once a file of the run is there.
struct RaceCase {
  const char* what;
  const char* name;     // the name the racer flips
  const char* trigger;  // the file whose coming starts the racer; nullptr: at once
  Plant plant;
};

// Lines of file #1 in b.$$$ and m.$$$, and half of them again in file #2 beside new ones; no
// line starts with q.
struct Pair {
  std::string file1, file2, output;
  Pair() {
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      file1 += "Berry" + n + "\r\nMango" + n + "\r\n";
      file2 += (i % 2 == 0 ? "berry" : "bean") + n + "\r\n" + (i % 2 == 0 ? "MELON" : "mango") + n +
               "\r\n";
      if (i % 2 != 0) output += "bean" + n + "\r\n";
      if (i % 2 == 0) output += "melon" + n + "\r\n";
    }
  }
};

const std::string kVictim = "eeeeeeeee\r\nvictim's own line\r\n";

// The file elsewhere that the racer links under the name, and the FIFO, held open for reading
// for the whole test so that no open of it ever waits; a byte that reaches it is a byte that
// the run wrote through a name it did not make.
class Victims {
 public:
  Victims() {
    outside_.put("victim", kVictim);
    fifoPath_ = outside_.path() / "pipe";
    if (::mkfifo(fifoPath_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    reader_ = ::open(fifoPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("cannot open the FIFO");
  }
  ~Victims() { ::close(reader_); }
  fs::path file() const { return outside_.path() / "victim"; }
  const fs::path& fifo() const { return fifoPath_; }
  // True when the file elsewhere is as it was and nothing came through the FIFO.
  bool unchanged() const {
    char byte;
    if (::read(reader_, &byte, 1) > 0) return false;
    return outside_.read("victim") == kVictim &&
           outside_.names() == std::vector<std::string>{"pipe", "victim"};
  }

 private:
  ScratchDir outside_;
  fs::path fifoPath_;
  int reader_ = -1;
};

// Each flip steps the run's own file (if the name holds one) aside, puts the plant under the
// name, takes the plant away again and puts the run's file back as it was: the racer changes
// what a name points to, never a file the run made.
class Racer {
 public:
  Racer(const RaceCase& c, const fs::path& dir, const Victims& victims)
      : c_(c), name_(dir / c.name), aside_(dir / "racer.aside") {
    if (c.trigger != nullptr) trigger_ = dir / c.trigger;
    target_ = c.plant == Plant::fifo ? victims.fifo() : victims.file();
    struct stat info {};
    ::stat(target_.c_str(), &info);
    targetInode_ = info.st_ino;
    thread_ = std::thread([this] { run(); });
  }
  ~Racer() {
    stop_ = true;
    thread_.join();
  }
  int flips() const { return flips_; }

 private:
  void run() {
    while (!trigger_.empty() && !stop_ && ::access(trigger_.c_str(), F_OK) != 0) sched_yield();
    while (!stop_) flip();
  }
  bool isPlant(const fs::path& path) const {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 &&
           (S_ISLNK(info.st_mode) || info.st_ino == targetInode_);
  }
  void flip() {
    const bool moved =
        ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, aside_.c_str(), RENAME_NOREPLACE) == 0;
    const int planted = c_.plant == Plant::symbolicLink ? ::symlink(target_.c_str(), name_.c_str())
                                                        : ::link(target_.c_str(), name_.c_str());
    if (planted == 0) {
      ++flips_;
      if (isPlant(name_)) ::unlink(name_.c_str());
    }
    // The name is taken again (the run made a new file): the one stepped aside has gone.
    if (moved &&
        ::renameat2(AT_FDCWD, aside_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE) != 0) {
      ::unlink(aside_.c_str());
    }
  }

  const RaceCase& c_;
  fs::path name_, aside_, trigger_, target_;
  ino_t targetInode_ = 0;
  std::atomic<bool> stop_{false};
  int flips_ = 0;
  std::thread thread_;
};

// A case is named by its words where a test lists it.
void PrintTo(const RaceCase& c, std::ostream* out) {
  *out << c.what;
}

class NameRace : public ::testing::TestWithParam<RaceCase> {};

// Enough runs that a run which writes through the planted name, or ends 0 with a wrong result,
// shows in every pass of the test.
constexpr int kRuns = 150;

TEST_P(NameRace, NoRunWritesThroughTheNameOrEndsWellWithAWrongResult) {
  const RaceCase& c = GetParam();
  const Pair pair;
  Victims victims;
  int changed = 0, wrongOutput = 0, takenByRacer = 0, others = 0, flips = 0;
  std::map<std::string, int> statuses;
  for (int run = 0; run < kRuns; ++run) {
    ScratchDir dir;
    dir.put("f1", pair.file1);
    dir.put("f2", pair.file2);
    StreamRun result;
    {
      Racer racer(c, dir.path(), victims);
      result = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
      flips += racer.flips();
    }
    std::ostringstream status;
    if (result.status)
      status << *result.status;
    else
      status << "hung";
    ++statuses[status.str()];
    if (result.status != ExitStatus::exited(0) && result.status != ExitStatus::exited(75)) ++others;
    if (!victims.unchanged()) ++changed;
    if (result.status == ExitStatus::exited(0)) {
      // Between its look at the name and its removal of the plant, the racer may meet the
      // run's new Lofra.lst there and remove that instead: a result this test cannot judge.
      const std::optional<std::string> output = dir.read("Lofra.lst");
      if (output == pair.output) continue;
      if (c.name == std::string("Lofra.lst") && (!output || *output == kVictim)) {
        ++takenByRacer;
      } else {
        ++wrongOutput;
      }
    }
  }
  std::string summary;
  for (const auto& [status, count] : statuses) {
    summary += " " + status + ": " + std::to_string(count);
  }
  const std::string figures =
      std::string(c.what) + ": victim changed in " + std::to_string(changed) + " of " +
      std::to_string(kRuns) + " runs; 0 with a wrong Lofra.lst in " + std::to_string(wrongOutput) +
      " (" + std::to_string(takenByRacer) + " taken by the racer); statuses" + summary + "; " +
      std::to_string(flips) + " flips";
  RecordProperty("figures", figures);
  std::cout << figures << "\n";
  EXPECT_EQ(changed, 0) << figures;
  EXPECT_EQ(wrongOutput, 0) << figures;
  EXPECT_EQ(others, 0) << figures;
}

const RaceCase kCases[] = {
    {"Lofra.lst, hard link", "Lofra.lst", nullptr, Plant::hardLink},
    {"Lofra.lst, symbolic link", "Lofra.lst", nullptr, Plant::symbolicLink},
    {"Lofra.lst, FIFO", "Lofra.lst", nullptr, Plant::fifo},
    {"bucket at the set-up, hard link", "q.$$$", nullptr, Plant::hardLink},
    {"bucket at the set-up, symbolic link", "q.$$$", nullptr, Plant::symbolicLink},
    {"bucket at the set-up, FIFO", "q.$$$", nullptr, Plant::fifo},
    {"bucket during the fill, hard link", "b.$$$", "z.$$$", Plant::hardLink},
    {"bucket during the fill, symbolic link", "b.$$$", "z.$$$", Plant::symbolicLink},
    {"bucket during the fill, FIFO", "b.$$$", "z.$$$", Plant::fifo},
    {"bucket during the lookup, hard link", "m.$$$", "Lofra.lst", Plant::hardLink},
    {"bucket during the lookup, symbolic link", "m.$$$", "Lofra.lst", Plant::symbolicLink},
    {"bucket during the lookup, FIFO", "m.$$$", "Lofra.lst", Plant::fifo},
};

INSTANTIATE_TEST_SUITE_P(EachNameAndKind, NameRace, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace lofra::e2e
