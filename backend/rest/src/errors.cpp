/*
 * Builds every ApiError the server answers with from fixed PostgREST codes and messages, maps a
 * SQLSTATE to an HTTP status, and renders an error as its JSON body. Each constructor goes through
 * make, which fills the five common fields. Gateway and token errors also set the gateway flag or
 * a WWW-Authenticate value, which render_error_body and the caller read. The status mapping tests
 * exact codes before two-character classes, so a specific code wins over the rule for its class.
 */
#include "errors.hpp"

#include <nlohmann/json.hpp>

namespace morel {

namespace {
// Details and hint default to nullopt, which render_error_body writes as JSON null rather than
// leaving the key out.
ApiError make(int status, std::string code, std::string message,
              std::optional<std::string> details = std::nullopt,
              std::optional<std::string> hint = std::nullopt) {
  ApiError e;
  e.status = status;
  e.code = std::move(code);
  e.message = std::move(message);
  e.details = std::move(details);
  e.hint = std::move(hint);
  return e;
}
}  // namespace

ApiError parse_error(std::string message, std::optional<std::string> details) {
  return make(400, "PGRST100", std::move(message), std::move(details));
}

ApiError not_implemented(std::string details) {
  return make(400, "PGRST127", "Feature not implemented", std::move(details),
              "morel-rest serves only the requests the Morel app and tracker make");
}

ApiError unknown_table(const std::string& table) {
  return make(404, "PGRST205", "Could not find the table 'public." + table + "' in the schema cache");
}

ApiError unknown_column(const std::string& table, const std::string& column) {
  return make(400, "42703", "column " + table + "." + column + " does not exist");
}

ApiError unknown_body_column(const std::string& table, const std::string& column) {
  return make(400, "PGRST204",
              "Could not find the '" + column + "' column of '" + table + "' in the schema cache");
}

ApiError unknown_function(const std::string& name, const std::vector<std::string>& arguments,
                          std::optional<std::string> hint) {
  std::string list;
  // Joins with ", " and no leading separator: {"a","b"} gives "a, b".
  for (const auto& a : arguments) list += (list.empty() ? "" : ", ") + a;
  // The detail phrase follows the count: none gives " without parameters", one gives " with
  // parameter a", two give " with parameters a, b". The message uses the call form "(a, b)"
  // instead.
  std::string searched = arguments.empty() ? " without parameters"
                         : arguments.size() == 1 ? " with parameter " + list
                                                 : " with parameters " + list;
  std::string called = arguments.empty() ? " without parameters" : "(" + list + ")";
  return make(404, "PGRST202", "Could not find the function public." + name + called + " in the schema cache",
              "Searched for the function public." + name + searched +
                  " or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.",
              std::move(hint));
}

ApiError ambiguous_function(const std::vector<std::string>& signatures) {
  std::string list;
  for (const auto& s : signatures) list += (list.empty() ? "" : ", ") + s;
  // Ambiguity answers 300, not a 4xx, as PostgREST does.
  return make(300, "PGRST203", "Could not choose the best candidate function between: " + list, std::nullopt,
              "Try renaming the parameters or the function itself in the database so function overloading can be resolved");
}

ApiError invalid_rpc_method(const std::string& method) {
  return make(405, "PGRST101", "Cannot use the " + method + " method on RPC", std::nullopt,
              "morel-rest calls functions with POST, and those that only read with GET too");
}

ApiError volatile_function_by_get() {
  return make(405, "PGRST101", "Cannot use the GET method on RPC", std::nullopt,
              "a function that may write (VOLATILE) is called with POST only");
}

ApiError invalid_json() { return make(400, "PGRST102", "Empty or invalid json"); }

ApiError keys_must_match() { return make(400, "PGRST102", "All object keys must match"); }

ApiError not_single(long long rows) {
  return make(406, "PGRST116", "Cannot coerce the result to a single JSON object",
              "The result contains " + std::to_string(rows) + " rows");
}

ApiError invalid_schema(const std::string& schema) {
  return make(406, "PGRST106", "Invalid schema: " + schema, std::nullopt,
              "Only the following schemas are exposed: public");
}

ApiError missing_api_key() {
  // The code stays empty, but because gateway is set, render_error_body writes only message and
  // hint, so the key is absent rather than null.
  ApiError e = make(401, "", "No API key found in request", std::nullopt,
                    "No `apikey` request header or url param was found.");
  e.gateway = true;
  return e;
}

ApiError invalid_api_key() {
  ApiError e = make(401, "", "Invalid API key", std::nullopt,
                    "Double check your Supabase `anon` or `service_role` API key.");
  e.gateway = true;
  return e;
}

ApiError invalid_token(const std::string& why) {
  ApiError e = make(401, "PGRST301", why);
  // The same text appears as the body's message and inside the quoted error_description of the
  // header.
  e.www_authenticate = "Bearer error=\"invalid_token\", error_description=\"" + why + "\"";
  return e;
}

ApiError expired_token() {
  ApiError e = make(401, "PGRST303", "JWT expired");
  e.www_authenticate = "Bearer error=\"invalid_token\", error_description=\"JWT expired\"";
  return e;
}

ApiError body_too_large(std::size_t limit) {
  return make(413, "PGRST413", "Request body too large",
              "The request body is larger than " + std::to_string(limit) + " bytes");
}

ApiError database_unavailable(std::string details) {
  return make(503, "PGRST001", "Database client error. Retrying the connection.", std::move(details));
}

ApiError pool_timeout() {
  return make(503, "PGRST003", "Timed out acquiring connection from connection pool.");
}

ApiError schema_cache_unavailable() {
  return make(503, "PGRST002", "Could not query the database for the schema cache. Retrying.");
}

int status_for_sqlstate(const std::string& s, bool anon_role) {
  // The class is the first two characters; a shorter or empty SQLSTATE yields a shorter class that
  // matches no rule and ends at 400.
  auto cls = s.substr(0, 2);
  // Exact codes first, then whole classes.
  if (s == "23503" || s == "23505" || s == "23P01") return 409;  // key conflicts
  if (s == "25006") return 405;                                  // read-only transaction
  // An anonymous caller lacking a privilege gets 401, since a key might grant it; any other role
  // gets 403.
  if (s == "42501") return anon_role ? 401 : 403;                // insufficient privilege
  if (s == "42883" || s == "42P01") return 404;                  // undefined function/table
  if (s == "P0001") return 400;                                  // raise exception
  if (s == "54000" || cls == "54") return 413;                   // program limit exceeded
  // Tested before class 57, which maps to 500, so a statement timeout answers 503 while other
  // class-57 codes answer 500.
  if (s == "57014") return 503;                                  // statement timeout
  if (cls == "08" || cls == "53") return 503;                    // connection, resources
  if (cls == "0L" || cls == "0P" || cls == "28") return 403;     // grantor, role, auth spec
  if (cls == "09" || cls == "25" || cls == "2D" || cls == "38" || cls == "39" || cls == "3B" ||
      cls == "40" || cls == "55" || cls == "57" || cls == "58" || cls == "F0" || cls == "HV" ||
      cls == "P0" || cls == "XX")
    return 500;
  // Reached, for example, by 22P02 (invalid text representation) and by 23502 (not-null
  // violation), since only 23503, 23505 and 23P01 of class 23 are mapped to 409.
  return 400;  // data exceptions, integrity, syntax and the rest
}

std::string render_error_body(const ApiError& e) {
  nlohmann::ordered_json j;
  auto opt = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  // Gateway bodies have only the keys message and hint, in that order.
  if (e.gateway) {
    j["message"] = e.message;
    j["hint"] = opt(e.hint);
    return j.dump();
  }
  // ordered_json keeps insertion order, so the keys come out as code, details, hint, message.
  j["code"] = e.code.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.code);
  j["details"] = opt(e.details);
  j["hint"] = opt(e.hint);
  j["message"] = e.message;
  // Invalid UTF-8 from the database must not break the answer.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace morel
