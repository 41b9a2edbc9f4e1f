/*
 * Turns a raw query string, and an RPC request body, into parsed structures. split_query splits on
 * '&' and form-decodes each side, and parse_query sends each key to its own parser: select, order,
 * limit, offset, columns and apikey may each appear only once, and every other key is read as a
 * filter. Errors come in two kinds: parse_error for text that cannot be read, and not_implemented
 * for PostgREST syntax this server does not take. RPC calls get RpcArgument lists from either the
 * query or a JSON object body. query_keys_for_log reuses split_query to keep only the keys.
 */
#include "query.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

namespace morel {

namespace {

// Returns -1 for anything that is not a hex digit, so form_decode can leave a malformed escape as
// it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes from 0x80 up count as identifier characters, so UTF-8 names pass unquoted. '.', ',', '"'
// and whitespace end a plain identifier, which is what lets parse_order find the first modifier.
bool plain_ident_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// The operators PostgREST knows besides eq and in: refused as unsupported, not as garbage.
constexpr std::array<std::string_view, 26> kOtherOperators = {
    "neq", "gt",   "gte",  "lt",    "lte",    "like",   "ilike", "match", "imatch",
    "is",  "isdistinct", "fts", "plfts", "phfts", "wfts", "cs",    "cd",    "ov",
    "sl",  "sr",   "nxr",  "nxl",   "adj",    "not",    "or",    "and"};

// A linear scan of the 26 names; a hit turns an unknown operator into "not supported" instead of a
// parse error.
bool is_other_operator(std::string_view op) {
  for (auto o : kOtherOperators)
    if (o == op) return true;
  return false;
}

// Reads one identifier from the front of `text`: "quoted" or plain. Returns the name and
// how many characters it took, or nothing when the front is not an identifier.
std::optional<std::pair<std::string, std::size_t>> read_ident(std::string_view text) {
  // A quoted name has no escape for an inner quote: the first closing quote ends it, and "" (end
  // == 1) is refused. Example: "a b".asc gives ("a b", 5), and the 5 counts both quotes.
  if (text.empty()) return std::nullopt;
  if (text[0] == '"') {
    auto end = text.find('"', 1);
    if (end == std::string_view::npos || end == 1) return std::nullopt;
    return std::make_pair(std::string(text.substr(1, end - 1)), end + 1);
  }
  std::size_t i = 0;
  while (i < text.size() && plain_ident_char(text[i])) ++i;
  if (i == 0) return std::nullopt;
  return std::make_pair(std::string(text.substr(0, i)), i);
}

// Splits on commas that are not inside double quotes.
std::vector<std::string_view> split_commas(std::string_view text) {
  // A backslash inside quotes skips the next character, so \" does not close the quote. Always
  // returns at least one part: empty text gives one empty part, and a trailing comma gives a
  // trailing empty part. The parts are views into `text`, so it must outlive them.
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && quoted && i + 1 < text.size()) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Only a heuristic on characters: aliases use ':', casts '::', embeds '(' or '!', JSON paths '->',
// spreads '...'.
bool looks_like_unsupported_select(std::string_view item) {
  return item.find(':') != std::string_view::npos || item.find('(') != std::string_view::npos ||
         item.find("->") != std::string_view::npos || item.find('!') != std::string_view::npos ||
         item.find("...") != std::string_view::npos;
}

// Digits only, so signs and negatives are refused. The 15-digit cap keeps v at most
// 999999999999999, well inside long long, so the loop cannot overflow. "0" is accepted.
Result<long long> parse_count(std::string_view name, std::string_view text) {
  if (text.empty() || text.size() > 15) return parse_error("failed to parse " + std::string(name) + " parameter (" + std::string(text) + ")");
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return parse_error("failed to parse " + std::string(name) + " parameter (" + std::string(text) + ")");
    v = v * 10 + (c - '0');
  }
  return v;
}

// "()" gives an empty list. Unquoted items are kept raw and untrimmed, so in.(a,,b) yields "a",
// "", "b". Example: ("x,y",z) splits into "x,y" and z, giving the values x,y and z.
Result<std::vector<std::string>> parse_in_list(std::string_view whole, std::string_view list) {
  auto fail = [&] { return parse_error("\"failed to parse filter (" + std::string(whole) + ")\" (line 1, column 1)",
                                       "an in filter takes a list in parentheses: in.(a,b,c)"); };
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return fail();
  list = list.substr(1, list.size() - 2);
  std::vector<std::string> values;
  if (list.empty()) return values;
  for (auto part : split_commas(list)) {
    if (!part.empty() && part.front() == '"') {
      if (part.size() < 2 || part.back() != '"') return fail();
      std::string v;
      for (std::size_t i = 1; i + 1 < part.size(); ++i) {
        char c = part[i];
        // i + 2 < size keeps a backslash just before the closing quote from escaping it: "a\"
        // yields the literal text a\.
        if (c == '\\' && i + 2 < part.size()) {
          v.push_back(part[++i]);
        } else if (c == '"') {
          return fail();
        } else {
          v.push_back(c);
        }
      }
      values.push_back(std::move(v));
    } else {
      if (part.find('"') != std::string_view::npos) return fail();
      values.emplace_back(part);
    }
  }
  return values;
}

}  // namespace

// '+' becomes a space. %XX is decoded only when two hex digits follow, otherwise the '%' stays
// literal. Decoding can produce a NUL byte, which refuse_nul catches for RPC input.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The loop runs while start <= size so the part after the last '&' is read. Empty parts are
// skipped ("a=1&&b" yields two pairs), and a key without '=' gets an empty value. Splitting
// happens before decoding, so %26 stays inside its value.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    auto amp = raw.find('&', start);
    if (amp == std::string_view::npos) amp = raw.size();
    auto part = raw.substr(start, amp - start);
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(form_decode(part), "");
      else
        out.emplace_back(form_decode(part.substr(0, eq)), form_decode(part.substr(eq + 1)));
    }
    start = amp + 1;
  }
  return out;
}

// Blank text is refused. Each comma part is trimmed and must be used up entirely by read_ident;
// quoted names are stored without their quotes.
Result<std::vector<std::string>> parse_select(std::string_view text) {
  std::vector<std::string> items;
  auto fail = [&] { return parse_error("\"failed to parse select parameter (" + std::string(text) + ")\" (line 1, column 1)"); };
  if (trim(text).empty()) return fail();
  for (auto raw : split_commas(text)) {
    auto item = trim(raw);
    if (item == "*") {
      items.emplace_back("*");
      continue;
    }
    auto id = read_ident(item);
    if (id && id->second == item.size()) {
      items.push_back(id->first);
      continue;
    }
    if (looks_like_unsupported_select(item))
      return not_implemented("select takes plain column names or *; aliases, casts, JSON paths and embedded resources are not supported (" + std::string(item) + ")");
    return fail();
  }
  return items;
}

// There is no blank check here, but empty text still fails: it yields one empty part, and
// read_ident rejects that.
Result<std::vector<std::string>> parse_columns(std::string_view text) {
  std::vector<std::string> cols;
  for (auto raw : split_commas(text)) {
    auto item = trim(raw);
    auto id = read_ident(item);
    if (!id || id->second != item.size())
      return parse_error("\"failed to parse columns parameter (" + std::string(text) + ")\" (line 1, column 1)");
    cols.push_back(id->first);
  }
  return cols;
}

// Each term is column[.asc|.desc][.nullsfirst|.nullslast], with the direction before the nulls
// part and each given at most once. Example: name.desc.nullslast gives column name, descending,
// nulls_first false; a.nullsfirst.desc fails because seen_nulls is already set.
Result<std::vector<OrderTerm>> parse_order(std::string_view text) {
  std::vector<OrderTerm> terms;
  auto fail = [&] { return parse_error("\"failed to parse order (" + std::string(text) + ")\" (line 1, column 1)"); };
  for (auto raw : split_commas(text)) {
    auto item = trim(raw);
    if (item.find("->") != std::string_view::npos || item.find('(') != std::string_view::npos)
      return not_implemented("order takes plain column names (" + std::string(item) + ")");
    auto id = read_ident(item);
    if (!id) return fail();
    OrderTerm t;
    t.column = id->first;
    auto rest = item.substr(id->second);
    bool seen_dir = false, seen_nulls = false;
    while (!rest.empty()) {
      if (rest.front() != '.') return fail();
      rest.remove_prefix(1);
      auto dot = rest.find('.');
      auto mod = rest.substr(0, dot);
      // `rest` keeps its leading dot, so the next round checks that modifiers are separated by
      // one.
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot);
      if ((mod == "asc" || mod == "desc") && !seen_dir && !seen_nulls) {
        t.descending = mod == "desc";
        seen_dir = true;
      } else if ((mod == "nullsfirst" || mod == "nullslast") && !seen_nulls) {
        t.nulls_first = mod == "nullsfirst";
        seen_nulls = true;
      } else {
        return fail();
      }
    }
    terms.push_back(std::move(t));
  }
  return terms;
}

Result<Filter> parse_filter(const std::string& column, std::string_view text) {
  if (column == "or" || column == "and" || column.rfind("not.", 0) == 0)
    return not_implemented("logical filters (or, and, not) are not supported");
  if (column.find('.') != std::string::npos || column.find("->") != std::string::npos)
    return not_implemented("filters on embedded resources or JSON paths are not supported (" + column + ")");
  if (column.empty()) return parse_error("\"failed to parse filter (" + std::string(text) + ")\" (line 1, column 1)", "a filter needs a column name");
  auto dot = text.find('.');
  auto op = text.substr(0, dot);
  if (dot == std::string_view::npos || op.empty())
    return parse_error("\"failed to parse filter (" + std::string(text) + ")\" (line 1, column 1)",
                       "a filter is written as operator.value, e.g. eq.1");
  auto value = text.substr(dot + 1);
  Filter f;
  f.column = column;
  if (op == "eq") {
    f.op = FilterOp::Eq;
    f.values.emplace_back(value);
    return f;
  }
  if (op == "in") {
    auto list = parse_in_list(text, value);
    if (!list) return list.error();
    f.op = FilterOp::In;
    f.values = std::move(list.value());
    return f;
  }
  // An operator with a parenthesis, such as fts(english), is treated as unsupported syntax rather
  // than garbage.
  if (is_other_operator(op) || op.find('(') != std::string_view::npos)
    return not_implemented("operator '" + std::string(op) + "' is not supported; morel-rest filters with eq and in");
  return parse_error("\"failed to parse filter (" + std::string(text) + ")\" (line 1, column 1)",
                     "unknown operator '" + std::string(op) + "'; expected eq or in");
}

// Filters may repeat and are kept in query order, while reserved keys may not repeat. The first
// failing parameter decides the error, and on_conflict is refused as soon as it is seen.
Result<ParsedQuery> parse_query(std::string_view raw_query) {
  ParsedQuery q;
  bool seen_select = false, seen_order = false, seen_limit = false, seen_offset = false,
       seen_columns = false, seen_apikey = false;
  // Marks the key as seen; a second sighting yields the error that the caller returns.
  auto once = [](bool& seen, const std::string& key) -> std::optional<ApiError> {
    if (seen) return parse_error("parameter '" + key + "' given more than once");
    seen = true;
    return std::nullopt;
  };
  for (auto& [key, value] : split_query(raw_query)) {
    if (key == "select") {
      if (auto e = once(seen_select, key)) return *e;
      auto r = parse_select(value);
      if (!r) return r.error();
      q.select = std::move(r.value());
    } else if (key == "order") {
      if (auto e = once(seen_order, key)) return *e;
      auto r = parse_order(value);
      if (!r) return r.error();
      q.order = std::move(r.value());
    } else if (key == "limit") {
      if (auto e = once(seen_limit, key)) return *e;
      auto r = parse_count("limit", value);
      if (!r) return r.error();
      q.limit = r.value();
    } else if (key == "offset") {
      if (auto e = once(seen_offset, key)) return *e;
      auto r = parse_count("offset", value);
      if (!r) return r.error();
      q.offset = r.value();
    } else if (key == "columns") {
      if (auto e = once(seen_columns, key)) return *e;
      auto r = parse_columns(value);
      if (!r) return r.error();
      q.columns = std::move(r.value());
    } else if (key == "apikey") {
      if (auto e = once(seen_apikey, key)) return *e;
      q.apikey = value;
    } else if (key == "on_conflict") {
      return not_implemented("upserts (on_conflict) are not supported");
    } else {
      auto r = parse_filter(key, value);
      if (!r) return r.error();
      q.filters.push_back(std::move(r.value()));
    }
  }
  return q;
}

namespace {

// PostgreSQL's text holds no NUL, and a C string parameter would end at one unnoticed.
std::optional<ApiError> refuse_nul(const std::string& text) {
  if (text.find('\0') == std::string::npos) return std::nullopt;
  ApiError e;
  e.status = 400;
  e.code = "22P05";
  e.message = "unsupported Unicode escape sequence";
  e.details = "\\u0000 cannot be converted to text.";
  return e;
}

}  // namespace

// Every key except apikey becomes an argument whose text and JSON forms both hold the decoded
// string. A name given twice is refused, and so is a NUL in any argument's name or value; apikey
// is not checked for NUL.
Result<RpcQuery> parse_rpc_query(std::string_view raw_query) {
  RpcQuery q;
  for (auto& [key, value] : split_query(raw_query)) {
    bool repeated = key == "apikey" ? q.apikey.has_value()
                                    : std::any_of(q.args.begin(), q.args.end(),
                                                  [&](const RpcArgument& a) { return a.name == key; });
    if (repeated) return parse_error("parameter '" + key + "' given more than once");
    if (key == "apikey") {
      q.apikey = value;
      continue;
    }
    if (auto e = refuse_nul(key)) return *e;
    if (auto e = refuse_nul(value)) return *e;
    RpcArgument a;
    a.name = key;
    a.text = value;
    a.json = value;
    q.args.push_back(std::move(a));
  }
  return q;
}

// A blank body means no arguments. The parse uses no callback and allow_exceptions false, so
// malformed JSON comes back discarded instead of throwing.
Result<std::vector<RpcArgument>> parse_rpc_arguments(std::string_view body) {
  std::vector<RpcArgument> args;
  if (trim(body).empty()) return args;
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return invalid_json();
  // An array is refused as unsupported; any other non-object, such as a number or a string, is
  // refused as invalid JSON.
  if (doc.is_array()) return not_implemented("a function is called with one object of named arguments, not an array");
  if (!doc.is_object()) return invalid_json();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    RpcArgument a;
    a.name = it.key();
    // Invalid UTF-8 is replaced while dumping rather than throwing. The text form is a string's
    // content unquoted, stays empty for null, and is the JSON dump for numbers, booleans, arrays
    // and objects.
    a.json = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (it->is_string()) {
      a.text = it->get<std::string>();
      if (auto e = refuse_nul(*a.text)) return *e;
    } else if (!it->is_null()) {
      a.text = a.json;
    }
    args.push_back(std::move(a));
  }
  return args;
}

// Values are dropped. Key bytes outside printable ASCII, spaces and '&' become '?', so a decoded
// key can neither fake another parameter nor split the log line. Example: site=1&page=%2Fx logs as
// site&page.
std::string query_keys_for_log(std::string_view raw_query) {
  std::string out;
  for (auto& [key, value] : split_query(raw_query)) {
    (void)value;
    if (!out.empty()) out.push_back('&');
    for (char c : key) {
      auto u = static_cast<unsigned char>(c);
      out.push_back(u >= 0x21 && u < 0x7f && c != '&' ? c : '?');
    }
  }
  return out;
}

}  // namespace morel
