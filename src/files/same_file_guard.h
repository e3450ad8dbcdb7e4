// The files that a file of the program's own must never be: file #1 and file #2, kept by who
// they were at their opens (also after their closes), and the files open in the table.
#pragma once

#include <array>
#include <functional>

#include "base/failure.h"
#include "platform/disk.h"

namespace lofra {

class SameFileGuard {
 public:
  // The words for a file this run has open already, by its identity or by its name.
  static constexpr const char* kOpenAlready =
      "this run has the file open already, under this or another name";

  // Tells whether one of the files open in the table is target (learning who each one is where
  // it must).
  using OpenFiles = std::function<bool(const FileIdentity& target)>;
  explicit SameFileGuard(OpenFiles openHas) : openHas_(std::move(openHas)) {}

  // Keeps who file #1 or file #2 is; a file of any other role is not kept.
  void noteCompared(FileRole role, const FileIdentity& identity);
  // The words that refuse target (with 55) where it is file #1 or file #2; nullptr where not.
  const char* comparedWords(const FileIdentity& target) const;
  // The words that refuse target (with 55) where it is a file open in the table; nullptr where
  // not.
  const char* openWords(const FileIdentity& target) const;
  // Either of the two, the files compared first.
  const char* refusalFor(const FileIdentity& target) const;

 private:
  struct Compared {
    FileRole role = FileRole::none;  // none: a free slot
    FileIdentity identity;
  };
  std::array<Compared, 2> compared_;
  OpenFiles openHas_;
};

}  // namespace lofra
