#include "velkit/table/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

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
  Table echoed;  // a service's text never moves the cursor or recolours the terminal
  echoed.setColumn("\x1b[2Jname", Column(std::vector<Cell>{std::string("\x1b]0;x\x07")}));
  EXPECT_EQ(frameText(echoed), "   \\x1b[2Jname\n0  \\x1b]0;x\\x07\n");
  EXPECT_EQ(frameText(echoed, "[\xc2\x9b" "2J\x1b[0m] depth\n"), "[\\x9b2J\\x1b[0m] depth\\n\n   \\x1b[2Jname\n0  \\x1b]0;x\\x07\n");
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

namespace {
// The cells of the one column "x" as rendered, row by row; rows labelled 0, 1, ... unless
// labels are given.
std::vector<std::string> shown(const std::vector<Cell>& cells, std::vector<std::string> labels = {}) {
  Table t;
  if (labels.empty()) {
    t.setColumn("x", Column(cells));
    for (std::size_t r = 0; r < cells.size(); ++r) labels.push_back(std::to_string(r));
  } else {
    for (std::size_t r = 0; r < cells.size(); ++r) t.addRow(Cell(labels[r]), {{"x", cells[r]}});
  }
  std::size_t labelWidth = 0;
  for (const auto& l : labels) labelWidth = std::max(labelWidth, l.size());
  std::istringstream text(frameText(t));
  std::vector<std::string> out;
  std::string line;
  std::getline(text, line);  // the header
  while (std::getline(text, line)) {
    std::string cell = line.size() > labelWidth + 2 ? line.substr(labelWidth + 2) : "";
    out.push_back(cell.substr(std::min(cell.size(), cell.find_first_not_of(' '))));
  }
  return out;
}
}  // namespace

// A column of reals shows the fewest decimals, at most six, that show its values: float noise
// and long fractions no longer widen every number of the column.
TEST(PrintFrame, RealColumnsShowTheFewestDecimalsThatShowTheirValues) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    Texts want;
  } cases[] = {
      {"noise", {1.36, 1.3600000000000001, 0.1 + 0.2}, {"1.36", "1.36", "0.30"}},
      {"cents", {8717.19, 2.5}, {"8717.19", "2.50"}},
      {"tiny value", {4.383081306158229e-05, 1.0}, {"0.000044", "1.000000"}},
      {"whole reals", {100.0, -25.0}, {"100", "-25"}},
      {"integers among reals", {std::int64_t{3}, 0.25}, {"3.00", "0.25"}},
      {"rounds to zero", {-1e-9, 1.5}, {"0.0", "1.5"}},
      {"six at most", {1.0 / 3, 2.0}, {"0.333333", "2.000000"}},
      {"missing and NaN", {Cell(), std::numeric_limits<double>::quiet_NaN(), 0.5}, {"", "NaN", "0.5"}},
      {"empty texts are blank", {650.0, Cell(std::string()), 0.5, Cell(std::string())}, {"650.0", "", "0.5", ""}},
      {"whole reals beside empty texts", {650.0, Cell(std::string()), 655.0}, {"650", "", "655"}},
      {"other texts keep the column as text", {650.0, Cell(std::string("x"))}, {"650.0", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown(c.cells), c.want);
  }
}

// A totals row shows the decimals of its column's other rows, however many its sum carries.
TEST(PrintFrame, TotalsAreRoundedAsTheirColumn) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(shown({12.5, 3.25, 15.750000000000002}, {"a", "b", "Total"}), (Texts{"12.50", "3.25", "15.75"}));
  EXPECT_EQ(shown({1.5, 2.25, 1.834567}, {"a", "b", "Total"}), (Texts{"1.50", "2.25", "1.83"}));
  // With no other real in the column, the total decides for itself.
  EXPECT_EQ(shown({Cell(), 2.125}, {"a", "Total"}), (Texts{"", "2.125"}));
  // Only the label "Total" marks a totals row.
  EXPECT_EQ(shown({1.5, 1.834567}, {"a", "total"}), (Texts{"1.500000", "1.834567"}));
}
