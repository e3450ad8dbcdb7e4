// Taking a run to its end and reading how it ended: the report rows, the key wait, the terminal
// settings; and the small tmpfs that the fault tests run in.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pty_session.h"

namespace lofra::e2e {

// What every bucket file holds right after the set-up.
inline const std::string kSentinel = "eeeeeeeee\r\n";

// The lines, each with CR LF behind it.
std::string crlf(const std::vector<std::string>& lines);
// A-Z made a-z, every other byte kept.
std::string lowered(std::string text);

// A small tmpfs mounted over a directory for the length of a test, taken away with MNT_DETACH so
// that a program still inside cannot keep it.
class Tmpfs {
 public:
  // Mounts at dir; nothing, with the reason in why, when this process may not mount.
  static std::unique_ptr<Tmpfs> mount(const std::filesystem::path& dir, long pages, bool readOnly,
                                      std::string& why);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

 private:
  explicit Tmpfs(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// How a run ended, as the screen showed it before the last key.
struct Finish {
  std::optional<ExitStatus> status;  // nothing when the run got stuck
  std::vector<std::string> reports;  // the report rows, top to bottom
  int reportRow = 0;                 // the row of the last report
  int waitRow = 0;                   // the row of "Hit any key to return to system", 0 if none
  int waitRows = 0;                  // how many rows show it
  std::string screen;                // the screen before the last key, for messages
};

// Reads where the key wait stands, and the report rows, into finish.
void readWaitRows(const PtySession& session, Finish& finish);
void readReports(const PtySession& session, Finish& finish);

// Answers the questions, runs atConfirmation (if given) while the confirmation screen waits,
// presses C and takes the run to its end: through the done screen with a key, or through the
// key wait of a failure, the set-up's included.
Finish runToEnd(PtySession& session, const std::string& name1, const std::string& name2,
                const std::function<void()>& atConfirmation = {});

// Waits for the key wait of a failure already under way, reads the report rows and presses a key
// until the program ends; the status is nothing when no key wait came or the end did not.
Finish awaitFailure(PtySession& session);

// What must hold after every end: the terminal as it was found and the cursor shown.
void expectTerminalBack(const PtySession& session);

// One report row per message, all at one address, the key wait two rows below the last.
void expectReports(const Finish& finish, const std::vector<std::string>& messages);

// The bucket files hold nothing but their sentinel line, apart from those named.
void expectOtherBucketsEmpty(const ScratchDir& dir, const std::set<std::string>& filled);

// argv that runs the lofra binary under strace with these options (the fault to inject, and -o
// for its log); nothing, with the reason in why, when strace is missing or may not trace here.
std::optional<std::vector<std::string>> tracedLofra(const std::vector<std::string>& options,
                                                    std::string& why);

// tracedLofra for a fault in a run in dir, with no log: "{dir}" at the start of an option stands
// for dir's path, since a path filter matches a path as the program names it and a descriptor by
// its full path.
std::optional<std::vector<std::string>> tracedLofraIn(const ScratchDir& dir,
                                                      const std::vector<std::string>& options,
                                                      std::string& why);

}  // namespace lofra::e2e
