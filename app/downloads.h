#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillory::app {

// Handles the web view's downloads (the interface's export): each one asks
// where to save with the standard save dialog, the suggested name filled in,
// and is written there; cancelling the dialog cancels the download.
// REQUIRES: `parent` outlives `context`'s downloads.
void handle_downloads(WebKitWebContext* context, GtkWindow* parent);

// Answers the page's file field (the import) with the open dialog, in the
// interface's language, showing the types the field accepts; cancelling it
// chooses nothing. REQUIRES: `parent` outlives `view`.
void handle_file_chooser(WebKitWebView* view, GtkWindow* parent);

}  // namespace quillory::app
