// Sequential text files of lines under file numbers 1 to 255: the open-file table. Every failure
// raises its record (base/failure.h), with the file it concerns; nothing is returned to the
// caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "base/run_end.h"
#include "files/data_signs.h"
#include "files/kept_mappings.h"
#include "files/own_files.h"
#include "files/result_account.h"
#include "platform/disk.h"

namespace lofra {

class FileTable {
 public:
  // cwd: the current directory, learned once at start (nullopt when it cannot be learned). The
  // files are reached through disk (systemDisk() for the real one), which must outlive the table.
  FileTable(Disk& disk, std::optional<std::string> cwd);
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // The program's own files go by their role (see own_files.h): FileRole::bucket for a work
  // file, FileRole::output (or any other role) for the output file.
  // Opens a work file for reading from its first byte: its exact name, no link, one name, and the
  // file this table made under it (else 75); one gone is 53. The run reads no result back: any
  // other role raises 54.
  void openForInput(std::string_view name, int number, FileRole role,
                    const CallSite& at = CallSite::current());
  // Makes a file of the program's own anew and opens it for writing; what the name held goes as
  // a name (the output file's at its first block), or is refused: a file this run has open, or
  // one of the files compared, under any name, raises 55, a link or a special file 75, and so
  // does a name planted before the creation. The output file by default.
  void openForOutput(std::string_view name, int number, const CallSite& at = CallSite::current());
  void openForOutput(std::string_view name, int number, FileRole role,
                     const CallSite& at = CallSite::current());
  // Opens a file for writing behind its data (at its first byte 26 among the last 128 bytes).
  // A work file must be the one this table made (else 75; one gone, or never made, is made
  // anew); under any other role it is a user's file, found as a typed name is and made when
  // absent, labelled by that role (the output's by default); the same file open under another
  // name (its device and inode) raises 55.
  void openForAppend(std::string_view name, int number, const CallSite& at = CallSite::current());
  void openForAppend(std::string_view name, int number, FileRole role,
                     const CallSite& at = CallSite::current());
  // Whether the append open under number found the work file this table made gone, and made
  // it anew: it then begins with the work files' mark, as each did when it was made.
  bool madeAnew(int number) const;
  // The work files that went after appends had gone into them (so what was appended is lost),
  // each named once, as given.
  std::span<const std::string> lostWorkFiles() const;
  // The first line of every work file: a file under a work file's name is known by it as one
  // that an earlier run left, and taken over (any other is refused with 75 and kept; without a
  // mark, every one is), and a work file made anew by an append begins with it.
  void setWorkFileMark(std::string_view firstLine);
  // True when no further line can be read from an input file.
  bool atEnd(int number, const CallSite& at = CallSite::current());
  // Reads the next line into line (its capacity is kept, so a loop allocates nothing).
  void readLine(int number, std::string& line, const CallSite& at = CallSite::current());
  // Writes the line and the line end 13 10.
  void writeLine(int number, std::string_view line, const CallSite& at = CallSite::current());
  // Writes out what waits, closes the file and frees its number; a number not open is passed over.
  void close(int number, const CallSite& at = CallSite::current());
  // Closes every open file in turn. A failing close takes its file out of the table before it
  // raises, so calling closeAll again goes on with the others.
  void closeAll(const CallSite& at = CallSite::current());
  // The bucket scan: reads the input file from where it stands to the first line whose
  // lowercased form equals lowered (the first line read is skipped when skipFirst is set), or to
  // its end. The same result as atEnd, readLine and a compare in a loop, without copying lines,
  // but for the line end that writeLine puts behind a line ending in 10: 13 10 behind a 10, with
  // the data ending right there, ends that line, so that such a line is found as it was written.
  bool findLine(int number, std::string_view lowered, bool skipFirst,
                const CallSite& at = CallSite::current());
  // Bucket files of at least bytes bytes (as their open finds them) are scanned by findLine in
  // a mapping of the file rather than read block by block; below 0, the default, none is. A
  // mapping is kept from the bucket's first lookup until closeAll (see kept_mappings.h), all of
  // them within budget bytes.
  void mapBucketsFrom(std::int64_t bytes, std::size_t budget = kMappingBudget);
  // What runs before an open or a read that may wait, of a file opened by openNamedForInput.
  void setBeforeWait(std::function<void()> beforeWait);
  // Opens a file the user named for reading from its first byte, found as a typed name is, with
  // the role it has in the run, which a failure gives with its name. The before-wait hook runs
  // before the open and, when the file is a pipe, a FIFO or a device, before each of its reads;
  // a directory raises 75 at once. The lines of file #1 and file #2 are watched for the signs
  // in dataSigns. The program's own files need none of this and are opened with openForInput.
  void openNamedForInput(std::string_view name, int number, FileRole role,
                         const CallSite& at = CallSite::current());
  // The bytes of an input file read so far (lines taken), and its size (-1 when not known).
  std::int64_t bytesDone(int number) const;
  std::int64_t sizeOf(int number) const;
  // The path the file open under number was looked up as ("" when none is open).
  std::string_view pathOf(int number) const;
  // The signs seen in file #1 and file #2.
  std::span<const DataSigns> dataSigns() const;
  // What the output file opened last holds on the disk, also after its close.
  ResultOnDisk resultOnDisk() const;
  // Takes the advisory lock on the current directory for as long as the process lives, so that
  // two runs never share their bucket files: one held by another process raises 70. Where the
  // file system has no such locks, or the directory cannot be opened, the run goes on without.
  void holdDirectory(const CallSite& at = CallSite::current());
  // The errno that kept the lock from being taken, where the run went on without it; 0 if none.
  int directoryLockError() const;
  // Deletes the work file this table made under exactly that name, where the name still holds
  // it (looked at just before); a name that holds another file keeps it, and a file whose name
  // differs in letter case is left alone. Nothing to say when it is gone or was not there.
  Removal remove(std::string_view name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lofra
