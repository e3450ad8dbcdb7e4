// Tests only: a fresh temporary directory, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lofra::testing {

class ScratchDir {
 public:
  // inside: the directory is also the current directory while the object lives.
  enum Cwd { elsewhere, inside };
  explicit ScratchDir(Cwd cwd = elsewhere);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Where the directory is.
  const std::filesystem::path& path() const { return path_; }
  // Writes a file (relative to the directory) of exactly these bytes.
  void put(std::string_view name, std::string_view bytes) const;
  // The bytes of a file, or nothing when it is not there.
  std::optional<std::string> read(std::string_view name) const;
  // Whether a file of this name is there (through a link: whether its target is).
  bool exists(std::string_view name) const;
  // The names of all entries, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the current directory to go back to, when entered
};

// A file of exactly these bytes at path (relative to the current directory, or absolute), and
// the bytes of one ("" where there is none), for tests that work where they stand.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace lofra::testing
