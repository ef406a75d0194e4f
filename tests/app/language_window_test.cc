// The window's language in the real program: the desktop's (LANG, LANGUAGE)
// until the user chooses one, which then holds at once (menus, dialogs, the
// page's preferred languages) and at the next start.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

struct Texts {
  const char* shortcuts;
  const char* about;
  const char* save;
  const char* navigator;  // navigator.language
};
constexpr Texts kChinese{"键盘快捷键", "关于 Quillory", "保存文件", "zh-CN"};
constexpr Texts kEnglish{"Keyboard Shortcuts", "About Quillory", "Save File", "en"};

std::string visible(const Desktop& desktop, const std::string& title) {
  std::string id;
  eventually([&] {
    Output o = desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    id = o.out.substr(0, o.out.find('\n'));
    return o.status == 0 && !id.empty();
  }, 20s);
  return id;
}

// Types `keys` into the main window; the window titled `title` opens, and
// Escape closes it.
void opens(const Desktop& desktop, const std::vector<std::string>& keys, const std::string& title) {
  std::optional<std::string> main = desktop.find_window();
  ASSERT_TRUE(main);
  std::string shown;
  // Again if a key came before the window had the focus.
  for (int attempt = 0; attempt < 3 && shown.empty(); ++attempt) {
    desktop.x({"xdotool", "windowfocus", "--sync", *main});
    desktop.x({"xdotool", "key", "--clearmodifiers", "Escape"});
    for (const std::string& key : keys) {
      desktop.x({"xdotool", "key", "--clearmodifiers", key});
      std::this_thread::sleep_for(300ms);  // the menu opens before the next key
    }
    shown = visible(desktop, title);
    if (shown.empty()) desktop.x({"xdotool", "key", "Escape"});
  }
  if (shown.empty()) {
    std::string names;
    for (const char* flag : {"--name", "--class"}) {
      Output o = desktop.x({"xdotool", "search", "--onlyvisible", flag, ".", "getwindowname", "%@"});
      names += o.out;
    }
    const fs::path png = fs::path(QUILLORY_ARTIFACTS) / "language-failure.png";
    fs::create_directories(png.parent_path());
    desktop.x({"import", "-window", "root", png.string()});
    FAIL() << "no window titled " << title << "; the windows: " << names << "; the screen: " << png;
  }
  desktop.x({"xdotool", "windowfocus", "--sync", shown});
  desktop.x({"xdotool", "key", "--clearmodifiers", "Escape"});
  EXPECT_TRUE(eventually([&] {
    return desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).status != 0;
  }));
}

// The Help menu's shortcuts window and the Quillory menu's About, in `texts`.
void menus_speak(const Desktop& desktop, Driver& driver, const Texts& texts) {
  SCOPED_TRACE(texts.navigator);
  // A choice reaches the page's process a moment after its answer.
  Json seen;
  EXPECT_TRUE(eventually([&] {
    seen = driver.execute(
        "return [navigator.language, new Intl.NumberFormat().resolvedOptions().locale];");
    return seen == Json::array({texts.navigator, texts.navigator});
  }, 10s)) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(opens(desktop, {"ctrl+question"}, texts.shortcuts));
  ASSERT_NO_FATAL_FAILURE(opens(desktop, {"alt+q", "Return"}, texts.about));
}

bool shows(Driver& driver, const std::string& xpath) {
  return eventually([&] { return !driver.find(xpath).empty(); });
}

TEST(WindowLanguage, TheDesktopsUntilTheUserChoosesOne) {
  const struct {
    const char* desktop;
    Env locale;
    const Texts& first;
    const char* chosen;
    const Texts& then;
  } cases[] = {
      {"LANG=en_US.UTF-8", {{"LANG", "en_US.UTF-8"}}, kEnglish, "zh-CN", kChinese},
      {"LANGUAGE=zh_CN:en", {{"LANGUAGE", "zh_CN:en"}, {"LANG", "en_US.UTF-8"}}, kChinese, "en",
       kEnglish},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    Desktop desktop;
    Env env = desktop.env();
    for (const auto& [name, value] : c.locale) env[name] = value;
    {
      Driver driver(desktop, env);
      ASSERT_TRUE(driver.ok()) << driver.error();
      ASSERT_NO_FATAL_FAILURE(menus_speak(desktop, driver, c.first));

      // The File menu's export does what the settings page's button does:
      // the save dialog, in the same language.
      ASSERT_TRUE(shows(driver, "//button[normalize-space(.)='设置密码']"));
      ASSERT_TRUE(driver.type("//input[@type='password']", "open sesame"));
      ASSERT_TRUE(driver.click("//button[normalize-space(.)='设置密码']"));
      ASSERT_TRUE(shows(driver, "//button[normalize-space(.)='添加订阅']"));
      ASSERT_NO_FATAL_FAILURE(opens(desktop, {"alt+f", "j"}, c.first.save));

      // Chosen on the page: spoken at once.
      EXPECT_EQ(driver.call("save_language", {{"value", c.chosen}}),
                (Json{{"ok", true}, {"value", nullptr}}));
      ASSERT_NO_FATAL_FAILURE(menus_speak(desktop, driver, c.then));
    }
    // And at the next start, whatever the desktop says.
    Driver driver(desktop, env);
    ASSERT_TRUE(driver.ok()) << driver.error();
    ASSERT_NO_FATAL_FAILURE(menus_speak(desktop, driver, c.then));
  }
}

}  // namespace
