// The bridge's answers as text: the application's page asks for the JSON
// text and parses it itself, and receives exactly the values it would have
// received as objects.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

Json record(const std::string& id, const std::string& name, double price, const std::string& notes) {
  return {{"id", id},
          {"name", name},
          {"category", "流媒体"},
          {"price", price},
          {"cycle", "monthly"},
          {"currency", "HK$"},
          {"next_billing_date", "2027-01-31"},
          {"remind_days", 3},
          {"status", "active"},
          {"notes", notes},
          {"created_at", "2026-01-01T08:00:00.000Z"},
          {"updated_at", "2026-01-01T08:00:00.000Z"}};
}

TEST(BridgeText, RecordsArriveIntact) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  // The application's document posts through the wrapper that asks for text.
  EXPECT_EQ(driver.execute("return String(window.webkit.messageHandlers.quillory.postMessage)"
                           ".includes('[native code]');"),
            false);
  ASSERT_EQ(driver.call("setup_master_password", {{"password", "pw"}}),
            Json({{"ok", true}, {"value", nullptr}}));

  const Json records = Json::array({
      record("a", "引号 \" 反斜杠 \\ 换行 \n 制表 \t 控制 \x01", 0.1, "</script><!--"),
      record("b", "表情 😀 与 \xe2\x80\xa8 行分隔", 1e16, "\xe2\x80\xa9"),
      record("c", std::string(3000, 'x'), 123456789.125, ""),
      record("d", "零", 0.0, "{\"not\": \"parsed\"}"),
  });
  for (const Json& r : records) {
    ASSERT_EQ(driver.call("create_subscription", {{"subscription", r}}),
              Json({{"ok", true}, {"value", nullptr}}));
  }

  Json list = driver.call("get_all_subscriptions");
  ASSERT_EQ(list["ok"], true) << list.dump();
  // Stored order is by date, then as SQLite reads them: compare by id.
  std::map<std::string, Json> by_id;
  for (const Json& r : list["value"]) by_id[r["id"]] = r;
  ASSERT_EQ(by_id.size(), records.size());
  for (const Json& r : records) EXPECT_EQ(by_id[r["id"]], r) << r["id"];

  // A string answer stays a string, and holds the same records.
  Json exported = driver.call("export_data");
  ASSERT_TRUE(exported["value"].is_string()) << exported.dump();
  EXPECT_EQ(Json::parse(exported["value"].get<std::string>()), list["value"]);

  // Failures are still the core's texts.
  EXPECT_EQ(driver.call("delete_subscription"),
            Json({{"ok", false},
                  {"error", "invalid args `id` for command `delete_subscription`: command "
                            "delete_subscription missing required key id"}}));
}

}  // namespace
