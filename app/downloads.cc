#include "downloads.h"

namespace quillory::app {

namespace {

// The folder the save dialog opens in: the user's download folder, else home.
const char* start_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

void on_save_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* parent = static_cast<GtkWindow*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, start_folder());
  if (suggested_name != nullptr) gtk_file_chooser_set_current_name(chooser, suggested_name);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), g_object_ref(download));
  gtk_widget_show(dialog);
  // Answered later, from the dialog's response.
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer parent) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), parent);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, GtkWindow* parent) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), parent);
}

}  // namespace quillory::app
