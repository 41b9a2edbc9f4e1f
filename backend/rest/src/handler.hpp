// The request handler, read as its stages: parse -> plan against the schema -> build SQL ->
// run in one transaction -> render. Independent of the HTTP library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth.hpp"
#include "db.hpp"
#include "errors.hpp"
#include "schema.hpp"

namespace morel {

struct HttpRequest {
  std::string method;
  std::string path;       // still percent-encoded
  std::string raw_query;  // without the "?"
  // Every value of a header, case-insensitively.
  std::function<std::vector<std::string>(const std::string&)> header;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;  // empty: no body type
};

struct Settings {
  KeySet token_keys;  // what bearer tokens are verified with
  ApiKeys api_keys;   // what the gateway lets through in `apikey`
  long long max_rows = 1000;  // Supabase's "Max rows"; 0 means no cap
  std::size_t max_body = 1 << 20;
  std::optional<std::string> public_dir;
};

class RestHandler {
 public:
  RestHandler(Settings settings, Pool& pool) : settings_(std::move(settings)), pool_(pool) {}
  HttpResponse handle(const HttpRequest& req);
  // Loads the schema cache now; false when the database cannot be read yet.
  bool warm_up();

 private:
  HttpResponse handle_rest(const HttpRequest& req, const std::string& table);
  HttpResponse handle_rpc(const HttpRequest& req, const std::string& function);
  std::shared_ptr<const Schema> schema(std::optional<ApiError>& error);
  // Reads the catalogue unless another request already replaced `stale` (nullptr: the
  // catalogue was never read).
  std::shared_ptr<const Schema> reload_schema(const std::shared_ptr<const Schema>& stale,
                                              std::optional<ApiError>& error);
  // Whether a call that matched nothing may read the catalogue again: at most once a second,
  // so calls to unknown names (anyone with the public key can send them) cost no more than
  // any other refused request.
  bool may_reread_after_miss();

  Settings settings_;
  Pool& pool_;
  std::mutex schema_mu_;
  std::mutex reload_mu_;  // one catalogue read at a time
  std::shared_ptr<const Schema> schema_;
  std::chrono::steady_clock::time_point schema_read_at_{};
};

// An error answer with PostgREST's headers; HEAD answers carry no body.
HttpResponse render_error(const ApiError& e, bool head);
// Headers every answer carries so that browsers may read it from any origin.
void add_cors(HttpResponse& r);
HttpResponse preflight(const HttpRequest& req);

}  // namespace morel
