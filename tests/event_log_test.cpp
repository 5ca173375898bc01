/*
 * Drives the event log's stages separately: formatting a message against a threshold, adding a
 * line to a bounded pane, raising an alert, and escaping text before it is logged. Messages and
 * alerts land in a RecordingWindow, while pane lines go to MemoryPane, whose fixed character width
 * makes pixel results exact. ShowLogLine reaches the pane only through the LogPane overrides, so
 * the tests read the trimming, extent and scrolling from the fields those leave behind.
 * CopyEscapedText needs neither and writes to plain buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "tests/recording_window.h"

namespace {

// An in-memory pane whose text widths are 5 pixels a character.
class MemoryPane : public LogPane {
 public:
  std::vector<std::string> lines;
  // The -1 in extent and top shows that nothing has set them yet; in selected it means that no
  // line is selected.
  int extent = -1;
  int selected = -1;
  int top = -1;
  int measured = 0;

  int CountLines() override { return static_cast<int>(lines.size()); }
  void DeleteFirstLine() override { lines.erase(lines.begin()); }
  bool AddLine(const char* text) override {
    lines.push_back(text);
    return true;
  }
  int MeasureWidth(const char* text) override {
    // Counted so that a test can tell whether widths are remembered or measured again when lines
    // are trimmed.
    ++measured;
    return 5 * static_cast<int>(std::string(text).size());
  }
  void SetHorizontalExtent(int pixels) override { extent = pixels; }
  int SelectedLine() override { return selected; }
  void SetTopLine(int index) override { top = index; }
};

TEST(LogMessage, DropsLinesAboveTheThresholdUnformatted) {
  RecordingWindow window;
  // Level 10 still passes and 11 does not, so the new window's threshold is itself a level that is
  // shown.
  LogMessage(10, window, "Starting DHCP thread");
  LogMessage(0, window, "%s: statically assigned to address %s", "A",
             "B");
  // Formatting this line would read through a bad pointer.
  LogMessage(11, window, "%s", reinterpret_cast<const char*>(1));
  LogMessage(12, window, "%d, Lease time not specified", 5);
  EXPECT_EQ(window.lines, (std::vector<std::string>{
                              "Starting DHCP thread",
                              "A: statically assigned to address B"}));
}

TEST(LogMessage, FormatsTheDirectivesInUseAndCutsAt1023Characters) {
  RecordingWindow window;
  LogMessage(5, window, "%d|%X|%08X|%s", -12, 0xABCu, 0xC0A8u, "x");
  LogMessage(5, window, "%s", std::string(2000, 'y').c_str());
  // The null sink takes the same call but must add nothing to the window, which still holds two
  // lines below.
  NullLogSink nowhere;
  LogMessage(5, nowhere, "nowhere");
  ASSERT_EQ(window.lines.size(), 2u);
  EXPECT_EQ(window.lines[0], "-12|ABC|0000C0A8|x");
  EXPECT_EQ(window.lines[1], std::string(1023, 'y'));
}

TEST(AppendLogLine, KeepsTheLast201LinesOldestFirst) {
  MemoryPane pane;
  // The lines are "0" to "249"; keeping 201 drops the first 49, so "49" becomes the oldest.
  for (int i = 0; i < 250; ++i) ShowLogLine(pane, std::to_string(i).c_str());
  ASSERT_EQ(pane.lines.size(), 201u);
  EXPECT_EQ(pane.lines.front(), "49");
  EXPECT_EQ(pane.lines.back(), "249");
  EXPECT_EQ(pane.measured, 250) << "each line is measured once";
}

TEST(AppendLogLine, ExtentIsNineTenthsOfTheWidestLineStillInThePane) {
  MemoryPane pane;
  ShowLogLine(pane, std::string(71, 'w').c_str());  // 355 pixels
  // 355 * 9 / 10 is 319.5, which integer division cuts to 319.
  EXPECT_EQ(pane.extent, 319);
  for (int i = 0; i < 200; ++i) ShowLogLine(pane, "ab");
  EXPECT_EQ(pane.extent, 319) << "the wide line is still the first of 201";
  ShowLogLine(pane, "ab");
  EXPECT_EQ(pane.extent, 9) << "the wide line was trimmed: 10 * 9 / 10";
}

TEST(ShowLogLine, FollowsTheNewestLineUnlessOneIsSelected) {
  MemoryPane pane;
  ShowLogLine(pane, "one");
  ShowLogLine(pane, "two");
  EXPECT_EQ(pane.top, 1);
  // With a selection the pane scrolls to the selected line, here index 0, instead of the new line
  // at index 2.
  pane.selected = 0;
  ShowLogLine(pane, "three");
  EXPECT_EQ(pane.top, 0);
  pane.selected = -1;
  ShowLogLine(pane, "four");
  EXPECT_EQ(pane.top, 3);
}

TEST(ShowAlert, FormatsAndHandsTheBoxToTheOwner) {
  RecordingWindow window;
  ShowAlert(window, "Bad format for field %s", kAlertCaption,
            kAlertWarning, "Mask");
  ASSERT_EQ(window.alerts.size(), 1u);
  EXPECT_EQ(window.alerts[0].text, "Bad format for field Mask");
  EXPECT_EQ(window.alerts[0].caption, "Pelmora");
  EXPECT_EQ(window.alerts[0].style, 0x30u);
}

// A client's text is logged escaped, so that it cannot forge a line.
TEST(CopyEscapedText, WritesControlCharactersAndBackslashesAsEscapes) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"plain host-name_1.x", "plain host-name_1.x"},
      {"a\nb", "a\\x0Ab"},
      {"\x01\x1F\x7F\x20~", "\\x01\\x1F\\x7F ~"},
      {"\r\t\x1B[2J", "\\x0D\\x09\\x1B[2J"},
      {"back\\slash", "back\\\\slash"},
      {"\\x0A", "\\\\x0A"},  // an escape spelt out is not taken for one
      {"\x80\xFF", "\x80\xFF"},  // 8-bit characters stay as they are
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    CopyEscapedText(out, sizeof out, c.text);
    EXPECT_EQ(std::string(out), c.shown) << c.text;
  }
}

// The full result takes 8 characters and a terminator, hence size 9. Size 6 leaves room for 5
// characters: after "ab" only 3 remain, the escape needs 4, and copying stops there rather than
// going on to "cd".
TEST(CopyEscapedText, CutsToTheBufferNeverInsideAnEscape) {
  struct Case {
    uint32_t size;
    const char* shown;
  };
  const Case cases[] = {
      {9, "ab\\x0Acd"},  // all of it
      {8, "ab\\x0Ac"},
      {7, "ab\\x0A"},
      {6, "ab"},  // the escape does not fit whole
      {3, "ab"},
      {1, ""},
  };
  for (const Case& c : cases) {
    char out[16];
    // Filled with a nonzero character so that a zero already in the buffer cannot pass for the
    // terminator.
    std::fill(out, out + sizeof out, 'z');
    CopyEscapedText(out, c.size, "ab\ncd");
    EXPECT_EQ(std::string(out), c.shown) << c.size;
  }
  // With size 0 there is no room even for the terminator, so the byte must stay unchanged.
  char untouched = 'z';
  CopyEscapedText(&untouched, 0, "ab");
  EXPECT_EQ(untouched, 'z');
  // Control characters are the worst case, growing from one character to four: 63 become 252, plus
  // the terminator.
  std::string longest(63, '\x1F');
  char out[EscapedTextSize(63)];
  CopyEscapedText(out, sizeof out, longest.c_str());
  EXPECT_EQ(std::string(out).size(), 4u * 63) << "room for the longest server name";
}

}  // namespace
