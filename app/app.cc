#include "app.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "application_name.h"
#include "appearance.h"
#include "bridge.h"
#include "command_queue.h"
#include "quillory/commands.h"
#include "data_dir.h"
#include "quillory/db.h"
#include "downloads.h"
#include "language.h"
#include "quillory/identity.h"
#include "reminder_check.h"
#include "reminder_watch.h"
#include "scheme.h"
#include "session_watch.h"
#include "window.h"

namespace quillory::app {

namespace {

constexpr int kExitFatal = 101;
constexpr char kWindowIcon[] = "/com/vantora/quillory/icon-32.png";

int fatal(std::string_view message) {
  std::cerr << message << std::endl;
  return kExitFatal;
}

// Key material must never land in a core file. The web processes inherit
// the core-size limit.
void forbid_core_dumps() {
#ifndef QUILLORY_DEVELOPER_BUILD
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#endif
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver gets the one window's view; the program never opens another.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                     return static_cast<WebKitWebView*>(view);
                   }),
                   view);
}

}  // namespace

int run(int argc, char** argv, const RunObserver& observer) {
  forbid_core_dumps();
  // Whatever the program writes is the user's alone: the exports saved
  // through the save dialog hold the whole list, as the store does. The
  // engine's network process writes them, and inherits this mask when it
  // starts. The user can widen a file afterwards.
  umask(S_IRWXG | S_IRWXO);
  // The reminder check needs no display: GTK is never started for it.
  if (has_flag(argc, argv, "--check-reminders")) return check_reminders(std::cerr);
  const bool automated = has_flag(argc, argv, "--automation");

  // The desktop file is matched by these (WM_CLASS, the Wayland app id).
  g_set_prgname(kAppId);
  gdk_set_program_class(kAppId);
  g_set_application_name(kProductName);
  // The desktop's locale, or where the system lacks it, its UTF-8 twin of
  // "C": GTK would fall back to plain "C", whose ASCII cannot carry a Chinese
  // title to the window manager.
  if (setlocale(LC_ALL, "") == nullptr) setlocale(LC_ALL, "C.UTF-8");
  gtk_disable_setlocale();
  // GTK's own options (--display and the like) are taken out of argv here.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    return fatal(std::string("运行应用时出错: cannot open display ") +
                 (display != nullptr ? display : ""));
  }
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(kWindowIcon, nullptr)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  AppearanceWatch appearance;

  close_remote_inspector(automated);
  // The engine keeps nothing on disk: the interface stores nothing of its
  // own, and the data directory belongs to the store alone. The context and
  // the content manager live as long as the process.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_asset_scheme(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();

  std::unique_ptr<AppState> state;  // outlives the queue's worker
  CommandQueue queue;
  // The desktop's language until the store gives the user's choice.
  auto window = std::make_unique<MainWindow>(context, content, automated, desktop_language());
  Bridge bridge(content, window->view(), queue);
  handle_downloads(context, window->window());
  handle_file_chooser(window->view(), window->window());
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                     window->view());
  }
  if (observer.page_loaded) {
    g_signal_connect(window->view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer o) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<RunObserver*>(o)->page_loaded();
                     }),
                     const_cast<RunObserver*>(&observer));
  }
  window->show();

  // Set-up: the store. No call is served before it is open: the queue keeps
  // calls until start(), and the main loop has not run yet anyway.
  const std::optional<std::filesystem::path> dir = data_dir(current_home_sources());
  if (!dir) return fatal("无法获取应用数据目录");
  auto database = Database::open((*dir / kDatabaseFile).string());
  if (!database.ok()) return fatal(database.error());
  state = std::make_unique<AppState>(std::move(database).value());  // every start is locked
  // Read before the queue's worker starts, and before the main loop has drawn
  // anything or started the page's process.
  if (const std::string language = language_in_use(state->database().language());
      language != desktop_language()) {
    window->apply_language(language);
  }
  queue.start(*state);
  // A language the page saved is spoken at once, menus included.
  bridge.on_language_saved([&queue, &window] {
    queue.submit("get_language", "{}", [&window](const Reply& answer) {
      if (!answer.ok || answer.body.size() < 2) return;
      window->apply_language(language_in_use(answer.body.substr(1, answer.body.size() - 2)));
    });
  });

  // A page that lost its web process is reloaded at the unlock screen; the
  // core locks to match.
  g_signal_connect(window->view(), "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer b) {
                     static_cast<Bridge*>(b)->lock_and_notify();
                   }),
                   &bridge);
  SessionWatch session([&bridge] { bridge.lock_and_notify(); });
  auto raise = [&window](const std::string& token) {
    if (!token.empty()) gtk_window_set_startup_id(window->window(), token.c_str());
    gtk_window_present(window->window());
  };
  ApplicationName name(raise);
  ReminderWatch reminders(queue, raise);

  gtk_main();

  // The window is gone or going; the store is left as SQLite leaves it. A
  // call still running finishes first (the queue joins its worker).
  g_signal_handlers_disconnect_by_data(window->view(), &bridge);
  g_signal_handlers_disconnect_by_data(context, window->view());
  return 0;
}

}  // namespace quillory::app
