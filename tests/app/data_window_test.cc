// The settings page's data tools in the real window: the calendar and a backup
// saved through the save dialog, then the backup restored into a wiped store
// through the page's import and the native file chooser.

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }

std::string button(const std::string& text) {
  return "//button[normalize-space(.)='" + text + "']";
}

bool shows(Driver& driver, const std::string& xpath) {
  return eventually([&] { return !driver.find(xpath).empty(); });
}

Json record(const std::string& id, const std::string& name, const std::string& cycle,
            const std::string& date) {
  return {{"id", id},          {"name", name},
          {"category", "音乐"}, {"price", 15.5},
          {"cycle", cycle},    {"currency", "€"},
          {"next_billing_date", date},
          {"remind_days", 2},  {"status", "active"},
          {"notes", "家庭, \"共享\""},
          {"created_at", "2026-01-02T03:04:05.678Z"},
          {"updated_at", "2026-02-03T04:05:06.789Z"}};
}

std::string without_stamps(const std::string& calendar) {
  std::string out;
  std::istringstream lines(calendar);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("DTSTAMP:", 0) != 0) out += line + "\n";
  }
  return out;
}

// Presses the page's button and keeps the suggested name in the save dialog
// (Return), which saves into the home folder here.
void save_through_dialog(const Desktop& desktop, Driver& driver, const std::string& text) {
  ASSERT_TRUE(driver.click(button(text))) << text;
  std::string dialog;
  ASSERT_TRUE(eventually([&] {
    Output o = desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^保存文件$"});
    dialog = o.out.substr(0, o.out.find('\n'));
    return o.status == 0 && !dialog.empty();
  })) << "no save dialog for " << text;
  desktop.x({"xdotool", "windowfocus", "--sync", dialog});
  desktop.x({"xdotool", "key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(eventually([&] {
    return desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^保存文件$"}).status != 0;
  })) << "the dialog stayed";
}

void set_password(Driver& driver) {
  ASSERT_TRUE(shows(driver, button("设置密码")));
  ASSERT_TRUE(driver.type("//input[@type='password']", "open sesame"));
  ASSERT_TRUE(driver.click(button("设置密码")));
  ASSERT_TRUE(shows(driver, button("添加订阅")));
  ASSERT_TRUE(driver.click(button("设置")));
  ASSERT_TRUE(shows(driver, button("导入数据")));
}

// Where a button is in the window, in pixels from its top left corner.
struct Spot {
  int x = 0;
  int y = 0;
};

// Turns the mouse wheel over `at` of the window: down (button 5) or up (4).
constexpr int kWheelDown = 5, kWheelUp = 4;
// More turns than the settings page needs to scroll to its end.
constexpr int kTurnsToTheEnd = 60;
void wheel(const Desktop& desktop, const std::string& window, Spot at, int button, int turns) {
  desktop.x({"xdotool", "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y),
             "click", "--repeat", std::to_string(turns), "--delay", "20", std::to_string(button)});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

TEST(DataTools, CalendarSavedAndABackupRestoredIntoAWipedStore) {
  Desktop desktop;
  std::string exported;
  fs::path backup;
  Spot settings, import_button, blank;
  int turns_back = 0;
  {  // Under WebKitWebDriver: the records, the two saves, the wipe.
    Driver driver(desktop, desktop.env());
    ASSERT_TRUE(driver.ok()) << driver.error();
    ASSERT_NO_FATAL_FAILURE(set_password(driver));
    for (const Json& r : {record("a", "月度 Music", "monthly", "2027-01-31"),
                          record("b", "年度 云盘", "yearly", "2028-02-29")}) {
      ASSERT_EQ(driver.call("create_subscription", {{"subscription", r}}), ok(nullptr));
    }

    ASSERT_NO_FATAL_FAILURE(save_through_dialog(desktop, driver, "导出日历"));
    const Json calendar = driver.call("export_calendar");
    ASSERT_TRUE(calendar["value"].is_string()) << calendar.dump();
    const fs::path ics = desktop.home() / "quillory_renewals.ics";
    // The same text but for the moment it was made (DTSTAMP).
    EXPECT_TRUE(eventually([&] {
      return without_stamps(read_file(ics)) == without_stamps(calendar["value"].get<std::string>());
    })) << read_file(ics);
    EXPECT_EQ(read_file(ics).rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
    // The exports hold the whole list: private, as the store is.
    EXPECT_EQ(mode_of(ics), 0600u);

    ASSERT_NO_FATAL_FAILURE(save_through_dialog(desktop, driver, "导出数据备份"));
    const std::string today = driver.execute("return new Date().toISOString().slice(0, 10);");
    backup = desktop.home() / ("subscriptions_backup_" + today + ".json");
    exported = driver.call("export_data")["value"];
    ASSERT_TRUE(eventually([&] { return read_file(backup) == exported; }));
    EXPECT_EQ(mode_of(backup), 0600u);
    // The page says where the file went, by the name it was saved as.
    EXPECT_TRUE(shows(driver, "//*[contains(@class,'toast')][contains(., '已保存「subscriptions_backup_" +
                                  today + ".json」')]"));

    // The wipe, confirmed in the web view's dialog, reloads into the setup screen.
    ASSERT_TRUE(driver.click(button("清除所有数据")));
    ASSERT_TRUE(eventually([&] { return driver.command("GET", "/alert/text")["status"] == 200; }));
    driver.command("POST", "/alert/accept");
    ASSERT_NO_FATAL_FAILURE(set_password(driver));
    EXPECT_EQ(driver.call("get_all_subscriptions"), ok(Json::array()));

    // An automated page never shows the native file chooser (WebKit answers it
    // for the driver), so the import is done without the driver, by pointer and
    // keys, at the places the page has here: the sidebar entry, a blank spot
    // of the content, and the import button once the wheel has scrolled the
    // content to its end and back by as many turns as bring the button into
    // view (the same turns in the same window scroll the same way).
    Json spots = driver.execute(R"(
      const content = document.querySelector('.content');
      const menu = window.outerHeight - window.innerHeight;
      const at = (r) => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2) + menu];
      const byText = (t) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === t);
      const c = content.getBoundingClientRect();
      return { settings: at(byText('设置').getBoundingClientRect()),
               blank: [Math.round(c.right - 40), Math.round(c.bottom - 40) + menu] };)");
    ASSERT_TRUE(spots.is_object()) << spots.dump();
    settings = {spots["settings"][0], spots["settings"][1]};
    blank = {spots["blank"][0], spots["blank"][1]};
    const std::optional<std::string> window = desktop.find_window();
    ASSERT_TRUE(window);
    wheel(desktop, *window, blank, kWheelDown, kTurnsToTheEnd);
    Json button_at;
    for (turns_back = 0; turns_back <= 20; ++turns_back) {
      if (turns_back > 0) wheel(desktop, *window, blank, kWheelUp, 1);
      button_at = driver.execute(R"(
        const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '导入数据');
        const r = b.getBoundingClientRect();
        const menu = window.outerHeight - window.innerHeight;
        return r.top >= 8 && r.bottom <= window.innerHeight - 8
            ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2) + menu] : null;)");
      if (button_at.is_array()) break;
    }
    ASSERT_TRUE(button_at.is_array()) << "the import button never came into view";
    import_button = {button_at[0], button_at[1]};
  }

  {  // The program as a user starts it: unlock, 设置, 导入数据, the chooser, 合并.
    App app(desktop, desktop.env());
    std::optional<std::string> window = desktop.find_window();
    ASSERT_TRUE(window) << app.error_text();
    const std::string& id = *window;
    auto click = [&](Spot s) {
      desktop.x({"xdotool", "mousemove", "--window", id, std::to_string(s.x), std::to_string(s.y), "click", "1"});
    };
    const fs::path png = fs::path(QUILLORY_ARTIFACTS) / "import.png";
    fs::create_directories(png.parent_path());
    ASSERT_TRUE(eventually([&] { return desktop.snapshot_colours(id, png) > 16; }));
    auto colour_at = [&](Spot s) {
      desktop.snapshot_colours(id, png);
      const std::string at = std::to_string(s.x) + "," + std::to_string(s.y);
      return desktop.x({"convert", png.string(), "-format", "%[pixel:p{" + at + "}]", "info:"}).out;
    };
    const std::string locked = colour_at(settings);
    // Unlocked once the sidebar is drawn where the lock screen was blank; the
    // password again if the keys came before the field had the focus.
    ASSERT_TRUE(eventually([&] {
      desktop.x({"xdotool", "windowfocus", "--sync", id});
      desktop.x({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
      desktop.x({"xdotool", "type", "--delay", "30", "open sesame"});
      desktop.x({"xdotool", "key", "Return"});
      return eventually([&] { return colour_at(settings) != locked; }, 10s);
    })) << "still locked: " << png << " (" << locked << ")";
    // A stray click may have opened a dialog of the page: Escape closes it. The
    // content scrolls under the pointer as it did above, without a click that
    // could land on a button.
    std::string chooser;
    ASSERT_TRUE(eventually([&] {
      desktop.x({"xdotool", "key", "Escape"});
      click(settings);
      wheel(desktop, id, blank, kWheelDown, kTurnsToTheEnd);
      if (turns_back > 0) wheel(desktop, id, blank, kWheelUp, turns_back);
      click(import_button);
      Output o = desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^选择文件$"});
      chooser = o.out.substr(0, o.out.find('\n'));
      return o.status == 0 && !chooser.empty();
    })) << "no file chooser; the window: " << png;
    // The path typed into the chooser's location entry; again if the chooser
    // was not ready for it yet.
    const fs::path screen = fs::path(QUILLORY_ARTIFACTS) / "chooser.png";
    auto chooser_gone = [&] {
      return desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^选择文件$"}).status != 0;
    };
    bool chosen = false;
    for (int attempt = 0; attempt < 5 && !chosen; ++attempt) {
      sleep(1);
      desktop.x({"xdotool", "windowfocus", "--sync", chooser});
      desktop.x({"xdotool", "key", "--clearmodifiers", "ctrl+l"});
      desktop.x({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
      desktop.x({"xdotool", "type", "--delay", "10", backup.string()});
      desktop.x({"xdotool", "key", "Return"});
      chosen = eventually(chooser_gone, 5s);
      if (!chosen) desktop.x({"import", "-window", "root", screen.string()});
    }
    ASSERT_TRUE(chosen) << "the chooser stayed: " << screen;
    // The confirmation starts on 取消; the next button is 合并. The import is
    // written once the store's log has grown.
    const fs::path wal = desktop.data_dir() / "quorvel.db-wal";
    auto logged = [&] {
      std::error_code ec;
      const auto n = fs::file_size(wal, ec);
      return ec ? 0 : n;
    };
    const auto before = logged();
    sleep(2);
    desktop.x({"xdotool", "windowfocus", "--sync", id});
    desktop.x({"xdotool", "key", "Tab", "Return"});
    EXPECT_TRUE(eventually([&] { return logged() != before; })) << "nothing written; the window: " << png;
    sleep(1);
    desktop.snapshot_colours(id, png);
  }

  // Restored as it was, timestamps included.
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  ASSERT_EQ(driver.call("unlock", {{"password", "open sesame"}}), ok(nullptr));
  EXPECT_EQ(driver.call("export_data"), ok(exported)) << "the window after the import: "
                                                        << fs::path(QUILLORY_ARTIFACTS) / "import.png";
}

}  // namespace
