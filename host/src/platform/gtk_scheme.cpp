// WebKit glue for the private scheme; the look-up itself is serveAsset().
#include "gtk_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "gtk_ptr.hpp"

namespace morel::gtk {

namespace {

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* why) {
  ErrorPtr error(g_error_new_literal(G_IO_ERROR, code, why));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  auto* access = static_cast<SchemeAccess*>(data);
  // A stranger's page in a child web view shares the web context, and with it this handler:
  // it must not read the interface's files.
  if (webkit_uri_scheme_request_get_web_view(request) != access->interfaceView) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "not available to this page");
    return;
  }
  GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (!parsed || g_strcmp0(g_uri_get_host(parsed), access->config->schemeHost.c_str()) != 0) {
    if (parsed) g_uri_unref(parsed);
    refuse(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  g_uri_unref(parsed);

  AssetResponse response = serveAsset(*access->assets, webkit_uri_scheme_request_get_path(request));
  const gsize size = response.body.size();
  GBytes* bytes = g_bytes_new(response.body.data(), size);
  ObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  ObjectPtr<WebKitURISchemeResponse> reply =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.contentType.c_str());
  // fetch() only sees the type when it is among the headers too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.contentType.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

}  // namespace

void registerAssetScheme(WebKitWebContext* context, SchemeAccess* access) {
  const char* scheme = access->config->scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, answer, access, nullptr);
  // Never register it as local: module scripts from a local scheme are refused by CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace morel::gtk
