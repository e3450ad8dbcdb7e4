/*
 * Decides by file identity, not by name, whether a target is one the run must not write; a null
 * answer means no objection.
 */
#include "files/same_file_guard.h"

namespace lofra {
namespace {

constexpr const char* kIsFileOne =
    "it is file #1 under this or another name, which is never written";
constexpr const char* kIsFileTwo =
    "it is file #2 under this or another name, which is never written";

}  // namespace

void SameFileGuard::noteCompared(FileRole role, const FileIdentity& identity) {
  if (role != FileRole::fileOne && role != FileRole::fileTwo) return;
  for (Compared& named : compared_) {
    // Noting a role again overwrites its own slot, so two slots always suffice for the two roles.
    if (named.role != FileRole::none && named.role != role) continue;
    named = {role, identity};
    return;
  }
}

const char* SameFileGuard::comparedWords(const FileIdentity& target) const {
  for (const Compared& named : compared_) {
    // A free slot's default identity must never be matched against target.
    if (named.role == FileRole::none || !named.identity.sameFile(target)) continue;
    return named.role == FileRole::fileOne ? kIsFileOne : kIsFileTwo;
  }
  return nullptr;
}

const char* SameFileGuard::openWords(const FileIdentity& target) const {
  // Calling an empty std::function would throw, so without one nothing counts as open.
  return openHas_ && openHas_(target) ? kOpenAlready : nullptr;
}

const char* SameFileGuard::refusalFor(const FileIdentity& target) const {
  const char* words = comparedWords(target);
  // openHas_ is asked only when neither compared file matches.
  return words != nullptr ? words : openWords(target);
}

}  // namespace lofra
