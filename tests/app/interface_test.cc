// A user's first sessions in the real window, through the interface: set the
// master password, add a subscription, find it on the dashboard, lock; start
// again, locked, and unlock to find it kept.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

// XPath of a button whose text (spaces trimmed) is `text`.
std::string button(const std::string& text) {
  return "//button[normalize-space(.)='" + text + "']";
}

void save_screenshot(Driver& driver, const std::string& name) {
  Json shot = driver.command("GET", "/screenshot");
  if (!shot["value"].is_string()) return;
  const fs::path b64 = fs::path(QUILLORY_ARTIFACTS) / (name + ".b64");
  fs::create_directories(b64.parent_path());
  std::ofstream(b64) << shot["value"].get<std::string>();
  Output png = run({"base64", "-d", b64.string()}, {{"PATH", "/usr/bin:/bin"}});
  std::ofstream(b64.parent_path() / name, std::ios::binary) << png.out;
  fs::remove(b64);
}

// Waits until an element matching the XPath is in the page.
bool shows(Driver& driver, const std::string& xpath) {
  return eventually([&] { return !driver.find(xpath).empty(); });
}

constexpr char kRow[] = "//*[contains(@class,'row-name') and normalize-space(.)='影音会员']";

TEST(Interface, FirstSessionsFromSetupToUnlock) {
  Desktop desktop;
  {  // the first start
    Driver driver(desktop, desktop.env());
    ASSERT_TRUE(driver.ok()) << driver.error();
    auto shows = [&](const std::string& xpath) { return ::shows(driver, xpath); };

    // First start: the setup screen.
    ASSERT_TRUE(shows(button("设置密码")));
    ASSERT_TRUE(driver.type("//input[@type='password']", "开门 sesame"));
    ASSERT_TRUE(driver.click(button("设置密码")));

    // The main view opens on the subscriptions page.
    ASSERT_TRUE(shows(button("添加订阅")));
    ASSERT_TRUE(driver.click(button("添加订阅")));
    ASSERT_TRUE(shows("//input[@aria-label='订阅名称']"));
    ASSERT_TRUE(driver.type("//input[@aria-label='订阅名称']", "影音会员"));
    ASSERT_TRUE(driver.type("//input[@aria-label='价格']", "25"));
    ASSERT_TRUE(driver.click(button("保存")));
    EXPECT_TRUE(shows(kRow));

    // The dashboard counts it, and lists its renewal (due today by default).
    ASSERT_TRUE(driver.click(button("仪表盘")));
    EXPECT_TRUE(shows("//div[@class='stat-card'][div[@class='stat-label']='订阅总数']"
                      "/div[@class='stat-value'][normalize-space(.)='1']"));
    EXPECT_TRUE(shows("//div[@class='renewal'][span[normalize-space(.)='影音会员']]"));
    // For a look at the page (under the driver the picture comes from the web
    // view itself; the X window stays empty).
    save_screenshot(driver, "dashboard.png");

    // Locking returns to the unlock screen, and the core is locked too.
    ASSERT_TRUE(driver.click(button("锁定")));
    EXPECT_TRUE(shows(button("解锁")));
    EXPECT_EQ(driver.call("get_dashboard"), Json({{"ok", false}, {"error", "应用已锁定"}}));
  }

  // The next start is locked; the password opens the same list.
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  ASSERT_TRUE(shows(driver, button("解锁")));
  ASSERT_TRUE(driver.type("//input[@type='password']", "开门 sesame"));
  ASSERT_TRUE(driver.click(button("解锁")));
  EXPECT_TRUE(shows(driver, kRow));
}

}  // namespace
