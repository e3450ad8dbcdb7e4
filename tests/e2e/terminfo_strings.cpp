#include "terminfo_strings.h"

// Last: the terminfo header defines a macro for every capability name.
#include <term.h>

namespace lofra::e2e {

std::optional<std::map<std::string, std::string>> terminfoStrings(
    const std::string& type, const std::vector<std::string>& names) {
  int found = 0;
  setupterm(type.c_str(), -1, &found);
  if (found != 1 || cur_term == nullptr) return std::nullopt;
  std::map<std::string, std::string> strings;
  for (const std::string& name : names) {
    const char* value = tigetstr(name.c_str());
    if (value != nullptr && value != reinterpret_cast<const char*>(-1)) strings[name] = value;
  }
  del_curterm(cur_term);
  return strings;
}

}  // namespace lofra::e2e
