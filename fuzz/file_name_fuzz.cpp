// Name preparation on arbitrary names: a refusal carries one of its three numbers, and an
// accepted name has one spelling, whatever case, separators or drive prefix it was typed with.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_name.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

struct Prepared {
  int refused;
  lofra::PreparedName name;
};

Prepared prepare(std::string_view name, const std::optional<std::string>& cwd) {
  Prepared p{0, {}};
  p.refused = lofra::prepareName(name, cwd, p.name);
  return p;
}

void checkOne(std::string_view name, const Prepared& p) {
  if (p.refused != 0) {
    if (p.refused != 52 && p.refused != 64 && p.refused != 68)
      fail("refused with another number", name);
    return;
  }
  const std::string& full = p.name.fullName;
  if (!full.starts_with("C:\\")) fail("full name not on drive C", name);
  for (char c : full) {
    if (c == '/') fail("full name holds /", name);
    if (c >= 'a' && c <= 'z') fail("full name not in capitals", name);
  }
  // One spelling for one file: no empty, "." or ".." level (a closing "\\" marks a directory).
  std::string_view body = std::string_view(full).substr(3);
  if (body.ends_with('\\')) body.remove_suffix(1);
  while (!body.empty()) {
    const std::size_t end = std::min(body.find('\\'), body.size());
    const std::string_view level = body.substr(0, end);
    if (level.empty() || level == "." || level == "..") fail("full name not in one spelling", name);
    body.remove_prefix(std::min(end + 1, body.size()));
  }
  if (p.name.path.empty()) fail("empty path", name);
  if (p.name.path.find('\\') != std::string::npos) fail("path holds a backslash", name);
}

// Both give the same verdict and, when accepted, the same full name.
void checkSame(std::string_view name, const Prepared& a, const Prepared& b, const char* what) {
  if (a.refused != b.refused || (a.refused == 0 && a.name.fullName != b.name.fullName)) {
    fail(what, name);
  }
}

}  // namespace

// The first byte picks the current directory; the rest is the name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::array<std::optional<std::string>, 5> kDirs = {
      std::nullopt, "/", "/tmp", "/home/user/Work Dir", "/a/b.c/d"};
  const std::optional<std::string>& cwd = kDirs[data[0] % kDirs.size()];
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  const Prepared p = prepare(name, cwd);
  if (name.empty() && p.refused != 52) fail("an empty name is not refused with 52", name);
  checkOne(name, p);

  std::string capitals = name;
  for (char& c : capitals) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  checkSame(name, p, prepare(capitals, cwd), "case changes the full name");

  std::string slashes = name;
  for (char& c : slashes) {
    if (c == '\\') c = '/';
  }
  const Prepared s = prepare(slashes, cwd);
  checkSame(name, p, s, "\\ and / differ");
  if (p.refused == 0 && p.name.path != s.name.path) fail("\\ and / give different paths", name);

  if (!name.empty() && name.find(':') == std::string::npos) {
    checkSame(name, p, prepare("C:" + name, cwd), "the drive prefix C: changes the name");
    checkSame(name, p, prepare("c:" + name, cwd), "the drive prefix c: changes the name");
  }
  return 0;
}
