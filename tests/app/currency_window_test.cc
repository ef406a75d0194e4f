// The dashboard in the real window converting three signs into the main
// currency, with a fourth left out: rates read from a file in the bank's
// daily format through the bridge, the totals, their date and source, and
// the sign that has no rate.

#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

std::string button(const std::string& text) { return "//button[normalize-space(.)='" + text + "']"; }

// The page's local date `days` from today, as the interface computes it.
std::string local_date(Driver& driver, int days) {
  return driver.execute(R"(
    const d = new Date();
    d.setDate(d.getDate() + arguments[0]);
    const pad = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;)",
                        Json::array({days}));
}

Json record(const std::string& name, const std::string& sign, double price, const std::string& date) {
  return {{"id", name},        {"name", name},       {"category", "其他"},   {"price", price},
          {"cycle", "monthly"}, {"currency", sign},  {"next_billing_date", date},
          {"remind_days", 3},  {"status", "active"}, {"notes", ""},
          {"created_at", "2026-01-01T00:00:00.000Z"}, {"updated_at", "2026-01-01T00:00:00.000Z"}};
}

// One euro buys 7.5 yuan and 1.25 dollars: a dollar is ¥6, a euro ¥7.5.
std::string rate_file(const std::string& day) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
         "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n"
         "\t<gesmes:subject>Reference rates</gesmes:subject>\n"
         "\t<Cube>\n\t\t<Cube time='" + day + "'>\n"
         "\t\t\t<Cube currency='USD' rate='1.25'/>\n\t\t\t<Cube currency='CNY' rate='7.5'/>\n"
         "\t\t</Cube>\n\t</Cube>\n</gesmes:Envelope>\n";
}

TEST(CurrencyWindow, DashboardConvertsThreeSignsAndNamesTheOneLeftOut) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  auto shows = [&](const std::string& xpath) { return eventually([&] { return !driver.find(xpath).empty(); }); };

  ASSERT_TRUE(shows(button("设置密码")));
  ASSERT_TRUE(driver.type("//input[@type='password']", "开门 sesame"));
  ASSERT_TRUE(driver.click(button("设置密码")));
  ASSERT_TRUE(shows(button("添加订阅")));

  const std::string due = local_date(driver, 20);
  const Json ok = {{"ok", true}, {"value", nullptr}};
  // ¥100 + $10 (¥60) + €2 (¥15) a month; the rouble has no rate.
  for (const Json& r : {record("网盘", "¥", 100, due), record("AI 助手", "$", 10, due), record("报纸", "€", 2, due),
                        record("影音", "₽", 300, due)}) {
    ASSERT_EQ(driver.call("create_subscription", {{"subscription", r}}), ok);
  }
  const std::string day = local_date(driver, -3);
  Json imported = driver.call("import_rates", {{"text", rate_file(day)}});
  ASSERT_EQ(imported, Json({{"ok", true}, {"value", {{"as_of", day}, {"count", 2}}}})) << imported.dump();

  ASSERT_TRUE(driver.click(button("仪表盘")));
  EXPECT_TRUE(shows("//div[@class='stat-value'][.='≈ ¥175.00/月']"));
  EXPECT_TRUE(shows("//div[@class='stat-value'][.='≈ ¥2,100.00/年']"));
  EXPECT_TRUE(shows("//span[@class='rates-date'][.='按 " + day + " 汇率 (ECB)']"));
  EXPECT_TRUE(shows("//span[@class='rates-missing'][contains(.,'₽ 无汇率')]"));
  // Three days old is not out of date.
  EXPECT_TRUE(driver.find("//span[@class='rates-stale']").empty());
  // Each sign's own line stays under the total, the largest first.
  EXPECT_TRUE(shows("//div[@class='stat-signs'][.='₽300.00 · ¥100.00 · $10.00 · €2.00 每月']"));
}

}  // namespace
