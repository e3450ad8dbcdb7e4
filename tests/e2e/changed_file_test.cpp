// A file that another process changes while the program reads it: the run is no plain success,
// and standard error says which file changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "run_finish.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

// How far pid has read the file at path through its descriptor, or nothing when it has none on
// that file open.
std::optional<long long> readPosition(pid_t pid, const fs::path& path) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    if (fs::read_symlink(entry.path(), error) != path) continue;
    const std::string info = procText(pid, ("fdinfo/" + entry.path().filename().string()).c_str());
    const std::size_t at = info.find("pos:");
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(info.substr(at + 4));
  }
  return std::nullopt;
}

// Stops pid while it reads the file at path and has not read all of it, runs change, and lets
// it go on; false when its reading of the file was over before it was caught.
bool changeWhileRead(PtySession& session, const fs::path& path,
                     const std::function<void()>& change) {
  const pid_t pid = session.pid();
  const auto size = static_cast<long long>(fs::file_size(path));
  bool seen = false;
  for (;;) {
    kill(pid, SIGSTOP);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED);
    const std::optional<long long> at = readPosition(pid, path);
    // Read from, so past the look at the file that its open takes: a change between the open
    // and that look is one made before the reading, which nothing can tell apart.
    if (at && *at > 0 && *at < size) {
      change();
      kill(pid, SIGCONT);
      return true;
    }
    kill(pid, SIGCONT);
    // Open once and now no longer: its reading ended before the change could come.
    if (seen && !at) return false;
    seen = seen || at.has_value();
    if (!session.stillRunningAfter(std::chrono::milliseconds(1))) return false;
  }
}

// The names' list, long enough that its reading takes many read-ahead blocks.
std::string manyNames(int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += "Name " + std::to_string(i) + "@example.org\r\n";
  return all;
}

TEST(ChangedFile, AFileChangedWhileItIsReadIsNoSuccess) {
  struct Case {
    const char* what;
    const char* victim;  // f1 or f2
    bool cut;            // cut to half, else appended to
  };
  const Case cases[] = {
      {"file #1 cut to half while it is indexed", "f1", true},
      {"file #2 appended to during the lookup", "f2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const bool first = std::string(c.victim) == "f1";
    dir.put("f1", manyNames(first ? 100'000 : 100));
    dir.put("f2", manyNames(first ? 100 : 20'000));
    const fs::path victim = dir.path() / c.victim;
    PtySession session(dir);
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send("c");
    const bool changed = changeWhileRead(session, victim, [&] {
      if (c.cut) {
        fs::resize_file(victim, fs::file_size(victim) / 2);
      } else {
        std::FILE* out = std::fopen(victim.c_str(), "ab");
        std::fputs("Appended@example.org\r\n", out);
        std::fclose(out);
      }
    });
    ASSERT_TRUE(changed) << "the reading was over before the change; make the file longer";
    ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
    session.send(" ");
    auto status = session.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exited(80));
    const std::string role = first ? "file #1" : "file #2";
    EXPECT_EQ(session.errors(), "lofra: " + role + " \"" + c.victim +
                                    "\" changed while it was read (its size or times when its "
                                    "reading ended were not those of its open): the result may "
                                    "be wrong\n");
  }
}

}  // namespace
}  // namespace lofra::e2e
