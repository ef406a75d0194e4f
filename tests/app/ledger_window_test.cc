// A record's payments and prices in the real window: a new price asked from
// when it holds (the next bill, unless told otherwise), shown on the row as a
// change ahead while the record keeps its terms, and listed in the row's
// history, where a missed payment is written in and added to what was paid.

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

// A date field given a date as a pick in it does: its value and the page's own event.
void pick_date(Driver& driver, const std::string& selector, const std::string& date) {
  driver.execute(R"(
    const d = document.querySelector(arguments[0]);
    d.value = arguments[1]; d.dispatchEvent(new Event('input', { bubbles: true }));)",
                 Json::array({selector, date}));
}

TEST(LedgerWindow, NewPriceFromTheNextBillAndAMissedPayment) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  auto shows = [&](const std::string& xpath) { return eventually([&] { return !driver.find(xpath).empty(); }); };
  auto gone = [&](const std::string& xpath) { return eventually([&] { return driver.find(xpath).empty(); }); };

  ASSERT_TRUE(shows(button("设置密码")));
  ASSERT_TRUE(driver.type("//input[@type='password']", "开门 sesame"));
  ASSERT_TRUE(driver.click(button("设置密码")));
  ASSERT_TRUE(shows(button("添加订阅")));

  // ¥15 a month, next billed in twelve days.
  const std::string next = local_date(driver, 12);
  ASSERT_TRUE(driver.click(button("添加订阅")));
  ASSERT_TRUE(shows("//div[@role='dialog']"));
  ASSERT_TRUE(driver.type("//input[@aria-label='订阅名称']", "网盘会员"));
  ASSERT_TRUE(driver.type("//input[@aria-label='价格']", "15"));
  pick_date(driver, ".dialog input[type=date]", next);
  // A new record has no terms to change: nothing asks from when.
  EXPECT_TRUE(driver.find("//fieldset[@class='price-from']").empty());
  ASSERT_TRUE(driver.click(button("保存")));

  const std::string row = "//div[contains(@class,'row')][.//span[@class='row-name' and .='网盘会员']]";
  ASSERT_TRUE(shows(row + "//div[@class='row-detail'][contains(.,'¥15')][contains(.,'" + next + "')]"));
  EXPECT_TRUE(shows(row + "//span[contains(@class,'badge-change') and @hidden]"));

  // 15 becomes 20 in the editor: the question comes above 取消 and 保存,
  // the next bill chosen and its date beside it.
  ASSERT_TRUE(driver.click(row + "//button[@aria-label='编辑']"));
  ASSERT_TRUE(shows("//div[@role='dialog']"));
  ASSERT_TRUE(driver.type("//input[@aria-label='价格']", "\uE003\uE003" "20"));
  const std::string question = "//fieldset[@class='price-from'][legend[@class='from-title' and .='从何时起？']]";
  ASSERT_TRUE(shows(question + "[following-sibling::div[@class='dialog-buttons']]"));
  EXPECT_TRUE(shows(question + "//label[@class='from-choice'][contains(.,'下次扣费')]"
                               "[span[@class='from-date' and .='" + next + "']]"));
  EXPECT_EQ(driver.execute("return [...document.querySelectorAll('input[name=price-from]')]"
                           ".filter((r) => r.checked).map((r) => r.value);"),
            Json::array({"next"}));
  ASSERT_TRUE(driver.click(button("保存")));
  ASSERT_TRUE(gone("//div[@role='dialog']"));

  // The row keeps ¥15 until the next bill and tells of the change ahead.
  EXPECT_TRUE(shows(row + "//span[contains(@class,'badge-change') and not(@hidden)][.='" + next + "起 ¥20']"));
  EXPECT_TRUE(shows(row + "//div[@class='row-detail'][contains(.,'¥15')]"));

  // The history: the change waiting, no payment yet.
  ASSERT_TRUE(driver.click(row + "//button[@title='付款与价格历史']"));
  const std::string history = "//div[@role='dialog'][.//*[@id='history-title'][contains(.,'「网盘会员」的付款与价格')]]";
  ASSERT_TRUE(shows(history));
  EXPECT_TRUE(shows(history + "//li[@class='change-item'][span[@class='change-date' and .='" + next + "']]"
                              "[span[@class='change-terms' and .='¥20/每月']]"
                              "[span[contains(@class,'badge-change') and .='待生效']]"));
  ASSERT_TRUE(shows(history + "//p[@class='history-empty'][.='还没有付款记录']"));

  // Last month's bill, missed by renewing: written in at the price it had.
  const std::string missed = local_date(driver, -18);
  pick_date(driver, ".add-payment input[type=date]", missed);
  ASSERT_TRUE(driver.click(history + button("补记一笔")));
  EXPECT_TRUE(shows(history + "//table[@class='ledger-table']//tr[td[1][.='" + missed + "']]"
                              "[.//span[contains(@class,'badge') and .='已付']]"));
  EXPECT_TRUE(shows(history + "//p[@class='paid-total'][.='自 " + missed + " 起共付 ¥15.00']"));
  EXPECT_TRUE(driver.find(history + "//p[@class='history-empty'][.='还没有付款记录']").empty());

  ASSERT_TRUE(driver.click(history + button("关闭")));
  EXPECT_TRUE(gone("//div[@role='dialog']"));

  // What the store holds: the payment as written in, and the price ahead.
  Json list = driver.call("get_all_subscriptions");
  ASSERT_EQ(list["value"].size(), 1u) << list.dump();
  EXPECT_EQ(list["value"][0]["price"], 15);
  const Json id = list["value"][0]["id"];
  Json payments = driver.call("get_payments", {{"subscription_id", id}});
  ASSERT_EQ(payments["value"].size(), 1u) << payments.dump();
  EXPECT_EQ(payments["value"][0]["due_date"], missed);
  EXPECT_EQ(payments["value"][0]["amount"], 15);
  EXPECT_EQ(payments["value"][0]["status"], "paid");
  Json changes = driver.call("get_price_changes", {{"id", id}});
  EXPECT_EQ(changes["value"], Json::array({{{"effective_from", next}, {"price", 20}, {"currency", "¥"},
                                            {"cycle", "monthly"}}}))
      << changes.dump();
}

}  // namespace
