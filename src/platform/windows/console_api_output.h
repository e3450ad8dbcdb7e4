// For a console that does not take virtual-terminal sequences: the few sequences the Display
// sends (CUP, ED 2, EL, DECTCEM, DECSCUSR, DECAWM, SGR 0, synchronized output, BEL) carried out
// through the console API, and the UTF-8 text between them written as its characters.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace lofra::windows {

class ConsoleApiOutput {
 public:
  // output: a handle of the console's screen buffer. The screen's top left is the window's.
  explicit ConsoleApiOutput(HANDLE output);

  // Carries out bytes; a sequence cut at the end waits for the rest in the next call. The
  // console's cursor is placed where the bytes leave it, once, at the end.
  void write(std::string_view bytes);

 private:
  void text(std::wstring_view characters);
  void control(char byte);
  void sequence(std::string_view parameters, char final);
  void flushText();
  void placeCursor();
  bool readWindow(CONSOLE_SCREEN_BUFFER_INFO& info);
  COORD at(int row, int col) const;

  HANDLE output_;
  SHORT top_ = 0;
  SHORT left_ = 0;
  int width_ = 80;
  int height_ = 25;
  int row_ = 0;
  int col_ = 0;
  bool cursorShown_ = true;
  DWORD cursorSize_ = 25;
  std::string pending_;    // a sequence or a UTF-8 character not yet whole
  std::string textBytes_;  // text not yet written
};

}  // namespace lofra::windows
