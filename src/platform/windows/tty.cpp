// The Windows console as the terminal: its input records turned into a terminal's bytes, its
// output through virtual-terminal sequences where the console takes them and through the
// console API where it does not, its modes saved once and put back at every end.
#include "platform/tty.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix_files.h"
#include "platform/windows/console_api_output.h"
#include "platform/windows/console_keys.h"
#include "platform/windows/system_error.h"

namespace lofra {

namespace {

// What the console was when the run began, and what the run has of it. One process has one
// console, so this is kept once, here.
struct Saved {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  bool ownOut = false;  // out was opened here (CONOUT$) and is closed at the end
  DWORD inMode = 0;
  DWORD outMode = 0;
  UINT outputCodePage = 0;
  CONSOLE_CURSOR_INFO cursor{};
  std::string_view restore;
  std::string_view signalNote;
  std::string_view titleRestore;
  std::atomic<void (*)()> signalReport{nullptr};
  std::terminate_handler previousTerminate = nullptr;
  std::unique_ptr<windows::ConsoleApiOutput> api;  // set when the console takes no sequences
  HANDLE breakEvent = nullptr;                     // set by Ctrl-C and Ctrl-Break
  std::string bytes;                               // input turned into bytes, not yet read
  wchar_t pendingHigh = 0;
  COORD size{80, 25};
};
Saved gSaved;

std::atomic<bool> gActive{false};
std::atomic<bool> gResized{false};
std::atomic<bool> gTitleInUse{false};
// Ctrl-C and Ctrl-Break that reached the control handler, not yet read as keys.
std::atomic<int> gBreaks{0};

constexpr char kBreakByte = 3;  // Ctrl-C, as a terminal in raw mode sends it

// The console API in place of sequences: where LOFRA_CONSOLE says so ("api" or "vt"), else
// where the console refuses the virtual-terminal mode, and under wine, whose console says it
// takes the mode and then prints the sequences' bytes as text.
bool runsUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool wantsConsoleApi(bool vtTaken) {
  const char* chosen = std::getenv("LOFRA_CONSOLE");
  if (chosen != nullptr && std::strcmp(chosen, "api") == 0) return true;
  if (chosen != nullptr && std::strcmp(chosen, "vt") == 0) return !vtTaken;
  return !vtTaken || runsUnderWine();
}

void writeOut(std::string_view bytes) {
  if (bytes.empty()) return;
  if (gSaved.api) {
    gSaved.api->write(bytes);
    return;
  }
  DWORD written = 0;
  while (!bytes.empty()) {
    if (::WriteFile(gSaved.out, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                    nullptr) == 0 ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// Puts the console back as it was found: the restore string, a row of its own below the screen
// at an end that the user did not ask for, the modes and the code page.
void putBack(bool rowBelow) {
  if (gTitleInUse.exchange(false) && !gSaved.restore.empty()) writeOut(gSaved.titleRestore);
  writeOut(gSaved.restore);
  if (rowBelow && !gSaved.restore.empty()) writeOut("\r\n");
  ::SetConsoleMode(gSaved.in, gSaved.inMode);
  ::SetConsoleMode(gSaved.out, gSaved.outMode);
  if (gSaved.outputCodePage != 0) ::SetConsoleOutputCP(gSaved.outputCodePage);
  ::SetConsoleCursorInfo(gSaved.out, &gSaved.cursor);
}

void endConsole(bool rowBelow) {
  if (gActive.exchange(false)) putBack(rowBelow);
}

void sayEndedBy(std::string_view what) {
  if (gSaved.signalNote.empty()) return;
  static constexpr std::string_view kEndedBy = "lofra: ended by ";
  posix::writeAll(2, kEndedBy.data(), kEndedBy.size());
  posix::writeAll(2, what.data(), what.size());
  posix::writeAll(2, gSaved.signalNote.data(), gSaved.signalNote.size());
  if (void (*report)() = gSaved.signalReport.load()) report();
}

// On the console's own thread: Ctrl-C and Ctrl-Break become the break key; the console's
// closing, a logoff or a shutdown end the program, the console put back first.
BOOL WINAPI onControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gBreaks.fetch_add(1);
      if (gSaved.breakEvent != nullptr) ::SetEvent(gSaved.breakEvent);
      return TRUE;
    default: {
      const bool wasActive = gActive.load();
      endConsole(true);
      if (wasActive) sayEndedBy("the console's closing");
      return FALSE;
    }
  }
}

[[noreturn]] void onTerminate() {
  endConsole(true);
  if (gSaved.previousTerminate != nullptr) gSaved.previousTerminate();
  std::abort();
}

COORD windowSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(gSaved.out, &info) == 0) return {80, 25};
  return {static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
          static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

// Every input record waiting, turned into bytes; false when the console cannot be read.
bool takeRecords() {
  DWORD waiting = 0;
  if (::GetNumberOfConsoleInputEvents(gSaved.in, &waiting) == 0) return false;
  if (waiting == 0) return true;
  std::vector<INPUT_RECORD> records(waiting);
  DWORD got = 0;
  if (::ReadConsoleInputW(gSaved.in, records.data(), waiting, &got) == 0) return false;
  for (DWORD i = 0; i < got; ++i) {
    const INPUT_RECORD& record = records[i];
    if (record.EventType == KEY_EVENT) {
      windows::appendKeyBytes(record.Event.KeyEvent, gSaved.bytes, gSaved.pendingHigh);
    } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      gResized.store(true);
    }
  }
  return true;
}

}  // namespace

bool Tty::isTerminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(windows::handleOf(fd), &mode) != 0;
}

void Tty::setSignalReport(void (*report)()) {
  gSaved.signalReport.store(report);
}

void Tty::setSignalNote(std::string_view note) {
  gSaved.signalNote = note;
}

void Tty::setTitleRestore(std::string_view bytes) {
  gSaved.titleRestore = bytes;
}

void Tty::titleInUse(bool inUse) {
  gTitleInUse.store(inUse && !gSaved.titleRestore.empty());
}

bool Tty::start(int inFd, int outFd, std::string_view restore) {
  if (started_) return true;
  if (gActive.load()) return false;
  HANDLE in = windows::handleOf(inFd);
  HANDLE out = windows::handleOf(outFd);
  DWORD inMode = 0;
  DWORD outMode = 0;
  if (::GetConsoleMode(in, &inMode) == 0) return false;
  // Keys come from the console's input, and the screens go to its screen buffer, also when
  // standard output is redirected.
  gSaved.ownOut = ::GetConsoleMode(out, &outMode) == 0;
  if (gSaved.ownOut) {
    out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || ::GetConsoleMode(out, &outMode) == 0) return false;
  }
  gSaved.in = in;
  gSaved.out = out;
  gSaved.inMode = inMode;
  gSaved.outMode = outMode;
  gSaved.restore = restore;
  ::GetConsoleCursorInfo(out, &gSaved.cursor);
  gSaved.breakEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (gSaved.breakEvent == nullptr) return false;
  gBreaks.store(0);
  gActive.store(true);
  if (::SetConsoleCtrlHandler(onControl, TRUE) == 0) {
    gActive.store(false);
    ::CloseHandle(gSaved.breakEvent);
    gSaved.breakEvent = nullptr;
    return false;
  }
  gSaved.previousTerminate = std::set_terminate(onTerminate);
  // Raw input: no line editing, no echo, Ctrl-C as a key, resizes reported; quick edit off,
  // so that a click does not hold the program's output.
  ::SetConsoleMode(in, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  // The Display's glyphs are UTF-8.
  gSaved.outputCodePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);
  const bool vtTaken =
      ::SetConsoleMode(out, ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                DISABLE_NEWLINE_AUTO_RETURN) != 0;
  if (wantsConsoleApi(vtTaken)) {
    ::SetConsoleMode(out, ENABLE_PROCESSED_OUTPUT);
    gSaved.api = std::make_unique<windows::ConsoleApiOutput>(out);
  }
  gResized.store(false);
  gSaved.size = windowSize();
  in_ = inFd;
  out_ = outFd;
  started_ = true;
  return true;
}

void Tty::restore() {
  if (!started_) return;
  endConsole(false);
  ::SetConsoleCtrlHandler(onControl, FALSE);
  std::set_terminate(gSaved.previousTerminate);
  if (gSaved.ownOut) ::CloseHandle(gSaved.out);
  if (gSaved.breakEvent != nullptr) ::CloseHandle(gSaved.breakEvent);
  gSaved.breakEvent = nullptr;
  gSaved.api.reset();
  started_ = false;
}

int Tty::cols() const {
  return started_ ? windowSize().X : 80;
}

int Tty::rows() const {
  return started_ ? windowSize().Y : 25;
}

// A console window can change its size without a buffer-size record (the buffer keeps its
// size): the window's size is compared too.
bool Tty::takeResized() {
  bool resized = gResized.exchange(false);
  const COORD now = windowSize();
  if (now.X != gSaved.size.X || now.Y != gSaved.size.Y) resized = true;
  gSaved.size = now;
  return resized;
}

bool Tty::takeContinued() {
  return false;  // a console program is never stopped and continued
}

Tty::Wait Tty::waitReadable(int timeoutMs) {
  if (!gSaved.bytes.empty() || gBreaks.load() > 0) return Wait::readable;
  HANDLE waits[] = {gSaved.in, gSaved.breakEvent};
  const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, limit);
  if (woke == WAIT_TIMEOUT) return Wait::timeout;
  if (woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1) return Wait::readable;
  return Wait::hangup;
}

long Tty::readAvailable(std::uint8_t* buffer, std::size_t size) {
  for (int breaks = gBreaks.exchange(0); breaks > 0; --breaks) gSaved.bytes += kBreakByte;
  if (!takeRecords()) return -1;
  const std::size_t count = std::min(size, gSaved.bytes.size());
  std::memcpy(buffer, gSaved.bytes.data(), count);
  gSaved.bytes.erase(0, count);
  return static_cast<long>(count);
}

void Tty::discardInput() {
  ::FlushConsoleInputBuffer(gSaved.in);
  gSaved.bytes.clear();
  gSaved.pendingHigh = 0;
}

void Tty::write(std::string_view bytes) {
  writeOut(bytes);
}

}  // namespace lofra
