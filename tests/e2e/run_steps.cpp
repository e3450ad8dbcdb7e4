/*
 * Drives a session by waiting for a known text on a fixed row before it sends the next reply, so
 * keys go out only once the screen that takes them is up. A step that times out returns false and
 * leaves the later keys unsent. The rest is fixture data and name lists that the tests compare
 * with the screen and the directory.
 */
#include "run_steps.h"

#include <algorithm>
#include <regex>

namespace lofra::e2e {

std::array<std::string, 8> confirmationRows(std::string_view name1, std::string_view name2) {
  return {
      "This program has *NO* error checking!",
      "If the input file names are incorrect, the program will abort!",
      "",
      "LOFRA.LST will be placed in your current directory.",
      "",
      "Compare " + std::string(name1) + " to " + std::string(name2) + ".",
      "",
      std::string(kConfirmQuestion),
  };
}

bool isReport(std::string_view row, std::string_view message) {
  static const std::regex tail(" in module LOFRA    at address [0-9A-F]{4}:[0-9A-F]{4}");
  // A row shorter than the message fails here, so the substr below never starts past its end.
  if (row.substr(0, message.size()) != message) return false;
  std::string rest(row.substr(message.size()));
  // The whole rest must match: text behind the address or lower-case hex digits make it no report.
  return std::regex_match(rest, tail);
}

bool reachFirstPrompt(PtySession& session) {
  return session.waitForText(15, kFirstPrompt);
}

bool reachConfirmation(PtySession& session, std::string_view keys1, std::string_view keys2) {
  if (!reachFirstPrompt(session)) return false;
  session.send(std::string(keys1) + "\r");
  if (!session.waitForText(18, kSecondPrompt)) return false;
  session.send(std::string(keys2) + "\r");
  return session.waitForText(10, kConfirmQuestion);
}

void putSmallFiles(const ScratchDir& dir) {
  dir.put("f1", "Apple\r\nBanana\r\n");
  // Case does not count, so "apple" is found in f1 and only "cherry" reaches the output.
  dir.put("f2", "apple\r\ncherry\r\n");
}

const std::vector<std::string>& controlLines() {
  // The third literal is split because a hex escape takes in every hex digit after it: "\x9b2J"
  // would read as \x9b2.
  static const std::vector<std::string> lines = {
      "x\x1b]0;TITLE\a",
      "x\x1b[2J",
      "x\x9b"
      "2J",
      "x\x1bP$q\"p\x1b\\",
      "x\x01\x08\t\x0b\x0c\x1c\x7f",
  };
  return lines;
}

void putControlFiles(const ScratchDir& dir) {
  dir.put("f1", "Apple\r\n");
  std::string file2;
  for (const std::string& line : controlLines()) (file2 += line) += "\r\n";
  dir.put(kControlName, file2);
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
  // Walking the fixed list gives its order, none.$$$ first, and lists a repeated name once.
  for (const auto& bucket : bucketFileNames()) {
    if (std::find(names.begin(), names.end(), bucket) != names.end()) found.push_back(bucket);
  }
  return found;
}

}  // namespace lofra::e2e
