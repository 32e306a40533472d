// The console's toolbar over a core with a connected broker.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

#include <boost/asio/io_context.hpp>

#include "app/terminal_text.hpp"
#include "app/toolbar.hpp"
#include "quorvane/core/market_calendar.hpp"
#include "velkit/clock.hpp"
#include "support/core_fixture.hpp"

namespace {

using namespace quorvane;

// A core at a moment the market is open (Friday 2026-04-10 10:00 US/Eastern).
struct ToolbarCore {
  std::shared_ptr<velkit::FixedClock> clock = pinClock(easternAt(date::year{2026} / 4 / 10, std::chrono::hours(10)));
  ~ToolbarCore() { velkit::setClock(nullptr); }
  static std::shared_ptr<velkit::FixedClock> pinClock(TimePoint t) {
    auto c = std::make_shared<velkit::FixedClock>(t);
    velkit::setClock(c);
    return c;
  }
  boost::asio::io_context ioc;
  std::unique_ptr<AppCore> core =
      std::make_unique<AppCore>(ioc.get_executor(), std::make_unique<qtest::ScriptedBroker>(), AppCore::Options{7});

  void addRow(const Contract& c, std::optional<double> bid = std::nullopt, std::optional<double> ask = std::nullopt) {
    auto& rec = core->quotes().quoteState[core->quotes().addQuoteFromContract(c)];
    rec->ticker->bid = bid;
    rec->ticker->ask = ask;
  }
  // Cushion 0.50 and Mode paper in the status; an AAPL row quoted 10.00/10.50 and an MSFT row
  // without quotes.
  void statusAndTwoRows() {
    core->session().accountStatus["Cushion"] = 0.5;
    core->session().accountStatus["Mode"] = "paper";
    addRow(Stock("AAPL"), 10.0, 10.5);
    addRow(Stock("MSFT"));
  }
};

// The console's toolbar: status and live rows, wrapped in the terminal codes of the style.
TEST(Toolbar, ShowsStatusAndQuotesInTheAppliedStyle) {
  ToolbarCore t;
  t.statusAndTwoRows();
  auto& core = t.core;
  const std::string plain = "client 7 connected  Cushion 0.50  Mode paper | :0 AAPL 10.00/10.50  :1 MSFT -/-";
  EXPECT_EQ(app::toolbarText(*core, false), plain);

  struct Case {
    Value style;
    std::string codes;  // "" when the style gives none
  };
  const Case cases[] = {
      {nullptr, "7"},
      {"bg:#222222 #aaaaaa", "48;2;34;34;34;38;2;170;170;170"},
      {"bold fg:red bg:blue reverse", "1;31;44;7"},
      {"bg:#abc underline", "48;2;170;187;204;4"},
      {Value{{"bottom-toolbar", "#fff"}, {"extra", "italic"}}, "38;2;255;255;255;3"},
      {"noinherit #12345 bg:", ""},
  };
  for (const auto& c : cases) {
    core->session().updateToolbarStyle(c.style);
    std::string want = c.codes.empty() ? plain : "\x1b[" + c.codes + "m" + plain + "\x1b[0m";
    EXPECT_EQ(app::toolbarText(*core), want) << c.style.dump();
  }
}

// The account fields are the core's account status, taken from the broker's summary: only the
// toolbar's tags, and a field deleted from the status is gone from the toolbar too.
TEST(Toolbar, AccountFieldsComeFromTheAccountStatus) {
  ToolbarCore t;
  auto* broker = static_cast<qtest::ScriptedBroker*>(t.core->ib());
  broker->summary = {{"DU1", "NetLiquidation", "1234.5", "USD"},
                     {"DU1", "Cushion", "0.5", ""},
                     {"DU1", "UnrealizedPnL", "-3", "USD"}};
  EXPECT_EQ(app::toolbarText(*t.core, false), "client 7 connected  NetLiquidation 1,234.50  UnrealizedPnL -3.00");
  t.core->session().accountStatus.erase("UnrealizedPnL");
  EXPECT_EQ(app::toolbarText(*t.core, false), "client 7 connected  NetLiquidation 1,234.50");
}

// With a width the items wrap into rows no wider than it, never split; an item wider than a
// row is cut to it; the style wraps every row.
TEST(Toolbar, WrapsWholeItemsIntoRowsOfTheWidth) {
  ToolbarCore t;
  t.statusAndTwoRows();
  auto& core = t.core;
  using Rows = std::vector<std::string>;
  struct Case {
    std::size_t width;
    Rows rows;
  } cases[] = {
      {0, {"client 7 connected  Cushion 0.50  Mode paper | :0 AAPL 10.00/10.50  :1 MSFT -/-"}},
      {200, {"client 7 connected  Cushion 0.50  Mode paper | :0 AAPL 10.00/10.50  :1 MSFT -/-"}},
      {46, {"client 7 connected  Cushion 0.50  Mode paper", ":0 AAPL 10.00/10.50  :1 MSFT -/-"}},
      {30, {"client 7 connected", "Cushion 0.50  Mode paper", ":0 AAPL 10.00/10.50", ":1 MSFT -/-"}},
      {12, {"client 7 con", "Cushion 0.50", "Mode paper", ":0 AAPL 10.0", ":1 MSFT -/-"}},
  };
  auto split = [](const std::string& text) {
    Rows out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(split(app::toolbarText(*core, false, c.width)), c.rows);
    Rows styled;
    for (const auto& r : c.rows) styled.push_back("\x1b[7m" + r + "\x1b[0m");
    EXPECT_EQ(split(app::toolbarText(*core, true, c.width)), styled);
  }
}

// Outside the regular session the toolbar says the market is closed: before the open, after
// the close, on an early close's afternoon, on a weekend and on a holiday.
TEST(Toolbar, SaysWhenTheMarketIsClosed) {
  ToolbarCore t;
  using std::chrono::hours, std::chrono::minutes;
  struct Case {
    date::year_month_day day;
    std::chrono::seconds time;
    bool open;
  } cases[] = {
      {date::year{2026} / 4 / 10, hours(9) + minutes(30), true},
      {date::year{2026} / 4 / 10, hours(15) + minutes(59), true},
      {date::year{2026} / 4 / 10, hours(9) + minutes(29), false},
      {date::year{2026} / 4 / 10, hours(16), false},
      {date::year{2026} / 11 / 27, hours(12) + minutes(59), true},  // the day after Thanksgiving closes at 13:00
      {date::year{2026} / 11 / 27, hours(13) + minutes(30), false},
      {date::year{2026} / 7 / 18, hours(11), false},  // a Saturday
      {date::year{2026} / 7 / 3, hours(11), false},   // Independence Day observed
  };
  for (const auto& c : cases) {
    t.clock->set(easternAt(c.day, c.time));
    std::string want = c.open ? "client 7 connected" : "client 7 connected  market closed";
    EXPECT_EQ(app::toolbarText(*t.core, false), want) << date::format("%F ", c.day) << c.time.count();
  }
}

// The rows a toolbar shown takes once the terminal is narrower than it was drawn for: each
// row wraps, its terminal codes taking no room and a wide character two columns. Moving up by
// fewer rows would leave its first rows above the toolbar drawn again.
TEST(Toolbar, RowsOfAToolbarOnANarrowerTerminal) {
  // The console's character set, as it reads it from the environment.
  struct Utf8 {
    std::string was = std::setlocale(LC_CTYPE, nullptr);
    Utf8() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8() { std::setlocale(LC_CTYPE, was.c_str()); }
  } utf8;
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xe6\xbc\xa2";  // 60 columns
  const std::string row120 = "\x1b[7m" + std::string(100, 'x') + "\xe2\x82\xac" + std::string(19, 'y') + "\x1b[0m";
  const std::string row40 = "\x1b[1;48;2;1;2;3m" + std::string(40, 'z') + "\x1b[0m";
  struct Case {
    std::string text;
    std::size_t columns;
    std::size_t rows;
  } cases[] = {
      {row120, 120, 1}, {row120, 60, 2}, {row120, 59, 3}, {row120, 200, 1}, {row120, 0, 1},
      {row120 + "\n" + row40, 120, 2}, {row120 + "\n" + row40, 60, 3}, {row120 + "\n" + row40, 30, 6},
      {"", 80, 1}, {wide, 60, 1}, {wide, 40, 2}, {wide + "\n" + row40, 40, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(app::toolbarRows(c.text, c.columns), c.rows) << c.text.size() << " " << c.columns;
  // Kept from one text to the next, the layout measures each as a fresh one would.
  app::ToolbarLayout layout;
  for (const auto& c : cases) {
    layout.measure(c.text);
    EXPECT_EQ(layout.rows(c.columns), c.rows) << c.text.size() << " " << c.columns;
  }
  EXPECT_FALSE(layout.measure(cases[std::size(cases) - 1].text));
  EXPECT_TRUE(layout.measure(row40 + "\n" + wide));
  EXPECT_EQ(layout.rows(40), 3u);
}

// The columns of a text are the locale's, its ASCII measured without its converters alike: a
// printable character one, a control two, NUL none, in a UTF-8 character set and in ASCII's.
TEST(Toolbar, ColumnsOfATextAreTheLocales) {
  const std::string was = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C.UTF-8", "C"}) {
    ASSERT_TRUE(std::setlocale(LC_CTYPE, locale));
    for (int byte = 0; byte < 0x80; ++byte) {
      wchar_t wc = 0;
      std::mbstate_t state{};
      const char c = static_cast<char>(byte);
      ASSERT_EQ(std::mbrtowc(&wc, &c, 1, &state), byte == 0 ? 0u : 1u);
      const int w = ::wcwidth(wc);
      const std::size_t columns = w >= 0 ? static_cast<std::size_t>(w) : 2u;
      EXPECT_EQ(app::columnsOf(std::string_view(&c, 1)), columns) << locale << " " << byte;
      // Among printable ones, wherever it stands in a run measured a word at a time.
      for (std::size_t at = 0; at < 17; ++at) {
        std::string text(17, at % 2 ? '~' : ' ');
        text[at] = c;
        EXPECT_EQ(app::columnsOf(text), 16 + columns) << locale << " " << byte << " at " << at;
      }
    }
  }
  ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
  // "ab", a tab, the euro sign, a wide character, a stray byte, "z".
  EXPECT_EQ(app::columnsOf("ab\t\xe2\x82\xac\xe6\xbc\xa2\xffz"), 2u + 2u + 1u + 2u + 4u + 1u);
  // Characters of several bytes and stray bytes amid runs of printable ones.
  EXPECT_EQ(app::columnsOf("abcdefg\xe2\x82\xac" "abcdefgh\x80\x7f" + std::string(9, 'x')), 7u + 1u + 8u + 4u + 2u + 9u);
  EXPECT_EQ(app::columnsOf("abcdefg\xe6\xbc\xa2" "abcdefghij"), 7u + 2u + 10u);
  std::setlocale(LC_CTYPE, was.c_str());
}

// A text's lines end at each line feed and at each carriage return.
TEST(Toolbar, LinesEndAtEachLineBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"ab", {"ab"}},
      {"ab\ncd", {"ab", "cd"}},
      {"ab\r\ncd\n", {"ab", "", "cd", ""}},
      {"\r\rx\ny\rz", {"", "", "x", "y", "z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::linesOf(c.text), c.lines) << c.text;
    auto views = app::lineViewsOf(c.text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines) << c.text;
  }
}

}  // namespace
