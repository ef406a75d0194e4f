// The reference-rate file and its download.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "quillory/commands.h"
#include "quillory/db.h"
#include "quillory/rates.h"
#include "test_util.h"

namespace quillory::rates {
namespace {

using testing::LoopbackServer;
using testing::open_store;
using testing::Response;
using testing::ScopedTz;
using testing::TempDir;

// The daily file as the bank publishes it (a few of its currencies).
constexpr char kDaily[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref">
	<gesmes:subject>Reference rates</gesmes:subject>
	<gesmes:Sender>
		<gesmes:name>European Central Bank</gesmes:name>
	</gesmes:Sender>
	<Cube>
		<Cube time='2026-12-16'>
			<Cube currency='USD' rate='1.0437'/>
			<Cube currency='JPY' rate='162.51'/>
			<Cube currency='GBP' rate='0.82845'/>
			<Cube currency='KRW' rate='1512.33'/>
			<Cube currency='CNY' rate='7.6123'/>
		</Cube>
	</Cube>
</gesmes:Envelope>
)";

// The history file: the same envelope, one Cube per working day, newest first.
std::string history(const std::vector<std::pair<std::string, std::string>>& days) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
      "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">"
      "<gesmes:subject>Reference rates</gesmes:subject>"
      "<gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender><Cube>";
  // Days are written in the order given and unchecked: callers choose where the latest stands, and
  // the refusal cases pass a month 13, a repeated day or the rate "abc" this way.
  for (const auto& [day, usd] : days) {
    xml += "<Cube time=\"" + day + "\"><Cube currency=\"USD\" rate=\"" + usd +
           "\"/><Cube currency=\"CHF\" rate=\"0.9312\"/></Cube>";
  }
  return xml + "</Cube></gesmes:Envelope>";
}

// One day holding `cubes`, inside the envelope.
std::string daily_with(const std::string& cubes) {
  // `cubes` goes in as raw text, so it may hold entities, CDATA or plain text as well as Cubes.
  // There is no XML declaration, which lets a caller put a prologue in front, and no line break of
  // its own.
  return "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\"><Cube>"
         "<Cube time=\"2026-12-16\">" +
         cubes + "</Cube></Cube></gesmes:Envelope>";
}

TEST(ReferenceRates, DailyFile) {
  auto file = parse_reference_rates(kDaily);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->as_of, "2026-12-16");
  // Compared by position: kDaily starts with USD and ends with CNY, yet the result must come
  // sorted by code.
  const std::vector<Rate> expected = {
      {"CNY", 7.6123, "2026-12-16", "ECB"},  {"GBP", 0.82845, "2026-12-16", "ECB"},
      {"JPY", 162.51, "2026-12-16", "ECB"},  {"KRW", 1512.33, "2026-12-16", "ECB"},
      {"USD", 1.0437, "2026-12-16", "ECB"},
  };
  EXPECT_EQ(file->rates, expected);
}

// The latest day is taken wherever it stands; older days are read (and must
// be sound) but not kept.
TEST(ReferenceRates, HistoryFileTakesTheLatestDay) {
  // In the second order the latest day is neither first nor last, so a parser that simply took
  // either end would return 2026-12-12 or 2026-12-15.
  for (const auto& days : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"2026-12-16", "1.0437"}, {"2026-12-15", "1.05"}, {"2026-12-12", "1.06"}},
           {{"2026-12-12", "1.06"}, {"2026-12-16", "1.0437"}, {"2026-12-15", "1.05"}},
       }) {
    auto file = parse_reference_rates(history(days));
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->as_of, "2026-12-16");
    ASSERT_EQ(file->rates.size(), 2u);
    EXPECT_EQ(file->rates[0], (Rate{"CHF", 0.9312, "2026-12-16", "ECB"}));
    EXPECT_EQ(file->rates[1], (Rate{"USD", 1.0437, "2026-12-16", "ECB"}));
  }
}

TEST(ReferenceRates, MalformedFilesAreRefusedWithTheirReason) {
  // lol3 stands for ten lol2, each of ten lol, so one reference would grow into 100 copies. The
  // rate beside it is sound, which leaves the declaration as the ground for refusal.
  const std::string billion_laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
      "<gesmes:Envelope xmlns:gesmes=\"x\"><Cube><Cube time=\"2026-12-16\">"
      "<Cube currency=\"USD\" rate=\"1\"/>&lol3;</Cube></Cube></gesmes:Envelope>";
  const std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
      daily_with("<Cube currency=\"USD\" rate=\"1\"/>&x;");
  const std::string external_dtd =
      "<!DOCTYPE Envelope SYSTEM \"http://127.0.0.1:9/evil.dtd\">" +
      daily_with("<Cube currency=\"USD\" rate=\"1\"/>");
  struct Case {
    std::string text;
    std::string reason;
  };
  // These also pin the order of checks and the strictness of numbers. "1,04" must be refused whole
  // instead of read as 1; "abc" stands under 2026-12-15, a day that would not be kept; a line
  // break decoded from &#10; is shown as ? so that the message stays on one line. The last text is
  // only spaces, one byte past the limit, and is refused for its size, not for its content.
  const std::vector<Case> cases = {
      {"", "文件为空"},
      {"date,USD\n2026-12-16,1.0437\n", "不是 XML 文件 (第 1 行)"},
      {"<gesmes:Envelope xmlns:gesmes=\"x\">\n<Cube>\n", "不是 XML 文件 (第 2 行)"},
      {"{\"USD\": 1.0437}", "不是 XML 文件 (第 1 行)"},
      {"<rates><rate code=\"USD\">1.0437</rate></rates>", "不是欧洲央行的参考汇率文件"},
      {"<gesmes:Envelope xmlns:gesmes=\"x\"><Cube/></gesmes:Envelope>", "没有日期 (Cube time)"},
      {"<gesmes:Envelope xmlns:gesmes=\"x\"><Cube><Cube currency=\"USD\" rate=\"1\"/></Cube>"
       "</gesmes:Envelope>",
       "汇率不在某一日期之下: \"USD\""},
      {daily_with(""), "2026-12-16 没有汇率"},
      {history({{"2026-12-16", "1"}, {"2026-13-01", "1"}}), "日期无效: \"2026-13-01\""},
      {history({{"2026-12-16", "1"}, {"2026-12-16", "1"}}), "日期重复: 2026-12-16"},
      {history({{"2026-12-16", "1"}, {"2026-12-15", "abc"}}), "USD 的汇率无效: \"abc\""},
      {daily_with("<Cube currency='USD' rate='0'/>"), "USD 的汇率无效: \"0\""},
      {daily_with("<Cube currency='USD' rate='-1.2'/>"), "USD 的汇率无效: \"-1.2\""},
      {daily_with("<Cube currency='USD' rate='inf'/>"), "USD 的汇率无效: \"inf\""},
      {daily_with("<Cube currency='USD' rate='nan'/>"), "USD 的汇率无效: \"nan\""},
      {daily_with("<Cube currency='USD' rate='1e999'/>"), "USD 的汇率无效: \"1e999\""},
      {daily_with("<Cube currency='USD' rate='1,04'/>"), "USD 的汇率无效: \"1,04\""},
      // Rates no currency has: totals would overflow or vanish.
      {daily_with("<Cube currency='USD' rate='1e-320'/>"), "USD 的汇率无效: \"1e-320\""},
      {daily_with("<Cube currency='USD' rate='0.00009'/>"), "USD 的汇率无效: \"0.00009\""},
      {daily_with("<Cube currency='USD' rate='10000001'/>"), "USD 的汇率无效: \"10000001\""},
      {daily_with("<Cube currency='USD'/>"), "USD 的汇率无效: \"\""},
      {daily_with("<Cube currency='usd' rate='1'/>"), "货币代码无效: \"usd\""},
      {daily_with("<Cube currency='US' rate='1'/>"), "货币代码无效: \"US\""},
      {daily_with("<Cube currency='&#10;USDX' rate='1'/>"), "货币代码无效: \"?USDX\""},
      {daily_with("<Cube currency='EUR' rate='1'/>"), "不应含有 EUR 的汇率 (欧元恒为 1)"},
      {daily_with("<Cube currency='USD' rate='1'/><Cube currency='USD' rate='2'/>"),
       "USD 在 2026-12-16 出现两次"},
      {daily_with("<Cube time='2026-12-17'/>"), "日期嵌套在另一日期之下"},
      {billion_laughs, "含有 DOCTYPE 声明"},
      {xxe, "含有 DOCTYPE 声明"},
      {external_dtd, "含有 DOCTYPE 声明"},
      {std::string(kMaxRateFileBytes + 1, ' '), "文件超过 32 MiB"},
  };
  for (const Case& c : cases) {
    auto file = parse_reference_rates(c.text);
    ASSERT_FALSE(file.ok()) << c.text.substr(0, 200);
    EXPECT_EQ(file.error(), c.reason) << c.text.substr(0, 200);
  }
}

// The history file grows by a day's rates every working day: a file of many
// megabytes, past what libxml2 takes in one piece, is read whole.
TEST(ReferenceRates, ReadsAHistoryFileOfManyMegabytes) {
  std::vector<std::pair<std::string, std::string>> days;
  // A day takes about 100 bytes, so the loop goes on until there are some 12 MiB of them. A year
  // adds 12 * 28 = 336 days and the size is tested between years: it stops after 375 years, at
  // 126000 days, the oldest in 1652.
  for (int year = 2026; days.size() * 100 < (size_t{12} << 20); --year) {
    for (int month = 12; month >= 1; --month) {
      // Starting at 28 keeps every date valid in February too, and counting down gives the newest
      // day first with no date repeated, which the parser would refuse.
      for (int day = 28; day >= 1; --day) {
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        days.emplace_back(date, "1.05");
      }
    }
  }
  days.front().second = "1.0437";
  const std::string xml = history(days);
  ASSERT_GT(xml.size(), 10'000'000u);
  auto file = parse_reference_rates(xml);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->as_of, "2026-12-28");
  EXPECT_EQ(file->rates[1], (Rate{"USD", 1.0437, "2026-12-28", "ECB"}));
}

// A start tag with many attributes would take the parser minutes (the time
// grows with the square of their number): no rate file has a tag of over a
// kilobyte, and one is refused before the parser starts. Quotes and markup
// that merely look like tags do not count.
TEST(ReferenceRates, RefusesAnOverlongTagUnparsed) {
  std::string attributes;
  // The names differ because a repeated attribute would be malformed XML anyway. Each value is a
  // quoted >, so a scan that ended the tag at the first > would find it short. The 80000
  // attributes come to about 869 kB, far below the 32 MiB limit, which leaves the tag rule to
  // refuse the file.
  for (int i = 0; i < 80000; ++i) attributes += " a" + std::to_string(i) + "='>'";
  EXPECT_EQ(parse_reference_rates(daily_with("\n<Cube currency='USD' rate='1'" + attributes + "/>"))
                .error(),
            "标签超过 1 KiB (第 2 行)");
  EXPECT_EQ(parse_reference_rates("<gesmes:Envelope" + std::string(2000, ' ') + ">").error(),
            "标签超过 1 KiB (第 1 行)");
  const std::string long_text(4000, 'x');
  // The same 4000 bytes stand in a comment, in a CDATA section and as plain text, none of which is
  // a tag. Text between the Cubes is no error either.
  auto fine = parse_reference_rates(
      "<?xml version=\"1.0\"?><!-- " + long_text + " -->" +
      daily_with("<![CDATA[" + long_text + "]]><Cube currency='USD' rate='1'/>" + long_text));
  EXPECT_TRUE(fine.ok()) << fine.error();
}

// A long quoted value is cut at a character boundary.
TEST(ReferenceRates, QuotedValuesAreShortAndWhole) {
  // 汇 takes three bytes in UTF-8, so the value has 20 + 4 * 3 = 32. The first 汇 brings the quoted
  // part to 23 bytes and a second would make 26; a cut at a byte between the two must step back to
  // 23 instead of leaving part of a character.
  auto file = parse_reference_rates(
      daily_with("<Cube currency='USD' rate='" + std::string(20, '1') + "汇汇汇汇'/>"));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "USD 的汇率无效: \"" + std::string(20, '1') + "汇…\"");
}

// The time limit is a setting of the process, not an argument of download(). A second is enough
// for the stalling paths, and TearDown puts the default back for tests that run later.
class Download : public ::testing::Test {
 protected:
  void SetUp() override { set_download_time_limit(std::chrono::seconds(1)); }
  void TearDown() override { set_download_time_limit(kDownloadTimeLimit); }
};

TEST_F(Download, AnswersAndFailures) {
  // One byte past the download limit of 1 MiB, which is separate from the parser's 32 MiB. The
  // handler refers to this string, so it has to outlive the server.
  const std::string big(kMaxDownloadBytes + 1, 'x');
  LoopbackServer server([&](const std::string& path) {
    Response r;
    if (path == "/daily.xml") {
      r.body = kDaily;
    } else if (path == "/slow.xml") {
      r.body = kDaily;
      r.stall = true;
    } else if (path == "/big-declared.xml") {
      r.body = big;
    } else if (path == "/big-streamed.xml") {
      r.body = big;
      // With no length declared, the size shows only as bytes arrive, so the limit has to hold for
      // what is received as well as for what the header announces.
      r.declare_length = false;
    } else if (path == "/to-http.xml") {
      r.status = 302;
      r.extra_headers = "Location: http://127.0.0.1:9/daily.xml\r\n";
    } else if (path == "/server-error.xml") {
      r.status = 500;
    } else {
      r.status = 404;
    }
    return r;
  });
  auto good = download(server.url("/daily.xml"));
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good.value(), kDaily);

  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {"/missing.xml", "HTTP 404"},
           {"/server-error.xml", "HTTP 500"},
           {"/slow.xml", "超时"},
           {"/big-declared.xml", "文件超过 1 MiB"},
           {"/big-streamed.xml", "文件超过 1 MiB"},
           {"/to-http.xml", "重定向到非 HTTPS 地址"},
       }) {
    auto got = download(server.url(c.path));
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error(), c.reason) << c.path;
  }
}

// Nothing but HTTPS leaves the machine, and plain http only reaches
// 127.0.0.1: these are refused before any connection is tried.
TEST_F(Download, PlainHttpOnlyToTheLoopbackAddress) {
  LoopbackServer server([](const std::string&) { return Response{}; });
  const std::string port = std::to_string(server.port());
  for (const std::string& url : std::vector<std::string>{"http://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml",
                                 "http://localhost:" + port + "/daily.xml",
                                 "http://[::1]:" + port + "/daily.xml",
                                 "http://127.0.0.2:" + port + "/daily.xml",
                                 "ftp://127.0.0.1:" + port + "/daily.xml",
                                 "file:///etc/passwd"}) {
    auto got = download(url);
    ASSERT_FALSE(got.ok()) << url;
    EXPECT_EQ(got.error(), "只接受 HTTPS 地址") << url;
  }
  auto garbled = download("not a url");
  ASSERT_FALSE(garbled.ok());
  EXPECT_EQ(garbled.error(), "地址无效: \"not a url\"");
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(Download, NothingListeningIsACleanFailure) {
  int port;
  {
    // Started only to learn a port number that was free a moment ago. The inner scope ends the
    // server before the download, so nothing listens there any more.
    LoopbackServer gone([](const std::string&) { return Response{}; });
    port = gone.port();
  }
  auto got = download("http://127.0.0.1:" + std::to_string(port) + "/daily.xml");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("无法连接: ", 0), 0u) << got.error();
}

// Points the update at the test's server for one scope.
class ScopedRatesUrl {
 public:
  explicit ScopedRatesUrl(const std::string& url) { ::setenv("QUILLORY_RATES_URL", url.c_str(), 1); }
  // The variable is removed, not set back to an earlier value, so two of these should not be alive
  // together: the first to end would take the address from the other.
  ~ScopedRatesUrl() { ::unsetenv("QUILLORY_RATES_URL"); }
};

// The day before kDaily's, with a rate kDaily does not have.
const std::string kEarlier = history({{"2026-12-15", "1.05"}});

TEST_F(Download, UpdateRatesThroughTheCommand) {
  // The store's clock is fixed, but the day it falls on depends on the time zone. In UTC it is
  // 2026-12-16, the day the hand-entered THB rate is expected to carry.
  ScopedTz tz("UTC");
  TempDir dir;
  AppState state(open_store(dir, [] { return std::time_t{1797422400}; }));  // 2026-12-16 12:00
  auto call = [&](std::string_view command, const std::string& args = "{}") {
    return dispatch(state, command, args);
  };
  ASSERT_EQ(call("setup_master_password", R"({"password":"pw"})"), (Reply{true, "null"}));
  ASSERT_TRUE(call("import_rates", nlohmann::json{{"text", kEarlier}}.dump()).ok);
  ASSERT_EQ(call("save_rate", R"({"code":"THB","per_eur":37.5})"), (Reply{true, "null"}));
  // The store now holds CHF and USD of 2026-12-15 and THB entered by hand. A failed update must
  // leave this whole reply as it was.
  const Reply before = call("get_currencies");

  LoopbackServer server([](const std::string& path) {
    Response r;
    if (path == "/daily.xml") {
      r.body = kDaily;
    } else if (path == "/slow.xml") {
      r.body = kDaily;
      r.stall = true;
    } else if (path == "/big.xml") {
      r.body = std::string(kMaxDownloadBytes + 1, '<');
      r.declare_length = false;
    } else if (path == "/page.html") {
      r.body = "<!DOCTYPE html><html><body>rates</body></html>";
    } else if (path == "/text.txt") {
      r.body = "rates are resting";
    } else if (path == "/empty.xml") {
      r.body = "";
    } else {
      r.status = 404;
    }
    return r;
  });
  for (const auto& [path, answer] : std::vector<std::pair<std::string, std::string>>{
           {"/missing.xml", "汇率更新失败: HTTP 404"},
           {"/slow.xml", "汇率更新失败: 超时"},
           {"/big.xml", "汇率更新失败: 文件超过 1 MiB"},
           {"/page.html", "汇率更新失败: 含有 DOCTYPE 声明"},
           {"/text.txt", "汇率更新失败: 不是 XML 文件 (第 1 行)"},
           {"/empty.xml", "汇率更新失败: 文件为空"},
       }) {
    ScopedRatesUrl url(server.url(path));
    EXPECT_EQ(call("update_rates"), (Reply{false, answer})) << path;
    EXPECT_EQ(call("get_currencies"), before) << path;
  }

  ScopedRatesUrl url(server.url("/daily.xml"));
  EXPECT_EQ(call("update_rates"), (Reply{true, R"({"as_of":"2026-12-16","count":5})"}));
  // The file's codes replace the stored ones; the rest stay.
  auto rates = state.database().get_currencies().value().rates;
  // CHF is missing from kDaily and keeps its rate and day from the earlier file, USD goes from
  // 1.05 to 1.0437, and THB keeps its source "manual".
  const std::vector<Rate> expected = {
      {"CHF", 0.9312, "2026-12-15", "ECB"},   {"CNY", 7.6123, "2026-12-16", "ECB"},
      {"GBP", 0.82845, "2026-12-16", "ECB"},  {"JPY", 162.51, "2026-12-16", "ECB"},
      {"KRW", 1512.33, "2026-12-16", "ECB"},  {"THB", 37.5, "2026-12-16", "manual"},
      {"USD", 1.0437, "2026-12-16", "ECB"},
  };
  EXPECT_EQ(rates, expected);
}

// The reminder checks' daily update: no request at all while it is off (the
// default); when on, one attempt per local day across every checker of the
// file, a failed one included.
TEST_F(Download, DailyUpdateOncePerDayAndOnlyWhenOn) {
  ScopedTz tz("UTC");
  TempDir dir;
  std::time_t now = 1797422400;  // 2026-12-16 12:00
  auto db = open_store(dir, [&] { return now; });
  bool failing = false;
  LoopbackServer server([&](const std::string&) {
    Response r;
    r.body = kDaily;
    if (failing) r.status = 503;
    return r;
  });
  ScopedRatesUrl url(server.url("/daily.xml"));

  // An empty result means that no attempt was made; an attempt that failed is a value holding an
  // error. The clock reads `now` by reference, so adding to it moves the store's day.
  EXPECT_EQ(daily_update(*db), std::nullopt);
  now += 24 * 3600;
  EXPECT_EQ(daily_update(*db), std::nullopt);
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(db->get_currencies().value().rates.empty());

  auto switch_to = [&](const char* on_off) {
    rates::Currencies c = db->get_currencies().value();
    c.auto_update = on_off;
    ASSERT_TRUE(db->save_currencies(c).ok());
  };
  switch_to("on");
  auto first = daily_update(*db);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->ok()) << first->error();
  EXPECT_EQ(first->value(), (Imported{"2026-12-16", 5}));
  EXPECT_EQ(server.requests(), 1);
  now += 3600;  // the next hourly check, and another checker of the same file
  EXPECT_EQ(daily_update(*db), std::nullopt);
  // A second Database opened on the same file must see today's attempt, so the note of it is kept
  // in the file and not in the object.
  EXPECT_EQ(daily_update(*open_store(dir, [&] { return now; })), std::nullopt);
  EXPECT_EQ(server.requests(), 1);

  now += 24 * 3600;
  failing = true;
  auto failed = daily_update(*db);
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->ok());
  EXPECT_EQ(failed->error(), "汇率更新失败: HTTP 503");
  EXPECT_EQ(daily_update(*db), std::nullopt);  // tried again tomorrow, not hourly
  EXPECT_EQ(server.requests(), 2);

  switch_to("off");
  // Another day passes first, so that the empty result can only come from the switch and not from
  // an attempt already made today.
  now += 24 * 3600;
  EXPECT_EQ(daily_update(*db), std::nullopt);
  EXPECT_EQ(server.requests(), 2);
}

}  // namespace
}  // namespace quillory::rates
