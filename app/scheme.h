#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace quillory::app {

// Registers the private scheme on `context`: every request is answered from
// the embedded asset table, with the status, headers (the security policy
// included) and body that the core's serve() gives.
void register_asset_scheme(WebKitWebContext* context);

// True for the interface's own addresses: the private scheme's origin and
// everything under it.
bool is_app_uri(std::string_view uri);

// True for a blob: address created by the interface's own document (the
// export's in-memory file).
bool is_app_blob_uri(std::string_view uri);

}  // namespace quillory::app
