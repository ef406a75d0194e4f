/*
 * Answers WebKit's requests for the private scheme from the embedded assets and decides which
 * addresses belong to the interface. Each request is served in one pass: the asset's body becomes
 * a stream, and status and headers are copied onto the answer. The address tests share one origin
 * check, which the blob: test applies to what follows its prefix.
 */
#include "scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "quillory/assets.h"

namespace quillory::app {

namespace {

// The media type without parameters, for WebKit's own content-type field; the
// full header value travels in the headers.
std::string media_type(std::string_view header_value) {
  // Without a ';' find() gives npos and the whole value is kept; "text/html ; charset=utf-8" is
  // cut to "text/html " and then loses its space.
  std::string_view type = header_value.substr(0, header_value.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return std::string(type);
}

void answer_request(WebKitURISchemeRequest* request, gpointer) {
  const assets::Response response =
      assets::serve(assets::embedded(), webkit_uri_scheme_request_get_uri(request));

  // WebKit may read the stream after this function returns, so the bytes live in a heap copy that
  // the GBytes deletes with its last reference.
  auto* body = new std::string(response.body);
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);

  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  if (std::string_view type = response.header("Content-Type"); !type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer, media_type(type).c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  const std::string scheme(assets::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request, nullptr, nullptr);
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(assets::kOrigin)) return false;
  std::string_view rest = uri.substr(assets::kOrigin.size());
  // A matching prefix is not enough: the origin followed by ".example" is another host, so the
  // next character must end the origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_app_blob_uri(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && is_app_uri(uri.substr(kBlob.size()));
}

}  // namespace quillory::app
