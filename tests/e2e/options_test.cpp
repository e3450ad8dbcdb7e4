// The command line: --help, -h and --version answer and end; anything else is refused with one
// line. None of them starts a run, touches a file or changes the terminal's settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "lofra_version.h"
#include "program_words.h"
#include "pty_session.h"
#include "stream_run.h"

namespace lofra::e2e {
namespace {

// Keys that would answer both questions and go on, should the program start a run after all.
constexpr std::string_view kKeysOfARun = "f1\rf2\rcx";

// The program's path goes in front as argv[0], so callers list only the arguments: {"-h"} becomes
// {lofraBinary(), "-h"}.
std::vector<std::string> lofraWith(std::vector<std::string> args) {
  args.insert(args.begin(), lofraBinary());
  return args;
}

// Counts line ends, not lines: "a\nb" gives 1, and so does "a\n".
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool hasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for one below 32; the
    // cast keeps UTF-8 text from counting as control bytes. Tab, carriage return and ESC do count,
    // and only the newline is exempt.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\n') || byte == 127;
  });
}

StreamRun runWith(const ScratchDir& dir, std::vector<std::string> args) {
  return runStream(dir, kKeysOfARun, Channel::pipe, Channel::pipe, lofraWith(std::move(args)));
}

TEST(Options, HelpAndVersionAnswerOnStandardOutput) {
  ScratchDir dir;
  StreamRun help = runWith(dir, {"--help"});
  ASSERT_TRUE(help.status);
  EXPECT_EQ(*help.status, ExitStatus::exited(0));
  EXPECT_EQ(help.errors, "");
  EXPECT_EQ(help.output.rfind("Usage: lofra", 0), 0u) << help.output;
  for (const std::string& part : std::vector<std::string>{"LOFRA.LST", "file #1", "Exit status",
                                                          words("man lofra", "lofra.txt")}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part << " in\n" << help.output;
  }
  EXPECT_FALSE(hasControlBytes(help.output));
  // What a user needs before a first run: the line ends the files need, the real length limit,
  // and every status a run can end with, or where the manual lists them.
  for (auto part : {"CR LF (or CR alone) line ends", "up to 32,766", "EXIT STATUS"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part << " in\n" << help.output;
  }
  for (int status : {0, 2, 53, 62, 75, 80, 81, 129, 130, 143}) {
    const std::string number = " " + std::to_string(status) + " ";
    EXPECT_NE(help.output.find(number), std::string::npos) << status << " in\n" << help.output;
  }
  for (std::size_t from = 0, to; (to = help.output.find('\n', from)) != std::string::npos;
       from = to + 1) {
    EXPECT_LE(to - from, 80u) << help.output.substr(from, to - from);
  }

  StreamRun shortHelp = runWith(dir, {"-h"});
  ASSERT_TRUE(shortHelp.status);
  EXPECT_EQ(*shortHelp.status, ExitStatus::exited(0));
  EXPECT_EQ(shortHelp.output, help.output);

  StreamRun version = runWith(dir, {"--version"});
  ASSERT_TRUE(version.status);
  EXPECT_EQ(*version.status, ExitStatus::exited(0));
  EXPECT_EQ(version.output, "lofra " + std::string(kVersion) + "\n");
  EXPECT_EQ(version.errors, "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "no file created";
}

TEST(Options, AnythingElseIsRefusedWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the line must name
  };
  // A known option does not save the command line: --version followed by --bogus is refused and
  // prints no version. Of two stray names the line must hold the first. For the escape sequence
  // only the printable rest, "[2J", is looked for, since the ESC itself must not come back.
  const Case cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"old.txt", "new.txt"}, "old.txt"},
      {{"--version", "--bogus"}, "--bogus"},
      {{"\x1b[2J"}, "[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ScratchDir dir;
    StreamRun run = runWith(dir, c.args);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(2));
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(lineCount(run.errors), 1u) << run.errors;
    EXPECT_EQ(run.errors.back(), '\n');
    EXPECT_EQ(run.errors.rfind("lofra: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(c.named), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("--help"), std::string::npos) << run.errors;
    EXPECT_FALSE(hasControlBytes(run.errors)) << "an argument's bytes reach the terminal";
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "no file created";
  }
}

// On a terminal the answer is plain text: no screen, no raw mode, the settings as they were.
TEST(Options, LeaveTheTerminalAsItWas) {
  struct Case {
    std::string arg;
    int status;
    std::string firstRow;
  };
  const Case cases[] = {
      {"--help", 0, "Usage: lofra"},
      {"--version", 0, "lofra " + std::string(kVersion)},
      {"--frobnicate", 2, "lofra: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ScratchDir dir;
    PtyOptions options;
    options.argv = lofraWith({c.arg});
    // A refusal is written to standard error, so that stream has to reach the terminal as well for
    // row 1 to show it.
    options.errorsOnTerminal = true;
    PtySession session(dir, options);
    auto status = session.waitExit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_EQ(*status, ExitStatus::exited(c.status));
    EXPECT_EQ(session.text(1).rfind(c.firstRow, 0), 0u) << session.dump();
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "no file created";
  }
}

// A help text that cannot be written is a failure, not a success.
TEST(Options, HelpToAFullDeviceFails) {
  // The file that collects standard error lies in scratch, apart from the directory handed to the
  // program.
  ScratchDir dir, scratch;
  // Every write to this Linux device fails with ENOSPC, which stands in for a full disk.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const std::string errorsFile = (scratch.path() / "stderr").string();
  int errors = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(errors, 0);
  // Built before the fork, so that the child has only its redirections and the exec left to do.
  ChildImage image(dir.path().string(), lofraWith({"--help"}));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The copies that dup2 makes do not inherit close-on-exec, so standard output and standard
    // error stay open in the program while the two original descriptors close.
    dup2(full, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    image.exec();
  }
  close(full);
  close(errors);
  auto status = reapWithin(pid);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(1));
  // A file that cannot be read counts as empty text, which then fails the line count below.
  std::string said = scratch.read("stderr").value_or("");
  EXPECT_EQ(lineCount(said), 1u) << said;
  EXPECT_EQ(said.rfind("lofra: ", 0), 0u) << said;
}

}  // namespace
}  // namespace lofra::e2e
