// A failure, whole: made where it is raised, carried out to main in the RunEnd, and only put
// into words at the end. A leaf header, as run_end.h is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lofra {

// What the program was doing when a failure came.
enum class FailStep : std::uint8_t {
  none,           // nothing known beyond the error number
  openRead,       // opening a file for reading
  openWrite,      // creating or opening a file for writing
  openAppend,     // opening a file to append to it
  read,           // reading a file
  write,          // writing a file
  close,          // writing out a file's last block and closing it
  closeInput,     // closing a file that was only read
  readAnswer,     // reading the answer from standard input
  lockDirectory,  // taking the current directory for this run
};

// True for the steps that move a file's bytes (or close it), after its open.
constexpr bool isTransfer(FailStep step) {
  return step == FailStep::read || step == FailStep::write || step == FailStep::close ||
         step == FailStep::closeInput;
}

// Who a file is in the run.
enum class FileRole : std::uint8_t {
  none,  // the failure concerns no file
  file,  // a file with no part in a comparison
  fileOne,
  fileTwo,
  bucket,  // a work file of the program's own
  output,  // the output file
};

// The program's own files (made by the run, never reached through a link).
constexpr bool isOwn(FileRole role) {
  return role == FileRole::bucket || role == FileRole::output;
}

// The role as standard error names it.
constexpr std::string_view roleName(FileRole role) {
  switch (role) {
    case FileRole::fileOne:
      return "file #1";
    case FileRole::fileTwo:
      return "file #2";
    case FileRole::bucket:
      return "bucket file";
    case FileRole::output:
      return "output file";
    case FileRole::none:
    case FileRole::file:
      break;
  }
  return "file";
}

// Everything known of a failure where it is raised.
struct Failure {
  std::uint8_t number = 0;      // the error number
  std::uint16_t callPoint = 0;  // where the failing call stands
  int systemError = 0;          // the errno that caused it, 0 where a rule refused
  FailStep step = FailStep::none;
  // The file it concerns (none: no file), the name it was given and the path it was looked up
  // as (empty when the name itself was refused).
  FileRole role = FileRole::none;
  std::string given;
  std::string path;
  // The words of the rule that refused it, where one did; else the errno or the error number
  // speaks for it.
  std::string refusal;
  std::uint64_t line = 0;  // the line of a user's file that a read failed in; 0 when not known
  bool lineFeeds = false;  // the file gave an LF that no CR came before (a file of Unix lines)
};

}  // namespace lofra
