/*
 * Keeps one slot per file number: label fills it before an opening, notePath corrects its path
 * afterwards, and describe copies it into a failure. A slot borrows its name from a cache entry,
 * which must outlive that use, or holds its own copies.
 */
#include "files/file_labels.h"

#include <new>

#include "platform/error_numbers.h"

namespace lofra {
namespace {

constexpr const char* kIsLink =
    "it is a symbolic link, and the program's own files are never reached through one";

}  // namespace

void FileLabels::label(int number, FileRole role, std::string_view given, const NameEntry* entry,
                       std::string_view path) {
  if (!valid(number)) return;
  Label& label = labels_[static_cast<std::size_t>(number)];
  label.role = role;
  label.named = entry;
  label.given.clear();
  label.path.clear();
  // The cleared strings make path() fall through to the entry until notePath stores another path.
  if (entry != nullptr) return;
  try {
    label.given.assign(given);
    label.path.assign(path);
  } catch (const std::bad_alloc&) {
    // The name may have been copied before the path failed, so both are dropped together.
    label.given.clear();
    label.path.clear();
  }
}

void FileLabels::notePath(int number, std::string_view taken, std::string_view prepared) {
  if (!valid(number) || taken == prepared) return;
  Label& label = labels_[static_cast<std::size_t>(number)];
  try {
    label.path.assign(taken);
  } catch (const std::bad_alloc&) {
    label.path.clear();
  }
}

FileRole FileLabels::role(int number) const {
  return valid(number) ? labels_[static_cast<std::size_t>(number)].role : FileRole::file;
}

std::string_view FileLabels::given(int number) const {
  if (!valid(number)) return {};
  const Label& label = labels_[static_cast<std::size_t>(number)];
  return label.named != nullptr ? std::string_view(label.named->given) : label.given;
}

std::string_view FileLabels::path(int number) const {
  if (!valid(number)) return {};
  const Label& label = labels_[static_cast<std::size_t>(number)];
  // A stored path wins over the entry's: SUB/ONLY opened as Sub/Only gives Sub/Only.
  if (!label.path.empty() || label.named == nullptr) return label.path;
  return label.named->prepared.path;
}

void FileLabels::describe(Failure& failure, int number) const {
  if (!valid(number)) return;
  failure.role = role(number);
  try {
    failure.given.assign(given(number));
    failure.path.assign(path(number));
    // Words that the failed step already gave are kept; only an empty refusal takes the link rule.
    if (failure.systemError == ELOOP && isOwn(failure.role) && failure.refusal.empty()) {
      failure.refusal.assign(kIsLink);
    }
  } catch (const std::bad_alloc&) {
    // The role, set before the copies, stays in the failure.
    failure.given.clear();
    failure.path.clear();
  }
}

}  // namespace lofra
