#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace quillory::app {

// Takes away what would open the engine's remote inspector to other programs
// (WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER): anything that
// attaches to it reads and drives the unlocked page. Developer builds keep
// both; WebDriver reaches an `automated` program through the first. Call it
// before the first web context is made, which reads them.
void close_remote_inspector(bool automated);

// The one window: the menu bar above the web view that shows the interface.
// Closing it, Quit and Ctrl+Q end the event loop (gtk_main_quit).
class MainWindow {
 public:
  // Builds the window around a new web view on `context` and `content`.
  // `automated`: the view is driven by WebDriver (created with
  // is-controlled-by-automation). The menus and the page speak `language`.
  MainWindow(WebKitWebContext* context, WebKitUserContentManager* content, bool automated,
             const std::string& language);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Starts loading the interface and shows the window.
  void show();

  // Speaks `language` ("zh-CN" or "en") from now on: the menus are built
  // anew in it (an open shortcuts window closes) and the page's preferred
  // languages become it.
  void apply_language(const std::string& language);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  // A menu's accelerator, for the shortcuts window.
  struct Accelerator {
    std::string menu;   // the menu's label
    std::string label;  // the item's label
    guint key;
    GdkModifierType mods;
  };

  GtkWidget* build_menu_bar();
  GtkWidget* add_menu(GtkWidget* bar, const char* label);
  void append_item(GtkWidget* menu, const char* label, guint key, GdkModifierType mods,
                   void (*activate)(MainWindow*));
  // Shows the window listing every key of the program (the one already open,
  // if there is one).
  void show_shortcuts();
  // Shows the About window (the one already open, if there is one).
  void show_about();

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);

  GtkWindow* window_ = nullptr;  // null once destroyed
  WebKitWebView* view_ = nullptr;  // a reference of ours, kept until the end
  GtkWidget* box_ = nullptr;       // the menu bar above the view
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accels_ = nullptr;
  std::vector<Accelerator> accelerators_;  // in menu order
  std::string current_menu_;               // the menu being built
  GtkWidget* shortcuts_ = nullptr;         // weak: null when not open
  GtkWidget* about_ = nullptr;             // weak: null when not open
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool reload_pending_ = false;  // after the web process ended, until the load finishes
};

}  // namespace quillory::app
