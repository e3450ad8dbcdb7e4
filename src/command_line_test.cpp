/*
 * Checks how argument lists are turned into a request and a complaint, and that the help text fits
 * the terminal. A table of argument lists goes through readCommandLine, and both fields of the
 * result are compared. Nothing is run or printed by the code under test here, since
 * answerCommandLine is not called.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lofra {
namespace {

CommandLine read(std::vector<const char*> args) {
  return readCommandLine(args);
}

// Help wins over version in either order, and a wrong argument wins over both. A lone "-" counts
// as a file name, while "--" counts as an option.
TEST(CommandLine, OptionsAndRefusals) {
  struct Case {
    std::vector<const char*> args;
    Request request;
    const char* complaint;
  };
  const Case cases[] = {
      {{}, Request::run, ""},
      {{"--help"}, Request::help, ""},
      {{"-h"}, Request::help, ""},
      {{"--version"}, Request::version, ""},
      {{"--version", "-h"}, Request::help, ""},
      {{"--help", "--version"}, Request::help, ""},
      {{"--frobnicate"},
       Request::refused,
       "lofra: unknown option '--frobnicate'; try 'lofra --help'"},
      {{"--Help"}, Request::refused, "lofra: unknown option '--Help'; try 'lofra --help'"},
      {{"-hv"}, Request::refused, "lofra: unknown option '-hv'; try 'lofra --help'"},
      {{"--"}, Request::refused, "lofra: unknown option '--'; try 'lofra --help'"},
      {{"old.txt", "new.txt"},
       Request::refused,
       "lofra: unexpected argument 'old.txt' (lofra asks for the file names itself); try 'lofra "
       "--help'"},
      {{"-"},
       Request::refused,
       "lofra: unexpected argument '-' (lofra asks for the file names itself); try 'lofra --help'"},
      {{""},
       Request::refused,
       "lofra: unexpected argument '' (lofra asks for the file names itself); try 'lofra --help'"},
      // The first wrong argument is named, wherever the good ones stand.
      {{"--help", "-x", "-y"}, Request::refused, "lofra: unknown option '-x'; try 'lofra --help'"},
      // Control bytes never reach the terminal from a complaint; other bytes are kept.
      {{"-\x1b[2J\t\x7f\xc3\xa9\x9b\xc2\x9b"},
       Request::refused,
       "lofra: unknown option '-\\x1B[2J\\x09\\x7F\xc3\xa9\\x9B\\xC2\\x9B'; try 'lofra --help'"},
  };
  for (const Case& c : cases) {
    // The run without arguments needs a label of its own, because front() on an empty vector is
    // undefined.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    CommandLine line = read(c.args);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.complaint, c.complaint);
  }
}

TEST(CommandLine, HelpFitsAnEightyColumnTerminal) {
  std::istringstream help{std::string(helpText())};
  int rows = 0;
  for (std::string row; std::getline(help, row); ++rows) {
    // size() counts bytes, so a character of several bytes would count more than once.
    EXPECT_LE(row.size(), 80u) << row;
  }
  EXPECT_LE(rows, 24) << "the help scrolls out of an 80 x 24 terminal";
}

}  // namespace
}  // namespace lofra
