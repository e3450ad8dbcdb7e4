#include "testing/scratch_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace lofra::testing {

namespace fs = std::filesystem;

namespace {

// A new directory of its own under the system's temporary one.
fs::path madeTemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "lofra-test-XXXXXX").string();
#ifdef _WIN32
  // Windows has no mkdtemp: a name made of the pattern is taken only where none was there.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    if (::_mktemp_s(name.data(), name.size() + 1) != 0) break;
    if (fs::create_directory(name)) return name;
  }
  throw std::runtime_error("no temporary directory could be made");
#else
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
#endif
}

}  // namespace

ScratchDir::ScratchDir(Cwd cwd) {
  path_ = madeTemporaryDirectory();
  if (cwd == inside) {
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
}

ScratchDir::~ScratchDir() {
  // A test that could not go back would run the next ones in a directory that is gone.
  std::error_code back;
  if (!previous_.empty()) fs::current_path(previous_, back);
  if (back) std::abort();
  std::error_code ignored;
  // A test may have taken permissions away; give them back so that everything can go.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void ScratchDir::put(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + std::string(name));
}

std::optional<std::string> ScratchDir::read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchDir::exists(std::string_view name) const {
  return fs::exists(path_ / name);
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lofra::testing
