// Every failure of a request, whatever stage it comes from, ends as one ApiError and is
// rendered by one function, so all answers share PostgREST's {code, details, hint, message}.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morel {

struct ApiError {
  int status = 500;
  std::string code;  // empty renders as null (gateway answers carry no code at all)
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
  // Gateway-level answers (missing or unknown API key) have only message and hint.
  bool gateway = false;
  // Extra WWW-Authenticate parameters for token errors.
  std::optional<std::string> www_authenticate;
};

// Query-string and request-shape errors.
ApiError parse_error(std::string message, std::optional<std::string> details = std::nullopt);
// Something PostgREST supports that morel-rest deliberately does not.
ApiError not_implemented(std::string details);

ApiError unknown_table(const std::string& table);
ApiError unknown_column(const std::string& table, const std::string& column);
ApiError unknown_body_column(const std::string& table, const std::string& column);
// No function of that name takes exactly these named arguments; `hint` names one that exists.
ApiError unknown_function(const std::string& name, const std::vector<std::string>& arguments,
                          std::optional<std::string> hint);
ApiError ambiguous_function(const std::vector<std::string>& signatures);
ApiError invalid_rpc_method(const std::string& method);
ApiError volatile_function_by_get();
ApiError invalid_json();
ApiError keys_must_match();
ApiError not_single(long long rows);
ApiError invalid_schema(const std::string& schema);
ApiError missing_api_key();
ApiError invalid_api_key();
ApiError invalid_token(const std::string& why);
ApiError expired_token();
ApiError body_too_large(std::size_t limit);
ApiError database_unavailable(std::string details);
ApiError pool_timeout();
ApiError schema_cache_unavailable();

// SQLSTATE to HTTP status, as PostgREST maps it. `anon_role` turns 42501 into 401.
int status_for_sqlstate(const std::string& sqlstate, bool anon_role);

// The JSON body of an error answer.
std::string render_error_body(const ApiError& e);

}  // namespace morel
