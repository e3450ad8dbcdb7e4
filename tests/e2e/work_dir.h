// A fresh temporary directory for one run of the program, removed with everything in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lofra::e2e {

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // Where the directory is; the program runs in it.
  const std::filesystem::path& path() const { return path_; }
  // Writes a file of exactly these bytes.
  void put(const std::string& name, std::string_view bytes) const;
  // The bytes of a file, or nothing when it is not there.
  std::optional<std::string> read(const std::string& name) const;
  // The names of all entries, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// The 27 bucket files the program keeps in its current directory while it runs.
const std::vector<std::string>& bucketFileNames();
// The bucket files among names, in the order of bucketFileNames.
std::vector<std::string> bucketFilesAmong(const std::vector<std::string>& names);

}  // namespace lofra::e2e
