/*
 * Takes a lofra session through its last dialogue, or straight to a failure, and records in a
 * Finish what the screen and the exit status showed, for the expect functions to compare. The wait
 * predicates refresh the Finish on every poll, so it holds the rows of the latest look, and the
 * screen is dumped before the key that ends the program. The rest prepares faults: a small tmpfs
 * to fill up, and a strace command line around lofra.
 */
#include "run_finish.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "run_steps.h"

namespace lofra::e2e {

namespace {

constexpr std::string_view kReportTail = " in module LOFRA    at address ";

}  // namespace

// The key wait's text is sent without clearing its row, so the tail of what stood there before
// may follow it.
void readWaitRows(const PtySession& session, Finish& finish) {
  // Cleared first because callers poll this repeatedly and the count would add up. With several
  // matches waitRow is the lowest on the screen and waitRows tells how many there were.
  finish.waitRow = finish.waitRows = 0;
  for (int r = 1; r <= PtySession::kRows; ++r) {
    if (session.text(r).starts_with(kHitAnyKey)) {
      finish.waitRow = r;
      ++finish.waitRows;
    }
  }
}

// Appends without clearing, so it is called once per Finish, after the waiting is over. reportRow
// ends as the row of the last report.
void readReports(const PtySession& session, Finish& finish) {
  for (int r = 1; r <= PtySession::kRows; ++r) {
    std::string row = session.text(r);
    if (row.find(kReportTail) == std::string::npos) continue;
    finish.reports.push_back(row);
    finish.reportRow = r;
  }
}

// The last line gets its ending too: a and b give "a\r\nb\r\n", and no lines give an empty string.
std::string crlf(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\r\n";
  return all;
}

std::string lowered(std::string text) {
  // ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97), and code page 437 bytes
  // above 127 stay as they are.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// The object is made only once the mount has succeeded, so its destructor has something to undo;
// on failure why holds the reason for the caller.
std::unique_ptr<Tmpfs> Tmpfs::mount(const std::filesystem::path& dir, long pages, bool readOnly,
                                    std::string& why) {
  // With pages of 4096 bytes, 3 pages give 12 KiB. A size of 0 would mean no limit to tmpfs.
  const long kib = pages * sysconf(_SC_PAGESIZE) / 1024;
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) {
    why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
          "); this test needs root with mount allowed";
    return nullptr;
  }
  return std::unique_ptr<Tmpfs>(new Tmpfs(dir));
}

Tmpfs::~Tmpfs() {
  ::umount2(dir_.c_str(), MNT_DETACH);
}

// A key sent at the done screen may meet a failure of the last close instead, whose wait throws
// it away; pressUntilExit copes with that.
Finish runToEnd(PtySession& session, const std::string& name1, const std::string& name2,
                const std::function<void()>& atConfirmation) {
  Finish finish;
  auto waiting = [&] {
    readWaitRows(session, finish);
    return finish.waitRow > 0;
  };
  // Here and below, ended says that the awaited screen came, not that the program exited. A key
  // wait at this point is a failure before the first question.
  bool ended = session.waitUntil(
      [&] { return waiting() || session.text(15).starts_with("EXACT name of file #1"); });
  if (ended && !waiting()) {
    if (!reachConfirmation(session, name1, name2)) {
      // The status stays empty, which tells the caller that the run never got to its end.
      finish.screen = session.dump();
      return finish;
    }
    if (atConfirmation) atConfirmation();
    // The hook runs before this key, so what it changes is in place when the program goes on.
    session.send("c");
    ended = session.waitUntil([&] { return waiting() || session.text(4) == kDone; });
    if (ended && !waiting()) {
      session.send(" ");
      // The key leads either to the closing text or to a key wait after a late failure, and both
      // are accepted.
      ended = session.waitUntil([&] { return waiting() || session.text(5) == kClosing; });
    }
  }
  finish.screen = session.dump();
  if (!ended) return finish;
  if (waiting()) {
    readReports(session, finish);
    finish.status = session.pressUntilExit(" ");
  } else {
    // No key wait stands on the screen, so the program ends without a further key.
    finish.status = session.waitExit();
  }
  return finish;
}

// For a program expected to fail without any dialogue. If no key wait appears, the screen is still
// recorded and the status stays empty.
Finish awaitFailure(PtySession& session) {
  Finish finish;
  const bool waits = session.waitUntil([&] {
    readWaitRows(session, finish);
    return finish.waitRow > 0;
  });
  finish.screen = session.dump();
  if (!waits) return finish;
  readReports(session, finish);
  finish.status = session.pressUntilExit(" ");
  return finish;
}

// Reads the settings through the master, so the session must not have closed it.
void expectTerminalBack(const PtySession& session) {
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
  EXPECT_TRUE(session.cursorVisible());
}

void expectReports(const Finish& finish, const std::vector<std::string>& messages) {
  // ASSERT leaves the function here, since the loop indexes both lists with the same i.
  ASSERT_EQ(finish.reports.size(), messages.size()) << finish.screen;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(isReport(finish.reports[i], messages[i])) << finish.screen;
    // Takes what follows the last blank of the row. Each report must carry the same address as the
    // first.
    auto address = [](const std::string& row) { return row.substr(row.rfind(' ') + 1); };
    EXPECT_EQ(address(finish.reports[i]), address(finish.reports[0])) << finish.screen;
  }
  EXPECT_EQ(finish.waitRows, 1) << "one key wait\n" << finish.screen;
  // One row lies between them: a last report on row 10 puts the key wait on row 12.
  EXPECT_EQ(finish.waitRow, finish.reportRow + 2) << finish.screen;
}

// A bucket not in filled must still read as kSentinel, so that text has to be in the files before
// the run.
void expectOtherBucketsEmpty(const ScratchDir& dir, const std::set<std::string>& filled) {
  for (const auto& bucket : bucketFileNames()) {
    if (filled.count(bucket) == 0) {
      EXPECT_EQ(dir.read(bucket), kSentinel) << bucket;
    }
  }
}

std::optional<std::vector<std::string>> tracedLofra(const std::vector<std::string>& options,
                                                    std::string& why) {
  const char* strace = "/usr/bin/strace";
  // An executable strace is not enough, because a container may forbid tracing; a trial run on
  // /bin/true settles it.
  if (::access(strace, X_OK) != 0 ||
      std::system("/usr/bin/strace -qq -o /dev/null /bin/true >/dev/null 2>&1") != 0) {
    why = "strace is missing or may not trace here; this test injects faults through it";
    return std::nullopt;
  }
  // The leak checker of a sanitizer build cannot work under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appended last so that it overrides an earlier detect_leaks while the other inherited settings
  // stay.
  std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  // -E sets the variable for the traced program only, and -f follows the processes it forks.
  std::vector<std::string> argv{strace, "-f", "-qq", "-E", asanOptions};
  argv.insert(argv.end(), options.begin(), options.end());
  return withLofra(argv);
}

std::optional<std::vector<std::string>> tracedLofraIn(const ScratchDir& dir,
                                                      const std::vector<std::string>& options,
                                                      std::string& why) {
  // Sends the trace away from standard error, where it would mix with the program's own messages.
  std::vector<std::string> all = {"-o", "/dev/null"};
  for (std::string option : options) {
    // Only a leading {dir} is replaced, its 5 characters giving way to the path: with /tmp/a,
    // "{dir}/x" becomes "/tmp/a/x".
    if (option.starts_with("{dir}")) option.replace(0, 5, dir.path().string());
    all.push_back(std::move(option));
  }
  return tracedLofra(all, why);
}

}  // namespace lofra::e2e
