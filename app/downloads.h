#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillory::app {

// Handles the web view's downloads (the interface's export): each one asks
// where to save with the standard save dialog, the suggested name filled in,
// and is written there; cancelling the dialog cancels the download.
// REQUIRES: `parent` outlives `context`'s downloads.
void handle_downloads(WebKitWebContext* context, GtkWindow* parent);

}  // namespace quillory::app
