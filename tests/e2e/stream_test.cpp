// Runs without a terminal: the replies come from standard input, the screens' texts go to
// standard output as plain bytes with CR LF line ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "run_finish.h"
#include "run_steps.h"
#include "stream_run.h"

namespace lofra::e2e {
namespace {

constexpr std::string_view kCRLF = "\r\n";

std::string lines(std::initializer_list<std::string_view> texts) {
  std::string all;
  for (auto text : texts) (all += text) += kCRLF;
  return all;
}

// Everything up to the first question: the set-up screen and the instructions.
std::string expectedOpening() {
  std::string all = lines({"", "", "", "Please wait - setting up index files!", "", "", "", ""});
  for (auto row : kInstructionRows) (all += row) += kCRLF;
  return all + std::string(kFirstPrompt);
}

// From the confirmation screen of "f1" and "f2" on to the end after a key other than C.
std::string expectedQuitEnding() {
  std::string all = lines({"", ""});
  for (const auto& row : confirmationRows("f1", "f2")) (all += row) += kCRLF;
  all.insert(all.size() - kCRLF.size(), " ");  // the question ends in a blank
  return all + lines({"", "Cleaning up! Please wait!", "", "", "", "", kClosing});
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// No terminal control reaches a pipe or file, and every line end is CR LF.
void expectPlainText(const std::string& out) {
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "an escape sequence in plain output";
  for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && out[at - 1] == '\r') << "a line end without CR at byte " << at;
  }
}

TEST(Stream, RepliesFromStandardInputThenQuit) {
  struct Case {
    const char* what;
    std::string_view input;
    Channel in, out;
  };
  // With CR LF lines the LF behind each CR is passed over, also at the confirmation.
  const Case cases[] = {
      {"pipes", "f1\rf2\rq", Channel::pipe, Channel::pipe},
      {"files with CR LF lines", "f1\r\nf2\r\nq\r\n", Channel::file, Channel::file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    StreamRun run = runStream(dir, c.input, c.in, c.out);
    ASSERT_TRUE(run.status) << "did not end: " << run.output;
    EXPECT_EQ(*run.status, ExitStatus::exited(0)) << run.errors;
    EXPECT_EQ(run.output.substr(0, expectedOpening().size()), expectedOpening());
    EXPECT_TRUE(endsWith(run.output, expectedQuitEnding())) << run.output;
    expectPlainText(run.output);
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "bucket files removed";
  }
}

// A redirected standard output gets the data's bytes as they stand, terminal controls too: it
// is a record of the screens' text, not a terminal.
TEST(Stream, TheDataGoesOutAsItStands) {
  ScratchDir dir;
  putControlFiles(dir);
  StreamRun run = runStream(dir, "f1\r" + kControlName + "\rcx", Channel::pipe, Channel::pipe);
  ASSERT_TRUE(run.status) << "did not end: " << run.output;
  EXPECT_EQ(*run.status, ExitStatus::exited(0)) << run.errors;
  std::vector<std::string> sent = {"Compare f1 to " + kControlName + "."};
  // Each line behind "Searching for: " (the stream column may put a line end between) and in
  // its verdict.
  for (const std::string& line : controlLines()) {
    sent.push_back(line);
    sent.push_back(lowered(line) + " is not matched!");
  }
  for (const std::string& text : sent) {
    EXPECT_NE(run.output.find(text), std::string::npos) << ::testing::PrintToString(text);
  }
}

// A failure ends a stream run at once: the report is the last row, and no key is waited for.
TEST(Stream, FailureReportIsTheLastRow) {
  struct Case {
    const char* what;
    std::string_view input;
    Channel in, out;
    std::string_view message;
    int status;
  };
  const Case cases[] = {
      {"LF-only lines never finish a reply", "f1\nf2\n", Channel::file, Channel::pipe,
       "Input past end of file", 62},
      {"missing file #1", "nosuch.txt\rf2\rc", Channel::pipe, Channel::file, "File not found", 53},
      {"a read error at the confirmation", "f1\rf2\r", Channel::resetSocket, Channel::pipe,
       "Device I/O error", 57},
      {"a read error at the done screen", "f1\rf2\rc", Channel::resetSocket, Channel::pipe,
       "Device I/O error", 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    StreamRun run = runStream(dir, c.input, c.in, c.out);
    ASSERT_TRUE(run.status) << "did not end: " << run.output;
    EXPECT_EQ(*run.status, ExitStatus::exited(c.status)) << run.errors;
    ASSERT_TRUE(endsWith(run.output, kCRLF)) << run.output;
    std::string body = run.output.substr(0, run.output.size() - kCRLF.size());
    size_t rowStart = body.rfind(kCRLF);
    ASSERT_NE(rowStart, std::string::npos) << run.output;
    EXPECT_TRUE(isReport(body.substr(rowStart + kCRLF.size()), c.message)) << run.output;
    EXPECT_EQ(run.output.find(kHitAnyKey), std::string::npos);
    expectPlainText(run.output);
    EXPECT_EQ(bucketFilesAmong(dir.names()), bucketFileNames());
  }
}

// A script that runs out before the C has compared nothing: the screens stay as they stand, the
// status is 62 and standard error says where the input ended. After the work, at the done
// screen, the same end is a success.
TEST(Stream, AnInputThatEndsBeforeTheWorkIsNoSuccess) {
  struct Case {
    const char* what;
    std::string_view input;
    int status;
    bool noted;
  };
  const Case cases[] = {
      {"ends at the confirmation", "f1\rf2\r", 62, true},
      {"ends at the done screen", "f1\rf2\rc", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    StreamRun run = runStream(dir, c.input, Channel::pipe, Channel::pipe);
    ASSERT_TRUE(run.status) << "did not end: " << run.output;
    EXPECT_EQ(*run.status, ExitStatus::exited(c.status)) << run.errors;
    EXPECT_EQ(run.output.find(" in module LOFRA"), std::string::npos) << "no report row";
    EXPECT_EQ(run.errors.find("confirmation") != std::string::npos, c.noted) << run.errors;
    EXPECT_TRUE(endsWith(run.output, c.noted ? "Press either C to continue or Q to quit: \r\n"
                                             : "DONE! - Press any key to continue!\r\n"))
        << run.output;
  }
}

// Started with a standard stream closed, the program gives its number to /dev/null before it
// opens anything, so no file of its own takes that number and no screen byte can reach one.
TEST(Stream, AClosedStandardStreamLendsItsNumberToNoFile) {
  struct Case {
    const char* redirect;
    std::string_view input;
    int status;
  };
  const Case cases[] = {{"<&-", "", 62}, {">&-", "f1\rf2\rcx", 0}, {"2>&-", "f1\rf2\rcx", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect);
    ScratchDir dir;
    putSmallFiles(dir);
    const std::string script = std::string("exec \"$0\" ") + c.redirect;
    StreamRun run = runStream(dir, c.input, Channel::pipe, Channel::pipe,
                              {"/bin/sh", "-c", script, lofraBinary()});
    ASSERT_TRUE(run.status) << "did not end: " << run.output;
    EXPECT_EQ(*run.status, ExitStatus::exited(c.status)) << run.errors;
    if (c.status == 0) {
      EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
      EXPECT_EQ(bucketFilesAmong(dir.names()), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(dir.read("Lofra.lst"));
      expectOtherBucketsEmpty(dir, {});
    }
  }
}

// Runs a whole comparison of the small files with the screens' text going to out (which the
// child takes over); what standard error said in errors.
std::optional<ExitStatus> runWithOutput(const ScratchDir& dir, int out, std::string& errors,
                                        std::vector<std::string> argv = {lofraBinary()}) {
  ScratchDir scratch;
  const std::string errorsFile = (scratch.path() / "stderr").string();
  const int errorsFd = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int answers[2];
  if (errorsFd < 0 || pipe2(answers, O_CLOEXEC) != 0) return std::nullopt;
  const std::string_view input = "f1\rf2\rcx";
  if (write(answers[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    return std::nullopt;
  }
  close(answers[1]);
  ChildImage image(dir.path().string(), std::move(argv));
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    dup2(answers[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(errorsFd, STDERR_FILENO);
    image.exec();
  }
  close(answers[0]);
  close(errorsFd);
  auto status = reapWithin(pid);
  errors = scratch.read("stderr").value_or("");
  return status;
}

// Screens' text that cannot be written is lost, and that is said once, with a status of its
// own; the comparison goes on to its end all the same. A reader that stopped reading is a
// pipe's usual end, and quiet.
TEST(Stream, AStandardOutputThatFails) {
  enum class Out { fullDevice, readerGone, failingWrite };
  struct Case {
    const char* what;
    Out out;
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {"a full device", Out::fullDevice, 81,
       "lofra: standard output: cannot write the screens' text to it: No space left on device; "
       "the rest of it was not written\n"},
      {"a pipe whose reader has gone", Out::readerGone, 0, ""},
      {"a write that fails with EIO", Out::failingWrite, 81,
       "lofra: standard output: cannot write the screens' text to it: Input/output error; the "
       "rest of it was not written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    int out = -1;
    std::vector<std::string> argv = {lofraBinary()};
    if (c.out == Out::fullDevice) {
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (out < 0) GTEST_SKIP() << "no /dev/full";
    } else if (c.out == Out::readerGone) {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);
      out = ends[1];
    } else {
      // Standard output is the only descriptor on /dev/null; its writes fail.
      out = open("/dev/null", O_WRONLY | O_CLOEXEC);
      std::string why;
      auto traced = tracedLofra({"-o", "/dev/null", "-e", "trace=write", "-e",
                                 "inject=write:error=EIO", "-P", "/dev/null"},
                                why);
      if (!traced) GTEST_SKIP() << why;
      argv = *traced;
    }
    std::string errors;
    auto status = runWithOutput(dir, out, errors, argv);
    close(out);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exited(c.status));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
    EXPECT_EQ(bucketFilesAmong(dir.names()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace lofra::e2e
