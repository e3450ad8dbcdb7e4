// What standard error says in the terms of the shell it is written for: the same facts give a
// POSIX shell's commands and '/' paths, or the Command Prompt's and '\' paths.
#include "ending/afterword.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace lofra {
namespace {

// A run that failed at the open of file #2, after the set-up, with LF line ends seen in it and
// a byte-order mark that made a line look new in file #1.
std::string said(Shell shell) {
  RunEnd end = RunEnd::of(EndReason::failure);
  end.failure.number = kNotFound;
  end.failure.step = FailStep::openRead;
  end.failure.systemError = ENOENT;
  end.failure.role = FileRole::fileTwo;
  end.failure.given = "new.txt";
  end.failure.path = "lists/new.txt";
  RunAccount account;
  account.bucketsStay = true;
  account.written = 1;
  account.markMadeNew1 = true;
  DataSigns seen[1];
  seen[0].role = FileRole::fileOne;
  seen[0].given = "old list.txt";
  seen[0].path = "old list.txt";
  seen[0].lineFeeds = true;
  seen[0].byteOrderMark = true;
  const std::optional<std::string> cwd = "/home/ann";
  return afterword({.end = end, .account = account, .signs = seen, .cwd = cwd, .shell = shell});
}

TEST(AfterwordWords, EachShellGetsItsOwnCommandsAndPaths) {
  EXPECT_EQ(said(Shell::posix),
            "lofra: file #2 \"new.txt\" (/home/ann/lists/new.txt): cannot open it for reading: No "
            "such file or directory\n"
            "lofra: the bucket files none.$$$ and a.$$$ to z.$$$ stay in /home/ann; remove them "
            "there with: rm -f -- 'none.$$$' [abcdefghijklmnopqrstuvwxyz]'.$$$'\n"
            "lofra: file #1 \"old list.txt\" has Unix line ends (LF without CR), which make a run "
            "of its lines one line; convert it with: sed 's/$/\\r/' < 'old list.txt' > 'old "
            "list.txt.crlf'\n"
            "lofra: file #1 \"old list.txt\" starts with a UTF-8 byte-order mark: its first line "
            "begins with the bytes EF BB BF, so the line of file #2 that it holds was written as "
            "new; strip the mark with: tail -c +4 < 'old list.txt' > 'old list.txt.nobom'\n");
  EXPECT_EQ(said(Shell::windows),
            "lofra: file #2 \"new.txt\" (\\home\\ann\\lists\\new.txt): cannot open it for "
            "reading: No such file or directory\n"
            "lofra: the bucket files none.$$$ and a.$$$ to z.$$$ stay in \\home\\ann; remove them "
            "there with: del none.$$$ a.$$$ b.$$$ c.$$$ d.$$$ e.$$$ f.$$$ g.$$$ h.$$$ i.$$$ j.$$$ "
            "k.$$$ l.$$$ m.$$$ n.$$$ o.$$$ p.$$$ q.$$$ r.$$$ s.$$$ t.$$$ u.$$$ v.$$$ w.$$$ x.$$$ "
            "y.$$$ z.$$$\n"
            "lofra: file #1 \"old list.txt\" has Unix line ends (LF without CR), which make a run "
            "of its lines one line; save it with Windows (CR LF) line ends first\n"
            "lofra: file #1 \"old list.txt\" starts with a UTF-8 byte-order mark: its first line "
            "begins with the bytes EF BB BF, so the line of file #2 that it holds was written as "
            "new; save it without the mark first\n");
}

TEST(AfterwordWords, AShellWordIsQuotedForItsShell) {
  EXPECT_EQ(shellWord("it's a [1].txt", Shell::posix), "'it'\\''s a [1].txt'");
  EXPECT_EQ(shellWord("a=b [1].txt", Shell::windows), "\"a=b [1].txt\"");
  EXPECT_EQ(systemPath("/a/b/c.txt", Shell::windows), "\\a\\b\\c.txt");
  EXPECT_EQ(systemPath("/a/b/c.txt", Shell::posix), "/a/b/c.txt");
}

}  // namespace
}  // namespace lofra
