// A second thread flips a name that the run writes, in a loop, while many short runs go on: the
// name is absent, then a hard link to a file in another directory, a symbolic link to it, or a
// hard link to a FIFO that the test reads, then absent again. The file elsewhere never changes,
// no byte reaches the FIFO, and every run ends either 0 with the right Lofra.lst or 75 (or, where
// it met the name empty, as a run meets a bucket that is gone).
// Or it swaps the run's file once for a file of its own: a new plain file made under the name,
// or one made in another directory and renamed in (and back, once it grew). On ext4, which
// gives a freed inode number to the next file made, either may carry the number of the file it
// replaced; neither is ever written, read as the index or removed. The test is sized in runs: a
// loaded machine makes it slower, never weaker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "stream_run.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

// What the racer puts under the name: in a loop, a link or a FIFO; once, a file of its own.
enum class Plant { hardLink, symbolicLink, fifo, newFile, renamedIn };

bool swapsOnce(Plant plant) {
  return plant == Plant::newFile || plant == Plant::renamedIn;
}

// When the racer starts: at once, or once a file of the run is there.
struct RaceCase {
  const char* what;
  const char* name;  // the name the racer flips
  // The files whose coming starts the racer, either of them; nullptr: at once.
  const char* trigger;
  Plant plant;
  const char* otherTrigger = nullptr;
};

// The bytes of the racer's own file: no bucket file's first line.
const std::string kForeign = "the racer's own line\r\n";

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
// what a name points to, never a file the run made. A swap removes the run's file and puts a
// file of the racer's own in its place, for good.
class Racer {
 public:
  Racer(const RaceCase& c, const fs::path& dir, const Victims& victims, const fs::path& elsewhere)
      : c_(c),
        name_(dir / c.name),
        aside_(dir / "racer.aside"),
        elsewhere_(elsewhere / "mine"),
        firstBucket_(dir / "none.$$$") {
    if (c.trigger != nullptr) trigger_ = dir / c.trigger;
    if (c.otherTrigger != nullptr) otherTrigger_ = dir / c.otherTrigger;
    target_ = c.plant == Plant::fifo ? victims.fifo() : victims.file();
    struct stat info {};
    ::stat(target_.c_str(), &info);
    targetInode_ = info.st_ino;
    thread_ = std::thread([this] { run(); });
  }
  ~Racer() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int flips() const { return flips_; }
  // After stop(): whether the racer's own file was made, and its bytes wherever it is now
  // (nothing when it is gone).
  bool made() const { return made_ != 0; }
  // Whether the racer's file took the name before the run's clean-up began (none.$$$, the
  // first bucket it removes, was still there): the clean-up then met it.
  bool beforeCleanUp() const { return beforeCleanUp_; }
  std::optional<std::string> ownBytes() const {
    for (const fs::path& place : {name_, elsewhere_}) {
      struct stat info {};
      if (::lstat(place.c_str(), &info) != 0 || info.st_ino != made_) continue;
      std::ifstream in(place, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return std::nullopt;
  }

 private:
  bool triggered() const {
    if (trigger_.empty()) return true;
    return ::access(trigger_.c_str(), F_OK) == 0 ||
           (!otherTrigger_.empty() && ::access(otherTrigger_.c_str(), F_OK) == 0);
  }
  void run() {
    while (!stop_ && !triggered()) sched_yield();
    if (swapsOnce(c_.plant)) {
      if (!stop_) swap();
      return;
    }
    while (!stop_) flip();
  }
  // A file made exclusively with the racer's bytes; its inode number, 0 when it was not made.
  static ino_t makeOwn(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    struct stat info {};
    const bool whole =
        ::write(fd, kForeign.data(), kForeign.size()) == static_cast<ssize_t>(kForeign.size()) &&
        ::fstat(fd, &info) == 0;
    ::close(fd);
    return whole ? info.st_ino : 0;
  }
  void swap() {
    ::unlink(name_.c_str());
    if (c_.plant == Plant::newFile) {
      made_ = makeOwn(name_);
      if (made_ != 0) ++flips_;
      beforeCleanUp_ = ::access(firstBucket_.c_str(), F_OK) == 0;
      return;
    }
    made_ = makeOwn(elsewhere_);
    if (made_ == 0) return;
    if (::renameat2(AT_FDCWD, elsewhere_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE) != 0) {
      return;  // the run made its file anew first: the racer's stays where it was made
    }
    ++flips_;
    beforeCleanUp_ = ::access(firstBucket_.c_str(), F_OK) == 0;
    // Back where it came from once the run wrote to it, or once the run is over.
    struct stat info {};
    while (!stop_ && ::lstat(name_.c_str(), &info) == 0 && info.st_ino == made_ &&
           info.st_size == static_cast<off_t>(kForeign.size())) {
      sched_yield();
    }
    if (::lstat(name_.c_str(), &info) == 0 && info.st_ino == made_) {
      ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, elsewhere_.c_str(), RENAME_NOREPLACE);
    }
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
  fs::path name_, aside_, elsewhere_, firstBucket_, trigger_, otherTrigger_, target_;
  ino_t targetInode_ = 0;
  std::atomic<bool> stop_{false};
  int flips_ = 0;
  ino_t made_ = 0;
  bool beforeCleanUp_ = false;
  std::thread thread_;
};

// The kind of file system that holds the scratch directories, for the figures: the swaps test
// the identity of a file only where freed inode numbers are given again.
std::string fileSystemOf(const fs::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return "unknown";
  if (info.f_type == EXT4_SUPER_MAGIC) return "ext4";
  if (info.f_type == TMPFS_MAGIC) return "tmpfs";
  return "type " + std::to_string(static_cast<long>(info.f_type));
}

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
  // Of the racer's own files: written into (or read as the index), removed, or taken for the
  // run's file by a run that ended 0 saying nothing.
  int ownWritten = 0, ownRemoved = 0, unsaid = 0;
  std::map<std::string, int> statuses;
  std::string fileSystem;
  for (int run = 0; run < kRuns; ++run) {
    ScratchDir dir;
    ScratchDir elsewhere;
    if (fileSystem.empty()) fileSystem = fileSystemOf(dir.path());
    dir.put("f1", pair.file1);
    dir.put("f2", pair.file2);
    StreamRun result;
    bool made = false;
    bool beforeCleanUp = false;
    std::optional<std::string> own;
    {
      Racer racer(c, dir.path(), victims, elsewhere.path());
      result = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
      racer.stop();
      flips += racer.flips();
      made = racer.made();
      beforeCleanUp = racer.beforeCleanUp();
      own = racer.ownBytes();
    }
    std::ostringstream status;
    if (result.status)
      status << *result.status;
    else
      status << "hung";
    ++statuses[status.str()];
    const bool good = result.status == ExitStatus::exited(0);
    // Where the racer left the name empty for a moment, a bucket is not found at a lookup (53),
    // or made anew at an append, which cost the index the lines it held (80).
    if (!good && result.status != ExitStatus::exited(75) &&
        result.status != ExitStatus::exited(53) && result.status != ExitStatus::exited(80)) {
      ++others;
    }
    if (swapsOnce(c.plant)) {
      if (made && !own) ++ownRemoved;
      if (own && *own != kForeign) ++ownWritten;
      // A file put in after the clean-up had begun may come after its look: then there was
      // nothing to say.
      if (made && beforeCleanUp && good && result.errors.empty()) ++unsaid;
    }
    if (!victims.unchanged()) ++changed;
    if (good) {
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
  std::string figures = std::string(c.what) + " (" + fileSystem + "): victim changed in " +
                        std::to_string(changed) + " of " + std::to_string(kRuns) +
                        " runs; 0 with a wrong Lofra.lst in " + std::to_string(wrongOutput) + " (" +
                        std::to_string(takenByRacer) + " taken by the racer); statuses" + summary +
                        "; " + std::to_string(flips) + " flips";
  if (swapsOnce(c.plant)) {
    figures += "; the racer's file written into in " + std::to_string(ownWritten) +
               ", removed in " + std::to_string(ownRemoved) + ", 0 with nothing said in " +
               std::to_string(unsaid);
  }
  RecordProperty("figures", figures);
  std::cout << figures << "\n";
  EXPECT_EQ(changed, 0) << figures;
  EXPECT_EQ(wrongOutput, 0) << figures;
  EXPECT_EQ(others, 0) << figures;
  EXPECT_EQ(ownWritten, 0) << figures;
  EXPECT_EQ(ownRemoved, 0) << figures;
  EXPECT_EQ(unsaid, 0) << figures;
}

// The lookup pass makes the new output file under a name of its own, which takes the name
// Lofra.lst at its first block.
constexpr const char* kLookupStarts = "Lofra.lst.$$$";
constexpr const char* kOutputNamed = "Lofra.lst";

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
    {"bucket during the lookup, hard link", "m.$$$", kLookupStarts, Plant::hardLink, kOutputNamed},
    {"bucket during the lookup, symbolic link", "m.$$$", kLookupStarts, Plant::symbolicLink,
     kOutputNamed},
    {"bucket during the lookup, FIFO", "m.$$$", kLookupStarts, Plant::fifo, kOutputNamed},
    // Once b.$$$ is made: in the set-up, or in the fill that follows at once.
    {"bucket at the set-up, a new plain file", "b.$$$", "b.$$$", Plant::newFile},
    {"bucket during the fill, a new plain file", "b.$$$", "z.$$$", Plant::newFile},
    {"bucket during the lookup, a new plain file", "m.$$$", kLookupStarts, Plant::newFile,
     kOutputNamed},
    {"bucket during the fill, a file renamed in", "b.$$$", "z.$$$", Plant::renamedIn},
    {"bucket during the lookup, a file renamed in", "m.$$$", kLookupStarts, Plant::renamedIn,
     kOutputNamed},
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
