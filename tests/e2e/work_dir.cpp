/*
 * Gives a test its own directory on disk and picks out the bucket files in a listing. The
 * constructor creates the directory, put and read move whole files by name, and the destructor
 * deletes the tree. What names returns can go straight to bucketFilesAmong.
 */
#include "work_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace lofra::e2e {

WorkDir::WorkDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lofra-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  // A test may have taken permissions away; give them back so that everything can go.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // Errors go to ignored because an exception leaving a destructor would end the program.
  std::filesystem::remove_all(path_, ignored);
}

void WorkDir::put(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too.
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::optional<std::string> WorkDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  // An empty file gives an empty string instead.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> WorkDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string>& bucketFileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all{"none.$$$"};
    for (char letter = 'a'; letter <= 'z'; ++letter) all.push_back(std::string(1, letter) + ".$$$");
    return all;
  }();
  return names;
}

std::vector<std::string> bucketFilesAmong(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  // Walking the fixed list sets the order and drops repeats: b.$$$, x, a.$$$ gives a.$$$, b.$$$.
  for (const auto& bucket : bucketFileNames()) {
    if (std::find(names.begin(), names.end(), bucket) != names.end()) found.push_back(bucket);
  }
  return found;
}

}  // namespace lofra::e2e
