/*
 * Builds the main window, a web view under a menu bar, and limits what the view may do. The
 * constructor creates the view, window and box, then apply_language() fills in the translated
 * menus, and runs again for a new language. Menu items call back into the window, run WebKit
 * editing commands, or dispatch an event to the page. accelerators_ is filled as the menus are
 * built and read by the shortcuts window, so both list the same keys. window_, about_ and
 * shortcuts_ become null when their widgets go, which is what the other methods test.
 */
#include "window.h"

#include <glib/gi18n-lib.h>

#include <string>

#include "language.h"
#include "quillory/assets.h"
#include "quillory/identity.h"
#include "scheme.h"

namespace quillory::app {

namespace {

// The inner size of the window (the area of the web view), as designed.
constexpr int kWidth = 960;
constexpr int kHeight = 680;
// The minimum is the web view's size request, so the window cannot shrink below 800 by 560 plus
// the menu bar.
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 560;

// Must match a path in the program's compiled resources; when the lookup fails, the about dialog
// is given no logo.
constexpr char kIconResource[] = "/com/vantora/quillory/icon-128.png";

// Context-menu entries that only edit text: everything else (navigation,
// opening links or images elsewhere, downloads, the inspector) is removed.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
#ifdef QUILLORY_DEVELOPER_BUILD
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
#endif
    // An allow list: an action not named above, including one that a newer WebKit adds, is removed
    // from the menu.
    default:
      return false;
  }
}

bool is_separator(WebKitContextMenuItem* item) {
  return webkit_context_menu_item_is_separator(item);
}

// Removes separators at either end and doubled ones, left behind by the
// removal of other entries.
void tidy_separators(WebKitContextMenu* menu) {
  // For separator, Copy, separator, separator, Paste, separator, the loop drops the first and the
  // fourth entry and leaves one separator at the end for the step below.
  bool previous_was_separator = true;  // drops leading ones
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    bool separator = is_separator(item);
    if (separator && previous_was_separator) {
      webkit_context_menu_remove(menu, item);
      // i stays where it is, because the removal moves the next entry into this position.
      continue;
    }
    previous_was_separator = separator;
    ++i;
  }
  guint n = webkit_context_menu_get_n_items(menu);
  // The loop leaves no two separators in a row, so one removal clears the end. An empty menu is
  // skipped, as n - 1 would wrap around.
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

void edit(MainWindow* w, const char* command) {
  webkit_web_view_execute_editing_command(w->view(), command);
}

// Asks the page for one of the settings page's data actions ("import",
// "export-json", "export-csv", "export-calendar"), by the "app-menu" event on
// its window, as the window tells it of a lock. The page does what the
// button does, and nothing while it is locked.
void ask_page(MainWindow* w, const char* action) {
  // The URI is null until something has been loaded, and the event is meant for the interface's
  // own page alone.
  const char* uri = webkit_web_view_get_uri(w->view());
  if (uri == nullptr || !is_app_uri(uri)) return;
  // The action goes into a JavaScript string literal unescaped, so it must hold no quote or
  // backslash; the menu passes fixed words.
  const std::string script =
      std::string("window.dispatchEvent(new CustomEvent('app-menu', {detail: '") + action +
      "'}));";
  webkit_web_view_evaluate_javascript(w->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// A menu label as the shortcuts window shows it: "关闭窗口(_C)" is
// "关闭窗口", "_Quillory" is "Quillory".
std::string without_mnemonic(std::string label) {
  // Compares the last four bytes, here "(_C)", and cuts them off. This works on UTF-8 text because
  // the bytes of a multibyte character never equal an ASCII one.
  if (label.size() >= 4 && label.ends_with(')') && label[label.size() - 4] == '(' &&
      label[label.size() - 3] == '_') {
    label.resize(label.size() - 4);
  }
  std::erase(label, '_');
  return label;
}

// Keys the page itself handles; the window lets them through (no menu
// accelerator uses them). The accelerator texts are GTK's: several keys for
// one action are separated by a space.
struct PageKey {
  const char* accelerator;
  // Marked with N_ but not translated here: show_shortcuts() passes it through _() each time, so
  // it follows a change of language.
  const char* title;
};
constexpr PageKey kPageKeys[] = {
    {"<Primary>f slash", N_("Search subscriptions")},
    {"<Primary>n", N_("New subscription")},
    {"Escape", N_("Close the editor")},
};

}  // namespace

void close_remote_inspector([[maybe_unused]] bool automated) {
#ifndef QUILLORY_DEVELOPER_BUILD
  // Changes the process environment, so it has to run before WebKit reads these variables. An
  // automated run keeps this one, which WebKit's WebDriver uses to reach the browser.
  if (!automated) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
}

MainWindow::MainWindow(WebKitWebContext* context, WebKitUserContentManager* content,
                       bool automated, const std::string& language) {
  WebKitSettings* settings = webkit_settings_new_with_settings(
#ifdef QUILLORY_DEVELOPER_BUILD
      "enable-developer-extras", TRUE,
#else
      "enable-developer-extras", FALSE,
#endif
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures",
      FALSE, nullptr);
  // A new widget's reference is floating. Sinking it gives this object a reference of its own, so
  // view_ stays valid after the window is destroyed and until the destructor releases it.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr)));
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // The page (or WebDriver ending its session) asks to close: the window goes.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     // Destroying the window runs on_destroy, which clears window_ and ends the
                     // main loop; the null test covers a close request that comes after that.
                     if (w->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(w->window_));
                   }),
                   this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // Only a finished load allows another reload, so a crash long after a
                     // recovery is recovered from as well.
                     if (event == WEBKIT_LOAD_FINISHED) {
                       static_cast<MainWindow*>(self)->reload_pending_ = false;
                     }
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, kProductName);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, TRUE);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed at the end, so that each menu bar apply_language() packs at the start lands above the
  // view.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  // Needs view_, window_ and box_, all set by now, and creates the menu bar measured below.
  // Nothing is loaded yet, so it returns before its script.
  apply_language(language);

  // The sizes are those of the web view; the menu bar comes on top.
  gtk_widget_set_size_request(GTK_WIDGET(view_), kMinWidth, kMinHeight);
  int menu_height = 0;
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &menu_height);
  // With a menu bar 30 pixels high the window opens at 960 by 710, which leaves the view its 680.
  gtk_window_set_default_size(window_, kWidth, kHeight + menu_height);
}

void MainWindow::apply_language(const std::string& language) {
  // Comes first because the labels below are translated by _() at the moment they are created.
  speak(language);
  // The windows the menus opened speak the language they had: they go.
  if (shortcuts_ != nullptr) gtk_widget_destroy(shortcuts_);
  // No reset is needed for these two: the weak pointers set where they are opened null the fields
  // when the widgets are finalized.
  if (about_ != nullptr) gtk_widget_destroy(about_);
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  if (accels_ != nullptr) {
    // The window holds its own reference to the group, so it must let go as well as this object;
    // otherwise the old group would stay attached beside the new one.
    gtk_window_remove_accel_group(window_, accels_);
    g_object_unref(accels_);
  }
  // Has to exist before build_menu_bar(), since append_item() registers each key in it.
  accels_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accels_);
  // append_item() fills this again; without the clear, the shortcuts window would list every menu
  // key once per language change.
  accelerators_.clear();
  menu_bar_ = build_menu_bar();
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  // The window may be on screen already, and widgets added to it later stay hidden until they are
  // shown.
  gtk_widget_show_all(menu_bar_);

  // navigator.languages, Intl's default and the requests' Accept-Language.
  const char* const languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(webkit_web_view_get_context(view_), languages);

  // A page already loaded keeps the languages it was loaded with: it is told
  // by the "app-language" event, so that its "auto" follows the desktop again.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_app_uri(uri)) return;
  // Only one of two constants reaches the script, never the argument itself: a language other than
  // kEnglish is announced as kChinese.
  const std::string script = "window.dispatchEvent(new CustomEvent('app-language', {detail: '" +
                             std::string(language == kEnglish ? kEnglish : kChinese) + "'}));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Works both when the user has closed the window, leaving window_ null, and when the main loop
// ended with it still open, as Quit does.
MainWindow::~MainWindow() {
  if (shortcuts_ != nullptr) {
    // The weak pointer holds the address of this field, and GLib would write null into it after
    // the object is gone if the window outlived it.
    g_object_remove_weak_pointer(G_OBJECT(shortcuts_), reinterpret_cast<gpointer*>(&shortcuts_));
  }
  if (about_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(about_), reinterpret_cast<gpointer*>(&about_));
  }
  if (window_ != nullptr) {
    // Disconnected before the destroy, so that on_destroy does not call gtk_main_quit() during
    // teardown.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  // Others may still hold references to the view, so its handlers must not keep a pointer to this
  // object.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(accels_);
  g_object_unref(view_);
}

void MainWindow::show() {
  const std::string start(assets::kStartUri);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Gives the page the keyboard from the start, so its own keys work without a click first.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Adds one entry to a menu that add_menu() returned. The callback is stored on the item as a plain
// function pointer, so only lambdas without captures fit. A key of 0 means no accelerator, and the
// entry is then left out of the shortcuts window.
void MainWindow::append_item(GtkWidget* menu, const char* label, guint key, GdkModifierType mods,
                             void (*activate)(MainWindow*)) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_object_set_data(G_OBJECT(item), "quillory-activate", reinterpret_cast<gpointer>(activate));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                     auto fn = reinterpret_cast<void (*)(MainWindow*)>(
                         g_object_get_data(G_OBJECT(item), "quillory-activate"));
                     fn(static_cast<MainWindow*>(self));
                   }),
                   this);
  if (key != 0) {
    gtk_widget_add_accelerator(item, "activate", accels_, key, mods, GTK_ACCEL_VISIBLE);
    // Filed under current_menu_, the menu added last, so a menu's items must all be appended
    // before the next add_menu().
    accelerators_.push_back({current_menu_, without_mnemonic(label), key, mods});
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

GtkWidget* MainWindow::add_menu(GtkWidget* bar, const char* label) {
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  current_menu_ = without_mnemonic(label);
  return menu;
}

// Keeps at most one dialog: about_ is non-null while one exists, and asking again only brings it
// forward.
void MainWindow::show_about() {
  if (about_ != nullptr) {
    gtk_window_present(GTK_WINDOW(about_));
    return;
  }
  GdkPixbuf* logo = gdk_pixbuf_new_from_resource(kIconResource, nullptr);
  about_ = GTK_WIDGET(g_object_new(
      GTK_TYPE_ABOUT_DIALOG, "program-name", kProductName, "version", kVersion, "logo", logo,
      "comments",
      _("Keeps your recurring paid subscriptions private on this computer and works out what "
        "they cost each month and each year."),
      "license-type", GTK_LICENSE_MIT_X11, "transient-for", window_, "modal", TRUE,
      "destroy-with-parent", TRUE, nullptr));
  // Set after the name, which would otherwise give GTK's own title.
  gtk_window_set_title(GTK_WINDOW(about_), _("About Quillory"));
  // The dialog took its own reference through the property, so the one from loading is dropped
  // here.
  if (logo != nullptr) g_object_unref(logo);
  // Any response, the close button's included, destroys the dialog; the weak pointer below then
  // clears about_, and the next call builds a new one.
  g_signal_connect(about_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_object_add_weak_pointer(G_OBJECT(about_), reinterpret_cast<gpointer*>(&about_));
  gtk_widget_show(about_);
}

// Builds a section of groups from two sources: the fixed page keys, and the accelerators recorded
// while the current menu bar was built. A menu entry given a key therefore appears here without
// further work.
void MainWindow::show_shortcuts() {
  if (shortcuts_ != nullptr) {
    gtk_window_present(GTK_WINDOW(shortcuts_));
    return;
  }
  auto add = [](GtkWidget* parent, GtkWidget* child) {
    gtk_container_add(GTK_CONTAINER(parent), child);
    return child;
  };
  auto group = [&](GtkWidget* section, const std::string& title) {
    return add(section, GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", title.c_str(),
                                                "visible", TRUE, nullptr)));
  };
  auto shortcut = [&](GtkWidget* in, const char* accelerator, const std::string& title) {
    add(in, GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "accelerator", accelerator,
                                    "title", title.c_str(), "visible", TRUE, nullptr)));
  };

  GtkWidget* window = GTK_WIDGET(g_object_new(
      GTK_TYPE_SHORTCUTS_WINDOW, "title", _("Keyboard Shortcuts"), "modal", TRUE, "transient-for",
      window_,
      "destroy-with-parent", TRUE, nullptr));
  GtkWidget* section = add(window, GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION,
                                                           "section-name", "main", "title",
                                                           _("Keyboard Shortcuts"), "visible",
                                                           TRUE, nullptr)));
  GtkWidget* page = group(section, _("Subscriptions"));
  for (const PageKey& k : kPageKeys) shortcut(page, k.accelerator, _(k.title));

  GtkWidget* current = nullptr;
  std::string current_title;
  for (const Accelerator& a : accelerators_) {
    // Items of one menu are adjacent in accelerators_, so a changed title is enough to start a
    // group. Edit gives one group of six keys; the Window menu has no keys and gets no group.
    if (current == nullptr || a.menu != current_title) {
      current_title = a.menu;
      current = group(section, current_title);
    }
    // Gives the parseable form that the "accelerator" property expects, not the text shown to
    // users, in a new string that must be freed.
    gchar* name = gtk_accelerator_name(a.key, a.mods);
    shortcut(current, name, a.label);
    g_free(name);
  }
  // GTK's own key for the menu bar.
  shortcut(group(section, _("Menu")), "F10", _("Open the menu bar"));

  // The header shows GTK's own "Shortcuts" label in a stack of its title
  // area; it takes the window's title where that label is found.
  if (auto* header = GTK_IS_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(window)))
                         ? GTK_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(window)))
                         : nullptr) {
    GtkWidget* title = gtk_header_bar_get_custom_title(header);
    GtkWidget* label =
        GTK_IS_STACK(title) ? gtk_stack_get_child_by_name(GTK_STACK(title), "title") : nullptr;
    // The type checks accept null, so a header bar built differently simply keeps GTK's own label.
    if (GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), _("Keyboard Shortcuts"));
  }

  shortcuts_ = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&shortcuts_));
  gtk_widget_show_all(window);
}

// Requires a fresh accels_ and an empty accelerators_, as apply_language() prepares them. The
// order of the calls is the order of the menus and also of the groups in the shortcuts window.
GtkWidget* MainWindow::build_menu_bar() {
  GtkWidget* bar = gtk_menu_bar_new();
  auto separator = [](GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  };
  const auto none = static_cast<GdkModifierType>(0);
  const GdkModifierType ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  GtkWidget* app = add_menu(bar, "_Quillory");
  append_item(app, _("_About Quillory"), 0, none, [](MainWindow* w) { w->show_about(); });
  separator(app);
  // Ends the main loop without destroying the window, which is left to the destructor.
  append_item(app, _("_Quit"), GDK_KEY_q, ctrl, [](MainWindow*) { gtk_main_quit(); });

  // The settings page's data actions, done by the page.
  GtkWidget* file = add_menu(bar, _("_File"));
  append_item(file, _("_Import Data…"), 0, none, [](MainWindow* w) { ask_page(w, "import"); });
  append_item(file, _("Export _JSON…"), 0, none,
              [](MainWindow* w) { ask_page(w, "export-json"); });
  append_item(file, _("Export C_SV…"), 0, none, [](MainWindow* w) { ask_page(w, "export-csv"); });
  append_item(file, _("Export Ca_lendar…"), 0, none,
              [](MainWindow* w) { ask_page(w, "export-calendar"); });
  separator(file);
  append_item(file, _("_Close Window"), GDK_KEY_w, ctrl,
              [](MainWindow* w) { gtk_window_close(w->window()); });

  // Ctrl+F, Ctrl+N and "/" are the page's: no accelerator here may take them,
  // since the window's accelerators see a key before the web view does.
  GtkWidget* edit_menu = add_menu(bar, _("_Edit"));
  // Window accelerators take these keys before the page sees them, so the edit entries hand the
  // action back to WebKit as editing commands.
  append_item(edit_menu, _("_Undo"), GDK_KEY_z, ctrl,
              [](MainWindow* w) { edit(w, WEBKIT_EDITING_COMMAND_UNDO); });
  append_item(edit_menu, _("_Redo"), GDK_KEY_z, ctrl_shift,
              [](MainWindow* w) { edit(w, WEBKIT_EDITING_COMMAND_REDO); });
  separator(edit_menu);
  append_item(edit_menu, _("Cu_t"), GDK_KEY_x, ctrl,
              [](MainWindow* w) { edit(w, WEBKIT_EDITING_COMMAND_CUT); });
  append_item(edit_menu, _("_Copy"), GDK_KEY_c, ctrl,
              [](MainWindow* w) { edit(w, WEBKIT_EDITING_COMMAND_COPY); });
  append_item(edit_menu, _("_Paste"), GDK_KEY_v, ctrl,
              [](MainWindow* w) { edit(w, WEBKIT_EDITING_COMMAND_PASTE); });
  append_item(edit_menu, _("Select _All"), GDK_KEY_a, ctrl,
              [](MainWindow* w) { edit(w, WEBKIT_EDITING_COMMAND_SELECT_ALL); });

  GtkWidget* view = add_menu(bar, _("_View"));
  append_item(view, _("_Full Screen"), GDK_KEY_F11, none, [](MainWindow* w) {
    // Reads the state last reported by on_window_state and does not flip it here, so the toggle
    // stays right when the window manager refuses or makes the change itself.
    if (w->fullscreen_) {
      gtk_window_unfullscreen(w->window());
    } else {
      gtk_window_fullscreen(w->window());
    }
  });

  GtkWidget* window = add_menu(bar, _("_Window"));
  append_item(window, _("Mi_nimize"), 0, none,
              [](MainWindow* w) { gtk_window_iconify(w->window()); });
  append_item(window, _("_Maximize"), 0, none, [](MainWindow* w) {
    if (w->maximized_) {
      gtk_window_unmaximize(w->window());
    } else {
      gtk_window_maximize(w->window());
    }
  });

  GtkWidget* help = add_menu(bar, _("_Help"));
  append_item(help, _("_Keyboard Shortcuts"), GDK_KEY_question, ctrl,
              [](MainWindow* w) { w->show_shortcuts(); });
  return bar;
}

// Returning TRUE means the decision was made here. Navigations are used or ignored by address, and
// a request without an address is ignored.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The interface's own pages, and the blob: file of its export.
      if (uri != nullptr && (is_app_uri(uri) || is_app_blob_uri(uri))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Refuses links that target a new window and window.open() alike, whatever their address, so
      // the interface stays in this one view.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: WebKit decides (shows, or downloads)
  }
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) {
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      // The index moves on only past a kept entry, since a removal shifts the rest down.
      ++i;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  tidy_separators(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show nothing
}

void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                           gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // Bring the interface back once; a page that kills its process again while
  // reloading is left as it is rather than reloaded forever.
  if (w->reload_pending_) return;
  // Cleared by the "load-changed" handler. A crash before that load finishes meets the flag and
  // stops; a crash after it starts another reload.
  w->reload_pending_ = true;
  const std::string start(assets::kStartUri);
  webkit_web_view_load_uri(view, start.c_str());
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  // GTK is already destroying the window, so clearing the field keeps the destructor and the
  // "close" handler from destroying it again.
  static_cast<MainWindow*>(self)->window_ = nullptr;
  gtk_main_quit();
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // new_window_state holds the full set of state bits, not just the changed ones, so both flags
  // can be rewritten on every event.
  w->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // FALSE lets GTK's own handling of the event continue.
  return FALSE;
}

}  // namespace quillory::app
