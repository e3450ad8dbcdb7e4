// What the program says on standard error once the terminal is put back: the file, the step and
// the reason of a failure, the bucket files left, the hints the data give, the summary of a
// normal end; the same on a terminal as on redirected streams, and never a control byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_words.h"
#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"
#include "stream_run.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

// The directory as the program learns it (getcwd: links resolved) and shows it.
std::string where(const ScratchDir& dir) {
  return shownPath(fs::canonical(dir.path()).string());
}

// A file in it, as the program shows it.
std::string in(const ScratchDir& dir, const std::string& name) {
  return shownPath(fs::canonical(dir.path()).string() + "/" + name);
}

std::string bucketsStayIn(const ScratchDir& dir) {
  return "lofra: the bucket files none.$$$ and a.$$$ to z.$$$ stay in " + where(dir) +
         words("; remove them there with: rm -f -- 'none.$$$' [abcdefghijklmnopqrstuvwxyz]'.$$$'\n",
               "; remove them there with: del none.$$$ a.$$$ b.$$$ c.$$$ d.$$$ e.$$$ f.$$$ g.$$$ "
               "h.$$$ i.$$$ j.$$$ k.$$$ l.$$$ m.$$$ n.$$$ o.$$$ p.$$$ q.$$$ r.$$$ s.$$$ t.$$$ "
               "u.$$$ v.$$$ w.$$$ x.$$$ y.$$$ z.$$$\n");
}

// The summary with its time cut off: the seconds a run takes are not the test's to know.
std::string summaryWithoutTime(const std::string& errors) {
  const std::size_t in = errors.find(", in ");
  const std::size_t end = errors.find(" s\n", in);
  if (in == std::string::npos || end == std::string::npos) return errors;
  return errors.substr(0, in) + errors.substr(end + 2);
}

std::string lfHint(const std::string& role, const std::string& name, bool likely) {
  return "lofra: " + role + " \"" + name + "\" " +
         (likely ? "holds LF bytes without CR: it is likely a Unix text file, whose lines are "
                   "read as one"
                 : "has Unix line ends (LF without CR), which make a run of its lines one line") +
         words("; convert it with: sed 's/$/\\r/' < '" + name + "' > '" + name + ".crlf'\n",
               "; save it with Windows (CR LF) line ends first\n");
}

struct Case {
  const char* what;
  std::string file1, file2;  // what f1 and f2 hold
  std::string name1, name2;  // the names typed
  int status;
  // The lines expected, the directory's path put in for d, the line on the bucket files left
  // for @.
  std::function<std::string(const std::string& d)> expected;
};

std::vector<Case> cases() {
  const std::string small1 = crlf({"Apple", "Banana", "Cherry"});
  const std::string small2 = crlf({"apple", "Damson"});
  std::string unixLong;
  while (unixLong.size() <= 40'000) unixLong += "a Unix line\n";
  const std::string crlfLong = crlf({"Apple", std::string(40'000, 'b'), "Cherry"});
  return {
      {"file #1 missing", "", small2, "nosuch.txt", "f2", 53,
       [](const std::string& d) {
         return "lofra: file #1 \"nosuch.txt\" (" + d +
                "/nosuch.txt): cannot open it for reading: No such file or directory\n";
       }},
      {"file #2 missing, its directory too", small1, "", "f1", "sub\\nosuch.txt", 76,
       [](const std::string& d) {
         return "lofra: file #2 \"sub\\nosuch.txt\" (" + d +
                "/sub/nosuch.txt): cannot open it for reading: No such file or directory\n";
       }},
      {"a name a file name may not have", small1, small2, "f1", "f|2", 64,
       [](const std::string&) {
         return std::string(
             "lofra: file #2 \"f|2\": cannot open it for reading: a file name may "
             "not hold |, so a copy of the file under a name without it works: cp -- 'f|2' "
             "'f_2'\n");
       }},
      // Standard error is not a terminal here: a normal end says nothing but its hints.
      {"a normal end", small1, small2, "f1", "f2", 0,
       [](const std::string&) { return std::string(); }},
      {"file #2 a Unix file", small1, "apple\nDamson\n", "f1", "f2", 0,
       [](const std::string&) { return lfHint("file #2", "f2", false); }},
      {"file #1 with a byte-order mark", "\xEF\xBB\xBF" + small1, small2, "f1", "f2", 0,
       [](const std::string&) {
         return std::string(
             "lofra: file #1 \"f1\" starts with a UTF-8 byte-order mark: its first line begins "
             "with the bytes EF BB BF, so the line of file #2 that it holds was written as new; "
             "strip the mark with: tail -c +4 < 'f1' > 'f1.nobom'\n");
       }},
      {"a Unix file #1 too long to be one line", unixLong, small2, "f1", "f2", 5,
       [](const std::string& d) {
         return "lofra: file #1 \"f1\" (" + d +
                "/f1): cannot read it: line 1 is longer than 32,766 bytes\n@" +
                lfHint("file #1", "f1", true);
       }},
      // Its CR LF line ends are no sign of a Unix file.
      {"a CR LF file #2 whose line 2 is too long", small1, crlfLong, "f1", "f2", 5,
       [](const std::string& d) {
         return "lofra: file #2 \"f2\" (" + d +
                "/f2): cannot read it: line 2 is longer than 32,766 bytes\n"
                "lofra: output file \"Lofra.lst\" (" +
                d +
                "/Lofra.lst) is incomplete: it holds no line; the lookup had gone through 1 "
                "line of file #2 (0 % of its bytes), not a new one\n@";
       }},
  };
}

// Each ending on a terminal: the screens as ever, and below them, on standard error, what
// happened. The bucket files stay after every failure, and are named with the command that
// removes them.
TEST(Afterword, SaysWhatHappenedAtEachEnd) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (!c.file1.empty()) dir.put("f1", c.file1);
    if (!c.file2.empty()) dir.put("f2", c.file2);
    PtySession session(dir);
    Finish finish = runToEnd(session, c.name1, c.name2);
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(c.status)) << finish.screen;
    std::string expected = c.expected(where(dir));
    if (const std::size_t at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, bucketsStayIn(dir));
    } else if (c.status != 0) {
      expected += bucketsStayIn(dir);
    }
    EXPECT_EQ(session.errors(), expected);
  }
}

// The summary of a normal end is for a person at a terminal: a script's success is quiet.
TEST(Afterword, TheSummaryOnlyWhereStandardErrorIsATerminal) {
  ScratchDir dir;
  putSmallFiles(dir);
  PtyOptions options;
  options.errorsOnTerminal = true;
  PtySession session(dir, options);
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(0));
  const std::string summary =
      "lofra: 2 lines of file #1 indexed, 2 lines of file #2 looked up, "
      "1 written to " +
      where(dir) + "/Lofra.lst";
  // The line runs on over the rows below the closing screen.
  std::string shown;
  for (int r = 6; r <= PtySession::kRows; ++r) shown += session.row(r);
  shown.erase(shown.find_last_not_of(' ') + 1);
  EXPECT_EQ(summaryWithoutTime(shown + "\n"), summary + "\n") << session.dump();
  EXPECT_NE(shown.find(", in "), std::string::npos) << "the time taken";

  ScratchDir streamed;
  putSmallFiles(streamed);
  StreamRun run = runStream(streamed, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
  ASSERT_TRUE(run.status);
  EXPECT_EQ(*run.status, ExitStatus::exited(0));
  EXPECT_EQ(run.errors, "");
}

// Answers as scripts write them. With CR LF ends the LF behind each CR is passed over at every
// key, not only at the questions; a quit at the confirmation says what key it took; with LF
// ends no answer ever ends, and standard error says how to end them.
TEST(Afterword, AnswersWithCrLfOrLfEnds) {
  struct Case {
    const char* what;
    std::string input;
    int status;
    bool compared;
    std::string errors;  // the directory's path put in for @
  };
  const std::string quit = "lofra: the answer to the confirmation question was ";
  const Case cases[] = {
      {"CR LF", "f1\r\nf2\r\nc\r\n", 0, true, ""},
      {"CR LF, then q", "f1\r\nf2\r\nq\r\n", 0, false,
       quit + "\"q\", not C: nothing was compared\n"},
      {"an LF of its own at the confirmation", "f1\rf2\r\n\n", 0, false,
       quit + "\"\\x0A\", not C: nothing was compared\n"},
      {"LF", "f1\nf2\nc\n", 62, false,
       "lofra: standard input ended before the answer to a question did\n@"
       "lofra: the answers on standard input end with LF (\\n), but only CR (\\r) ends an "
       "answer; end each name with CR, then give C to go on and a key for the done screen" +
           words(": printf 'f1\\rf2\\rcx' | lofra\n", "\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    StreamRun run = runStream(dir, c.input, Channel::pipe, Channel::pipe);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(c.status));
    std::string expected = c.errors;
    if (const std::size_t at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, bucketsStayIn(dir));
    }
    EXPECT_EQ(run.errors, expected);
    EXPECT_EQ(dir.read("Lofra.lst"),
              c.compared ? std::optional<std::string>("cherry\r\n") : std::nullopt);
  }
}

TEST(Afterword, ABreakSaysSoAndNamesTheBucketFiles) {
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  session.send("f1\x03");
  ASSERT_TRUE(session.waitForText(16, kHitAnyKey)) << session.dump();
  auto status = session.pressUntilExit(" ");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(130));
  EXPECT_EQ(session.errors(),
            "lofra: stopped by Ctrl-C at a question (*Break*)\n" + bucketsStayIn(dir));
}

// A signal from outside ends the run at once: the terminal is put back, and standard error
// names the signal and where the bucket files may stay.
TEST(Afterword, ASignalSaysWhichAndWhereTheBucketFilesStay) {
  ScratchDir dir;
  putSmallFiles(dir);
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.sendSignal(SIGTERM);
  auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::killedBy(SIGTERM));
  EXPECT_EQ(
      session.errors(),
      "lofra: ended by SIGTERM; the bucket files none.$$$ and a.$$$ to z.$$$ may stay in " +
          where(dir) +
          "; remove them there with: rm -f -- 'none.$$$' [abcdefghijklmnopqrstuvwxyz]'.$$$'\n");
  expectTerminalBack(session);
}

// On a terminal the lines come below the last screen, where the shell goes on; on redirected
// streams they are the same lines.
TEST(Afterword, TheSameOnTheTerminalAsOnStreams) {
  ScratchDir dir;
  putSmallFiles(dir);
  PtyOptions options;
  options.errorsOnTerminal = true;
  PtySession session(dir, options);
  Finish finish = runToEnd(session, "nosuch.txt", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  const std::string line = "lofra: file #1 \"nosuch.txt\" (" + where(dir) +
                           "/nosuch.txt): cannot open it for reading: No such file or directory";
  EXPECT_EQ(session.text(11), line.substr(0, line.find_last_not_of(' ', 79) + 1)) << session.dump();
  EXPECT_EQ(session.text(12), line.substr(80)) << session.dump();

  ScratchDir streamed;
  putSmallFiles(streamed);
  StreamRun run = runStream(streamed, "nosuch.txt\rf2\rc", Channel::pipe, Channel::pipe);
  ASSERT_TRUE(run.status);
  EXPECT_EQ(*run.status, ExitStatus::exited(53));
  EXPECT_EQ(run.errors, "lofra: file #1 \"nosuch.txt\" (" + where(streamed) +
                            "/nosuch.txt): cannot open it for reading: No such file or "
                            "directory\n" +
                            bucketsStayIn(streamed));
}

// Scripts that run out or whose input fails say so.
TEST(Afterword, AScriptsInputThatEndsOrFails) {
  struct StreamCase {
    std::string input;
    Channel in;
    int status;
    std::string firstLine;
  };
  const StreamCase cases[] = {
      {"f1\rf", Channel::pipe, 62,
       "lofra: standard input ended before the answer to a question did"},
      {"f1\rf2\r", Channel::resetSocket, 57,
       "lofra: standard input: cannot read the answer: Connection reset by peer"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.firstLine);
    ScratchDir dir;
    putSmallFiles(dir);
    StreamRun run = runStream(dir, c.input, c.in, Channel::pipe);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(c.status));
    EXPECT_EQ(run.errors, c.firstLine + "\n" + bucketsStayIn(dir));
  }
}

// The refusals that keep a run to itself: another run holds the directory, a link stands where
// a bucket file or the output file goes.
TEST(Afterword, RefusalsOfTheProgramsOwnFiles) {
  struct Refusal {
    const char* what;
    std::function<void(const ScratchDir&)> plant;
    int status;
    std::function<std::string(const std::string& d)> expected;
    const char* more = nullptr;  // a further line that standard error gives
  };
  const std::string link =
      "it is a symbolic link, and the program's own files are never reached "
      "through one\n";
  const Refusal cases[] = {
      {"another run holds the directory", [](const ScratchDir&) {}, 70,
       [](const std::string& d) {
         return "lofra: the current directory " + d +
                ": cannot take it for this run: another run of lofra is using it (one run at a "
                "time in a directory)\n";
       }},
      {"a link in place of a bucket file",
       [](const ScratchDir& dir) { fs::create_symlink("elsewhere", dir.path() / "c.$$$"); }, 75,
       [link](const std::string& d) {
         return "lofra: bucket file \"c.$$$\" (" + d +
                "/c.$$$): cannot create or open it for writing: " + link;
       }},
      {"a user's file under a bucket file's name",
       [](const ScratchDir& dir) { dir.put("c.$$$", "my notes\n"); }, 75,
       [](const std::string& d) {
         return "lofra: bucket file \"c.$$$\" (" + d +
                "/c.$$$): cannot create or open it for writing: no earlier run left it there (a "
                "bucket file that a run left begins with the line eeeeeeeee): it is kept as it "
                "is; move it away, then run again\n";
       }},
      {"a link in place of the output file",
       [](const ScratchDir& dir) { fs::create_symlink("elsewhere", dir.path() / "LOFRA.LST"); }, 75,
       [link](const std::string& d) {
         return "lofra: output file \"Lofra.lst\" (" + d +
                "/LOFRA.LST): cannot create or open it for writing: " + link;
       }},
      {"file #1 as the output file",
       [](const ScratchDir& dir) {
         fs::create_hard_link(dir.path() / "f1", dir.path() / "LOFRA.LST");
       },
       55,
       [](const std::string& d) {
         return "lofra: output file \"Lofra.lst\" (" + d +
                "/LOFRA.LST): cannot create or open it for writing: it is file #1 under this or "
                "another name, which is never written\n";
       },
       "lofra: the output file cannot be one of the two files compared: copy that file to "
       "another name first, and compare the copy\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    c.plant(dir);
    const int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.status == 70) {
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    StreamRun run = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
    close(held);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(c.status)) << run.output;
    const std::string first = run.errors.substr(0, run.errors.find('\n') + 1);
    EXPECT_EQ(first, c.expected(where(dir)));
    if (c.more != nullptr) {
      EXPECT_NE(run.errors.find(c.more), std::string::npos) << run.errors;
    }
    EXPECT_EQ(run.errors.find("stay in") == std::string::npos, c.status == 70)
        << "no bucket file was made before the lock was refused";
  }
}

// Calls that fail where a run goes on or where nothing waited to be written: a lock the file
// system refuses leaves two runs in one directory apart no more, and the close of a file that
// was only read writes nothing out.
TEST(Afterword, FaultsSaidForWhatTheyAre) {
  struct Case {
    const char* what;
    std::vector<std::string> fault;  // strace's options, the directory put in for {dir}
    int status;
    std::function<std::string(const std::string& d)> firstLine;
  };
  const Case cases[] = {
      {"the lock refused",
       {"-e", "inject=flock:error=ENOLCK"},
       0,
       [](const std::string& d) {
         return "lofra: the current directory " + d +
                ": cannot take it for this run: No locks available; two runs in it at once are "
                "not kept apart\n";
       }},
      {"the close of file #2 fails",
       {"-e", "inject=close:error=EIO", "-P", "{dir}/f2"},
       57,
       [](const std::string& d) {
         return "lofra: file #2 \"f2\" (" + d + "/f2): cannot close it: Input/output error\n";
       }},
      // A file of the user's is no file of the program's own: a link in it is not refused by
      // a rule, and the system's words say what the open met.
      {"file #1 a loop of links",
       {"-e", "inject=openat:error=ELOOP", "-P", "f1"},
       53,
       [](const std::string& d) {
         return "lofra: file #1 \"f1\" (" + d +
                "/f1): cannot open it for reading: Too many levels of symbolic links\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    std::string why;
    auto argv = tracedLofraIn(dir, c.fault, why);
    if (!argv) GTEST_SKIP() << why;
    PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
    Finish finish = runToEnd(session, "f1", "f2");
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(c.status)) << finish.screen;
    std::string errors = session.errors();
    // The tracer's own note on a path it was given a name of comes first.
    while (errors.starts_with("/usr/bin/strace:")) errors.erase(0, errors.find('\n') + 1);
    EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), c.firstLine(where(dir))) << errors;
  }
}

// The clean-up removes a bucket's name only while it holds the file the run made: a file of the
// user's put under it while the done screen waits (for as long as it likes) is left with its
// bytes, and so is a directory; a removal that fails is named with its reason.
TEST(Afterword, ABucketFileThatStaysIsNamed) {
  const std::string notOurs =
      "another file has taken its name since this run made it: that file is not the run's, and "
      "was left as it is";
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> atDone;
    std::vector<std::string> fault;  // injected by the tracer
    std::string reason;
  };
  const Case cases[] = {
      {"a user's file renamed in",
       [](const ScratchDir& dir) {
         dir.put("notes", "my notes\n");
         fs::rename(dir.path() / "notes", dir.path() / "q.$$$");
       },
       {},
       notOurs},
      {"a directory",
       [](const ScratchDir& dir) {
         fs::remove(dir.path() / "q.$$$");
         fs::create_directory(dir.path() / "q.$$$");
       },
       {},
       notOurs},
      {"a removal refused",
       {},
       {"-e", "trace=/^unlink(at)?$", "-e", "inject=/^unlink(at)?$:error=EROFS", "-P", "q.$$$"},
       "cannot remove it: Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    PtyOptions options;
    if (!c.fault.empty()) {
      std::string why;
      auto argv = tracedLofraIn(dir, c.fault, why);
      if (!argv) GTEST_SKIP() << why;
      options.argv = *argv;
    }
    PtySession session(dir, options);
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send("c");
    ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
    if (c.atDone) c.atDone(dir);
    session.send(" ");
    auto status = session.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exited(0));
    std::string errors = session.errors();
    while (errors.starts_with("/usr/bin/strace:")) errors.erase(0, errors.find('\n') + 1);
    EXPECT_EQ(errors,
              "lofra: bucket file \"q.$$$\" (" + where(dir) + "/q.$$$): " + c.reason + "\n");
    if (c.what == std::string("a user's file renamed in")) {
      EXPECT_EQ(dir.read("q.$$$"), "my notes\n");
    }
    EXPECT_EQ(bucketFilesAmong(dir.names()), std::vector<std::string>{"q.$$$"});
    fs::remove(dir.path() / "q.$$$");
  }
}

// Data that makes many lines look new gets one hint each, only where it applies and naming the
// cause it can show: blanks at the line ends of one file only, bytes above 127 in a tenth or
// more of the lines written (two encodings, or capitals where only A-Z fold), a byte-order mark
// that made a line look new, and a byte 26 that ended a file's reading before its end. A few
// odd lines among many leave a plain success quiet.
TEST(Afterword, HintsWhereTheDataLookAllNew) {
  std::string many;
  for (int i = 0; i < 30; ++i) many += "new line " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string file1, file2;
    std::string errors;
  };
  const Case cases[] = {
      {"blanks at the ends of file #1's lines", "Apple \r\nBanana\t\r\n", "apple\r\nbanana\r\n",
       "lofra: 2 of 2 lines of file #1 \"f1\" end with a blank or a tab, and no line of file #2 "
       "\"f2\" does: blanks at the line ends count, so those lines match no line of the other "
       "file; strip them" +
           words(" with: sed 's/[[:blank:]]*\\r$/\\r/' < 'f1' > 'f1.trimmed'\n", " first\n")},
      {"blanks at the ends of both files' lines", "Apple \r\n", "apple \r\nbanana \r\n", ""},
      {"capitals above 127", "\xC3\x89mile\r\nZo\xC3\xAB\r\n", "\xC3\xA9mile\r\nZO\xC3\x8B\r\n",
       "lofra: 2 of the 2 lines written to Lofra.lst hold bytes above 127, such as letters with "
       "accents, capitals among them: only A to Z count as their small letters, so \xC3\x89 "
       "and \xC3\xA9 differ\n"},
      {"one line of capitals above 127 among the many new ones", "colour\r\n\xC3\x89mile\r\n",
       many + "\xC3\xA9mile\r\n", ""},
      {"UTF-8 against Latin-1", "\xC3\xA9mile\r\nzo\xC3\xAB\r\n", "\xE9mile\r\nzo\xEB\r\n",
       "lofra: 2 of the 2 lines written to Lofra.lst hold bytes above 127, which the two files "
       "spell in two encodings: file #1 \"f1\" in UTF-8, file #2 \"f2\" in an 8-bit one such "
       "as Latin-1, so a letter with an accent is other bytes in each; convert file #2" +
           words(" with: iconv -f LATIN1 -t UTF-8 < 'f2' > 'f2.utf8'\n", " to UTF-8 first\n")},
      {"Latin-1 against UTF-8", "\xC9mile\r\n", "\xC3\x89mile\r\n",
       "lofra: 1 of the 1 line written to Lofra.lst hold bytes above 127, which the two files "
       "spell in two encodings: file #2 \"f2\" in UTF-8, file #1 \"f1\" in an 8-bit one such "
       "as Latin-1, so a letter with an accent is other bytes in each; convert file #1" +
           words(" with: iconv -f LATIN1 -t UTF-8 < 'f1' > 'f1.utf8'\n", " to UTF-8 first\n")},
      {"a byte-order mark on file #2, accents in both", "apple\r\nzo\xC3\xAB\r\n",
       "\xEF\xBB\xBF"
       "apple\r\nzo\xC3\xAB\r\n",
       "lofra: file #2 \"f2\" starts with a UTF-8 byte-order mark: its first line begins with "
       "the bytes EF BB BF, so it matches no line of file #1 and was written as new" +
           words("; strip the mark with: tail -c +4 < 'f2' > 'f2.nobom'\n",
                 "; save it without the mark first\n")},
      {"a byte-order mark on file #1 that made nothing look new",
       "\xEF\xBB\xBF"
       "zebra\r\napple\r\n",
       "apple\r\n", ""},
      {"a byte-order mark on both",
       "\xEF\xBB\xBF"
       "apple\r\n",
       "\xEF\xBB\xBF"
       "apple\r\nfig\r\n",
       ""},
      {"bytes above 127 in file #2 only", "Apple\r\n", "\xC3\xA9mile\r\n", ""},
      {"a byte 26 inside a line of file #1",
       "Apple\r\nBanana\r\nCh\x1A"
       "erry\r\nDamson\r\n",
       "damson\r\n",
       "lofra: file #1 \"f1\" holds a byte 26 (Ctrl-Z, an old end-of-file mark) in line 3, where "
       "its reading stopped: the 14 bytes after it were not read\n"},
      {"a byte 26 at the start of a line of file #2", "Apple\r\n", "apple\r\n\x1Amore\r\n",
       "lofra: file #2 \"f2\" holds a byte 26 (Ctrl-Z, an old end-of-file mark) in line 2, where "
       "its reading stopped: the 6 bytes after it were not read\n"},
      {"a byte 26 as the last byte", "Apple\r\n\x1A", "apple\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put("f1", c.file1);
    dir.put("f2", c.file2);
    StreamRun run = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(0));
    EXPECT_EQ(run.errors, c.errors);
  }
}

// A hint's command works as printed, whatever the file's name: one that starts with a dash is
// no option to it, and a quote or a blank in it stays part of the name.
TEST(Afterword, AHintsCommandWorksAsPrinted) {
  struct Case {
    const char* what;
    std::string name1, file1, name2, file2;
    std::string_view before;  // what comes right before the command
    std::string made, holds;  // the file the command makes, and what it holds
  };
  const Case cases[] = {
      {"Unix line ends in file #2 \"-n\"", "f1", "Apple\r\n", "-n", "apple\nDamson\n",
       "convert it with: ", "-n.crlf", "apple\r\nDamson\r\n"},
      {"blanks at the line ends of file #1 \"-i it's\"", "-i it's", "Apple \r\nBanana\t\r\n", "f2",
       "apple\r\nbanana\r\n", "strip them with: ", "-i it's.trimmed", "Apple\r\nBanana\r\n"},
      {"a byte-order mark on file #2 \"-c it's\"", "f1", "apple\r\n", "-c it's",
       "\xEF\xBB\xBF"
       "apple\r\n",
       "strip the mark with: ", "-c it's.nobom", "apple\r\n"},
      {"Latin-1 file #2 \"-f x\"", "f1", "\xC3\xA9mile\r\n", "-f x", "\xE9mile\r\n",
       "convert file #2 with: ", "-f x.utf8", "\xC3\xA9mile\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put(c.name1, c.file1);
    dir.put(c.name2, c.file2);
    StreamRun run = runStream(dir, c.name1 + "\r" + c.name2 + "\rcx", Channel::pipe, Channel::pipe);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(0)) << run.errors;
    const std::size_t at = run.errors.find(c.before);
    ASSERT_NE(at, std::string::npos) << run.errors;
    const std::size_t from = at + c.before.size();
    const std::string command = run.errors.substr(from, run.errors.find('\n', from) - from);
    StreamRun shell = runStream(dir, "", Channel::pipe, Channel::pipe, {"/bin/sh", "-c", command});
    ASSERT_TRUE(shell.status) << command;
    EXPECT_EQ(*shell.status, ExitStatus::exited(0)) << command << "\n" << shell.errors;
    EXPECT_EQ(dir.read(c.made), c.holds) << command;
  }
}

// The commands that standard error and --help give a script run clean as printed: both
// answers, the C and a key for the done screen, so that the run ends with its clean-up and
// leaves only Lofra.lst (and what the command itself makes) beside the two files.
TEST(Afterword, TheScriptCommandsShownRunClean) {
  // The commands name lofra as a user's PATH finds it: here a script that starts the one built.
  ScratchDir binDir;
  binDir.put("lofra", std::string("#!/bin/sh\nexec '") + lofraBinary() + "' \"$@\"\n");
  std::filesystem::permissions(binDir.path() / "lofra", std::filesystem::perms::owner_all);
  const std::string bin = binDir.path().string();
  struct Case {
    const char* what;
    std::vector<std::string> argv;  // the run that shows the command
    std::string input;
    std::string before;  // what comes right before the command
    std::string name1, name2;
    std::vector<std::string> left;  // the directory's names after the command
  };
  const Case cases[] = {
      {"the hint on answers that LF ended",
       {lofraBinary()},
       "f1\nf2\nc\n",
       "the done screen: ",
       "f1",
       "f2",
       {"Lofra.lst", "f1", "f2"}},
      {"--help",
       {lofraBinary(), "--help"},
       "",
       "\n  ",
       "old.txt",
       "new.txt",
       {"Lofra.lst", "new.txt", "old.txt", "screens.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    StreamRun shown = runStream(dir, c.input, Channel::pipe, Channel::pipe, c.argv);
    const std::string& text = c.argv.size() > 1 ? shown.output : shown.errors;
    const std::size_t at = text.find(c.before + "printf ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t from = at + c.before.size();
    const std::string command = text.substr(from, text.find('\n', from) - from);
    ScratchDir clean;
    clean.put(c.name1, "Apple\r\n");
    clean.put(c.name2, "apple\r\ncherry\r\n");
    StreamRun run = runStream(clean, "", Channel::pipe, Channel::pipe,
                              {"/bin/sh", "-c", "PATH=" + bin + ":$PATH; " + command});
    ASSERT_TRUE(run.status) << command;
    EXPECT_EQ(*run.status, ExitStatus::exited(0)) << command << "\n" << run.errors;
    EXPECT_EQ(run.errors, "") << command;
    EXPECT_EQ(clean.read("Lofra.lst"), "cherry\r\n") << command;
    EXPECT_EQ(clean.names(), c.left) << command;
  }
}

// A name refused for a character a name may not hold says which, and how to go on: the copy
// its command makes is taken. A piped answer longer than a reply holds is said to be cut.
TEST(Afterword, ARefusedOrCutNameSaysWhatToDo) {
  struct Case {
    const char* what;
    std::string name;  // the answer for file #2, and the file's name where it can be one
    int status;
    std::string errors;  // the bucket files' line follows
    std::string copy;    // the name the command copies the file to, where it gives one
  };
  const std::string deep =
      std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(40, 'f');
  const Case cases[] = {
      {"c++.txt", "c++.txt", 64,
       "lofra: file #2 \"c++.txt\": cannot open it for reading: a file name may not hold +, so "
       "a copy of the file under a name without it works: cp -- 'c++.txt' 'c__.txt'\n",
       "c__.txt"},
      {"a=b [1].txt", "a=b [1].txt", 64,
       "lofra: file #2 \"a=b [1].txt\": cannot open it for reading: a file name may not hold "
       "=, [ or ], so a copy of the file under a name without them works: cp -- 'a=b [1].txt' "
       "'a_b _1_.txt'\n",
       "a_b _1_.txt"},
      {"a directory's name", "x+y\\f2", 64,
       "lofra: file #2 \"x+y\\f2\": cannot open it for reading: a file name may not hold +, so "
       "a copy of the file in a place whose path is without it works\n",
       ""},
      {"an answer longer than a reply", deep + "/" + std::string(60, 'g'), 53,
       "lofra: file #2 \"" + deep.substr(0, 200), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put("f1", "Apple\r\n");
    if (c.copy.empty()) {
      std::filesystem::create_directories(dir.path() / deep);
      dir.put(deep + "/" + std::string(60, 'g'), "cherry\r\n");
    } else {
      dir.put(c.name, "cherry\r\n");
    }
    StreamRun run = runStream(dir, "f1\r" + c.name + "\rcx", Channel::pipe, Channel::pipe);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(c.status)) << run.errors;
    if (c.status == 53) {
      // The name used lost a group of bytes from its middle: that is what is looked up.
      EXPECT_EQ(run.errors.rfind(c.errors, 0), 0u) << run.errors;
      EXPECT_NE(run.errors.find("\nlofra: the answer for file #2 on standard input was cut: a "
                                "reply holds at most 255 bytes, and the line editor dropped "),
                std::string::npos)
          << run.errors;
      continue;
    }
    EXPECT_EQ(run.errors, c.errors + bucketsStayIn(dir));
    if (c.copy.empty()) continue;
    const std::string said = "works: ";
    const std::size_t from = run.errors.find(said) + said.size();
    const std::string command = run.errors.substr(from, run.errors.find('\n', from) - from);
    StreamRun shell = runStream(dir, "", Channel::pipe, Channel::pipe, {"/bin/sh", "-c", command});
    ASSERT_TRUE(shell.status);
    EXPECT_EQ(*shell.status, ExitStatus::exited(0)) << command << shell.errors;
    StreamRun again = runStream(dir, "f1\r" + c.copy + "\rcx", Channel::pipe, Channel::pipe);
    ASSERT_TRUE(again.status);
    EXPECT_EQ(*again.status, ExitStatus::exited(0)) << again.errors;
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
  }
}

// A typed name cannot drive the terminal through standard error: control bytes, a C1 control
// in UTF-8 and bytes that are not UTF-8 are shown as \xHH; valid UTF-8 stays as it is.
TEST(Afterword, NamesAreShownWithTheirControlBytesEscaped) {
  ScratchDir dir;
  putSmallFiles(dir);
  const std::string name =
      "n\xC2\x9B"
      "2J\xFFs\xC3\xA9";
  const std::string shown =
      "n\\xC2\\x9B"
      "2J\\xFFs\xC3\xA9";
  StreamRun run = runStream(dir, name + "\rf2\rc", Channel::pipe, Channel::pipe);
  ASSERT_TRUE(run.status);
  EXPECT_EQ(*run.status, ExitStatus::exited(53));
  EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')),
            "lofra: file #1 \"" + shown + "\" (" + in(dir, shown) +
                "): cannot open it for reading: No such file or directory");

  // A control byte is refused in a name, and shown escaped in the refusal.
  run = runStream(dir, "n\x01x\rf2\rc", Channel::pipe, Channel::pipe);
  ASSERT_TRUE(run.status);
  EXPECT_EQ(*run.status, ExitStatus::exited(64));
  EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')),
            "lofra: file #1 \"n\\x01x\": cannot open it for reading: a file name may not "
            "hold a control character");
}

// A full disk names the bucket file that took the last line, and the system's reason.
TEST(Afterword, AFullDiskNamesTheBucketFile) {
  ScratchDir dir;
  ScratchDir inputs;
  std::string why;
  auto tmpfs = Tmpfs::mount(dir.path(), 27 + 5, false, why);
  if (!tmpfs) GTEST_SKIP() << why;
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back("Apple " + std::to_string(i) + " and some text");
  inputs.put("f1", crlf(lines));
  inputs.put("f2", "x\r\n");
  const std::string f1 = (inputs.path() / "f1").string();
  PtySession session(dir);
  Finish finish = runToEnd(session, f1, (inputs.path() / "f2").string());
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(61)) << finish.screen;
  EXPECT_EQ(session.errors(), "lofra: bucket file \"a.$$$\" (" + where(dir) +
                                  "/a.$$$): cannot write out its last block and close it: No "
                                  "space left on device\n" +
                                  bucketsStayIn(dir));
}

}  // namespace
}  // namespace lofra::e2e
