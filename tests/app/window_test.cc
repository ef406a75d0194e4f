// The real program started directly under a private X server: what a user
// sees and what the process does at start and at the end.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace qtest;

// "Geometry: 960x705" and the like from xdotool.
std::pair<int, int> size_of(const Desktop& desktop, const std::string& window) {
  Output o = desktop.x({"xdotool", "getwindowgeometry", window});
  std::smatch m;
  if (!std::regex_search(o.out, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) return {0, 0};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

TEST(Window, FirstStartCreatesAPrivateStoreAndShowsThePage) {
  Desktop desktop;
  // A data home whose parents are missing too.
  Env env = desktop.env();
  const fs::path data_dir = desktop.root() / "new" / "data" / "com.vantora.quillory";
  env["XDG_DATA_HOME"] = (desktop.root() / "new" / "data").string();
  // Left in the environment by something else: a release build opens no
  // remote inspector for them.
  const int inspector_port = free_port();
  const int inspector_http_port = free_port();
  env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_http_port);
  App app(desktop, env);

  std::optional<std::string> window = desktop.find_window();
  ASSERT_TRUE(window) << app.error_text();
  EXPECT_EQ(desktop.x({"xdotool", "getwindowname", *window}).out, "Quillory\n");

  // The page has drawn something: a blank view is one colour.
  const fs::path png = fs::path(QUILLORY_ARTIFACTS) / "first-start.png";
  fs::create_directories(png.parent_path());
  int colours = 0;
  EXPECT_TRUE(eventually([&] { return (colours = desktop.snapshot_colours(*window, png)) > 16; }))
      << "the window stayed blank (" << colours << " colours); see " << png;

  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(mode_of(data_dir / "quorvel.db"), 0600u);
  for (const char* companion : {"quorvel.db-wal", "quorvel.db-shm"}) {
    if (fs::exists(data_dir / companion)) {
      EXPECT_EQ(mode_of(data_dir / companion), 0600u) << companion;
    }
  }

  // 960 wide; 680 for the page below the menu bar; not smaller than 800×560
  // below it (the size hints the window gives the window manager).
  auto [width, height] = size_of(desktop, *window);
  EXPECT_EQ(width, 960);
  EXPECT_GT(height, 680);
  EXPECT_LT(height, 680 + 60);
  Output hints = desktop.x({"xprop", "-id", *window, "WM_NORMAL_HINTS"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(hints.out, m, std::regex(R"(minimum size: (\d+) by (\d+))")))
      << hints.out;
  EXPECT_EQ(std::stoi(m[1]), 800);
  EXPECT_EQ(std::stoi(m[2]), 560 + (height - 680));

#ifdef QUILLORY_RELEASE_BUILD
  // No core files: the process holds key material once unlocked.
  const std::string limits = read_file("/proc/" + std::to_string(app.process().pid()) + "/limits");
  EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size\s+0\s+0)"))) << limits;
  EXPECT_FALSE(listening(inspector_port));
  EXPECT_FALSE(listening(inspector_http_port));
#endif
}

TEST(Window, FatalStartsEndWith101AndTheReason) {
  struct Case {
    const char* name;
    std::function<void(const Desktop&, Env&)> prepare;
    std::vector<std::string> command_prefix;
    std::string message;
  };
  const Case cases[] = {
      {"the data directory is a plain file",
       [](const Desktop& d, Env&) {
         fs::create_directories(d.data_home());
         std::ofstream(d.data_dir()) << "not a directory";
       },
       {},
       "Failed to open database: "},
      {"HOME is empty and XDG_DATA_HOME unset",
       [](const Desktop&, Env& env) {
         env.erase("XDG_DATA_HOME");
         env["HOME"] = "";
       },
       {},
       "无法获取应用数据目录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    Env env = desktop.env();
    c.prepare(desktop, env);
    App app(desktop, env);
    std::optional<int> status = app.process().wait_exit();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 101);
    const std::string err = app.error_text();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// HOME unset, and the password database has no entry for the user: needs
// root to take on a user id nobody has.
TEST(Window, UnknownUserWithoutHomeEndsWith101) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as a user without a passwd entry";
  }
  Desktop desktop;
  Env env = desktop.env();
  env.erase("HOME");
  env.erase("XDG_DATA_HOME");
  // The other user may not enter our directories; it needs none of them.
  env.erase("XDG_RUNTIME_DIR");
  const fs::path err = desktop.root() / "setpriv.err";
  chmod(desktop.root().c_str(), 0755);
  Child child({"setpriv", "--reuid=64999", "--regid=64999", "--clear-groups", QUILLORY_BINARY}, env,
              {}, err);
  std::optional<int> status = child.wait_exit();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 101) << read_file(err);
  EXPECT_NE(read_file(err).find("无法获取应用数据目录"), std::string::npos) << read_file(err);
}

TEST(Window, QuitAndCloseEndWithZero) {
  for (const char* keys : {"ctrl+q", "ctrl+w"}) {
    SCOPED_TRACE(keys);
    Desktop desktop;
    App app(desktop, desktop.env());
    std::optional<std::string> window = desktop.find_window();
    ASSERT_TRUE(window) << app.error_text();
    // Input focus to the window (there is no window manager), then the keys.
    desktop.x({"xdotool", "windowfocus", "--sync", *window});
    desktop.x({"xdotool", "key", "--clearmodifiers", keys});
    std::optional<int> status = app.process().wait_exit();
    ASSERT_TRUE(status) << "still running after " << keys;
    EXPECT_EQ(*status, 0) << app.error_text();
  }
}

}  // namespace
