// Stage 1: the query string of a /rest/v1 request, decoded and parsed into plain data.
// Nothing here knows the schema; names are checked against the catalogue when planning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace morel {

enum class FilterOp { Eq, In };

struct Filter {
  std::string column;
  FilterOp op = FilterOp::Eq;
  std::vector<std::string> values;  // one for eq, any number for in
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;  // unset: PostgreSQL's default for the direction
};

struct ParsedQuery {
  // Unset means every column; `*` is expanded when planning.
  std::optional<std::vector<std::string>> select;
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::string> apikey;  // the gateway also takes the key as ?apikey=
};

// One named argument of a function call, from the JSON object in the request body.
struct RpcArgument {
  std::string name;
  // What a parameter of any type but json/jsonb receives: a string's own text, any other
  // value as JSON text; nothing for a JSON null.
  std::optional<std::string> text;
  // The value as JSON text, for json and jsonb parameters.
  std::string json;
};

// Form decoding as a URL's search parameters are written: `+` is a blank, %XX a byte;
// a malformed escape stays as it stands.
std::string form_decode(std::string_view text);

// Splits `a=1&b=2` into decoded key/value pairs, in order.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view raw);

Result<std::vector<std::string>> parse_select(std::string_view text);
Result<std::vector<std::string>> parse_columns(std::string_view text);
Result<std::vector<OrderTerm>> parse_order(std::string_view text);
Result<Filter> parse_filter(const std::string& column, std::string_view text);
Result<ParsedQuery> parse_query(std::string_view raw_query);

// The body of POST /rpc/<name>: a JSON object of named arguments, or nothing for none.
Result<std::vector<RpcArgument>> parse_rpc_arguments(std::string_view body);

// The query of GET /rpc/<name>: each parameter but `apikey` is a named argument whose
// value is its decoded text (there is no null: a parameter left out takes its default).
// `apikey` is returned apart, for the gateway's check.
struct RpcQuery {
  std::vector<RpcArgument> args;
  std::optional<std::string> apikey;
};
Result<RpcQuery> parse_rpc_query(std::string_view raw_query);

// The query keys without their values, for the request log.
std::string query_keys_for_log(std::string_view raw_query);

}  // namespace morel
