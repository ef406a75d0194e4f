// The real program driven by WebKitWebDriver: the page's side of the bridge,
// the security policy, navigation, dialogs, downloads, dark mode and the
// session lock.

#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

constexpr char kLocked[] = "应用已锁定";

Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }
Json failed(const std::string& text) { return {{"ok", false}, {"error", text}}; }

TEST(Bridge, AnswersValuesAndFailureTexts) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();

  struct Case {
    const char* name;
    Json message;
    Json want;
  };
  const Case cases[] = {
      {"first start: no password", {{"command", "check_has_master_password"}, {"args", Json::object()}},
       ok(false)},
      {"args may be left out", {{"command", "check_has_master_password"}}, ok(false)},
      {"guarded while locked", {{"command", "get_settings"}, {"args", Json::object()}},
       failed(kLocked)},
      {"unknown command", {{"command", "get_setings"}, {"args", Json::object()}},
       failed("Command get_setings not found")},
      {"missing key", {{"command", "delete_subscription"}, {"args", Json::object()}},
       failed("invalid args `id` for command `delete_subscription`: command delete_subscription "
              "missing required key id")},
      {"args not an object", {{"command", "lock"}, {"args", Json::array({1})}},
       failed("invalid args for command `lock`: invalid type: sequence, expected a map of arguments")},
      {"set up", {{"command", "setup_master_password"}, {"args", {{"password", "开门 sesame"}}}},
       ok(nullptr)},
      {"unlocked", {{"command", "get_settings"}},
       ok({{"auto_lock_minutes", 5}, {"default_currency", "¥"}, {"remind_days", 3}})},
      {"a string answer", {{"command", "export_data"}}, ok("[]")},
      {"lock", {{"command", "lock"}, {"args", {{"stray", 1}}}}, ok(nullptr)},
      {"wrong password", {{"command", "unlock"}, {"args", {{"password", "nope"}}}}, failed("密码错误")},
      // Not a call at all: refused, and the bridge keeps working.
      {"a string", "get_settings", failed("invalid bridge message: expected an object {command, args}")},
      {"an array", Json::array({"get_settings"}),
       failed("invalid bridge message: expected an object {command, args}")},
      {"command not a string", {{"command", 7}}, failed("invalid bridge message: `command` must be a string")},
      {"no command", {{"args", Json::object()}}, failed("invalid bridge message: `command` must be a string")},
      {"still answering", {{"command", "check_has_master_password"}}, ok(true)},
  };
  for (const Case& c : cases) EXPECT_EQ(driver.post(c.message), c.want) << c.name;
}

}  // namespace
