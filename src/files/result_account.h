// What reached the disk of the output file opened last, as the table writes it out: kept apart
// from the table's numbers, so that a report after the end (or a signal during the run) can
// say what the file holds.
#pragma once

#include <cstdint>

namespace lofra {

// Its whole lines on the disk, whether the start of one more went out behind them, whether it
// has taken its name yet, and whether it replaced a file that had that name.
struct ResultOnDisk {
  std::uint64_t lines = 0;
  bool partial = false;
  bool named = false;
  bool replaced = false;
};

// The account of the output file opened last, under its number.
class ResultAccount {
 public:
  // The output file was opened under number: nothing of it is on the disk, and it has not taken
  // its name.
  void opened(int number) {
    number_ = number;
    onDisk_ = {};
  }
  // A flush of number's file wrote out lines whole lines in all, and, with partial, the start
  // of the next.
  void wentOut(int number, std::uint64_t lines, bool partial) {
    if (number != number_) return;
    onDisk_.lines = lines;
    onDisk_.partial = partial;
  }
  // number's file took its name, replacing a file that had it or not.
  void named(int number, bool replaced) {
    if (number != number_) return;
    onDisk_.named = true;
    onDisk_.replaced = replaced;
  }
  const ResultOnDisk& onDisk() const { return onDisk_; }

 private:
  int number_ = 0;
  ResultOnDisk onDisk_;
};

}  // namespace lofra
