#include "velkit/table/frame.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace velkit;

namespace {
Table positions() {
  Table t = Table::fromRecords(std::vector<Record>{
      {{"sym", "AAPL"}, {"position", 100}, {"price", 1.5}, {"note", Cell()}},
      {{"sym", "MSFT"}, {"position", -2}, {"price", std::numeric_limits<double>::quiet_NaN()}, {"note", "a\nb"}},
      {{"sym", "€"}, {"position", Cell()}, {"price", 1234.125}, {"note", "x"}},
  });
  t.addRow("Total", {{"position", 98}, {"price", 1235.625}});
  return t;
}
}  // namespace

TEST(PrintFrame, RendersAlignedColumns) {
  EXPECT_EQ(frameText(positions(), "All Positions"),
            "All Positions\n"
            "       sym   position     price  note\n"
            "0      AAPL       100     1.500\n"
            "1      MSFT        -2       NaN  a\\nb\n"
            "2      €               1234.125  x\n"
            "Total              98  1235.625\n");
  EXPECT_EQ(frameText(Table(std::vector<std::string>{"a", "bb"})), "  a  bb\n(no rows)\n");
  EXPECT_EQ(frameText(Table(), "T"), "T\n(empty table)\n");
  Table big;
  big.setColumn("x", Column(std::vector<Cell>{1e20, 0.5}));
  EXPECT_EQ(frameText(big), "       x\n0  1e+20\n1    0.5\n");
}

TEST(PrintFrame, SinkCapturesTablesAndTitles) {
  {
    FrameCapture capture;
    printFrame(positions(), "All Positions");
    printFrame(Table());
    ASSERT_EQ(capture.frames().size(), 2u);
    EXPECT_EQ(capture.frames()[0].second, "All Positions");
    EXPECT_EQ(capture.frames()[0].first.at(3, "position"), Cell(98));
    EXPECT_EQ(capture.frames()[1].second, "");
    {
      FrameCapture inner;
      printFrame(Table(), "inner");
      EXPECT_EQ(inner.frames().size(), 1u);
    }
    printFrame(Table(), "outer again");
    EXPECT_EQ(capture.frames().size(), 3u);
  }
  // With no capture the default sink prints to stdout.
  testing::internal::CaptureStdout();
  printFrame(positions(), "Shown");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), frameText(positions(), "Shown"));
}
