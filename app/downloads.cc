/*
 * Bridges the web view and GTK's file dialogs. A started download gets its handlers, is asked for
 * a destination, and waits while a modal dialog is open; the dialog's response then either sets
 * the destination or cancels. The page's file field goes the same way through file_dialog() and
 * show_dialog(), with its own response handler. show_dialog() takes a reference that the response
 * handler gives up, so the request outlives the signal that brought it. When a download finishes
 * without the failure mark, the page gets the file's name through a script.
 */
#include "downloads.h"

#include <glib/gi18n-lib.h>

#include <string>
#include <vector>

namespace quillory::app {

namespace {

// The folder the save dialog opens in: the user's download folder, else home.
const char* start_folder() {
  // Null when no download folder is configured, and a configured one may have been deleted, so
  // both are checked. Either string returned belongs to GLib and must not be freed.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

// Ends one save dialog: any response but accept, closing the window included, leaves uri null and
// so cancels the download.
void on_save_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  // Read before the dialog is destroyed, as the choice goes with it.
  gchar* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                                               : nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (uri != nullptr) {
    // The dialog has already asked before replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(download);
}

// A file dialog over `parent`, opening in start_folder(), with Cancel and
// `accept` (Return) as its buttons.
GtkFileChooser* file_dialog(GtkWindow* parent, const char* title, GtkFileChooserAction action,
                            const char* accept) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, _("_Cancel"),
                                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  return GTK_FILE_CHOOSER(dialog);
}

// Shows the dialog; `on_response` gets `request`, a reference taken here.
void show_dialog(GtkFileChooser* dialog, GCallback on_response, gpointer request) {
  g_signal_connect(dialog, "response", on_response, g_object_ref(request));
  gtk_widget_show(GTK_WIDGET(dialog));
}

// `text` as a JavaScript string literal in single quotes.
std::string js_string(const char* text) {
  std::string out = "'";
  for (const char* c = text; *c != '\0'; ++c) {
    // Unsigned, because the bytes of a non-ASCII UTF-8 character are 0x80 and up and would count
    // as below 0x20 where char is signed. As it is, they pass unchanged, while a newline becomes
    // \x0a and a quote \'.
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '\\' || byte == '\'') {
      out += '\\';
      out += *c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      g_snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += *c;
    }
  }
  return out + "'";
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) {
  // WebKit emits "finished" after "failed" too, so this mark is how on_download_finished() tells
  // the two endings apart.
  g_object_set_data(G_OBJECT(download), "quillory-failed", GINT_TO_POINTER(1));
}

// A file written: the page that asked is told its name by the "app-saved"
// event, and says so. A download cancelled or failed tells nothing.
void on_download_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "quillory-failed") != nullptr) return;
  WebKitWebView* view = webkit_download_get_web_view(download);
  const gchar* destination = webkit_download_get_destination(download);
  if (view == nullptr || destination == nullptr) return;
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  if (path == nullptr) return;
  // A file name need not be UTF-8 on disk; the display form is, which the script text needs.
  gchar* name = g_filename_display_basename(path);
  const std::string script =
      "window.dispatchEvent(new CustomEvent('app-saved', {detail: " + js_string(name) + "}));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  g_free(name);
  g_free(path);
}

// `data` is the parent window passed to handle_downloads(). The download waits until
// on_save_response() sets a destination or cancels, so each path through that handler has to do
// one of the two.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  GtkFileChooser* chooser = file_dialog(static_cast<GtkWindow*>(data), _("Save File"),
                                        GTK_FILE_CHOOSER_ACTION_SAVE, _("_Save"));
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (suggested_name != nullptr) gtk_file_chooser_set_current_name(chooser, suggested_name);
  show_dialog(chooser, G_CALLBACK(on_save_response), download);
  // Answered later, from the dialog's response.
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer parent) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), parent);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

void on_open_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  GSList* names = response == GTK_RESPONSE_ACCEPT
                      ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))
                      : nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (names != nullptr) {
    // Borrows the strings of the list, so the list is freed only after the request has been
    // answered. The null at the end marks where the array stops, as no length is passed.
    std::vector<const gchar*> files;
    for (GSList* n = names; n != nullptr; n = n->next) files.push_back(static_cast<gchar*>(n->data));
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, files.data());
    g_slist_free_full(names, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
}

// The page's file field (the import): the open dialog with the field's types.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  GtkFileChooser* chooser = file_dialog(static_cast<GtkWindow*>(data), _("Choose a File"),
                                        GTK_FILE_CHOOSER_ACTION_OPEN, _("_Open"));
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  // Null when the field names no types; the chooser then stays unfiltered.
  if (GtkFileFilter* types = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(chooser, types);
  }
  show_dialog(chooser, G_CALLBACK(on_open_response), request);
  return TRUE;
}

}  // namespace

void handle_downloads(WebKitWebContext* context, GtkWindow* parent) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), parent);
}

void handle_file_chooser(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), parent);
}

}  // namespace quillory::app
