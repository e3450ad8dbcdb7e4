// The command line: lofra runs without arguments and otherwise only answers --help and
// --version, before the console or any file is touched.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lofra {

// What the arguments ask for.
enum class Request { run, help, version, refused };

// The arguments as read: the request, and for a refused one the line that says why.
struct CommandLine {
  Request request = Request::run;
  std::string complaint;  // "lofra: ...; try 'lofra --help'", without a line end
};

// Reads the arguments that follow the program's name.
CommandLine readCommandLine(std::span<const char* const> args);

// The text --help writes; answerCommandLine writes it, the unit test measures it.
std::string_view helpText();

// Answers a command line that asks for no run on the standard streams and returns the exit
// status; nothing when the program is to run.
std::optional<int> answerCommandLine(int argc, const char* const* argv);

}  // namespace lofra
