// What the dialog that shows the service takes of what the pipe brought:
// the pane it then shows is the pane that every line would have made, the
// newest lease list, every other message in order, and one post for all
// that came until a take.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/event_log.h"
#include "shell/service_news.h"

namespace {

// A log pane that keeps its lines, as the list box would.
class LinesPane : public LogPane {
 public:
  std::vector<std::string> lines;
  int CountLines() override { return static_cast<int>(lines.size()); }
  void DeleteFirstLine() override { lines.erase(lines.begin()); }
  bool AddLine(const char* text) override {
    lines.push_back(text);
    return true;
  }
  int MeasureWidth(const char* text) override { return static_cast<int>(std::string(text).size()); }
  void SetHorizontalExtent(int) override {}
  int SelectedLine() override { return -1; }
  void SetTopLine(int) override {}
};

PipeMessage LogLine(int n) {
  PipeMessage message;
  message.type = PipeType::kLogLine;
  message.text = "line " + std::to_string(n);
  return message;
}

PipeMessage LeaseList(const char* firstIp, size_t count) {
  PipeMessage message;
  message.type = PipeType::kLeaseList;
  message.rows.resize(count);
  for (PipeLeaseRow& row : message.rows) row = PipeLeaseRow{};
  if (count > 0) std::snprintf(message.rows[0].cells[1], kPipeCellBytes, "%s", firstIp);
  return message;
}

PipeMessage Other(PipeType type, const char* text = "") {
  PipeMessage message;
  message.type = type;
  message.text = text;
  return message;
}

// The pane after the lines of every take were shown, from a pane that
// already holds `before` lines, against the pane that every line shown
// one by one makes; `takes` are the lines that came before each take.
struct PaneCase {
  const char* what;
  int before;
  std::vector<int> takes;
};

TEST(ServiceNews, ThePaneShowsWhatEveryLineWouldHaveShown) {
  const PaneCase cases[] = {
      {"a few lines", 0, {3}},
      {"exactly a pane", 0, {kLogPaneLines}},
      {"one more than a pane", 0, {kLogPaneLines + 1}},
      {"a flood", 0, {5000}},
      {"a flood onto a full pane", kLogPaneLines, {5000}},
      {"a few onto a full pane", kLogPaneLines, {7}},
      {"a flood, then a few", 0, {5000, 3}},
      {"a few in each of three takes", 0, {2, 1, 4}},
  };
  for (const PaneCase& c : cases) {
    SCOPED_TRACE(c.what);
    LinesPane kept, every;
    std::vector<std::string> earlier;
    for (int n = 0; n < c.before; ++n) earlier.push_back("earlier " + std::to_string(n));
    ShowLogLines(kept, earlier);
    ShowLogLines(every, earlier);

    ServiceNews news;
    int n = 0;
    for (int came : c.takes) {
      for (int i = 0; i < came; ++i, ++n) {
        news.Keep(LogLine(n));
        ShowLogLine(every, LogLine(n).text.c_str());
      }
      const ServiceNews::Taken taken = news.Take();
      EXPECT_LE(taken.lines.size(), static_cast<size_t>(kLogPaneLines));
      ShowLogLines(kept, taken.lines);
      EXPECT_EQ(kept.lines, every.lines);
    }
  }
}

TEST(ServiceNews, KeepsTheNewestLeaseListAndEveryOtherMessageInOrder) {
  ServiceNews news;
  news.Keep(Other(PipeType::kLeasesChanged));
  news.Keep(LeaseList("10.50.1.0", 3));
  news.Keep(Other(PipeType::kAlert, "first alert"));
  news.Keep(LeaseList("10.50.1.9", 5));
  news.Keep(Other(PipeType::kLeasesChanged));
  news.Keep(Other(PipeType::kAlert, "second alert"));
  ServiceNews::Taken taken = news.Take();
  ASSERT_TRUE(taken.listed);
  ASSERT_EQ(taken.rows.size(), 5u);
  EXPECT_STREQ(taken.rows[0].cells[1], "10.50.1.9");
  std::vector<std::pair<PipeType, std::string>> others;
  for (const PipeMessage& m : taken.others) others.emplace_back(m.type, m.text);
  const std::vector<std::pair<PipeType, std::string>> expected = {
      {PipeType::kLeasesChanged, ""},
      {PipeType::kAlert, "first alert"},
      {PipeType::kLeasesChanged, ""},
      {PipeType::kAlert, "second alert"}};
  EXPECT_EQ(others, expected);

  // An empty list is a list: the dialog shows no rows.
  news.Keep(LeaseList("", 0));
  taken = news.Take();
  EXPECT_TRUE(taken.listed);
  EXPECT_TRUE(taken.rows.empty());
  // Nothing came: nothing is taken.
  taken = news.Take();
  EXPECT_FALSE(taken.listed);
  EXPECT_TRUE(taken.lines.empty());
  EXPECT_TRUE(taken.others.empty());
}

TEST(ServiceNews, TellsOnceForAllThatComesUntilATake) {
  ServiceNews news;
  // Each row: the message kept, whether the dialog is to be told.
  const struct {
    PipeMessage message;
    bool tell;
    bool takeAfter;
  } steps[] = {
      {LogLine(1), true, false},
      {LeaseList("10.50.1.0", 1), false, false},
      {Other(PipeType::kAlert, "alert"), false, true},
      {Other(PipeType::kAlert, "alert"), true, true},
      {LeaseList("10.50.1.0", 1), true, false},
      {LogLine(2), false, true},
      {LogLine(3), true, false},
  };
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(news.Keep(step.message), step.tell);
    if (step.takeAfter) news.Take();
  }
}

}  // namespace
