// A directory shared with others: a second run started while the first one works, a run killed
// on the way, and a bucket file replaced by a link between two lookups. Each first run ends as if
// it had been alone, and nothing outside the directory is read or written.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "fifo.h"
#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"
#include "stream_run.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

// Every bucket file's contents, or nothing where it is not there.
std::map<std::string, std::optional<std::string>> bucketContents(const ScratchDir& dir) {
  std::map<std::string, std::optional<std::string>> all;
  for (const std::string& name : bucketFileNames()) all[name] = dir.read(name);
  return all;
}

// Where the first run stands when the second one starts.
enum class Phase { setUp, fill, lookup };

// The second run stops at its own set-up with 70 and says why; it touches no bucket file of the
// first, which then ends with the right result. The first waits at its first question, or in
// the middle of file #1 or file #2, each of them a FIFO that it has read to the end of what it
// was given.
TEST(SharedDirectory, ASecondRunIsRefusedWhileTheFirstWorks) {
  const std::string file1 = "Apple\r\nBanana\r\nMango\r\n";
  const std::string file2 = "apple\r\ncherry\r\nmango\r\nmelon\r\n";
  for (Phase phase : {Phase::setUp, Phase::fill, Phase::lookup}) {
    SCOPED_TRACE(static_cast<int>(phase));
    ScratchDir dir;
    std::unique_ptr<Fifo> fifo;
    if (phase == Phase::fill) {
      fifo = std::make_unique<Fifo>(dir, "f1");
      fifo->write(file1);
    } else {
      dir.put("f1", file1);
    }
    if (phase == Phase::lookup) {
      fifo = std::make_unique<Fifo>(dir, "f2");
      fifo->write(file2);
    } else {
      dir.put("f2", file2);
    }
    PtySession first(dir);
    if (phase == Phase::setUp) {
      ASSERT_TRUE(reachFirstPrompt(first)) << first.dump();
    } else {
      ASSERT_TRUE(reachConfirmation(first, "f1", "f2")) << first.dump();
      first.send("c");
      ASSERT_TRUE(first.waitUntil([&] { return blockedReading(first.pid(), fifo->path()); }))
          << first.dump();
    }
    const auto before = bucketContents(dir);

    StreamRun second = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
    ASSERT_TRUE(second.status) << second.output;
    EXPECT_EQ(*second.status, ExitStatus::exited(70)) << second.output;
    EXPECT_NE(second.output.find("Permission denied in module LOFRA"), std::string::npos)
        << second.output;
    EXPECT_NE(second.errors.find("another run"), std::string::npos) << second.errors;
    EXPECT_EQ(bucketContents(dir), before);

    if (phase == Phase::setUp) {
      const Finish finish = runToEnd(first, "f1", "f2");
      ASSERT_TRUE(finish.status) << finish.screen;
      EXPECT_EQ(*finish.status, ExitStatus::exited(0)) << finish.screen;
    } else {
      fifo->close();
      ASSERT_TRUE(first.waitForText(4, kDone)) << first.dump();
      first.send(" ");
      ASSERT_TRUE(first.waitForText(5, kClosing)) << first.dump();
      const auto status = first.waitExit();
      ASSERT_TRUE(status);
      EXPECT_EQ(*status, ExitStatus::exited(0));
    }
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\nmelon\r\n");
    EXPECT_EQ(bucketFilesAmong(dir.names()), std::vector<std::string>{});
  }
}

// The kernel drops the lock of a run that is killed: the next run goes ahead.
TEST(SharedDirectory, AKilledRunLeavesTheDirectoryFree) {
  ScratchDir dir;
  putSmallFiles(dir);
  {
    PtySession first(dir);
    ASSERT_TRUE(reachConfirmation(first, "f1", "f2")) << first.dump();
    first.sendSignal(SIGKILL);
    ASSERT_TRUE(first.waitExit());
  }
  StreamRun next = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
  ASSERT_TRUE(next.status) << next.output;
  EXPECT_EQ(*next.status, ExitStatus::exited(0)) << next.errors;
  EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
}

// Between two lookups the bucket of the next line is replaced by a link; the lookup refuses it
// with 75 instead of reading the linked file (which lacks the line, so reading it would report a
// line of file #1 as new; /dev/zero would never end).
TEST(SharedDirectory, ABucketReplacedDuringTheLookupIsNeverRead) {
  using Replace = std::function<void(const fs::path& bucket, const fs::path& victim)>;
  struct Case {
    const char* what;
    Replace replace;
  };
  const Case cases[] = {
      {"a symbolic link to a file elsewhere",
       [](const fs::path& bucket, const fs::path& victim) {
         fs::remove(bucket);
         fs::create_symlink(victim, bucket);
       }},
      {"a hard link to a file elsewhere",
       [](const fs::path& bucket, const fs::path& victim) {
         fs::remove(bucket);
         fs::create_hard_link(victim, bucket);
       }},
      {"a symbolic link to /dev/zero",
       [](const fs::path& bucket, const fs::path&) {
         fs::remove(bucket);
         fs::create_symlink("/dev/zero", bucket);
       }},
  };
  const std::string victimText = "eeeeeeeee\r\nmango1\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ScratchDir outside;
    outside.put("victim", victimText);
    dir.put("f1", "Mango1\r\nMango2\r\n");
    Fifo file2(dir, "f2");
    file2.write("mango1\r\n");
    PtySession session(dir);
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send("c");
    ASSERT_TRUE(session.waitUntil([&] {
      return blockedReading(session.pid(), file2.path()) &&
             session.text(12) == "mango1 is matched!";
    })) << session.dump();
    c.replace(dir.path() / "m.$$$", outside.path() / "victim");
    file2.write("mango2\r\n");
    file2.close();

    const Finish finish = awaitFailure(session);
    ASSERT_TRUE(finish.status) << finish.screen;
    expectReports(finish, {"Path/File access error"});
    EXPECT_EQ(*finish.status, ExitStatus::exited(75));
    expectTerminalBack(session);
    EXPECT_EQ(dir.read("Lofra.lst"), "") << "no line of file #1 reported as new";
    EXPECT_EQ(outside.read("victim"), victimText);
  }
}

}  // namespace
}  // namespace lofra::e2e
