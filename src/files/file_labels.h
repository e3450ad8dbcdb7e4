// Who each file number of the table is, as standard error names it after a failure: its role,
// the name as given and the path it was looked up as. Every opening notes it, so it costs stores
// only: the name and its path are those of the name cache's entry, copied only where there is
// no entry or the opening took another path.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "files/name_cache.h"

namespace lofra {

class FileLabels {
 public:
  static constexpr int kLastNumber = 255;

  // Notes who number is about to be: its role and the name as given, with path (the prepared
  // one; empty where the name was refused). entry, where the name is noted, gives both without
  // a copy. A name too long to note is left out, not a failure.
  void label(int number, FileRole role, std::string_view given, const NameEntry* entry,
             std::string_view path);
  // The path the opening took, where it is not the prepared one (a lookup by case).
  void notePath(int number, std::string_view taken, std::string_view prepared);
  FileRole role(int number) const;
  std::string_view given(int number) const;
  std::string_view path(int number) const;
  // Puts who number is into failure: its role, name and path. A link where a file of the
  // program's own should be is refused by that rule, whatever call met it.
  void describe(Failure& failure, int number) const;

 private:
  struct Label {
    FileRole role = FileRole::file;
    const NameEntry* named = nullptr;
    std::string given;
    std::string path;
  };
  static bool valid(int number) { return number >= 1 && number <= kLastNumber; }
  std::array<Label, kLastNumber + 1> labels_;
};

}  // namespace lofra
