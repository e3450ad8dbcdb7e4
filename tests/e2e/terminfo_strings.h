// The strings of a terminal type's terminfo entry, read apart from the program's own reading.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lofra::e2e {

// The named string capabilities the entry of type has; nothing when it has no entry.
std::optional<std::map<std::string, std::string>> terminfoStrings(
    const std::string& type, const std::vector<std::string>& names);

}  // namespace lofra::e2e
