// The bridge's answers as text: the interface asks for the JSON text and
// parses it itself, receiving exactly the values it would have received as
// objects, also after the page's garbage collector has been at work.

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

  // Asked for text, the same list as one JSON text, parsed the page's way.
  Json parsed = driver.execute_async(R"(
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.quillory
      .postMessage({ command: 'get_all_subscriptions', args: {}, reply: 'text' })
      .then((text) => done(typeof text === 'string' ? JSON.parse(text) : 'not text'), (e) => done(String(e)));)");
  EXPECT_EQ(parsed, list["value"]);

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

// Nothing set on the bridge's handler object lasts: the page makes it anew
// once a garbage collection has taken it. The interface's calls must ask for
// text by themselves, or every call after a collection comes as values,
// several times slower for a long list.
TEST(BridgeText, TheInterfaceAsksForTextAfterAGarbageCollection) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  ASSERT_EQ(driver.call("setup_master_password", {{"password", "pw"}}),
            Json({{"ok", true}, {"value", nullptr}}));
  driver.call("lock");
  driver.execute("location.reload();");
  ASSERT_TRUE(eventually([&] { return !driver.find("//button[normalize-space(.)='解锁']").empty(); }));

  // Garbage until a mark on the handler object is gone with the object.
  Json collected = driver.execute_async(R"(
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.quillory.mark = true;
    // Up to fifty arrays are kept at a time (about 200 MB), so that the heap
    // grows to a full collection; how many rounds that takes varies.
    const kept = [];
    let rounds = 0;
    const churn = () => {
      if (!('mark' in window.webkit.messageHandlers.quillory)) return done(true);
      if (++rounds > 1000) return done('the handler object is still there');
      kept[rounds % 50] = Array.from({ length: 100000 }, (_, i) => ({ i }));
      setTimeout(churn, 0);
    };
    churn();)");
  ASSERT_EQ(collected, true) << collected.dump();

  // Every message the interface posts while unlocking, as it posts it (the
  // new handler object is kept on the window while it is watched).
  driver.execute(R"(
    const handler = window.webkit.messageHandlers.quillory;
    const post = handler.postMessage.bind(handler);
    window.watchedHandler = handler;
    window.posted = [];
    handler.postMessage = (message) => {
      window.posted.push(`${message.command} ${message.reply}`);
      return post(message);
    };)");
  ASSERT_TRUE(driver.type("//input[@type='password']", "pw"));
  ASSERT_TRUE(driver.click("//button[normalize-space(.)='解锁']"));
  ASSERT_TRUE(eventually([&] { return !driver.find("//button[normalize-space(.)='添加订阅']").empty(); }));
  ASSERT_TRUE(eventually([&] {
    return driver.execute("return window.posted.some((m) => m.startsWith('get_all_subscriptions '));") ==
           true;
  }));
  Json posted = driver.execute("return window.posted;");
  ASSERT_TRUE(posted.is_array());
  for (const Json& m : posted) {
    const std::string text = m.get<std::string>();
    EXPECT_TRUE(text.ends_with(" text")) << text;
  }
}

}  // namespace
