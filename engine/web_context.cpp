/*
 * Registers the "this" URI scheme once on the process's default WebKit context and answers each
 * request from the archive recorded for the view that made it. Windows call serve_view_from when
 * they build a view and forget_view before destroying it. serve_this_request finds the view's
 * archive, turns the address into an entry name with archive_entry_name, and streams that entry's
 * bytes with a content type and a CORS header. Page languages may be set before or after the
 * context exists: they are applied when it is made, or at once if it already exists.
 */
#include "engine/web_context.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/options.h"
#include "engine/web_extension.h"

namespace engine::detail {

namespace {

constexpr std::string_view app_prefix = "this://app/";

// A function-local static, so the stored list exists whenever it is first used, whatever the order
// of static initialisation.
std::vector<std::string>& page_languages() {
  static std::vector<std::string> languages;
  return languages;
}

// Null until shared_web_context has made the context; set_page_languages reads it to decide
// whether to apply the languages now or leave them for creation.
WebKitWebContext*& created_context() {
  static WebKitWebContext* context = nullptr;
  return context;
}

// WebKit takes a NULL-terminated array; the pointers borrow the stored strings for the length of
// the call. An empty list leaves the context's languages as they were.
void apply_page_languages(WebKitWebContext* context) {
  if (!context || page_languages().empty()) return;
  std::vector<const gchar*> list;
  for (const auto& language : page_languages()) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// Only a pointer is stored, so each archive must outlive its entry, that is, until forget_view.
std::map<WebKitWebView*, const archive*>& served_views() {
  static std::map<WebKitWebView*, const archive*> views;
  return views;
}

// Every failing path of serve_this_request ends here, so each request is still finished exactly
// once.
void fail_request(WebKitURISchemeRequest* request, const std::string& uri, const char* why) {
  debug_message(message_severity::error, message_source::dom, "failed to load " + uri + ": " + why);
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", uri.c_str(), why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_this_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto served = served_views().find(view);
  if (served == served_views().end()) return fail_request(request, uri, "no archive for this view");
  const auto name = archive_entry_name(uri);
  if (!name) return fail_request(request, uri, "not an app address");
  const auto bytes = served->second->find(*name);
  // A missing or empty entry fails this one request; the document goes on without it.
  if (!bytes || bytes->empty()) return fail_request(request, uri, "no such entry");
  // The archive's bytes are static program data: the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  std::string type(mime_type_for(*name));
  // Documents are UTF-8 unless they say otherwise.
  if (type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml") type += "; charset=utf-8";
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "this://app");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::optional<std::string> archive_entry_name(const std::string& uri) {
  if (uri.compare(0, app_prefix.size(), app_prefix) != 0) return std::nullopt;
  std::string rest = uri.substr(app_prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(rest.c_str(), nullptr), g_free);
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

WebKitWebContext* shared_web_context() {
  // The static's initialiser runs once. The scheme is registered before any view can load.
  // created_context is set last, so languages stored earlier are applied by the call just before
  // it.
  static WebKitWebContext* context = [] {
    gtk_init_check(nullptr, nullptr);
    WebKitWebContext* ctx = webkit_web_context_get_default();
    // Program windows, not a browser: no back-forward cache and no web processes kept alive for
    // later pages, so a closed message window takes its web process with it.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(ctx, "this", serve_this_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, "this");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "this");
    apply_page_languages(ctx);
    created_context() = ctx;
    return ctx;
  }();
  return context;
}

// Replaces any archive recorded earlier for the same view.
void serve_view_from(WebKitWebView* view, const archive& docs) { served_views()[view] = &docs; }

void forget_view(WebKitWebView* view) { served_views().erase(view); }

}  // namespace engine::detail

namespace engine {

void set_page_languages(std::vector<std::string> languages) {
  detail::page_languages() = std::move(languages);
  detail::apply_page_languages(detail::created_context());
}

void set_web_extensions_directory(const std::string& folder) {
  // An empty folder is ignored. A non-empty one creates the shared context if needed.
  if (folder.empty()) return;
  webkit_web_context_set_web_extensions_directory(detail::shared_web_context(), folder.c_str());
}

}  // namespace engine
