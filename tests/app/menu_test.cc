// The window's menus in the real program: the Help menu's two windows, and
// the keys the page handles itself reaching it past the menus' accelerators.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

// The id of the visible window whose whole title is `title`, once there is
// one.
std::optional<std::string> window_titled(const Desktop& desktop, const std::string& title,
                                         std::chrono::milliseconds patience = kPatience) {
  std::string id;
  eventually(
      [&] {
        Output o = desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        id = o.out.substr(0, o.out.find('\n'));
        return o.status == 0 && !id.empty();
      },
      patience);
  if (id.empty()) return std::nullopt;
  return id;
}

bool gone(const Desktop& desktop, const std::string& title) {
  return eventually([&] {
    return desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).status != 0;
  });
}

// The window `id` is kept above `parent` (WM_TRANSIENT_FOR names it).
bool transient_for(const Desktop& desktop, const std::string& id, const std::string& parent) {
  Output o = desktop.x({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
  // xprop writes the id in hex, xdotool in decimal.
  auto pos = o.out.find("0x");
  return pos != std::string::npos && std::stoul(o.out.substr(pos), nullptr, 16) == std::stoul(parent);
}

void snapshot(const Desktop& desktop, const std::string& id, const std::string& name) {
  const fs::path png = fs::path(QUILLORY_ARTIFACTS) / name;
  fs::create_directories(png.parent_path());
  desktop.x({"import", "-window", id, png.string()});
}

TEST(HelpMenu, OpensTheShortcutsAndTheAboutWindows) {
  Desktop desktop;
  App app(desktop, desktop.env());
  std::optional<std::string> main = desktop.find_window();
  ASSERT_TRUE(main) << app.error_text();

  struct Case {
    const char* how;
    std::vector<std::string> keys;  // typed into the main window
    const char* title;
  } cases[] = {
      {"Ctrl+?", {"ctrl+question"}, "键盘快捷键"},
      {"Help menu, first item", {"alt+h", "Return"}, "键盘快捷键"},
      {"Quillory menu, first item", {"alt+q", "Return"}, "关于 Quillory"},
  };
  int shot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    desktop.x({"xdotool", "windowfocus", "--sync", *main});
    for (const std::string& key : c.keys) {
      ASSERT_EQ(desktop.x({"xdotool", "key", "--clearmodifiers", key}).status, 0);
      // Let the menu open before the next key.
      std::this_thread::sleep_for(300ms);
    }
    std::optional<std::string> shown = window_titled(desktop, c.title);
    ASSERT_TRUE(shown) << app.error_text();
    EXPECT_TRUE(transient_for(desktop, *shown, *main));
    snapshot(desktop, *shown, "help-" + std::to_string(++shot) + ".png");
    // Esc closes either window; the program goes on.
    desktop.x({"xdotool", "windowfocus", "--sync", *shown});
    desktop.x({"xdotool", "key", "--clearmodifiers", "Escape"});
    EXPECT_TRUE(gone(desktop, c.title));
  }
  EXPECT_TRUE(desktop.find_window(5s));
}

// The window's accelerators see a key before the web view: the page's own
// keys must pass through, in a field and outside one, while the Edit menu's
// shortcuts still act on the field (see EditMenu in webdriver_test.cc).
TEST(PageKeys, ReachThePagePastTheMenus) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  driver.execute(R"(
    window.seen = [];
    document.addEventListener('keydown', (e) => {
      if (['Control', 'Shift', 'Alt'].includes(e.key)) return;
      window.seen.push((e.ctrlKey ? 'ctrl+' : '') + e.key);
      e.preventDefault();
    }, true);
    const field = document.createElement('input');
    field.id = 'probe';
    document.body.prepend(field);)");
  std::optional<std::string> window = desktop.find_window();
  ASSERT_TRUE(window);
  desktop.x({"xdotool", "windowfocus", "--sync", *window});

  for (const char* where : {"page", "field"}) {
    SCOPED_TRACE(where);
    driver.execute(std::string(where) == "field" ? "document.getElementById('probe').focus();"
                                                 : "document.activeElement.blur();");
    driver.execute("window.seen = [];");
    ASSERT_EQ(desktop.x({"xdotool", "key", "--clearmodifiers", "ctrl+f", "ctrl+n", "slash",
                         "Escape"})
                  .status,
              0);
    const Json want = Json::array({"ctrl+f", "ctrl+n", "/", "Escape"});
    Json seen;
    EXPECT_TRUE(eventually([&] { return (seen = driver.execute("return window.seen;")) == want; },
                           10s))
        << seen.dump();
  }
}

}  // namespace
