// The real program driven by WebKitWebDriver: the page's side of the bridge,
// the security policy, navigation, dialogs, downloads, dark mode and the
// session lock.

#include <fstream>
#include <string>
#include <vector>

#include <gio/gio.h>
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

namespace {

// The document of each refused address stays: a mark set before survives.
TEST(Policy, InlineScriptEvalAndOutsideAddressesAreRefused) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();

  // The served policy, as the page's own request sees it.
  Json headers = driver.execute_async(R"(
    const done = arguments[arguments.length - 1];
    fetch('/index.html').then(
        (r) => done({ csp: r.headers.get('content-security-policy'),
                      type: r.headers.get('content-type') }),
        (e) => done({ error: String(e) }));)");
  ASSERT_TRUE(headers["csp"].is_string()) << headers.dump();
  EXPECT_NE(headers["csp"].get<std::string>().find("script-src 'self' 'sha256-"), std::string::npos)
      << headers.dump();
  EXPECT_NE(headers["type"].get<std::string>().find("text/html"), std::string::npos);

  EXPECT_EQ(driver.execute(R"(
    window.inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.head.appendChild(s);
    return window.inlineRan;)"),
            false);
  EXPECT_EQ(driver.execute("try { return eval('1 + 1'); } catch (e) { return e.name; }"), "EvalError");

  // The page's own attempts: a link followed, and a new window.
  driver.execute("window.mark = 42; location.href = 'https://example.com/';");
  EXPECT_EQ(driver.execute("return window.open('https://example.com/') === null;"), true);
  EXPECT_EQ(driver.command("GET", "/window/handles")["value"].size(), 1u);

  // WebDriver's own navigation waits for a load that never comes, and gives
  // up after the page-load timeout.
  driver.command("POST", "/timeouts", {{"pageLoad", 2000}});
  for (const char* url : {"https://example.com/", "file:///etc/hostname", "data:text/html,<p>x</p>",
                          "quillory://elsewhere/index.html"}) {
    SCOPED_TRACE(url);
    driver.command("POST", "/url", {{"url", url}});
    EXPECT_EQ(driver.command("GET", "/url")["value"], "quillory://app/index.html");
  }
  // The document was never replaced.
  EXPECT_EQ(driver.execute("return window.mark;"), 42);
}

// The wipe asks with the web view's own confirmation dialog.
TEST(Dialogs, ConfirmAnswersTheUsersChoice) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accept" : "dismiss");
    driver.execute(R"(
      window.answer = 'pending';
      setTimeout(() => { window.answer = confirm('确定清除所有数据？此操作不可逆！'); }, 0);)");
    Json text;
    ASSERT_TRUE(eventually([&] {
      text = driver.command("GET", "/alert/text");
      return text["status"] == 200;
    })) << text.dump();
    EXPECT_EQ(text["value"], "确定清除所有数据？此操作不可逆！");
    driver.command("POST", accept ? "/alert/accept" : "/alert/dismiss");
    EXPECT_EQ(driver.execute("return window.answer;"), accept);
  }
}

// The export's way of saving: a blob link clicked by the page, saved through
// the standard save dialog with the suggested name filled in.
TEST(Downloads, SaveDialogWritesTheFileOrCancels) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  const std::string content = "[\n  {\n    \"name\": \"影音会员\"\n  }\n]";
  const std::string download = R"(
    const [name, text] = arguments;
    const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.click();
    URL.revokeObjectURL(url);)";

  struct Case {
    const char* key;
    const char* name;
    bool saved;
  };
  for (const Case& c : {Case{"Return", "subscriptions_backup_2026-12-17.json", true},
                        Case{"Escape", "subscriptions_backup_2026-12-18.json", false}}) {
    SCOPED_TRACE(c.key);
    driver.execute(download, Json::array({c.name, content}));
    std::string dialog;
    ASSERT_TRUE(eventually([&] {
      Output o = desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^保存文件$"});
      dialog = o.out.substr(0, o.out.find('\n'));
      return o.status == 0 && !dialog.empty();
    })) << "no save dialog";
    desktop.x({"xdotool", "windowfocus", "--sync", dialog});
    desktop.x({"xdotool", "key", "--clearmodifiers", c.key});
    ASSERT_TRUE(eventually([&] {
      return desktop.x({"xdotool", "search", "--onlyvisible", "--name", "^保存文件$"}).status != 0;
    })) << "the dialog stayed";
    // The dialog opens in the home folder (there is no download folder here).
    const fs::path file = desktop.home() / c.name;
    if (c.saved) {
      EXPECT_TRUE(eventually([&] { return read_file(file) == content; })) << read_file(file);
    } else {
      // The page goes on; nothing was written once it has answered again.
      EXPECT_EQ(driver.call("check_has_master_password"), ok(false));
      EXPECT_FALSE(fs::exists(file));
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(desktop.home())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"subscriptions_backup_2026-12-17.json"});
}

// GNOME's colour-scheme key, from a key file the test rewrites.
TEST(Appearance, FollowsTheDesktopColourScheme) {
  if (!fs::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
    GTEST_SKIP() << "no org.gnome.desktop.interface schema";
  }
  Desktop desktop;
  const fs::path keyfile = desktop.root() / "config" / "glib-2.0" / "settings" / "keyfile";
  fs::create_directories(keyfile.parent_path());
  auto scheme = [&](const char* value) {
    std::ofstream(keyfile) << "[org/gnome/desktop/interface]\ncolor-scheme='" << value << "'\n";
  };
  scheme("prefer-dark");
  Env env = desktop.env();
  env["GSETTINGS_BACKEND"] = "keyfile";
  Driver driver(desktop, env);
  ASSERT_TRUE(driver.ok()) << driver.error();
  auto dark = [&] { return driver.execute("return matchMedia('(prefers-color-scheme: dark)').matches;"); };
  EXPECT_TRUE(eventually([&] { return dark() == true; })) << "not dark at start";
  scheme("default");
  EXPECT_TRUE(eventually([&] { return dark() == false; })) << "did not follow to light";
  scheme("prefer-dark");
  EXPECT_TRUE(eventually([&] { return dark() == true; })) << "did not follow back to dark";
}

// A connection to a private bus that owns the names whose signals the window
// listens to (the window takes them from their owners only) and emits them.
class SignalSender {
 public:
  SignalSender(const Bus& bus, std::initializer_list<const char*> names) {
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (conn_ == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    for (const char* name : names) {
      GVariant* reply = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 result = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      EXPECT_EQ(result, 1u) << name << " is not ours";
    }
  }
  ~SignalSender() {
    if (conn_ != nullptr) g_object_unref(conn_);
  }
  SignalSender(const SignalSender&) = delete;
  SignalSender& operator=(const SignalSender&) = delete;

  // `signal` is the interface and the member, e.g. "org.x.Manager.Sleep";
  // `args` are booleans ("true"/"false").
  bool emit(const std::string& path, const std::string& signal, const std::vector<std::string>& args) {
    if (conn_ == nullptr) return false;
    const size_t dot = signal.rfind('.');
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_TUPLE);
    for (const std::string& a : args) g_variant_builder_add(&b, "b", a == "true");
    return g_dbus_connection_emit_signal(conn_, nullptr, path.c_str(), signal.substr(0, dot).c_str(),
                                         signal.substr(dot + 1).c_str(), g_variant_builder_end(&b),
                                         nullptr) &&
           g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  GDBusConnection* conn_ = nullptr;
};

TEST(SessionLock, LocksAndTellsThePage) {
  Desktop desktop;
  Env env = desktop.env();
  env["XDG_SESSION_ID"] = "2";  // logind's object: /org/freedesktop/login1/session/_32
  SignalSender system_sender(desktop.system_bus(), {"org.freedesktop.login1"});
  SignalSender session_sender(desktop.session_bus(),
                              {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"});
  Driver driver(desktop, env);
  ASSERT_TRUE(driver.ok()) << driver.error();
  ASSERT_EQ(driver.call("setup_master_password", {{"password", "pw"}}), ok(nullptr));
  driver.execute("window.lockedEvents = 0; addEventListener('app-locked', () => window.lockedEvents++);");

  struct Signal {
    SignalSender* bus;
    std::string path;
    std::string name;
    std::vector<std::string> args;
  };
  struct Case {
    const char* name;
    std::vector<Signal> ignored;  // sent first; must not lock
    Signal locks;
  };
  SignalSender& system = system_sender;
  SignalSender& session = session_sender;
  const Case cases[] = {
      {"going to sleep",
       {{&system, "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep", {"false"}}},
       {&system, "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep", {"true"}}},
      {"this session locks",
       {{&system, "/org/freedesktop/login1/session/_33", "org.freedesktop.login1.Session.Lock", {}}},
       {&system, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session.Lock", {}}},
      {"the screen saver starts",
       {{&session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged", {"false"}}},
       {&session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged", {"true"}}},
      {"GNOME's screen saver starts", {},
       {&session, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.ActiveChanged", {"true"}}},
  };
  int events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(driver.call("unlock", {{"password", "pw"}}), ok(nullptr));
    for (const Signal& s : c.ignored) {
      ASSERT_TRUE(s.bus->emit(s.path, s.name, s.args));
    }
    ASSERT_TRUE(c.locks.bus->emit(c.locks.path, c.locks.name, c.locks.args));
    ++events;
    // The ignored signals are handled first (the bus keeps the order); had one
    // of them locked, a second event follows at once and the count below, or
    // the next case's, is off by one.
    EXPECT_TRUE(eventually([&] { return driver.execute("return window.lockedEvents;") >= events; }));
    EXPECT_EQ(driver.execute("return window.lockedEvents;"), events);
    EXPECT_EQ(driver.call("get_settings"), failed(kLocked));
  }
}

}  // namespace

namespace {

// The Edit menu's shortcuts, typed on the X keyboard, act on the page's field.
TEST(EditMenu, ShortcutsActOnTheFocusedField) {
  Desktop desktop;
  Driver driver(desktop, desktop.env());
  ASSERT_TRUE(driver.ok()) << driver.error();
  driver.execute(R"(
    const field = document.createElement('input');
    field.id = 'probe';
    document.body.prepend(field);
    field.focus();)");
  std::optional<std::string> window = desktop.find_window();
  ASSERT_TRUE(window);
  desktop.x({"xdotool", "windowfocus", "--sync", *window});
  auto value = [&] { return driver.execute("return document.getElementById('probe').value;"); };

  struct Step {
    std::vector<std::string> keys;
    const char* want;
  };
  const Step steps[] = {
      {{"type", "abc"}, "abc"},
      {{"key", "ctrl+a", "ctrl+x"}, ""},      // select all, cut
      {{"key", "ctrl+z"}, "abc"},             // undo
      {{"key", "ctrl+shift+z"}, ""},          // redo
      {{"key", "ctrl+v"}, "abc"},             // paste what was cut
      {{"key", "ctrl+a", "ctrl+c", "End", "ctrl+v"}, "abcabc"},  // copy, paste at the end
  };
  for (const Step& s : steps) {
    std::vector<std::string> argv{"xdotool", s.keys[0], "--clearmodifiers"};
    argv.insert(argv.end(), s.keys.begin() + 1, s.keys.end());
    ASSERT_EQ(desktop.x(argv).status, 0);
    EXPECT_TRUE(eventually([&] { return value() == s.want; }))
        << s.keys[1] << ": " << value().dump() << " instead of \"" << s.want << "\"";
  }
}

}  // namespace
