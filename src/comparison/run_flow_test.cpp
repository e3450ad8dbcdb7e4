/*
 * Drives runFlow from start to end with scripted keys over a scratch directory, then checks the
 * screen rows, the cursor, the files left behind and the keys not consumed. Each run builds its
 * own sink, screen, keys and file table, so no state passes from one case to the next. A normal
 * end is seen by runFlow returning; a break or a failure is caught through raisedBy or raised,
 * after which the screen still holds what was last drawn.
 */
#include "comparison/run_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/raised.h"
#include "testing/scratch_dir.h"
#include "testing/screen_text.h"
#include "testing/scripted_keys.h"

namespace lofra {
namespace {

using testing::QuietSink;
using testing::raised;
using testing::raisedBy;
using testing::rowText;
using testing::ScratchDir;
using testing::ScriptedKeys;

// Scripted keys that keep the screen as it stood at the first key poll (the confirmation screen).
class SnapshotKeys : public ScriptedKeys {
 public:
  // Keeps a reference, so the screen must outlive the keys.
  explicit SnapshotKeys(const Screen& screen) : screen_(screen) {}
  std::string pollKey() override {
    // Later polls leave the first picture alone, even once the screen has moved on.
    if (snapshot.empty()) {
      for (int row = 1; row <= kScreenRows; ++row) snapshot.push_back(rowText(screen_, row));
      cursor = screen_.cursorPosition();
    }
    return ScriptedKeys::pollKey();
  }
  std::vector<std::string> snapshot;
  CursorPos cursor{0, 0};

 private:
  const Screen& screen_;
};

// Stops at the first of the 27 names found: false means none is left, true does not mean that all
// are there.
bool anyBucketLeft(const ScratchDir& dir) {
  if (dir.exists("none.$$$")) return true;
  for (char c = 'a'; c <= 'z'; ++c) {
    if (dir.exists(std::string(1, c) + ".$$$")) return true;
  }
  return false;
}

TEST(RunFlowTest, TheConfirmationScreenShowsTheNamesAndOnlyCGoesOn) {
  struct Case {
    Key key;
    bool goesOn;
  } const cases[] = {
      {Key::character('C'), true},  {Key::character('c'), true},      {Key::character('Q'), false},
      {Key::character('q'), false}, {Key::character(13), false},      {Key::character(27), false},
      {Key::character(3), false},   {Key::extended(ext::kF1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.keyString());
    ScratchDir dir(ScratchDir::inside);
    dir.put("f1", "Apple\r\nbanana\r\n");
    dir.put("f2", "APPLE\r\nCherry\r\n");
    // An old result, so that a quit run can be told from one that wrote its output.
    dir.put("LOFRA.LST", "earlier\r\n");
    QuietSink sink;
    Screen screen(sink);
    SnapshotKeys keys(screen);
    keys.type("  f1 \r\"f2\"\r");
    keys.add(Key::breakKey());  // passed over by the poll
    keys.add(c.key);
    keys.type("x");  // the done screen's key
    RunAccount account;
    FileTable files(systemDisk(), dir.path().string());
    runFlow(screen, keys, files, account);

    // An assert, since the lines below index the rows: row n is at n - 1, so snapshot[2] is row 3.
    ASSERT_EQ(keys.snapshot.size(), 25u);
    EXPECT_EQ(keys.snapshot[2], "This program has *NO* error checking!");
    EXPECT_EQ(keys.snapshot[3], "If the input file names are incorrect, the program will abort!");
    EXPECT_EQ(keys.snapshot[5], "LOFRA.LST will be placed in your current directory.");
    EXPECT_EQ(keys.snapshot[7], "Compare f1 to f2.");
    EXPECT_EQ(keys.snapshot[9], "Press either C to continue or Q to quit:");
    EXPECT_EQ(keys.cursor, (CursorPos{11, 1}));

    // Quitting reaches this closing screen too, so the row is the same for all the keys.
    EXPECT_EQ(rowText(screen, 5), "Done.....output file if not aborted = LOFRA.LST");
    EXPECT_EQ(screen.cursorPosition(), (CursorPos{6, 1}));
    EXPECT_FALSE(anyBucketLeft(dir));
    // Apple and APPLE match without regard to case, which leaves Cherry, written in lower case.
    EXPECT_EQ(dir.read("LOFRA.LST"), c.goesOn ? "cherry\r\n" : "earlier\r\n");
    // After a quit the closing x stays unread.
    EXPECT_EQ(keys.left(), c.goesOn ? 0u : 1u);
  }
}

TEST(RunFlowTest, TheInstructionScreenAsksOnRow15) {
  ScratchDir dir(ScratchDir::inside);
  QuietSink sink;
  Screen screen(sink);
  ScriptedKeys keys;
  FileTable files(systemDisk(), dir.path().string());
  keys.type("C:\\TE");
  // Byte 3 ends the run while a name is being typed; at the confirmation screen it merely
  // declines.
  keys.add(Key::character(3));
  RunAccount account;
  const auto end = raisedBy([&] { runFlow(screen, keys, files, account); });
  ASSERT_TRUE(end) << "no break";
  EXPECT_EQ(end->reason, EndReason::breakKey);
  const char* rows[] = {
      "Files to compare MUST have the format of line of data (less than",
      "257 characters in length) (all ASCII characters supported) followed",
      "by a carriage return.",
      "",
      "The output file will ALWAYS be LOFRA.LST and size of the",
      "of the comparison files is only relevant to your diskspace.",
      "",
      "(Files found in file #2 that are *NOT* found in file #1 are output)",
      "",
      "EXAMPLE: C:\\TEMP\\FILE1.TXT",
      "EXACT name of file #1 to compare? C:\\TE",
  };
  for (int i = 0; i < 11; ++i) EXPECT_EQ(rowText(screen, 5 + i), rows[i]) << 5 + i;
  // The prompt takes 34 columns and the typed text 5, so the cursor waits in column 40.
  EXPECT_EQ(screen.cursorPosition(), (CursorPos{15, 40}));
  // The directory began empty, so the bucket files are made before the first name is complete.
  EXPECT_TRUE(anyBucketLeft(dir));  // a break runs no clean-up
}

TEST(RunFlowTest, EmptyNamesFailAtTheIndexScreen) {
  ScratchDir dir(ScratchDir::inside);
  QuietSink sink;
  Screen screen(sink);
  ScriptedKeys keys;
  keys.type("\r\rc");
  FileTable files(systemDisk(), dir.path().string());
  RunAccount account;
  // Empty names pass both questions and the confirmation; the failure comes when the indexing
  // starts.
  EXPECT_EQ(raised([&] { runFlow(screen, keys, files, account); }), 52);
  EXPECT_EQ(rowText(screen, 5), "Creating index files...please wait!");
  EXPECT_EQ(screen.cursorPosition(), (CursorPos{7, 1}));
}

}  // namespace
}  // namespace lofra
