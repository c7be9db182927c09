// The schemes the pages are served from: "app" answers from the embedded assets (pages get
// the Content-Security-Policy made here), "asset" answers local files inside its scope
// folders, and only to the application's own pages.
#include <libsoup/soup.h>

#include <cctype>

#include "framework/gtk/gtk_app_internal.h"

namespace framework::gtk {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, int code, const std::string& text) {
  GError* error =
      g_error_new_literal(g_quark_from_static_string("pavro-scheme"), code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void respond_bytes(WebKitURISchemeRequest* request, std::vector<std::uint8_t> bytes,
                   const std::string& mime, const std::string& csp) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers given here replace the response's own: the type must be among them, or style
  // sheets (checked strictly under nosniff) are dropped.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(kPagePrefix) || !impl->config.assets) {
    finish_with_error(request, 404, "not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = impl->config.assets->serve(path != nullptr && *path ? path : "/");
  if (!served) {
    finish_with_error(request, 404, served.error());
    return;
  }
  std::string csp = served->mime == "text/html" ? impl->config.content_security_policy : "";
  respond_bytes(request, std::move(served->bytes), served->mime, csp);
}

// asset://localhost/<percent-encoded absolute path>, answered only inside the scopes.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (page == nullptr || !std::string_view(page).starts_with(kPagePrefix)) {
    finish_with_error(request, 403, "forbidden");
    return;
  }
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  constexpr std::string_view prefix = "asset://localhost/";
  if (!uri.starts_with(prefix)) {
    finish_with_error(request, 403, "forbidden");
    return;
  }
  std::string_view encoded = uri.substr(prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto decoded = percent_decode(encoded);
  if (!decoded) {
    finish_with_error(request, 400, decoded.error());
    return;
  }
  auto file = impl->scopes.resolve(*decoded);
  if (!file) {
    finish_with_error(request, file.error() == "forbidden" ? 403 : 404, file.error());
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
    finish_with_error(request, 404, "not found");
    return;
  }
  std::vector<std::uint8_t> bytes(contents, contents + length);
  g_free(contents);
  respond_bytes(request, std::move(bytes), std::string(mime_for(file->string())), "");
}

std::string page_security_policy(const std::vector<std::string>& connect_origins) {
  std::string connect = "'self'";
  for (const std::string& origin : connect_origins) {
    constexpr std::string_view scheme = "https://";
    if (!origin.starts_with(scheme) || origin.size() == scheme.size()) continue;
    const bool plain = std::all_of(origin.begin() + scheme.size(), origin.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == ':';
    });
    if (plain) connect += " " + origin;
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' asset: data:; connect-src " +
         connect + "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

}  // namespace framework::gtk
