#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/escaping.h"
#include "lofra_version.h"

namespace lofra {
namespace {

// The commands in it are in the terms of the system's shell: a POSIX shell's on Linux; on
// Windows, whose Command Prompt has neither a line-end conversion that keeps every other byte nor
// a way to pipe a CR, what to do in words, and the manual that comes beside lofra.exe.
constexpr std::string_view kHelp =
    R"(Usage: lofra [--help | --version]

lofra compares two text files on an 80 x 25 text screen: it asks for the names
of file #1 and file #2 and writes every line of file #2 not in file #1 to
LOFRA.LST in the current directory, lowercased (A to Z compared without case),
keeping 27 bucket files there while it runs (none.$$$, a.$$$ to z.$$$). The
files need CR LF (or CR alone) line ends; LF alone makes the file one line
)"
#ifdef _WIN32
    R"((save such a file with Windows line ends first). A line holds up to 32,766
)"
#else
    R"((convert: sed 's/$/\r/' < old.txt > old-crlf.txt). A line holds up to 32,766
)"
#endif
    R"(bytes (the instruction screen's 257 is its old text). Without a terminal,
standard input gives the keys and standard output takes the screens' texts; at
the end standard error says what happened: a failure, hints, or a summary.
)"
#ifdef _WIN32
    R"(From a script, end each name with CR alone, then C to go on and a key to end.
)"
#else
    R"(From a script, end each name with CR alone, then C to go on and a key to end:
  printf 'old.txt\rnew.txt\rcx' | lofra > screens.txt
)"
#endif
    R"(
  -h, --help     show this text and exit
      --version  show the version and exit

Exit status: 0 a normal end, also after a quit at the confirmation; 2 a wrong
command line; 62 a script that ended before its C; 80 a file changed while it
was read (LOFRA.LST may be wrong); 81 the screens' text could not all be
written; 129 the terminal went away; 130 Ctrl-C at a question; 143 SIGTERM;
else the failure report's error number, such as 53 File not found, 64 Bad file
name, 70 another run holds the directory, 75 Path/File access error. All are in
)"
#ifdef _WIN32
    R"(the manual's EXIT STATUS and DIAGNOSTICS: lofra.txt, beside lofra.exe.
)";
#else
    R"(the manual's EXIT STATUS and DIAGNOSTICS: man lofra (or man -l docs/lofra.1).
)";
#endif

// The argument as the complaint shows it: quoted, its control bytes and bytes that are not
// UTF-8 escaped as every name on standard error is, so that an argument cannot drive the
// terminal the complaint is written to.
std::string quoted(std::string_view arg) {
  return "'" + shownSafely(arg) + "'";
}

CommandLine refused(std::string_view what, std::string_view arg, std::string_view why = "") {
  std::string line = "lofra: ";
  line.append(what).append(" ").append(quoted(arg)).append(why);
  return {Request::refused, line + "; try 'lofra --help'"};
}

// Writes text to stream; false, with errno set, when it did not all get out.
bool printWhole(std::FILE* stream, std::string_view text) {
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

int answerOnStandardOutput(std::string_view text) {
  if (printWhole(stdout, text)) return 0;
  const int error = errno;
  std::string line = "lofra: cannot write to standard output";
  if (error != 0) line.append(": ").append(std::strerror(error));
  printWhole(stderr, line + "\n");
  return 1;
}

}  // namespace

CommandLine readCommandLine(std::span<const char* const> args) {
  // Every argument must be one of the options, so that a mistyped one is never passed over;
  // among good ones the help comes first.
  CommandLine line;
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      line.request = Request::help;
    } else if (arg == "--version") {
      if (line.request != Request::help) line.request = Request::version;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return refused("unknown option", arg);
    } else {
      return refused("unexpected argument", arg, " (lofra asks for the file names itself)");
    }
  }
  return line;
}

std::string_view helpText() {
  return kHelp;
}

std::optional<int> answerCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return std::nullopt;
  CommandLine line = readCommandLine(std::span(argv + 1, static_cast<std::size_t>(argc - 1)));
  switch (line.request) {
    case Request::run:
      return std::nullopt;
    case Request::help:
      return answerOnStandardOutput(kHelp);
    case Request::version:
      return answerOnStandardOutput("lofra " + std::string(kVersion) + "\n");
    case Request::refused:
      printWhole(stderr, line.complaint + "\n");
      return 2;
  }
  return 2;
}

}  // namespace lofra
