// The window's language in the real program: the desktop's (LANG, LANGUAGE)
// until the user chooses one, which then holds at once (menus, dialogs, the
// page and its preferred languages) and at the next start.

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
  const char* code;  // navigator.language and <html lang>
  bool han;          // whether the page's own texts are written in Han characters
};
constexpr Texts kChinese{"键盘快捷键", "关于 Quillory", "保存文件", "zh-CN", true};
constexpr Texts kEnglish{"Keyboard Shortcuts", "About Quillory", "Save File", "en", false};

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
  SCOPED_TRACE(texts.code);
  // A choice reaches the page's process a moment after its answer.
  Json seen;
  EXPECT_TRUE(eventually([&] {
    seen = driver.execute(
        "return [navigator.language, new Intl.NumberFormat().resolvedOptions().locale];");
    return seen == Json::array({texts.code, texts.code});
  }, 10s)) << seen.dump();
  ASSERT_NO_FATAL_FAILURE(opens(desktop, {"ctrl+question"}, texts.shortcuts));
  ASSERT_NO_FATAL_FAILURE(opens(desktop, {"alt+q", "Return"}, texts.about));
}

bool shows(Driver& driver, const std::string& xpath) {
  return eventually([&] { return !driver.find(xpath).empty(); });
}

// The page in `texts`' language: <html lang>, and what the elements matching
// `selector` draw (the lock screen; the sidebar and the page's heading) in
// Han characters or in none.
void page_speaks(Driver& driver, const Texts& texts, const std::string& selector) {
  SCOPED_TRACE(std::string(texts.code) + " " + selector);
  Json seen;
  const bool speaks = eventually([&] {
    seen = driver.execute(R"(
      const text = [...document.querySelectorAll(arguments[0])].map((e) => e.innerText).join(' | ');
      return [document.documentElement.lang, /\p{Script=Han}/u.test(text), text];)",
                          Json::array({selector}));
    return seen.is_array() && seen[0] == texts.code && seen[1] == texts.han && seen[2] != "";
  }, 10s);
  EXPECT_TRUE(speaks) << seen.dump();
}

constexpr char kLockScreen[] = ".auth";
constexpr char kMainView[] = ".sidebar, .page-title";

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
      page_speaks(driver, c.first, kLockScreen);

      // The File menu's export does what the settings page's button does:
      // the save dialog, in the same language.
      ASSERT_TRUE(driver.type("//input[@type='password']", "open sesame"));
      ASSERT_TRUE(driver.click("//form[@class='auth-form']//button[@type='submit']"));
      ASSERT_TRUE(shows(driver, "//aside[@class='sidebar']"));
      page_speaks(driver, c.first, kMainView);
      ASSERT_NO_FATAL_FAILURE(opens(desktop, {"alt+f", "j"}, c.first.save));

      // Chosen in the settings: spoken at once, the page included.
      ASSERT_TRUE(driver.click("//nav/button[3]"));
      ASSERT_TRUE(shows(driver, "//select[option[@value='zh-CN']]"));
      const auto choose = [&](const char* value) {
        driver.execute(R"(
          const choice = document.querySelector('select:has(option[value="zh-CN"])');
          choice.value = arguments[0];
          choice.dispatchEvent(new Event('change', { bubbles: true }));)",
                       Json::array({value}));
      };
      choose(c.chosen);
      ASSERT_NO_FATAL_FAILURE(menus_speak(desktop, driver, c.then));
      page_speaks(driver, c.then, kMainView);

      // Back to automatic: the desktop's language again, the page's too.
      choose("auto");
      ASSERT_NO_FATAL_FAILURE(menus_speak(desktop, driver, c.first));
      page_speaks(driver, c.first, kMainView);
      choose(c.chosen);
      ASSERT_NO_FATAL_FAILURE(menus_speak(desktop, driver, c.then));
      page_speaks(driver, c.then, kMainView);
    }
    // And at the next start, whatever the desktop says.
    Driver driver(desktop, env);
    ASSERT_TRUE(driver.ok()) << driver.error();
    ASSERT_NO_FATAL_FAILURE(menus_speak(desktop, driver, c.then));
    page_speaks(driver, c.then, kLockScreen);
  }
}

// An element's picture as the page draws it now (base64 PNG): taken until two
// in a row agree, since the web view's snapshot can lag behind the document.
std::string picture(Driver& driver, const std::string& element) {
  std::string last, shot;
  eventually([&] {
    last = shot;
    const Json taken = driver.command("GET", "/element/" + element + "/screenshot")["value"];
    shot = taken.is_string() ? taken.get<std::string>() : "";
    return !shot.empty() && shot == last;
  }, 20s);
  return shot;
}

// On a desktop that names no language the page is Chinese, and says so:
// the Han characters that China and Japan write differently (骨 直 门…) take
// the Simplified Chinese forms, whatever the desktop's locale would pick.
TEST(WindowLanguage, ChineseGlyphsOnADesktopWithoutALanguage) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());  // LANG=C.UTF-8
  ASSERT_TRUE(driver.ok()) << driver.error();
  page_speaks(driver, kChinese, kLockScreen);
  ASSERT_TRUE(driver.type("//input[@type='password']", "open sesame"));
  ASSERT_TRUE(driver.click("//form[@class='auth-form']//button[@type='submit']"));
  ASSERT_TRUE(shows(driver, "//aside[@class='sidebar']"));
  page_speaks(driver, kChinese, kMainView);

  // The sidebar as drawn, then with a language of its own.
  const Json sidebar = {{"element-6066-11e4-a52e-4f735466cecf", driver.find("//aside[@class='sidebar']")}};
  const auto drawn = [&](const char* lang) {
    driver.execute("if (arguments[1]) arguments[0].lang = arguments[1];"
                   "else arguments[0].removeAttribute('lang');",
                   Json::array({sidebar, lang ? Json(lang) : Json()}));
    return picture(driver, sidebar.begin().value());
  };
  const std::string as_shown = drawn(nullptr);
  ASSERT_FALSE(as_shown.empty());
  EXPECT_TRUE(as_shown == drawn("zh-CN")) << "not the Simplified Chinese forms";
  EXPECT_TRUE(as_shown != drawn("ja")) << "the Japanese forms, or no font with both (fonts-noto-cjk)";
  drawn(nullptr);

  // The window as a user sees it, menus included, on the page with the most
  // text.
  ASSERT_TRUE(driver.click("//nav/button[3]"));
  page_speaks(driver, kChinese, ".settings");
  picture(driver, driver.find("//div[@class='settings']"));  // drawn
  std::optional<std::string> window = desktop.find_window();
  ASSERT_TRUE(window);
  const fs::path png = fs::path(QUILLORY_ARTIFACTS) / "window-c-utf8.png";
  fs::create_directories(png.parent_path());
  EXPECT_EQ(desktop.x({"import", "-window", *window, png.string()}).status, 0);
}

}  // namespace
