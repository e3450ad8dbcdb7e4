#include "files/file_name.h"

#include <array>

#include "base/ascii.h"
#include "base/escaping.h"
#include "base/run_end.h"

namespace lofra {
namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Takes an unsigned char so that bytes above 127 do not turn negative and pass for control
// characters.
bool isForbidden(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// Keyboard, screen, console, the serial and printer ports and the pipe are not disk files.
bool isDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kDevices = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  // Only a colon in fifth place makes a device: CONS alone is a file name, while Kybd:x is a
  // device.
  if (name.size() < 5 || name[4] != ':') return false;
  for (std::string_view device : kDevices) {
    bool same = true;
    for (std::size_t i = 0; i < 4; ++i) same = same && toUpperAscii(name[i]) == device[i];
    if (same) return true;
  }
  return false;
}

// The refusal of a name, with the rule's words where the caller wants them.
int refuse(int number, std::string* words, std::string_view text) {
  if (words != nullptr) words->assign(text);
  return number;
}

// The refusal of a name that holds the characters held, which a name may not: each named, and
// how to go on, a copy under a name without them (a command where the name is a plain one in
// the current directory).
std::string forbiddenWords(std::string_view name, std::string_view held) {
  std::string words = "a file name may not hold ";
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i > 0) words += i + 1 == held.size() ? " or " : ", ";
    words += held[i];
  }
  const std::string_view which = held.size() == 1 ? "it" : "them";
  if (name.find_first_of("\\/") != std::string_view::npos) {
    return words + ", so a copy of the file in a place whose path is without " +
           std::string(which) + " works";
  }
  std::string copy(name);
  for (char& c : copy) {
    if (isForbidden(static_cast<unsigned char>(c))) c = '_';
  }
  return words + ", so a copy of the file under a name without " + std::string(which) +
         " works: " + (kSystemShell == Shell::windows ? "copy " : "cp -- ") + shellWord(name) +
         " " + shellWord(copy);
}

int checkBytes(std::string_view rest, std::string* words) {
  std::string held;
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 32)
      return refuse(kBadName, words, "a file name may not hold a control character");
    if (isForbidden(static_cast<unsigned char>(c)) && held.find(c) == std::string::npos) {
      held += c;
    }
  }
  if (!held.empty()) return refuse(kBadName, words, words ? forbiddenWords(rest, held) : "");
  std::size_t lastLevel = rest.find_last_of("\\/");
  lastLevel = lastLevel == std::string_view::npos ? 0 : lastLevel + 1;
  if (rest.find_first_of("*?", lastLevel) != std::string_view::npos)
    return refuse(kBadName, words, "a file name may not hold * or ? in its last part");
  return 0;
}

// The root becomes an empty string, so that a "/level" piece added to it does not start with two
// slashes.
std::string_view withoutTrailingSlashes(std::string_view directory) {
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  return directory;
}

// Builds the levels of rest into path as "/level" pieces. While relative is set they are taken
// from the current directory; a ".." that climbs into it makes the path absolute.
int buildLevels(std::string_view rest, std::string_view cwd, bool& relative, std::string& path) {
  path.clear();
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view level = rest.substr(start, end - start);
    start = end + 1;
    if (level.empty() || level == ".") continue;
    if (level != "..") {
      path.push_back('/');
      path.append(level);
      continue;
    }
    // With cwd /home/ann/work, ..\y first takes over that path, then loses its last level and ends
    // as /home/ann/y. In x\..\y the level x is there to remove, so the path stays relative.
    if (path.empty() && relative) {
      path.assign(cwd);
      relative = false;
    }
    if (path.empty()) return kBadName;  // above the root
    // Cuts off the last level with its slash; there is a slash to find as long as cwd is absolute.
    path.resize(path.rfind('/'));
  }
  return 0;
}

void buildFullName(std::string_view cwd, bool relative, bool trailing, PreparedName& out) {
  std::string& full = out.fullName;
  full.assign("C:");
  if (relative) full.append(cwd);
  full.append(out.path);
  // Size 2 means that no level was added: the root is written with its backslash even when the
  // name had none.
  if (full.size() == 2 || trailing) full.push_back('\\');
  for (std::size_t i = 2; i < full.size(); ++i)
    full[i] = full[i] == '/' ? '\\' : toUpperAscii(full[i]);
}

void finishPath(bool relative, bool trailing, std::string& path) {
  if (relative) {
    if (path.empty())
      path.assign(".");
    else
      path.erase(0, 1);
  } else if (path.empty()) {
    path.assign("/");
  }
  if (trailing && path.back() != '/') path.push_back('/');
}

}  // namespace

int prepareName(std::string_view name, const std::optional<std::string>& cwd, PreparedName& out,
                std::string* refusal) {
  if (name.empty()) return refuse(kBadNumber, refusal, "an empty name names no file");
  if (isDeviceName(name))
    return refuse(kUnavailable, refusal, "it names a device, not a disk file");
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c')
      return refuse(kUnavailable, refusal, "the one drive there is is C:");
    rest.remove_prefix(2);
  }
  bool relative = rest.empty() || !isSeparator(rest[0]);
  if (relative && !cwd)
    return refuse(kUnavailable, refusal, "the current directory cannot be learned");
  if (int refused = checkBytes(rest, refusal)) return refused;
  std::string_view directory = relative ? withoutTrailingSlashes(*cwd) : std::string_view();
  if (int refused = buildLevels(rest, directory, relative, out.path))
    return refuse(refused, refusal, "the name leads above the root directory");
  // A name that ends in a separator names a directory, and the file system is told so.
  bool trailing = !rest.empty() && isSeparator(rest.back());
  buildFullName(directory, relative, trailing, out);
  finishPath(relative, trailing, out.path);
  return 0;
}

}  // namespace lofra
