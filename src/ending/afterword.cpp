#include "ending/afterword.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/escaping.h"
#include "console/status_row.h"
#include "ending/messages.h"
#include "files/line_reader.h"
#include "platform/error_numbers.h"

namespace lofra {

namespace {

// The longest line a file may hold, as the text gives it (a comma between the thousands).
std::string longestLineText() {
  return std::to_string(kLongestLine / 1000) + "," +
         std::to_string(kLongestLine % 1000 + 1000).substr(1);
}

std::string lines(std::uint64_t n) {
  return withCommas(n) + (n == 1 ? " line" : " lines");
}

// The path a file was looked up as, absolute where the current directory is known.
std::string absolute(std::string_view path, const std::optional<std::string>& cwd) {
  // An empty path stays empty, and without a known directory a relative path is returned as it was
  // given.
  if (path.empty() || path.front() == '/' || !cwd) return std::string(path);
  std::string full = *cwd;
  if (path == ".") return full;
  // With the root as current directory no second slash is added: "/" and "a.txt" give "/a.txt".
  if (full.empty() || full.back() != '/') full += '/';
  return full.append(path);
}

// A path as standard error shows it: absolute, and written as its system writes one.
std::string shownPath(std::string_view path, const std::optional<std::string>& cwd, Shell shell) {
  return shownSafely(systemPath(absolute(path, cwd), shell));
}

// The current directory as standard error shows it ("" where it is not known).
std::string shownDirectory(const std::optional<std::string>& cwd, Shell shell) {
  return cwd ? shownSafely(systemPath(*cwd, shell)) : std::string();
}

std::string_view stepWords(FailStep step) {
  switch (step) {
    case FailStep::openRead:
      return "cannot open it for reading";
    case FailStep::openWrite:
      return "cannot create or open it for writing";
    case FailStep::openAppend:
      return "cannot open it to append to it";
    case FailStep::read:
      return "cannot read it";
    case FailStep::write:
      return "cannot write to it";
    case FailStep::close:
      return "cannot write out its last block and close it";
    case FailStep::closeInput:
      return "cannot close it";
    case FailStep::readAnswer:
      return "cannot read the answer";
    case FailStep::lockDirectory:
      return "cannot take it for this run";
    case FailStep::none:
      break;
  }
  return "cannot use it";
}

// Why the step failed: the words of the rule that refused it, else the errno's, else what the
// error number says.
std::string reasonWords(const Failure& failure) {
  if (!failure.refusal.empty()) return failure.refusal;
  if (failure.systemError != 0) return std::strerror(failure.systemError);
  if (failure.number == kIllegalCall && failure.step == FailStep::read) {
    const std::string which =
        failure.line != 0 ? "line " + withCommas(failure.line) : std::string("a line");
    return which + " is longer than " + longestLineText() + " bytes";
  }
  return std::string(messageFor(failure.number));
}

std::string failureLine(const EndFacts& facts) {
  const RunEnd& end = facts.end;
  const Failure& failure = end.failure;
  if (end.note != nullptr) return end.note;
  if (failure.step == FailStep::lockDirectory) {
    return "the current directory " + shownDirectory(facts.cwd, facts.shell) + ": " +
           std::string(stepWords(failure.step)) +
           ": another run of lofra is using it (one run at a time in a directory)";
  }
  if (failure.step == FailStep::readAnswer) {
    std::string line = "standard input: cannot read the answer";
    if (failure.systemError != 0) line.append(": ").append(std::strerror(failure.systemError));
    return line;
  }
  if (failure.role == FileRole::none) {
    return std::string(messageFor(failure.number)) + " (error " + std::to_string(failure.number) +
           ")";
  }
  std::string line(roleName(failure.role));
  line.append(" \"").append(shownSafely(failure.given)).append("\"");
  if (!failure.path.empty())
    line.append(" (").append(shownPath(failure.path, facts.cwd, facts.shell)) += ')';
  line.append(": ").append(stepWords(failure.step)).append(": ");
  return line.append(reasonWords(failure));
}

std::string summaryLine(const RunAccount& account, const std::optional<std::string>& cwd,
                        Shell shell) {
  const double seconds =
      std::chrono::duration<double>(account.compareEnd - account.compareStart).count();
  char taken[32];
  std::snprintf(taken, sizeof taken, seconds < 10 ? "%.2f s" : "%.0f s", seconds);
  std::string line = lines(account.indexed) + " of file #1 indexed, " + lines(account.lookedUp) +
                     " of file #2 looked up, " + withCommas(account.written) + " written to " +
                     shownPath(account.outputPath, cwd, shell);
  return line + ", in " + taken;
}

std::string lineFeedHint(FileRole role, std::string_view given, std::string_view path, bool likely,
                         Shell shell) {
  std::string line = std::string(roleName(role)) + " \"" + shownSafely(given) + "\" ";
  line += likely ? "holds LF bytes without CR: it is likely a Unix text file, whose lines are "
                   "read as one"
                 : "has Unix line ends (LF without CR), which make a run of its lines one line";
  // The Command Prompt has no command that changes the line ends and keeps every other byte.
  if (shell == Shell::windows) return line + "; save it with Windows (CR LF) line ends first";
  // Read through a redirect, so that no name can be taken for an option.
  return line + "; convert it with: sed 's/$/\\r/' < " + shellWord(path, shell) + " > " +
         shellWord(std::string(path) + ".crlf", shell);
}

// Async-signal-safe pieces of a line in a fixed buffer.
struct Buffer {
  char* at;
  char* end;
  bool fits = true;
  void put(std::string_view text) {
    if (static_cast<std::size_t>(end - at) < text.size()) {
      fits = false;
      return;
    }
    for (char c : text) *at++ = c;
  }
  void putCount(std::uint64_t n) {
    char digits[32];
    int count = 0;
    do {
      if (count % 4 == 3) digits[count++] = ',';
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (count > 0) put(std::string_view(&digits[--count], 1));
  }
};

// How far the lookup came, behind what the output file holds: the written lines alone say
// nothing of a pass whose lines were all found.
void putReach(Buffer& out, const OutputOnDisk& onDisk) {
  const OutputOnDisk::Reach& reach = onDisk.reach();
  const std::uint64_t lookedUp = reach.lookedUp.load(std::memory_order_relaxed);
  const std::uint64_t newOnes = reach.newOnes.load(std::memory_order_relaxed);
  if (lookedUp == 0) {
    out.put("; the lookup had not come to the end of the first line of file #2");
    return;
  }
  out.put("; the lookup had gone through ");
  out.putCount(lookedUp);
  out.put(lookedUp == 1 ? " line of file #2" : " lines of file #2");
  const std::int64_t total = onDisk.bytesTotal.load(std::memory_order_relaxed);
  const std::int64_t done = reach.bytesDone.load(std::memory_order_relaxed);
  if (total > 0 && done >= 0 && done <= total) {
    out.put(" (");
    out.putCount(static_cast<std::uint64_t>(done * 100 / total));
    out.put(" % of its bytes)");
  }
  if (lookedUp == 1) {
    out.put(newOnes == 1 ? ", a new one" : ", not a new one");
  } else if (newOnes == 0) {
    out.put(", none of them new");
  } else {
    out.put(", ");
    out.putCount(newOnes);
    out.put(" of them new");
  }
}

constexpr std::string_view kIncomplete = " is incomplete: it holds ";
constexpr std::string_view kAmong = ", the new ones among lines 1 to ";
constexpr std::string_view kOfFile2 = " of file #2";
constexpr std::string_view kPartial = ", and the start of the next one";
constexpr std::string_view kNoLine = " is incomplete: it holds no line";
constexpr std::string_view kNoWholeLine = " is incomplete: it holds no whole line";
constexpr std::string_view kReplaced = "; it replaced the Lofra.lst that was there before";
constexpr std::string_view kNotNamed =
    " is as it was before this run, if it was there at all: nothing this run wrote has taken its "
    "name";

// The output file left by an end during the lookup pass. Its files closed, it holds every line
// written unless its own writes failed; then what the last block that went out held.
std::string incompleteLine(const EndFacts& facts) {
  const RunAccount& account = facts.account;
  const std::uint64_t held = facts.output.lines;
  const bool whole = held == account.written;
  const std::uint64_t upTo = whole ? account.settled : account.onDisk.now().upTo.load();
  std::string line =
      "output file \"Lofra.lst\" (" + shownPath(account.outputPath, facts.cwd, facts.shell) + ")";
  if (!facts.output.named) return line.append(kNotNamed);
  if (held == 0) {
    line.append(!whole && facts.output.partial ? kNoWholeLine : kNoLine);
  } else {
    line.append(kIncomplete).append(lines(held)).append(kAmong).append(withCommas(upTo));
    line.append(kOfFile2);
    if (!whole && facts.output.partial) line.append(kPartial);
  }
  if (facts.output.replaced) line.append(kReplaced);
  char reach[160];
  Buffer out{reach, reach + sizeof reach};
  putReach(out, account.onDisk);
  if (out.fits) line.append(reach, static_cast<std::size_t>(out.at - reach));
  return line;
}

// Blanks at the line ends of one file only: a tenth of its lines or more, none of the other's.
std::string blankEndsHint(const DataSigns& blanks, const DataSigns& plain, Shell shell) {
  std::string line = withCommas(blanks.blankEnds) + " of " + lines(blanks.lines) + " of " +
                     std::string(roleName(blanks.role)) + " \"" + shownSafely(blanks.given) +
                     "\" end with a blank or a tab, and no line of " +
                     std::string(roleName(plain.role)) + " \"" + shownSafely(plain.given) +
                     "\" does: blanks at the line ends count, so those lines match no line of "
                     "the other file; strip them";
  if (shell == Shell::windows) return line + " first";
  return line + " with: sed 's/[[:blank:]]*\\r$/\\r/' < " + shellWord(blanks.path, shell) + " > " +
         shellWord(blanks.path + ".trimmed", shell);
}

const DataSigns* signsOf(const EndFacts& facts, FileRole role) {
  for (const DataSigns& seen : facts.signs) {
    if (seen.role == role) return &seen;
  }
  return nullptr;
}

// Bytes above 127 in both files and in a tenth or more of the lines written, so that they
// explain many lines that look new: where one file spells them in UTF-8 and the other in an
// 8-bit code, that is the cause; where both spell them alike and capitals above 127 stand among
// them, it is that only A to Z fold.
std::optional<std::string> highBytesHint(const EndFacts& facts) {
  const RunAccount& account = facts.account;
  const HighLines& one = account.indexedHigh;
  const HighLines& two = account.lookedUpHigh;
  const HighLines& written = account.writtenHigh;
  if (written.lines == 0 || written.lines * 10 < account.written || one.lines == 0) {
    return std::nullopt;
  }
  const std::string share = withCommas(written.lines) + " of the " + lines(account.written) +
                            " written to Lofra.lst hold bytes above 127";
  const bool oneIsUtf8 = one.mostlyUtf8() && two.mostlyEightBit();
  if (oneIsUtf8 || (two.mostlyUtf8() && one.mostlyEightBit())) {
    const DataSigns* utf8 = signsOf(facts, oneIsUtf8 ? FileRole::fileOne : FileRole::fileTwo);
    const DataSigns* eightBit = signsOf(facts, oneIsUtf8 ? FileRole::fileTwo : FileRole::fileOne);
    if (utf8 == nullptr || eightBit == nullptr) return std::nullopt;
    const std::string role(roleName(eightBit->role));
    return share +
           ", which the two files spell in two encodings: " + std::string(roleName(utf8->role)) +
           " \"" + shownSafely(utf8->given) + "\" in UTF-8, " + role + " \"" +
           shownSafely(eightBit->given) +
           "\" in an 8-bit one such as Latin-1, so a letter with an accent is other bytes in "
           "each; convert " +
           role +
           (facts.shell == Shell::windows
                ? " to UTF-8 first"
                : " with: iconv -f LATIN1 -t UTF-8 < " + shellWord(eightBit->path, facts.shell) +
                      " > " + shellWord(eightBit->path + ".utf8", facts.shell));
  }
  if (one.capitals == 0 && written.capitals == 0) return std::nullopt;
  return share +
         ", such as letters with accents, capitals among them: only A to Z count as their small "
         "letters, so \xC3\x89 and \xC3\xA9 differ";
}

// A byte-order mark that made a line look new: file #1's first line, which holds the line of
// file #2 behind the mark, or file #2's first line itself.
std::string markHint(const DataSigns& marked, Shell shell) {
  const bool first = marked.role == FileRole::fileOne;
  return std::string(roleName(marked.role)) + " \"" + shownSafely(marked.given) +
         "\" starts with a UTF-8 byte-order mark: its first line begins with the bytes EF BB BF, " +
         (first ? "so the line of file #2 that it holds was written as new"
                : "so it matches no line of file #1 and was written as new") +
         (shell == Shell::windows
              ? std::string("; save it without the mark first")
              : "; strip the mark with: tail -c +4 < " + shellWord(marked.path, shell) + " > " +
                    shellWord(marked.path + ".nobom", shell));
}

// What the data of the two files show together, where lines were written that may only look
// new.
std::vector<std::string> comparisonHints(const EndFacts& facts) {
  std::vector<std::string> hints;
  const RunAccount& account = facts.account;
  if (account.written == 0) return hints;
  if (facts.signs.size() == 2) {
    for (int one = 0; one < 2; ++one) {
      const DataSigns& blanks = facts.signs[static_cast<std::size_t>(one)];
      const DataSigns& plain = facts.signs[static_cast<std::size_t>(1 - one)];
      if (blanks.blankEnds > 0 && blanks.blankEnds * 10 >= blanks.lines && plain.lines > 0 &&
          plain.blankEnds == 0) {
        hints.push_back(blankEndsHint(blanks, plain, facts.shell));
      }
    }
  }
  if (const std::optional<std::string> hint = highBytesHint(facts)) hints.push_back(*hint);
  return hints;
}

}  // namespace

std::size_t incompleteOutputOnSignal(const RunAccount& account, char* buffer, std::size_t size) {
  if (!account.onDisk.inProgress.load()) return 0;
  const OutputOnDisk::Figures& now = account.onDisk.now();
  const std::uint64_t held = now.lines.load(std::memory_order_relaxed);
  const std::uint64_t upTo = now.upTo.load(std::memory_order_relaxed);
  Buffer out{buffer, buffer + size};
  out.put("lofra: output file \"Lofra.lst\"");
  if (!account.onDisk.named.load()) {
    out.put(kNotNamed);
  } else if (held == 0) {
    out.put(now.partial.load(std::memory_order_relaxed) ? kNoWholeLine : kNoLine);
  } else {
    out.put(kIncomplete);
    out.putCount(held);
    out.put(held == 1 ? " line" : " lines");
    out.put(kAmong);
    out.putCount(upTo);
    out.put(kOfFile2);
    if (now.partial.load(std::memory_order_relaxed)) out.put(kPartial);
  }
  if (account.onDisk.replaced.load()) out.put(kReplaced);
  putReach(out, account.onDisk);
  out.put("\n");
  return out.fits ? static_cast<std::size_t>(out.at - buffer) : 0;
}

std::string bucketFilesLine(const std::optional<std::string>& cwd, bool certain, Shell shell) {
  // No "*": a user's own file that ends in .$$$ is not the program's to remove. The letters are
  // spelt out, since a range may take in capitals under some locales; the Command Prompt's
  // wildcards have no range, so each name is given there.
  return std::string("the bucket files none.$$$ and a.$$$ to z.$$$ ") +
         (certain ? "stay" : "may stay") + " in " +
         (cwd ? shownDirectory(cwd, shell) : std::string("the current directory")) +
         (shell == Shell::windows
              ? "; remove them there with: del none.$$$ a.$$$ b.$$$ c.$$$ d.$$$ e.$$$ f.$$$ g.$$$ "
                "h.$$$ i.$$$ j.$$$ k.$$$ l.$$$ m.$$$ n.$$$ o.$$$ p.$$$ q.$$$ r.$$$ s.$$$ t.$$$ "
                "u.$$$ v.$$$ w.$$$ x.$$$ y.$$$ z.$$$"
              : "; remove them there with: rm -f -- 'none.$$$' [abcdefghijklmnopqrstuvwxyz]'.$$$'");
}

std::string afterword(const EndFacts& facts) {
  std::string said;
  auto say = [&said](const std::string& line) { said.append("lofra: ").append(line) += '\n'; };
  const RunEnd& end = facts.end;
  if (facts.lockError != 0) {
    say("the current directory " + shownDirectory(facts.cwd, facts.shell) + ": " +
        std::string(stepWords(FailStep::lockDirectory)) + ": " + std::strerror(facts.lockError) +
        "; two runs in it at once are not kept apart");
  }
  switch (end.reason) {
    case EndReason::failure:
      say(failureLine(facts));
      if (end.failure.number == kAlreadyOpen && end.failure.role == FileRole::output) {
        say("the output file cannot be one of the two files compared: copy that file to another "
            "name first, and compare the copy");
      }
      break;
    case EndReason::breakKey:
      say("stopped by Ctrl-C at a question (*Break*)");
      break;
    case EndReason::hangup:
      say("the terminal went away, and the run stopped");
      break;
    case EndReason::inputEnded:
      if (end.note != nullptr) say(end.note);
      break;
    case EndReason::normal:
      // A script's success is quiet; its quit at the confirmation is not a success to keep quiet.
      if (facts.account.compared && facts.errorsOnTerminal) {
        say(summaryLine(facts.account, facts.cwd, facts.shell));
      }
      if (facts.keysRedirected && !facts.account.quitKey.empty()) {
        say("the answer to the confirmation question was \"" + shownSafely(facts.account.quitKey) +
            "\", not C: nothing was compared");
      }
      break;
  }
  if (facts.account.onDisk.inProgress.load()) say(incompleteLine(facts));
  if (facts.account.bucketsStay) say(bucketFilesLine(facts.cwd, true, facts.shell));
  for (const RunAccount::Unremoved& left : facts.account.unremoved) {
    const std::string which = "bucket file \"" + std::string(left.name) + "\" (" +
                              shownPath(left.name, facts.cwd, facts.shell) + "): ";
    say(which + (left.foreign ? "another file has taken its name since this run made it: that "
                                "file is not the run's, and was left as it is"
                              : "cannot remove it: " + std::string(std::strerror(left.error))));
  }
  for (std::string_view lost : facts.lostBuckets) {
    say("bucket file \"" + std::string(lost) + "\" (" + shownPath(lost, facts.cwd, facts.shell) +
        "): it went during the fill, and the lines of file #1 that it held went with it: it was "
        "made anew without them, so lines of file #2 may have been written as new that are not: "
        "the result may be wrong");
  }
  // A reader that stopped reading wanted no more of it: that is how a pipe ends.
  if (facts.outputError != 0 && facts.outputError != EPIPE) {
    say(std::string("standard output: cannot write the screens' text to it: ") +
        std::strerror(facts.outputError) + "; the rest of it was not written");
  }
  // A piped answer longer than a reply holds lost bytes from its middle, unseen.
  for (const int which : {1, 2}) {
    const std::size_t cut = which == 1 ? facts.account.cut1 : facts.account.cut2;
    if (cut == 0 || !facts.keysRedirected) continue;
    say("the answer for file #" + std::to_string(which) +
        " on standard input was cut: a reply holds at most 255 bytes, and the line editor "
        "dropped " +
        withCommas(cut) + (cut == 1 ? " byte" : " bytes") +
        " of it that would have taken it past them, so the name used is not the one given");
  }
  // The input ran out at a question or at the confirmation: answers that LF ended never ended.
  if (end.failure.number == kPastEnd && facts.lineFeedAnswers) {
    say("the answers on standard input end with LF (\\n), but only CR (\\r) ends an answer; "
        "end each name with CR, then give C to go on and a key for the done screen" +
        std::string(facts.shell == Shell::windows ? "" : ": printf 'f1\\rf2\\rcx' | lofra"));
  }
  bool hinted = false;
  for (const DataSigns& seen : facts.signs) {
    const std::string role(roleName(seen.role));
    if (seen.changed) {
      say(role + " \"" + shownSafely(seen.given) +
          "\" changed while it was read (its size or times when its reading ended were not "
          "those of its open): the result may be wrong");
    }
    if (seen.lineFeeds) {
      say(lineFeedHint(seen.role, seen.given, seen.path, false, facts.shell));
      hinted = hinted || end.failure.role == seen.role;
    }
    if (seen.bytesAfterMark > 0) {
      say(role + " \"" + shownSafely(seen.given) +
          "\" holds a byte 26 (Ctrl-Z, an old end-of-file mark) in line " +
          withCommas(seen.markLine) + ", where its reading stopped: the " +
          withCommas(static_cast<std::uint64_t>(seen.bytesAfterMark)) +
          (seen.bytesAfterMark == 1 ? " byte" : " bytes") + " after it were not read");
    }
    const bool markMadeNew =
        seen.role == FileRole::fileOne ? facts.account.markMadeNew1 : facts.account.markMadeNew2;
    if (seen.byteOrderMark && markMadeNew) say(markHint(seen, facts.shell));
  }
  for (const std::string& hint : comparisonHints(facts)) say(hint);
  const Failure& failure = end.failure;
  if (!hinted && end.reason == EndReason::failure && failure.role != FileRole::none &&
      failure.lineFeeds && failure.number == kIllegalCall) {
    say(lineFeedHint(failure.role, failure.given, failure.path, true, facts.shell));
  }
  return said;
}

}  // namespace lofra
