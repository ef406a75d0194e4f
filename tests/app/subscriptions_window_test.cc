// The subscriptions page in the real window: an overdue record is marked, one
// press on 续费 moves its date past today through the bridge, and the list
// shows it; a purchase made once in the editor is kept as one, never renewed
// nor overdue; the editor fits its panel in the light and the dark appearance.

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

std::string button(const std::string& text) { return "//button[normalize-space(.)='" + text + "']"; }

// For a look at the page. The web view's snapshot can lag behind the document
// on a busy machine, so the page is given a moment and the second one is kept.
void save_screenshot(Driver& driver, const std::string& name) {
  std::this_thread::sleep_for(1s);
  driver.command("GET", "/screenshot");
  Json shot = driver.command("GET", "/screenshot");
  if (!shot["value"].is_string()) return;
  const fs::path b64 = fs::path(QUILLORY_ARTIFACTS) / (name + ".b64");
  fs::create_directories(b64.parent_path());
  std::ofstream(b64) << shot["value"].get<std::string>();
  Output png = run({"base64", "-d", b64.string()}, {{"PATH", "/usr/bin:/bin"}});
  std::ofstream(b64.parent_path() / name, std::ios::binary) << png.out;
  fs::remove(b64);
}

// The page's local date `days` from today, as the interface computes it.
std::string local_date(Driver& driver, int days) {
  return driver.execute(R"(
    const d = new Date();
    d.setDate(d.getDate() + arguments[0]);
    const pad = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;)",
                        Json::array({days}));
}

TEST(SubscriptionsWindow, RenewsAnOverdueRecord) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  auto shows = [&](const std::string& xpath) { return eventually([&] { return !driver.find(xpath).empty(); }); };

  ASSERT_TRUE(shows(button("设置密码")));
  ASSERT_TRUE(driver.type("//input[@type='password']", "开门 sesame"));
  ASSERT_TRUE(driver.click(button("设置密码")));
  ASSERT_TRUE(shows(button("添加订阅")));

  // Ten days overdue, weekly: renewing moves it on two weeks, past today.
  const std::string due = local_date(driver, -10);
  const Json record = {{"id", "late-1"},       {"name", "影音会员"},       {"category", "流媒体"},
                       {"price", 25},          {"cycle", "weekly"},        {"currency", "¥"},
                       {"next_billing_date", due}, {"remind_days", 3},     {"status", "active"},
                       {"notes", ""},          {"created_at", "2025-01-01T00:00:00.000Z"},
                       {"updated_at", "2025-01-01T00:00:00.000Z"}};
  ASSERT_EQ(driver.call("create_subscription", {{"subscription", record}}), Json({{"ok", true}, {"value", nullptr}}));
  // The page loads its list each time it is shown.
  ASSERT_TRUE(driver.click(button("仪表盘")));
  ASSERT_TRUE(driver.click(button("订阅")));

  const std::string row = "//div[contains(@class,'row')][.//span[@class='row-name' and .='影音会员']]";
  ASSERT_TRUE(shows(row + "//span[contains(@class,'badge-overdue') and not(@hidden)]"));
  ASSERT_TRUE(shows("//div[@class='overdue-line'][contains(.,'1 个订阅的续费日期已过')]"));
  save_screenshot(driver, "subscriptions-overdue.png");

  ASSERT_TRUE(driver.click(row + "//button[@aria-label='续费']"));
  // Two weeks on from ten days ago: four days ahead.
  const std::string renewed = local_date(driver, 4);
  EXPECT_TRUE(shows(row + "//div[@class='row-detail'][contains(.,'下次续费: " + renewed + "')]"));
  EXPECT_TRUE(eventually([&] { return driver.find("//div[@class='overdue-line']").empty(); }));
  EXPECT_TRUE(shows(row + "//span[contains(@class,'badge-overdue') and @hidden]"));
  save_screenshot(driver, "subscriptions-renewed.png");

  Json list = driver.call("get_all_subscriptions");
  ASSERT_EQ(list["value"].size(), 1u) << list.dump();
  EXPECT_EQ(list["value"][0]["next_billing_date"], renewed);
  EXPECT_EQ(list["value"][0]["created_at"], record["created_at"]);
}

// A lifetime licence bought twenty days ago, made in the editor: the store
// keeps it as bought once, and the list shows it without a 续费 button and
// without the overdue mark its past date would give a subscription.
TEST(SubscriptionsWindow, KeepsAPurchaseMadeOnce) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  auto shows = [&](const std::string& xpath) { return eventually([&] { return !driver.find(xpath).empty(); }); };

  ASSERT_TRUE(shows(button("设置密码")));
  ASSERT_TRUE(driver.type("//input[@type='password']", "开门 sesame"));
  ASSERT_TRUE(driver.click(button("设置密码")));
  ASSERT_TRUE(shows(button("添加订阅")));

  ASSERT_TRUE(driver.click(button("添加订阅")));
  ASSERT_TRUE(shows("//div[@role='dialog']"));
  ASSERT_TRUE(driver.type("//input[@aria-label='订阅名称']", "修图软件"));
  ASSERT_TRUE(driver.type("//input[@aria-label='价格']", "998"));
  // The page's own events for the drop-down and the date field, as a pick does.
  const std::string paid = local_date(driver, -20);
  driver.execute(R"(
    const set = (el, value, type) => { el.value = value; el.dispatchEvent(new Event(type, { bubbles: true })); };
    set(document.querySelector('select[aria-label="计费周期"]'), 'once', 'change');)");
  ASSERT_TRUE(shows("//span[@class='field-label'][.='付款日期']"));
  driver.execute(R"(
    const d = document.querySelector('input[type=date]');
    d.value = arguments[0]; d.dispatchEvent(new Event('input', { bubbles: true }));)",
                 Json::array({paid}));
  ASSERT_TRUE(driver.click(button("保存")));

  const std::string row = "//div[contains(@class,'row')][.//span[@class='row-name' and .='修图软件']]";
  ASSERT_TRUE(shows(row + "//div[@class='row-detail'][.='¥998 · 一次性 · 付款日期: " + paid + "']"));
  EXPECT_TRUE(shows(row + "//button[@aria-label='续费' and @hidden]"));
  EXPECT_TRUE(shows(row + "//span[contains(@class,'badge-overdue') and @hidden]"));
  EXPECT_TRUE(driver.find("//div[@class='overdue-line']").empty());
  save_screenshot(driver, "subscriptions-once.png");

  Json list = driver.call("get_all_subscriptions");
  ASSERT_EQ(list["value"].size(), 1u) << list.dump();
  EXPECT_EQ(list["value"][0]["cycle"], "once");
  EXPECT_EQ(list["value"][0]["next_billing_date"], paid);
  EXPECT_EQ(list["value"][0]["price"], 998);
}

// The parts of the editor that can scroll sideways, as "class: content
// width/box width" texts (the controls' own text aside).
constexpr char kSidewaysScroll[] = R"(
  const over = [];
  const dialog = document.querySelector('.dialog');
  for (const el of [dialog, ...dialog.querySelectorAll(':not(input, textarea, select)')]) {
    const x = getComputedStyle(el).overflowX;
    if ((x === 'auto' || x === 'scroll') && el.scrollWidth > el.clientWidth) {
      over.push(`${el.className || el.tagName}: ${el.scrollWidth}/${el.clientWidth}`);
    }
  }
  return over;)";

TEST(SubscriptionsWindow, EditorNeverScrollsSideways) {
  if (!fs::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
    GTEST_SKIP() << "no org.gnome.desktop.interface schema";
  }
  Desktop desktop;
  const fs::path keyfile = desktop.root() / "config" / "glib-2.0" / "settings" / "keyfile";
  fs::create_directories(keyfile.parent_path());
  auto scheme = [&](const std::string& value) {
    std::ofstream(keyfile) << "[org/gnome/desktop/interface]\ncolor-scheme='" << value << "'\n";
  };
  scheme("default");
  Env env = desktop.env();
  env["GSETTINGS_BACKEND"] = "keyfile";
  Driver driver(desktop, env);
  ASSERT_TRUE(driver.ok()) << driver.error();
  auto shows = [&](const std::string& xpath) { return eventually([&] { return !driver.find(xpath).empty(); }); };

  ASSERT_TRUE(shows(button("设置密码")));
  ASSERT_TRUE(driver.type("//input[@type='password']", "开门 sesame"));
  ASSERT_TRUE(driver.click(button("设置密码")));
  ASSERT_TRUE(shows(button("添加订阅")));
  // A sign of three letters widens the money row; long texts fill the fields.
  const Json record = {{"id", "wide-1"},
                       {"name", std::string(60, 'W')},
                       {"category", "一个很长很长的自定义分类名称"},
                       {"price", 123456789.99},
                       {"cycle", "monthly"},
                       {"currency", "CHF"},
                       {"next_billing_date", "2030-12-31"},
                       {"remind_days", 30},
                       {"status", "active"},
                       {"notes", std::string(300, 'n')},
                       {"created_at", "2025-01-01T00:00:00.000Z"},
                       {"updated_at", "2025-01-01T00:00:00.000Z"}};
  ASSERT_EQ(driver.call("create_subscription", {{"subscription", record}}), Json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(driver.click(button("仪表盘")));
  ASSERT_TRUE(driver.click(button("订阅")));
  ASSERT_TRUE(shows("//div[@class='row-detail'][contains(.,'2030-12-31')]"));

  for (const std::string look : {"default", "prefer-dark"}) {
    scheme(look);
    const bool dark = look == "prefer-dark";
    ASSERT_TRUE(eventually([&] {
      return driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches;") == dark;
    })) << look;

    // The new record's editor, then the same with the date cleared and its note shown.
    ASSERT_TRUE(driver.click(button("添加订阅")));
    ASSERT_TRUE(shows("//div[@role='dialog']"));
    EXPECT_EQ(driver.execute(kSidewaysScroll), Json::array()) << look << ", new record";
    driver.execute("const d = document.querySelector('input[type=date]');"
                   "d.value = ''; d.dispatchEvent(new Event('input', { bubbles: true }));");
    ASSERT_TRUE(driver.click(button("保存")));
    ASSERT_TRUE(shows("//p[@role='alert'][.='请选择下次续费日期']"));
    EXPECT_EQ(driver.execute(kSidewaysScroll), Json::array()) << look << ", date refused";
    save_screenshot(driver, "editor-" + look + ".png");
    // The cleared date is a change: closing asks with the web view's own question first.
    ASSERT_TRUE(driver.click(button("取消")));
    EXPECT_EQ(driver.command("GET", "/alert/text")["value"], "放弃未保存的修改？");
    EXPECT_EQ(driver.command("POST", "/alert/accept")["status"], 200);

    ASSERT_TRUE(driver.click("//button[@aria-label='编辑']"));
    ASSERT_TRUE(shows("//div[@role='dialog']"));
    EXPECT_EQ(driver.execute(kSidewaysScroll), Json::array()) << look << ", long record";
    ASSERT_TRUE(driver.click(button("取消")));
  }
}

}  // namespace
