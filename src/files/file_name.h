// Name preparation: a name as the user or the program gives it, checked and turned into the
// full name that recognises a second opening and the path that the file system is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lofra {

// The two forms of a prepared name; kept by the caller so that their storage is reused.
struct PreparedName {
  // "C:\" and every level joined by "\", a-z folded to capitals: one spelling for one file.
  std::string fullName;
  // For the file system: "/" between levels, relative to the current directory when the name
  // stays inside it, else absolute.
  std::string path;
};

// Prepares name against the current directory cwd (absolute; nullopt when it is not known).
// Returns 0, or the error number that refuses the name: 52 empty, 64 bad name, 68 a device,
// another drive, or a relative name without a current directory; refusal, where given, then
// takes the rule's words.
int prepareName(std::string_view name, const std::optional<std::string>& cwd, PreparedName& out,
                std::string* refusal = nullptr);

}  // namespace lofra
