/*
 * Exercises a table through its whole life: built from records or columns, extended by rows,
 * sorted, reduced, grouped, resampled, reshaped, and written to JSON and read back. Column
 * arithmetic and the texts of timestamps, which the table's output relies on, are covered
 * alongside. Expected columns are built with the same cell type the table stores, so a check
 * covers the kind of each value as well as its size. The thread through the cases is the
 * difference between nothing (an absent cell) and a NaN real: both count as missing when sorting
 * or reducing, yet they must stay distinguishable in storage.
 */
#include "velkit/table/table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "velkit/errors.hpp"

using namespace velkit;
using namespace std::chrono_literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const date::time_zone* eastern() { return date::locate_zone("America/New_York"); }

// Takes a wall-clock reading in New York, so the UTC offset follows from the date: 09:30 is -05:00
// on 1 March 2024 but -04:00 on 2 May.
Timestamp easternAt(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
  date::local_time<Micros> wall = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh) +
                                  std::chrono::minutes(mm) + std::chrono::seconds(ss);
  return Timestamp::zoned(wall, eastern());
}

// Copies the labels into a plain vector so that a test can compare order, count and kind in one
// expectation. A NaN label would never match here, since cells compare NaN as unequal.
std::vector<Cell> labelsOf(const Table& t) { return {t.labels().begin(), t.labels().end()}; }

// Goes through a vector of cells so that a test can mix kinds freely and write {} for nothing.
Column col(std::initializer_list<Cell> cells) { return Column(std::vector<Cell>(cells)); }

// Compares cells by kind and value (NaN equal to NaN).
void expectCells(const Column& got, const Column& want, const std::string& what) {
  // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing past
  // the shorter column; the calling test carries on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A wanted cell that is missing but not nothing is a NaN real. Plain equality would fail even
    // for a correct NaN, so the stored kind and isnan are checked instead. A wanted nothing falls
    // through to the equality below, where a NaN does not pass for it.
    if (isMissing(want[i]) && !std::holds_alternative<std::monostate>(want[i])) {
      EXPECT_TRUE(std::holds_alternative<double>(got[i]) && std::isnan(std::get<double>(got[i]))) << what << " " << i;
      continue;
    }
    EXPECT_EQ(got[i], want[i]) << what << " row " << i << ": " << cellText(got[i]) << " vs " << cellText(want[i]);
  }
}

}  // namespace

TEST(TableBuild, FromRecordsKeepsKindsOrderAndMissingCells) {
  Value records = Value::parse(R"([
    {"sym": "AAPL", "qty": 10, "px": 1.5},
    {"sym": "MSFT", "px": 2.0, "note": null, "extra": true}
  ])");
  // Columns appear in the order their names are first met: sym, qty and px from the first record,
  // then note and extra from the second. A field that a record lacks becomes nothing, as qty does
  // in row 1.
  Table t = Table::fromRecords(records);
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"sym", "qty", "px", "note", "extra"}));
  expectCells(t["qty"], col({std::int64_t{10}, {}}), "qty");
  expectCells(t["px"], col({1.5, 2.0}), "px");
  expectCells(t["extra"], col({{}, true}), "extra");
  EXPECT_EQ(labelsOf(t), (std::vector<Cell>{std::int64_t{0}, std::int64_t{1}}));

  // An explicit list decides both the choice and the order of columns. Fields outside it (qty,
  // note, extra) are left out, and a listed name found in no record still gets a column, filled
  // with nothing.
  Table fixed = Table::fromRecords(records, {"px", "sym", "absent"});
  EXPECT_EQ(fixed.columns(), (std::vector<std::string>{"px", "sym", "absent"}));
  expectCells(fixed["absent"], col({{}, {}}), "absent");

  // An empty array is a valid table of no rows, but the outer value must be an array and its
  // elements objects, so even an empty object is refused.
  EXPECT_TRUE(Table::fromRecords(Value::array()).empty());
  EXPECT_THROW(Table::fromRecords(Value::parse("[1, 2]")), ValueError);
  EXPECT_THROW(Table::fromRecords(Value::object()), ValueError);
}

TEST(TableRows, AddRowAndLocAppendUnderLabels) {
  Table t = Table::fromRecords(std::vector<Record>{{{"a", 1}, {"b", 2.5}}, {{"a", 3}}});
  // This row introduces column c, so the two earlier rows are filled with nothing there to keep
  // the columns equally long.
  t.addRow("Total", {{"a", 4}, {"c", "x"}});
  t.addRow("Total", {{"b", 1.0}});  // labels may repeat: always a new row
  ASSERT_EQ(t.rowCount(), 4u);
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"a", "b", "c"}));
  expectCells(t["a"], col({std::int64_t{1}, std::int64_t{3}, std::int64_t{4}, {}}), "a");
  expectCells(t["c"], col({{}, {}, "x", {}}), "c");
  EXPECT_EQ(t.label(3), Cell("Total"));
  // Rows 2 and 3 both carry this label; the lookup gives the first.
  EXPECT_EQ(t.findRow("Total"), 2u);

  // Setting by label creates the row, then fills the same row.
  t.setLoc("profit", "b", 10.0);
  // The row made by the call above is found again, so the count stays at 5 and only column d is
  // new.
  t.setLoc("profit", "d", 1);
  EXPECT_EQ(t.rowCount(), 5u);
  expectCells(t["d"], col({{}, {}, {}, {}, std::int64_t{1}}), "d");
  EXPECT_EQ(t.at(4, "b"), Cell(10.0));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(t.at(4, "a")));

  Table fromNothing;
  fromNothing.addRow("sum", {{"shares", 20}});
  EXPECT_EQ(fromNothing.rowCount(), 1u);
  EXPECT_EQ(fromNothing.at(0, "shares"), Cell(20));
}

TEST(TableSort, StableMultiKeyWithMissingLast) {
  Table t = Table::fromRecords(std::vector<Record>{
      {{"date", "2024-05-17"}, {"sym", "SPY"}, {"strike", 500.0}},
      {{"sym", "AAPL"}},
      {{"date", "2024-05-10"}, {"sym", "SPY"}, {"strike", 490}},
      {{"date", "2024-05-17"}, {"sym", "QQQ"}, {"strike", kNaN}},
      {{"date", "2024-05-17"}, {"sym", "QQQ"}, {"strike", 400.5}},
      {{"sym", "AAPL"}, {"strike", 1}},
  });
  // The labels are the original row numbers and move with their rows, so each list reads as the
  // resulting order. In the first case row 2 has the earliest date; within 2024-05-17 come QQQ at
  // 400.5 (4), QQQ with NaN (3) and SPY (0); rows 5 and 1 have no date and end up last. Descending
  // order flips only the present values: in the second case rows 5 and 1 are still last, and row 4
  // still precedes the NaN of row 3.
  struct Case {
    std::vector<SortKey> keys;
    std::vector<std::int64_t> labels;
  } cases[] = {
      {{{"date"}, {"sym"}, {"strike"}}, {2, 4, 3, 0, 5, 1}},
      {{{"date", false}, {"sym"}, {"strike", false}}, {4, 3, 0, 2, 5, 1}},
      {{{"sym"}}, {1, 5, 3, 4, 0, 2}},  // equal keys keep their order
      {{{"strike", false}}, {0, 2, 4, 5, 1, 3}},  // integers and reals compare by value
  };
  for (const auto& c : cases) {
    Table s = t;
    s.sortBy(c.keys);
    std::vector<Cell> want(c.labels.begin(), c.labels.end());
    EXPECT_EQ(labelsOf(s), want) << c.keys.front().column;
  }
  EXPECT_THROW(t.sortBy({{"nope"}}), std::out_of_range);
}

TEST(TableReduce, SumsMediansAndMeansSkipMissingCells) {
  // The summary rows of a fills table: shares 10, 10 and the sums 20, 10, 10 (one missing).
  Table t;
  // Five present shares add up to 60, so the mean is 60/5 = 12; dividing by all six rows would
  // give 10. The prices sort to 1, 5, 5, 6, 6, 11, whose middle pair averages to 5.5 and which
  // hold four distinct values.
  t.setColumn("shares", col({10, 10, 20, 10, 10, {}}));
  t.setColumn("price", col({5.0, 6.0, 11.0, 5.0, 6.0, 1.0}));
  t.setColumn("c_each", col({0.1, 0.1, {}, kNaN, {}, {}}));
  t.setColumn("text", col({"b", "a", {}, "b", "c", {}}));

  EXPECT_EQ(t.sum("shares"), Cell(60));  // integers stay integers
  EXPECT_EQ(t.sum("price"), Cell(34.0));
  EXPECT_EQ(t.sum("c_each"), Cell(0.2));
  // With no rows the sum is the integer 0, while the mean below has nothing to divide by and is
  // NaN.
  EXPECT_EQ(Table(std::vector<std::string>{"x"}).sum("x"), Cell(0));
  // Adding 1 to the largest 64-bit integer would overflow, so the result is expected as the real
  // 2^63 instead of a wrapped negative number.
  EXPECT_EQ(aggregate(col({std::numeric_limits<std::int64_t>::max(), 1}), Agg::Sum), Cell(9223372036854775808.0));
  EXPECT_DOUBLE_EQ(t.median("shares"), 10);
  EXPECT_DOUBLE_EQ(t.median("price"), 5.5);
  EXPECT_DOUBLE_EQ(t.mean("shares"), 12);
  EXPECT_TRUE(std::isnan(Table(std::vector<std::string>{"x"}).mean("x")));
  EXPECT_EQ(t.aggregate("text", Agg::Count), Cell(4));
  EXPECT_EQ(t.aggregate("text", Agg::Nunique), Cell(3));
  EXPECT_EQ(t.aggregate("price", Agg::Nunique), Cell(4));
  EXPECT_EQ(t.aggregate("text", Agg::Min), Cell("a"));
  EXPECT_EQ(t.aggregate("text", Agg::Max), Cell("c"));
  // Last means the last present value: rows 2 to 5 are nothing or NaN, so the answer comes from
  // row 1.
  EXPECT_EQ(t.aggregate("c_each", Agg::Last), Cell(0.1));
  EXPECT_THROW(t.sum("text"), ValueError);
  EXPECT_THROW(t.median("text"), ValueError);

  Table pnl;
  pnl.setColumn("realizedPNL", col({0, 50, {}, -20}));
  // The missing cell stays missing but does not break the run: 50 is carried across it and 50 - 20
  // gives 30.
  expectCells(pnl.cumsum("realizedPNL"), col({0, 50, {}, 30}), "cumsum");
}

TEST(TableGroup, ProfitAggregationPerKey) {
  Table fills = Table::fromRecords(std::vector<Record>{
      {{"day", "2024-05-02"}, {"orderId", "8"}, {"realizedPNL", 12.5}},
      {{"day", "2024-05-01"}, {"orderId", "7"}, {"realizedPNL", 0.0}},
      {{"day", "2024-05-02"}, {"orderId", "8"}, {"realizedPNL", -3.0}},
      {{"day", "2024-05-01"}, {"orderId", "9"}, {"realizedPNL", 0.0}},
      {{"orderId", "1"}, {"realizedPNL", 1.0}},
  });
  Column profit, loss, opening, closing;
  // Splits each fill into columns that hold a value only where it applies, so that counting
  // present cells per group counts profits, losses and so on. An order goes to opening when its
  // realizedPNL is exactly 0 and to closing otherwise.
  for (std::size_t r = 0; r < fills.rowCount(); ++r) {
    double p = *asNumber(fills.at(r, "realizedPNL"));
    // Every column first gets a nothing cell for this row. That makes r a valid position for the
    // set calls below and keeps all four as long as the table, which setColumn requires.
    for (Column* c : {&profit, &loss, &opening, &closing}) c->emplace_back();
    if (p > 0) profit.set(r, p);
    if (p < 0) loss.set(r, p);
    (p == 0 ? opening : closing).set(r, fills.at(r, "orderId"));
  }
  fills.setColumn("profit", profit);
  fills.setColumn("loss", loss);
  fills.setColumn("opening", opening);
  fills.setColumn("closing", closing);

  // An empty output name becomes "column/aggregate", as in "realizedPNL/sum"; a given name such as
  // "orders" is used as it stands. For 2024-05-02 the two fills of order 8 sum to 12.5 - 3.0 = 9.5
  // and make one distinct order but two executions. For 2024-05-01 orders 7 and 9 both realized 0,
  // hence two opening orders and no closing ones.
  Table g = fills.groupBy({"day"}, {{"realizedPNL", Agg::Sum, ""},
                                    {"orderId", Agg::Nunique, "orders"},
                                    {"orderId", Agg::Count, "executions"},
                                    {"profit", Agg::Count, ""},
                                    {"loss", Agg::Count, ""},
                                    {"opening", Agg::Nunique, ""},
                                    {"closing", Agg::Nunique, ""}});
  EXPECT_EQ(g.columns(), (std::vector<std::string>{"day", "realizedPNL/sum", "orders", "executions", "profit/count",
                                                   "loss/count", "opening/nunique", "closing/nunique"}));
  expectCells(g["day"], col({"2024-05-01", "2024-05-02", {}}), "day");  // missing key: its own group, last
  expectCells(g["realizedPNL/sum"], col({0.0, 9.5, 1.0}), "sum");
  expectCells(g["orders"], col({2, 1, 1}), "orders");
  expectCells(g["executions"], col({2, 2, 1}), "executions");
  expectCells(g["profit/count"], col({0, 1, 1}), "profit");
  expectCells(g["loss/count"], col({0, 1, 0}), "loss");
  expectCells(g["opening/nunique"], col({2, 0, 0}), "opening");
  expectCells(g["closing/nunique"], col({0, 1, 1}), "closing");

  // Groups are ordered by the first key, then the second. Order 1 keeps its group although its day
  // is missing, and order 8 averages (12.5 - 3.0)/2 = 4.75.
  Table byTrade = fills.groupBy({"orderId", "day"}, {{"realizedPNL", Agg::Mean, ""}});
  expectCells(byTrade["orderId"], col({"1", "7", "8", "9"}), "orderId");
  expectCells(byTrade["realizedPNL/mean"], col({1.0, 0.0, 4.75, 0.0}), "mean");
}

TEST(TableResample, HalfHourBucketsWithoutGaps) {
  Table fills = Table::fromRecords(std::vector<Record>{
      {{"timestamp", easternAt(2024, 5, 2, 10, 45)}, {"realizedPNL", -20.0}},
      {{"timestamp", easternAt(2024, 5, 2, 9, 31)}, {"realizedPNL", 50.0}},
      {{"timestamp", Cell()}, {"realizedPNL", 99.0}},
      // the same instant as 10:59 Eastern, given in UTC: read on the first zone's clock
      {{"timestamp", Timestamp::zoned(easternAt(2024, 5, 2, 10, 59).instant(), date::locate_zone("UTC"))},
       {"realizedPNL", 1.0}},
  });
  // The rows are out of time order, and the one without a timestamp belongs to no bucket, so its
  // 99 shows up nowhere. 09:31 falls into 09:30; 10:45 and the UTC row, read as 10:59 Eastern,
  // share 10:30 and sum to -20 + 1 = -19.
  Table r = fills.resample("timestamp", 30min,
                           {{"realizedPNL", Agg::Sum, ""}, {"realizedPNL", Agg::Count, "n"}, {"realizedPNL", Agg::Max, ""}});
  ASSERT_EQ(r.rowCount(), 3u);
  EXPECT_EQ(r.label(0), Cell(easternAt(2024, 5, 2, 9, 30)));
  EXPECT_EQ(r.label(1), Cell(easternAt(2024, 5, 2, 10, 0)));
  EXPECT_EQ(r.label(2), Cell(easternAt(2024, 5, 2, 10, 30)));
  EXPECT_EQ(std::get<Timestamp>(r.label(1)).zone(), eastern());
  EXPECT_EQ(r.labelName(), "timestamp");
  // The 10:00 bucket has no rows but is still present. Its sum and count are 0, whereas its
  // maximum is nothing, since no value exists to choose.
  expectCells(r["realizedPNL/sum"], col({50.0, 0, -19.0}), "sum");
  expectCells(r["n"], col({1, 0, 2}), "count");
  expectCells(r["realizedPNL/max"], col({50.0, {}, 1.0}), "max");

  Table naive;
  auto at = [](int h, int m) {
    return Timestamp::naive(date::local_days{date::year{2024} / 1 / 2} + std::chrono::hours(h) + std::chrono::minutes(m));
  };
  // The later time comes first, so the range must come from the minimum and maximum, not from the
  // first and last rows. From 00:10 to 23:59 the hourly buckets run from 00:00 to 23:00, which
  // makes 24.
  naive.setColumn("t", col({at(23, 59), at(0, 10)}));
  naive.setColumn("v", col({1, 2}));
  EXPECT_EQ(naive.resample("t", 1h, {{"v", Agg::Sum, ""}}).rowCount(), 24u);

  Table mixed;
  // A time without zone has no instant to place beside a zoned one, so a column holding both is
  // refused even when no aggregate is asked for.
  mixed.setColumn("t", col({at(1, 0), easternAt(2024, 1, 2, 1, 0)}));
  EXPECT_THROW(mixed.resample("t", 30min, {}), ValueError);
  Table notTimes;
  notTimes.setColumn("t", col({"09:30"}));
  EXPECT_THROW(notTimes.resample("t", 30min, {}), ValueError);
}

TEST(TableColumns, SelectDropRenameAndIndex) {
  Table t = Table::fromRecords(std::vector<Record>{{{"id", 5}, {"a", 1}, {"b", 2}}, {{"id", 6}, {"a", 3}, {"b", 4}}});
  Table s = t.select({"b", "id"});
  EXPECT_EQ(s.columns(), (std::vector<std::string>{"b", "id"}));
  EXPECT_THROW(t.select({"zzz"}), std::out_of_range);

  t.rename("a", "alpha");
  // Renaming onto an existing column is refused, as column names must stay unique.
  EXPECT_THROW(t.rename("alpha", "b"), ValueError);
  t.drop({"b"});
  EXPECT_THROW(t.drop({"b"}), std::out_of_range);
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"id", "alpha"}));

  // The column leaves the table and its cells become the row labels. resetIndex reverses this: the
  // labels return as the first column under their old name, and the rows are numbered from 0
  // again.
  t.setIndex("id");
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(labelsOf(t), (std::vector<Cell>{5, 6}));
  EXPECT_EQ(t.findRow(6), 1u);
  t.resetIndex();
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"id", "alpha"}));
  EXPECT_EQ(labelsOf(t), (std::vector<Cell>{0, 1}));

  t.apply("alpha", [](const Cell& c) { return c * Cell(10); });
  expectCells(t["alpha"], col({10, 30}), "apply");
  EXPECT_THROW(t.setColumn("short", col({1})), ValueError);

  Table more = Table::fromRecords(std::vector<Record>{{{"alpha", 7}, {"z", "x"}}});
  // Columns are matched by name, and z, new to this table, is nothing in the two older rows. The
  // appended row keeps its own label, so 0 now occurs twice.
  t.append(more);
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"id", "alpha", "z"}));
  expectCells(t["z"], col({{}, {}, "x"}), "append");
  EXPECT_EQ(labelsOf(t), (std::vector<Cell>{0, 1, 0}));
}

TEST(TableColumns, ArithmeticCellByCell) {
  Column commission = col({1, 2.5, {}, 3, true});
  Column shares = col({4, 0, 5, 0, 2});
  // Division gives reals even for two integers (1/4 = 0.25), and a zero divisor gives infinity
  // instead of an error. Nothing on either side yields nothing, and true counts as 1, so true/2 is
  // 0.5.
  expectCells(commission / shares, col({0.25, std::numeric_limits<double>::infinity(), {}, std::numeric_limits<double>::infinity(), 0.5}), "div");
  expectCells(commission * Cell(2), col({2, 5.0, {}, 6, 2}), "mul");  // integers stay integers
  expectCells(shares - Cell(1.5), col({2.5, -1.5, 3.5, -1.5, 0.5}), "sub");
  expectCells(-shares, col({-4, 0, -5, 0, -2}), "neg");
  // A NaN operand gives a NaN real, not nothing, so the two kinds of missing stay apart through
  // arithmetic too.
  expectCells(col({kNaN}) + col({1}), col({kNaN}), "nan");
  expectCells(col({"a"}) + col({"b"}), col({"ab"}), "concat");
  EXPECT_TRUE(std::isnan(std::get<double>(Cell(0) / Cell(0))));
  EXPECT_EQ(Cell(std::numeric_limits<std::int64_t>::max()) + Cell(1), Cell(9223372036854775808.0));
  EXPECT_THROW(col({"a"}) * Cell(2), ValueError);
  EXPECT_THROW(col({1, 2}) + col({1}), ValueError);
}

TEST(TableOutput, RecordsAndJsonTableForm) {
  Table t;
  t.setColumn("sym", col({"AAPL", {}}));
  t.setColumn("qty", col({10, 20}));
  t.setColumn("px", col({1.5, kNaN}));
  t.setColumn("day", col({date::year_month_day{date::year{2024} / 5 / 2}, {}}));
  t.setColumn("ts", col({easternAt(2024, 5, 2, 9, 30), {}}));
  t.setColumn("flag", col({true, false}));
  t.setColumn("mix", col({1, "x"}));
  t.setLabels(col({"a", "Total"}));

  // Records carry no row labels, so "a" and "Total" do not appear. JSON has no NaN, so the px of
  // the second row is written as null, just like a nothing cell.
  Value records = t.toRecords();
  EXPECT_EQ(records.dump(), R"([{"sym":"AAPL","qty":10,"px":1.5,"day":"2024-05-02","ts":"2024-05-02 09:30:00-04:00","flag":true,"mix":1},)"
                            R"({"sym":null,"qty":20,"px":null,"day":null,"ts":null,"flag":false,"mix":"x"}])");

  Value json = t.toJsonTable();
  // The labels come first as a field called "index", and each type follows the kind of its column,
  // with "any" for a mixed one. The zone name is kept in the schema because an offset such as
  // -04:00 in the data does not identify a zone.
  EXPECT_EQ(json["schema"]["fields"].dump(),
            R"([{"name":"index","type":"string"},{"name":"sym","type":"string"},{"name":"qty","type":"integer"},)"
            R"({"name":"px","type":"number"},{"name":"day","type":"date"},)"
            R"({"name":"ts","type":"datetime","tz":"America/New_York"},{"name":"flag","type":"boolean"},)"
            R"({"name":"mix","type":"any"}])");
  EXPECT_EQ(json["schema"]["primaryKey"], Value::array({"index"}));
  EXPECT_EQ(json["data"][0]["ts"], "2024-05-02T09:30:00.000000-04:00");
  for (const Table& written : {t, Table()}) {  // written row by row, the same text
    std::ostringstream out;
    written.writeJsonTable(out);
    EXPECT_EQ(out.str(), written.toJsonTable().dump());
  }

  Table back = Table::fromJsonTable(Value::parse(json.dump()));
  EXPECT_EQ(back.columns(), t.columns());
  EXPECT_EQ(labelsOf(back), labelsOf(t));
  // Since expectCells tells NaN from nothing, this also requires the missing px to come back as a
  // NaN real while the missing sym, day and ts come back as nothing.
  for (const auto& name : t.columns()) expectCells(back[name], t[name], name);
  EXPECT_EQ(std::get<Timestamp>(back.at(0, "ts")).zone(), eastern());

  EXPECT_THROW(Table::fromJsonTable(Value::parse(R"({"data": []})")), ValueError);
  EXPECT_THROW(Table::fromJsonTable(Value::parse(
                   R"({"schema": {"fields": [{"name": "t", "type": "datetime"}]}, "data": [{"t": "soon"}]})")),
               ValueError);
}

// A datetime cell's UTC offset is "+HH:MM" or "-HH:MM" under a day; any other offset is
// refused as no date-time rather than read in part.
TEST(TableJson, DatetimeOffsetsAreReadWholeOrRefused) {
  // Wraps the text in the smallest readable table, one datetime field and one row, and returns the
  // instant so that the comparison does not depend on the zone the cell is given.
  auto read = [](const std::string& text) {
    Value json{{"schema", {{"fields", Value::array({{{"name", "t"}, {"type", "datetime"}}})}}},
               {"data", Value::array({{{"t", text}}})}};
    return std::get<Timestamp>(Table::fromJsonTable(json).at(0, "t")).instant();
  };
  // Each accepted text names this instant once its offset is subtracted: 17:30 less 5:30 is 12:00,
  // and 11:59 on 3 May less 23:59 is 12:00 on 2 May.
  const auto noonUtc = date::sys_days{date::year{2024} / 5 / 2} + 12h;
  struct Case {
    const char* text;
    date::sys_time<Micros> instant;
  } accepted[] = {
      {"2024-05-02T12:00:00Z", noonUtc},
      {"2024-05-02T12:00:00+00:00", noonUtc},
      {"2024-05-02T17:30:00+05:30", noonUtc},
      {"2024-05-02T08:00:00-04:00", noonUtc},
      {"2024-05-03T11:59:00+23:59", noonUtc},
  };
  for (const auto& c : accepted) EXPECT_EQ(read(c.text), c.instant) << c.text;
  for (const char* text : {"2024-05-02T12:00:00+ab:cd", "2024-05-02T12:00:00+1x:00", "2024-05-02T12:00:00+24:00",
                           "2024-05-02T12:00:00-05:60", "2024-05-02T12:00:00+-1:00"}) {
    SCOPED_TRACE(text);
    try {
      read(text);
      // Reached only when the text was accepted. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "read";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("not a date-time: '") + text + "'");
    }
  }
}

TEST(TimestampCell, ZonesTextsAndOrder) {
  Timestamp t = easternAt(2024, 3, 1, 9, 30);
  EXPECT_EQ(t.text(), "2024-03-01 09:30:00-05:00");
  // New York is five hours behind UTC on this date, so 09:30 becomes 14:30 while the instant stays
  // the same.
  EXPECT_EQ(t.to(date::locate_zone("UTC")).text(), "2024-03-01 14:30:00+00:00");
  EXPECT_EQ(t.withoutZone().text(), "2024-03-01 09:30:00");
  EXPECT_EQ(t.format("%Y-%m-%d %H:%M:%S"), "2024-03-01 09:30:00");
  EXPECT_EQ(t.date(), date::year{2024} / 3 / 1);
  EXPECT_EQ(t.to(date::locate_zone("UTC")), t);  // one instant, whatever the zone
  Timestamp evening = easternAt(2024, 3, 1, 18, 30);
  // 18:30 in New York is 23:30 UTC and 08:30 the next morning in Tokyo, so the calendar date
  // depends on the zone.
  EXPECT_EQ(evening.to(date::locate_zone("Asia/Tokyo")).date(), date::year{2024} / 3 / 2);
  EXPECT_LT(t, evening);
  // localize attaches a zone to a time that has none, and to converts a time that already has one;
  // each refuses the other's input.
  EXPECT_THROW(t.localize(eastern()), ValueError);
  EXPECT_THROW(t.withoutZone().to(eastern()), ValueError);
  EXPECT_EQ(t.withoutZone().localize(eastern()), t);
  // The fraction is printed with all six digits when it is not zero, so 1500 microseconds read
  // .001500.
  Timestamp precise = Timestamp::naive(t.withoutZone().wall() + Micros(1500));
  EXPECT_EQ(precise.text(), "2024-03-01 09:30:00.001500");
}

// Texts across zones and offsets (half hours, a local mean time of seconds), the last
// microsecond before a change of offset, times without zone, and years of other widths.
TEST(TimestampCell, TextsOfEveryKind) {
  using std::chrono::hours;
  using std::chrono::minutes;
  auto day = [](int y, int m, int d) { return date::sys_days(date::year(y) / m / d); };
  auto zoned = [](date::sys_time<Micros> t, const char* zone) { return Timestamp::zoned(t, date::locate_zone(zone)); };
  // Reuses the microsecond count as a wall-clock reading without converting it, so both kinds of
  // case can be written with the same day helper.
  auto naive = [](date::sys_time<Micros> t) { return Timestamp::naive(date::local_time<Micros>(t.time_since_epoch())); };
  struct Case {
    Timestamp t;
    const char* text;
  };
  // New York moves from -05:00 to -04:00 at 07:00 UTC on 10 March 2024, so one microsecond turns
  // 01:59:59.999999 into 03:00:00. In 1850 its offset is -4:56:02: the wall time uses the seconds
  // (12:00:00 becomes 07:03:58), but the printed offset stops at minutes. The 1969 case lies
  // before the epoch, where the negative count must be rounded down for the fraction to come out
  // as .999999.
  const Case cases[] = {
      {zoned(day(2024, 1, 5) + hours(14) + minutes(30), "America/New_York"), "2024-01-05 09:30:00-05:00"},
      {zoned(day(2024, 7, 1) + hours(13), "America/New_York"), "2024-07-01 09:00:00-04:00"},
      {zoned(day(2024, 3, 10) + hours(7) - Micros(1), "America/New_York"), "2024-03-10 01:59:59.999999-05:00"},
      {zoned(day(2024, 3, 10) + hours(7), "America/New_York"), "2024-03-10 03:00:00-04:00"},
      {zoned(day(2024, 1, 5) + hours(4) + Micros(250), "Asia/Kolkata"), "2024-01-05 09:30:00.000250+05:30"},
      {zoned(day(2024, 12, 31) + hours(23) + minutes(59) + std::chrono::seconds(59), "UTC"), "2024-12-31 23:59:59+00:00"},
      {zoned(day(1850, 6, 1) + hours(12), "America/New_York"), "1850-06-01 07:03:58-04:56"},
      {zoned(day(1969, 12, 31) + hours(23) + Micros(999999), "UTC"), "1969-12-31 23:00:00.999999+00:00"},
      {naive(day(2024, 1, 5) + hours(9) + minutes(31)), "2024-01-05 09:31:00"},
      {naive(day(2024, 1, 5) + Micros(10)), "2024-01-05 00:00:00.000010"},
      {naive(day(999, 12, 31) + hours(23)), "0999-12-31 23:00:00"},
      {naive(day(10000, 1, 1) + Micros(5)), "10000-01-01 00:00:00.000005"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.text(), c.text);
}
