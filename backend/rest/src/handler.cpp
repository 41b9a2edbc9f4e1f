/*
 * Answers the /rest/v1 table and rpc endpoints the way PostgREST does, and serves static files and
 * CORS preflights around them. A table request passes through stages in a fixed order:
 * parse_table_request admits it (key, profile, media type, size, method), plan_table_request
 * checks names against the cached schema, build_table_statements makes SQL, run_table_request runs
 * it in one transaction, and render_table_answer writes headers and body. Calls follow the same
 * shape with parse_call_request, run_call and render_call_answer. RestHandler holds the schema
 * cache under two mutexes and reloads it on first use or after a missing function.
 */
#include "handler.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "query.hpp"
#include "sql.hpp"
#include "static_files.hpp"

namespace morel {

namespace {

using json = nlohmann::json;

constexpr const char* kJson = "application/json; charset=utf-8";
// The single-object media type sent back when the client asked for one row rather than an array.
constexpr const char* kObject = "application/vnd.pgrst.object+json; charset=utf-8";
// Stripped by handle before the rest of the path is read as a table or "rpc/<function>".
constexpr const char* kRestPrefix = "/rest/v1/";
constexpr const char* kRpcPrefix = "rpc/";

// Lowercases byte by byte; the cast to unsigned char keeps bytes above 127 valid input for
// std::tolower.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips whitespace from both ends; an all-blank string becomes empty.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Flattens repeated header values and comma lists into one list of trimmed, non-empty items. For
// {"a, b", ",c"} the result is {"a","b","c"}. The loop runs while start <= size so the text after
// the last comma is taken; start then passes size and ends it.
std::vector<std::string> split_list(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::size_t start = 0;
    while (start <= v.size()) {
      auto comma = v.find(',', start);
      if (comma == std::string::npos) comma = v.size();
      auto item = trim(v.substr(start, comma - start));
      if (!item.empty()) out.push_back(item);
      start = comma + 1;
    }
  }
  return out;
}

// A decoded path segment: in a path "+" is a literal "+", not a blank as in a query.
std::string path_segment(const std::string& raw) {
  // For "a+b" the text becomes "a%2Bb", which form_decode turns back into "a+b" instead of "a b".
  std::string escaped;
  for (char c : raw) escaped += c == '+' ? std::string("%2B") : std::string(1, c);
  return form_decode(escaped);
}

// Only the first value counts when a header is repeated; an absent header gives nullopt.
std::optional<std::string> first_header(const HttpRequest& req, const std::string& name) {
  auto v = req.header(name);
  if (v.empty()) return std::nullopt;
  return v.front();
}

// --- Prefer and Accept -------------------------------------------------------------------

struct Preferences {
  std::optional<std::string> ret;  // "representation" or "minimal"
  bool count_exact = false;
  std::vector<std::string> applied;
};

// Lowercases each item, so "Return=Minimal" is accepted. substr(7) drops "return=", leaving
// "representation" or "minimal". A later return= item overrides an earlier one, and both are kept
// in `applied`, which becomes Preference-Applied.
Result<Preferences> parse_prefer(const HttpRequest& req) {
  Preferences p;
  for (const auto& raw : split_list(req.header("prefer"))) {
    auto item = lower(raw);
    if (item == "return=representation" || item == "return=minimal") {
      p.ret = item.substr(7);
      p.applied.push_back(item);
    } else if (item == "count=exact") {
      p.count_exact = true;
      p.applied.push_back(item);
    } else if (item.rfind("return=", 0) == 0 || item.rfind("count=", 0) == 0 ||
               item.rfind("resolution=", 0) == 0 || item.rfind("missing=", 0) == 0 ||
               item.rfind("tx=", 0) == 0 || item.rfind("max-affected=", 0) == 0 ||
               item == "handling=strict" || item.rfind("params=", 0) == 0) {
      // Each of these changes what a request does; ignoring it would guess.
      return not_implemented("Prefer: " + raw + " is not supported");
    }
    // Anything else is ignored, as PostgREST's lenient handling does.
  }
  return p;
}

// True for the single-object media type, false for a JSON array.
Result<bool> wants_object(const HttpRequest& req) {
  // No Accept header means an array. Otherwise the first recognised type in the order given
  // decides, with parameters after ';' ignored; if none is recognised, the answer is 406, listing
  // the values exactly as sent.
  auto values = split_list(req.header("accept"));
  if (values.empty()) return false;
  for (const auto& v : values) {
    auto type = lower(trim(v.substr(0, v.find(';'))));
    if (type == "application/vnd.pgrst.object+json" || type == "application/vnd.pgrst.object")
      return true;
    if (type == "*/*" || type == "application/*" || type == "application/json") return false;
  }
  std::string all;
  for (const auto& v : values) all += (all.empty() ? "" : ", ") + v;
  ApiError e;
  e.status = 406;
  e.code = "PGRST107";
  e.message = "None of these media types are available: " + all;
  return e;
}

std::string content_range(long long offset, long long rows, std::optional<long long> total) {
  std::string tail = total ? std::to_string(*total) : "*";
  if (rows <= 0) return "*/" + tail;
  return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/" + tail;
}

// "/rest/v1/events" plus the query sorted by key, as PostgREST's Content-Location.
std::string content_location(const std::string& path, const std::string& raw_query) {
  // Empty parts (as from "&&") are dropped, and the stable sort compares keys only, so repeated
  // keys keep their order. For "select=id&limit=2&id=eq.1" the result is path +
  // "?id=eq.1&limit=2&select=id".
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= raw_query.size()) {
    auto amp = raw_query.find('&', start);
    if (amp == std::string::npos) amp = raw_query.size();
    if (amp > start) parts.push_back(raw_query.substr(start, amp - start));
    start = amp + 1;
  }
  std::stable_sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  });
  std::string out = path;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "&" : "?") + parts[i];
  return out;
}

// json_agg of one row is "[" + row + "]"; the object media type wants the row itself.
std::string unwrap_single(const std::string& array_text) {
  // Turns "[{...}]" into "{...}". Text that is not wrapped in brackets comes back unchanged.
  if (array_text.size() >= 2 && array_text.front() == '[' && array_text.back() == ']')
    return trim(array_text.substr(1, array_text.size() - 2));
  return array_text;
}

// A NULL count becomes -1; std::stoll throws on text that is not a number.
long long as_count(PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return -1;
  return std::stoll(PQgetvalue(r, row, col));
}

// --- Keys ---------------------------------------------------------------------------------

struct Caller {
  std::string role;
  std::string claims_json;
};

// Three dot-separated parts, as in a compact JWT; nothing else about the shape is checked.
bool looks_like_jwt(const std::string& s) { return std::count(s.begin(), s.end(), '.') == 2; }

// The gateway first: `apikey` must be one of the project's API keys. Then PostgREST: the role
// comes from the bearer token when it is a token; an API key there (supabase-js sends a
// publishable key in both headers) or no bearer at all leaves the API key's role, `anon`.
Result<Caller> authenticate(const HttpRequest& req, const ParsedQuery& q, const Settings& settings) {
  // Read once, so the token's times are all checked against the same moment.
  auto now = std::time(nullptr);
  auto apikey = first_header(req, "apikey");
  // The query's apikey is used only when the header is absent.
  if (!apikey && q.apikey) apikey = q.apikey;
  if (!apikey || apikey->empty()) return missing_api_key();
  if (!settings.api_keys.accepts(*apikey)) return invalid_api_key();

  // The caller stays anonymous unless a verified token says otherwise.
  Caller c{"anon", R"({"role":"anon"})"};
  if (auto auth = first_header(req, "authorization")) {
    auto value = trim(*auth);
    // A value shorter than seven characters gives a shorter prefix, which never matches, so it is
    // refused as well.
    if (lower(value.substr(0, 7)) != "bearer ") return invalid_token("Expected a Bearer token");
    auto bearer = trim(value.substr(7));
    // A JWT-shaped bearer is always verified. A bearer equal to an accepted API key and not
    // JWT-shaped leaves the caller anonymous.
    if (looks_like_jwt(bearer) || !settings.api_keys.accepts(bearer)) {
      auto token = verify_token(bearer, settings.token_keys, now);
      if (!token) return token.error();
      c = Caller{token->role, token->claims_json};
    }
  }
  // A token without a role claim is anonymous, as in PostgREST.
  if (c.role.empty()) c.role = "anon";
  // Only the two roles the project's keys are for: a token naming the login role would run
  // with its rights, and any other name would reach SET ROLE.
  if (c.role != "anon" && c.role != "morel_app") return invalid_token("The token's role is not accepted");
  return c;
}

// --- Admission ----------------------------------------------------------------------------

struct Admitted {
  ParsedQuery query;
  Caller caller;
  bool object = false;  // the single-object media type was asked for
};

// What every /rest/v1 request passes before its own stages, in this order: the key (checked
// first, as at the gateway, even when the query is malformed), the schema profile, the
// media type, the body's size, the method (`refused_method` when this kind of request does
// not take it) and the body's type. `query` is the request's query when the kind of request
// reads it otherwise (a function's arguments); else it is parsed here.
Result<Admitted> admit(const HttpRequest& req, const Settings& settings,
                       const std::optional<ApiError>& refused_method,
                       std::optional<Result<ParsedQuery>> query = std::nullopt) {
  // A query that fails to parse still goes through the key check first. The empty ParsedQuery has
  // no apikey, so in that case only the apikey header can satisfy it.
  auto q = query ? std::move(*query) : parse_query(req.raw_query);
  if (!q) {
    ParsedQuery none;
    auto who = authenticate(req, none, settings);
    if (!who) return who.error();
    return q.error();
  }
  auto caller = authenticate(req, *q, settings);
  if (!caller) return caller.error();

  // Absent profile headers are fine; any value other than "public", once trimmed, is refused.
  for (const char* h : {"accept-profile", "content-profile"}) {
    auto v = first_header(req, h);
    if (v && trim(*v) != "public") return invalid_schema(trim(*v));
  }
  auto object = wants_object(req);
  if (!object) return object.error();
  if (req.body.size() > settings.max_body) return body_too_large(settings.max_body);
  // Checked after the key and media type, so an unauthenticated request with a bad method gets the
  // key error.
  if (refused_method) return *refused_method;
  if (req.method != "GET" && req.method != "HEAD") {
    auto ct = first_header(req, "content-type");
    if (ct) {
      // A missing Content-Type, or one whose type part is empty, is accepted as JSON.
      auto type = lower(trim(ct->substr(0, ct->find(';'))));
      if (!type.empty() && type != "application/json") {
        ApiError e;
        e.status = 415;
        e.code = "PGRST107";
        e.message = "Content-Type not acceptable: " + *ct;
        return e;
      }
    }
  }
  return Admitted{std::move(q.value()), std::move(caller.value()), *object};
}

// --- Bodies -------------------------------------------------------------------------------

struct InsertRows {
  std::vector<std::string> columns;
  std::string json_array;
  std::size_t count = 0;
};

// A JSON object becomes a one-row array, and an array must hold only objects. A scalar or an empty
// array gives count 0, which leads to an answer with no statement. Without `columns`, each row
// must have exactly the first row's keys: [{"a":1},{"a":2,"b":3}] fails. With `columns`, those
// names are used as given and the keys are not compared.
Result<InsertRows> plan_insert_body(const Table& table, const std::string& body,
                                    const std::optional<std::vector<std::string>>& columns_param) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return invalid_json();
  InsertRows rows;
  if (doc.is_object()) {
    rows.count = 1;
    rows.json_array = "[" + body + "]";
  } else if (doc.is_array()) {
    rows.count = doc.size();
    rows.json_array = body;
    for (const auto& el : doc)
      if (!el.is_object()) return invalid_json();
  } else {
    return rows;  // a scalar inserts nothing
  }
  if (rows.count == 0) return rows;

  const json& first = doc.is_object() ? doc : doc.front();
  if (columns_param) {
    rows.columns = *columns_param;
  } else {
    for (auto it = first.begin(); it != first.end(); ++it) rows.columns.push_back(it.key());
    if (doc.is_array()) {
      std::set<std::string> keys(rows.columns.begin(), rows.columns.end());
      for (const auto& el : doc) {
        std::set<std::string> other;
        for (auto it = el.begin(); it != el.end(); ++it) other.insert(it.key());
        if (other != keys) return keys_must_match();
      }
    }
  }
  for (const auto& c : rows.columns)
    if (!table.find(c)) return unknown_body_column(table.name, c);
  // Reached, for example, by [{}]: a row was given but no column names.
  if (rows.columns.empty()) return not_implemented("inserting rows without any column");
  return rows;
}

// --- Tables: the stages of one request ----------------------------------------------------

struct TableRequest {
  Admitted in;
  Preferences prefs;
  bool head = false;
  bool read = false;  // GET or HEAD
};

// An unsupported method is not refused here. It is handed to admit with status 405, so the key and
// media checks run first.
Result<TableRequest> parse_table_request(const HttpRequest& req, const Settings& settings) {
  std::optional<ApiError> refused_method;
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST" &&
      req.method != "PATCH" && req.method != "DELETE") {
    refused_method = not_implemented("method " + req.method + " is not supported");
    refused_method->status = 405;
  }
  auto in = admit(req, settings, refused_method);
  if (!in) return in.error();
  auto prefs = parse_prefer(req);
  if (!prefs) return prefs.error();
  bool head = req.method == "HEAD";
  return TableRequest{std::move(in.value()), std::move(prefs.value()), head, head || req.method == "GET"};
}

// Every name checked, the body read, the row cap applied: what the statements will do.
struct TablePlan {
  const Table* table = nullptr;
  std::vector<std::string> select;
  std::optional<long long> limit;
  long long offset = 0;
  bool representation = false;      // the changed rows come back
  bool count_only = false;          // a counted HEAD: the page size follows from the total
  InsertRows insert;                // POST
  std::vector<std::string> update;  // PATCH: the columns set
};

// Resolves the table and every filter, order and select name against the schema before looking at
// the body, so unknown names are refused before any JSON is parsed.
Result<TablePlan> plan_table_request(const HttpRequest& req, const TableRequest& r, const Schema& schema,
                                     const std::string& table_name, long long max_rows) {
  const ParsedQuery& q = r.in.query;
  TablePlan plan;
  plan.table = schema.find(table_name);
  if (!plan.table) return unknown_table(table_name);
  const Table& table = *plan.table;
  if (auto e = check_filters_and_order(table, q.filters, q.order)) return *e;
  auto select = resolve_select(table, q.select);
  if (!select) return select.error();
  plan.select = std::move(select.value());

  // The `columns` parameter only shapes insert bodies, so a read naming it is refused rather than
  // ignored.
  if (r.read && q.columns) return not_implemented("columns applies to inserts only");
  if (!r.read && (q.limit || q.offset || !q.order.empty()))
    return not_implemented("order, limit and offset apply to reads only");
  if (req.method == "POST" && !q.filters.empty()) return not_implemented("an insert takes no filters");
  // Both PATCH and DELETE need at least one filter; an unfiltered one gets this error and no
  // statement runs.
  if ((req.method == "PATCH" || req.method == "DELETE") && q.filters.empty()) {
    // As on Supabase (safeupdate): a key must never empty or rewrite a whole table at once.
    ApiError e;
    e.status = 400;
    e.code = "21000";
    e.message = req.method == "PATCH" ? "UPDATE requires a WHERE clause" : "DELETE requires a WHERE clause";
    return e;
  }

  plan.offset = q.offset.value_or(0);
  plan.limit = q.limit;
  // With max_rows 1000, no limit becomes 1000, a limit of 5000 becomes 1000, and a limit of 10
  // stays 10. A max_rows of 0 or less leaves the limit as asked.
  if (max_rows > 0) plan.limit = std::min(plan.limit.value_or(max_rows), max_rows);
  plan.representation = r.prefs.ret == std::string("representation");
  // A HEAD with count=exact needs only the count; its row count is worked out later from the
  // total.
  plan.count_only = r.head && r.prefs.count_exact;
  if (req.method == "POST") {
    auto rows = plan_insert_body(table, req.body, q.columns);
    if (!rows) return rows.error();
    plan.insert = std::move(rows.value());
  } else if (req.method == "PATCH") {
    // The PATCH body must be one object. Its keys, each checked as a column, become the columns
    // the update sets.
    json doc = json::parse(req.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return invalid_json();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (!table.find(it.key())) return unknown_body_column(table.name, it.key());
      plan.update.push_back(it.key());
    }
    if (plan.update.empty()) return not_implemented("an update without any column");
  }
  return plan;
}

struct TableStatements {
  std::optional<Statement> count;
  std::optional<Statement> main;  // none: a counted HEAD, or an insert of nothing
};

// RETURNING is added only when the caller asked for representation. A count statement is built
// only for reads with count=exact; writes report affected rows from the main statement instead.
TableStatements build_table_statements(const HttpRequest& req, const TableRequest& r, const TablePlan& plan) {
  const ParsedQuery& q = r.in.query;
  const Table& table = *plan.table;
  auto returning = plan.representation ? std::optional(plan.select) : std::nullopt;
  TableStatements s;
  if (r.read) {
    if (r.prefs.count_exact) s.count = build_count(table, q.filters);
    if (!plan.count_only) s.main = build_read(table, plan.select, q.filters, q.order, plan.limit, q.offset);
  } else if (req.method == "POST") {
    if (plan.insert.count > 0) s.main = build_insert(table, plan.insert.columns, plan.insert.json_array, returning);
  } else if (req.method == "PATCH") {
    s.main = build_update(table, plan.update, req.body, q.filters, returning);
  } else {
    s.main = build_delete(table, q.filters, returning);
  }
  return s;
}

struct TableOutcome {
  std::optional<long long> total;  // counted rows
  long long rows = 0;              // rows read or changed
  std::string body;                // a JSON array of them, when they come back
};

// Rows come back one per result row and are joined here (see build_read).
std::string join_rows(PGresult* pr) {
  // The reserve counts two brackets plus each row's length and one comma per row, one more byte
  // than the commas need. Only column 0 of each result row is used.
  const int rows = PQntuples(pr);
  std::string body;
  std::size_t size = 2;
  for (int i = 0; i < rows; ++i) size += static_cast<std::size_t>(PQgetlength(pr, i, 0)) + 1;
  body.reserve(size);
  body.push_back('[');
  for (int i = 0; i < rows; ++i) {
    if (i) body.push_back(',');
    body.append(PQgetvalue(pr, i, 0), static_cast<std::size_t>(PQgetlength(pr, i, 0)));
  }
  body.push_back(']');
  return body;
}

// One transaction under the caller's role; asked for one object, anything else is an error
// and a mutation is undone.
Result<TableOutcome> run_table_request(Pool& pool, const TableRequest& r, const TablePlan& plan,
                                       const TableStatements& s) {
  TableOutcome out;
  // Only an insert of nothing gets here with no statement. A counted HEAD still has its count
  // statement.
  if (!s.count && !s.main) {
    // Nothing to insert: answered as PostgREST does, without touching the database.
    if (r.in.object) return not_single(0);
    out.body = "[]";
    return out;
  }
  // The pool lane follows the caller's role.
  auto lease = pool.acquire(lane_for_role(r.in.caller.role));
  if (!lease) return lease.error();
  // Reads open a read-only transaction.
  auto tx = Transaction::begin(std::move(lease.value()), r.in.caller.role, r.in.caller.claims_json, r.read);
  if (!tx) return tx.error();
  if (s.count) {
    auto counted = (*tx)->exec(*s.count);
    if (!counted) return counted.error();
    out.total = as_count(counted->get(), 0, 0);
  }
  if (!s.main) {
    // With a total of 42, offset 40 and limit 10, the page is min(2, 10) = 2. A NULL total (-1)
    // gives 0.
    long long page = std::max(0LL, *out.total - plan.offset);
    if (plan.limit) page = std::min(page, *plan.limit);
    out.rows = page;
  } else {
    auto res = (*tx)->exec(*s.main);
    if (!res) return res.error();
    PGresult* pr = res->get();
    if (r.read) {
      out.rows = PQntuples(pr);
      out.body = join_rows(pr);
    } else if (plan.representation) {
      // A write returning rows yields one result row: column 1 is the row count and column 2 the
      // JSON text of the rows.
      out.rows = as_count(pr, 0, 1);
      out.body.assign(PQgetvalue(pr, 0, 2), static_cast<std::size_t>(PQgetlength(pr, 0, 2)));
    } else {
      const char* affected = PQcmdTuples(pr);
      // PQcmdTuples gives an empty string for commands without a row count, which is read here as
      // 0.
      out.rows = affected && *affected ? std::stoll(affected) : 0;
    }
  }
  // For reads and writes alike, an object request must match exactly one row. The rollback undoes
  // a write that changed any other number of rows.
  if (r.in.object && out.rows != 1) {
    (*tx)->rollback();
    return not_single(out.rows);
  }
  if (auto e = (*tx)->commit()) return *e;
  return out;
}

HttpResponse render_table_answer(const HttpRequest& req, const TableRequest& r, const TablePlan& plan,
                                 const TableStatements& s, TableOutcome out) {
  const bool object = r.in.object;
  HttpResponse res;
  // The answer for an insert of nothing: 201 with an unknown range, and "[]" as the body only with
  // representation.
  if (!s.count && !s.main) {
    res.status = 201;
    res.headers.emplace_back("Content-Range", "*/*");
    if (plan.representation) {
      res.content_type = kJson;
      res.body = std::move(out.body);
    }
    add_cors(res);
    return res;
  }
  if (!r.prefs.applied.empty()) {
    std::string applied;
    for (const auto& a : r.prefs.applied) applied += (applied.empty() ? "" : ", ") + a;
    res.headers.emplace_back("Preference-Applied", applied);
  }
  if (r.read) {
    const auto& total = out.total;
    const long long offset = plan.offset, rows = out.rows;
    // 416 only when the total is known and positive and the offset is past its end: offset 50 with
    // a total of 42 is refused, while any offset against a total of 0 is not.
    if (total && offset > 0 && offset >= *total && *total > 0) {
      ApiError e;
      e.status = 416;
      e.code = "PGRST103";
      e.message = "Requested range not satisfiable";
      e.details = "An offset of " + std::to_string(offset) + " was requested, but there are only " +
                  std::to_string(*total) + " rows.";
      return render_error(e, r.head);
    }
    // With offset 0, 10 rows and a total of 42 the status is 206; with 42 of 42 it is 200; without
    // a count it is always 200.
    res.status = (total && offset + rows < *total) || (total && offset > 0) ? 206 : 200;
    res.headers.emplace_back("Content-Range", content_range(offset, rows, total));
    res.headers.emplace_back("Content-Location", content_location(req.path, req.raw_query));
    res.content_type = object ? kObject : kJson;
    // HEAD and counted-HEAD answers carry headers only.
    if (!r.head && s.main) res.body = object ? unwrap_single(out.body) : std::move(out.body);
  } else {
    std::optional<long long> affected_total;
    // With count=exact, the affected row count becomes the range's total.
    if (r.prefs.count_exact) affected_total = out.rows;
    std::string counted = "*/" + (affected_total ? std::to_string(out.rows) : std::string("*"));
    if (req.method == "POST") {
      res.status = 201;
      res.headers.emplace_back("Content-Range", counted);
    } else {
      // PATCH and DELETE answer 200 with the changed rows or 204 without them; POST always answers
      // 201.
      res.status = plan.representation ? 200 : 204;
      res.headers.emplace_back("Content-Range",
                               plan.representation ? content_range(0, out.rows, affected_total) : counted);
    }
    if (plan.representation) {
      res.content_type = object ? kObject : kJson;
      res.body = object ? unwrap_single(out.body) : std::move(out.body);
    }
  }
  add_cors(res);
  return res;
}

// --- Functions: the stages of one call -----------------------------------------------------

struct CallRequest {
  Admitted in;
  std::vector<RpcArgument> args;
  bool get = false;
};

// POST carries the arguments as a JSON object; GET (for functions that only read, so that
// clients may retry them) as the query's parameters.
Result<CallRequest> parse_call_request(const HttpRequest& req, const Settings& settings) {
  std::optional<ApiError> refused_method;
  // As with tables, the refused method is reported only after the key checks in admit.
  if (req.method != "POST" && req.method != "GET") refused_method = invalid_rpc_method(req.method);
  if (req.method == "GET") {
    auto q = parse_rpc_query(req.raw_query);
    std::optional<Result<ParsedQuery>> query;
    if (q) {
      // Only the query's apikey is passed on to admit, so it does not parse the function's
      // arguments as filters. A failed parse goes in as the error, and admit returns before
      // q->args is read.
      ParsedQuery only_key;
      only_key.apikey = q->apikey;
      query = std::move(only_key);
    } else {
      query = q.error();
    }
    auto in = admit(req, settings, refused_method, std::move(query));
    if (!in) return in.error();
    return CallRequest{std::move(in.value()), std::move(q->args), true};
  }
  auto in = admit(req, settings, refused_method);
  if (!in) return in.error();
  const ParsedQuery& q = in->query;
  // POST takes its arguments from the body, so any query parameter other than apikey is refused.
  if (q.select || !q.filters.empty() || !q.order.empty() || q.limit || q.offset || q.columns)
    return not_implemented("a function's result is answered whole: no select, filters, order, limit or offset");
  auto args = parse_rpc_arguments(req.body);
  if (!args) return args.error();
  return CallRequest{std::move(in.value()), std::move(args.value())};
}

// The result as JSON texts: one for a single value, one per row for a set; none for void.
Result<std::vector<std::optional<std::string>>> run_call(Pool& pool, const CallRequest& c, const Function& f,
                                                         const Statement& stmt) {
  auto lease = pool.acquire(lane_for_role(c.in.caller.role));
  if (!lease) return lease.error();
  // VOLATILE functions may write; the others run read-only, as PostgREST runs them.
  auto tx = Transaction::begin(std::move(lease.value()), c.in.caller.role, c.in.caller.claims_json, !f.is_volatile);
  if (!tx) return tx.error();
  auto res = (*tx)->exec(stmt);
  if (!res) return res.error();
  PGresult* pr = res->get();
  std::vector<std::optional<std::string>> values;
  // Void functions collect no values. Otherwise each result row's first column is one value, and
  // SQL NULL becomes nullopt.
  for (int i = 0; !f.returns_void && i < PQntuples(pr); ++i) {
    if (PQgetisnull(pr, i, 0))
      values.emplace_back();
    else
      values.emplace_back(std::string(PQgetvalue(pr, i, 0), static_cast<std::size_t>(PQgetlength(pr, i, 0))));
  }
  // The exactly-one-row rule applies only to functions returning sets; a scalar result is not
  // counted.
  if (c.in.object && f.returns_set && values.size() != 1) {
    (*tx)->rollback();
    return not_single(static_cast<long long>(values.size()));
  }
  if (auto e = (*tx)->commit()) return *e;
  return values;
}

// Nothing for void, the value for one result, an array for a set.
HttpResponse render_call_answer(const CallRequest& c, const Function& f,
                                const std::vector<std::optional<std::string>>& values) {
  HttpResponse r;
  // A NULL value is written as JSON null.
  auto json_text = [](const std::optional<std::string>& v) { return v ? *v : std::string("null"); };
  if (f.returns_void) {
    r.status = 204;
  } else {
    r.content_type = c.in.object ? kObject : kJson;
    // A scalar result, or a set asked for as one object, is written as the bare first value.
    if (!f.returns_set || c.in.object) {
      r.body = json_text(values.at(0));
    } else {
      r.body = "[";
      for (std::size_t i = 0; i < values.size(); ++i) r.body += (i ? "," : "") + json_text(values[i]);
      r.body += "]";
    }
    if (f.returns_set)
      r.headers.emplace_back("Content-Range", content_range(0, static_cast<long long>(values.size()), std::nullopt));
  }
  add_cors(r);
  return r;
}

}  // namespace

// --- Rendering ----------------------------------------------------------------------------

void add_cors(HttpResponse& r) {
  // Every non-preflight answer allows any origin and exposes the headers that clients read, such
  // as Content-Range.
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Expose-Headers",
                         "Content-Encoding, Content-Location, Content-Range, Content-Type, Date, "
                         "Location, Server, Transfer-Encoding, Range-Unit");
}

HttpResponse render_error(const ApiError& e, bool head) {
  HttpResponse r;
  r.status = e.status;
  // Gateway-level errors and errors without a code carry no Proxy-Status header.
  if (!e.gateway && !e.code.empty())
    r.headers.emplace_back("Proxy-Status", "PostgREST; error=" + e.code);
  // A 401 always names a scheme, "Bearer" unless the error gives its own.
  if (e.status == 401)
    r.headers.emplace_back("WWW-Authenticate", e.www_authenticate.value_or("Bearer"));
  r.content_type = kJson;
  // HEAD keeps the status, headers and content type but has no body.
  if (!head) r.body = render_error_body(e);
  add_cors(r);
  return r;
}

// Answered before any key check, for any path. It allows every method listed and echoes the
// requested headers, comma-joined. Browsers may cache the answer for 3600 seconds.
HttpResponse preflight(const HttpRequest& req) {
  HttpResponse r;
  r.status = 200;
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Allow-Methods", "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS,TRACE,CONNECT");
  auto asked = req.header("access-control-request-headers");
  if (!asked.empty()) {
    std::string joined;
    for (const auto& h : asked) joined += (joined.empty() ? "" : ",") + h;
    r.headers.emplace_back("Access-Control-Allow-Headers", joined);
  }
  r.headers.emplace_back("Access-Control-Max-Age", "3600");
  return r;
}

// --- The handler --------------------------------------------------------------------------

bool RestHandler::warm_up() {
  // Loads the schema ahead of the first request; false when the pool or the catalogue query fails.
  std::optional<ApiError> e;
  return schema(e) != nullptr;
}

// Returns the cached schema under schema_mu_ when there is one; otherwise it loads one, passing no
// stale schema.
std::shared_ptr<const Schema> RestHandler::schema(std::optional<ApiError>& error) {
  {
    std::lock_guard lock(schema_mu_);
    if (schema_) return schema_;
  }
  return reload_schema(nullptr, error);
}

std::shared_ptr<const Schema> RestHandler::reload_schema(const std::shared_ptr<const Schema>& stale,
                                                         std::optional<ApiError>& error) {
  // reload_mu_ lets one load run at a time. When two threads miss with the same stale pointer, the
  // first loads, and the second finds schema_ no longer equal to stale and returns the new schema
  // without a second query. With a null stale pointer and a cache already filled, the cache is
  // returned.
  std::lock_guard reload(reload_mu_);
  {
    std::lock_guard lock(schema_mu_);
    if (schema_ != stale) return schema_;
  }
  // Takes a lease from the default pool lane, not one chosen by role.
  auto lease = pool_.acquire();
  if (!lease) {
    error = schema_cache_unavailable();
    return nullptr;
  }
  auto loaded = load_schema(lease->get());
  if (!loaded) {
    error = loaded.error();
    return nullptr;
  }
  auto fresh = std::make_shared<const Schema>(std::move(loaded.value()));
  // The new schema and its load time are published together under schema_mu_, so
  // may_reread_after_miss sees a matching stamp.
  std::lock_guard lock(schema_mu_);
  schema_ = fresh;
  schema_read_at_ = std::chrono::steady_clock::now();
  return fresh;
}

bool RestHandler::may_reread_after_miss() {
  std::lock_guard lock(schema_mu_);
  // True once at least a second has passed since the last load.
  return std::chrono::steady_clock::now() - schema_read_at_ >= std::chrono::seconds(1);
}

HttpResponse RestHandler::handle(const HttpRequest& req) {
  // Preflight comes first, whatever the path.
  if (req.method == "OPTIONS") return preflight(req);
  bool head = req.method == "HEAD";
  if (req.path.rfind(kRestPrefix, 0) == 0) {
    auto rest = req.path.substr(std::string(kRestPrefix).size());
    HttpResponse r;
    if (rest.rfind(kRpcPrefix, 0) == 0) {
      r = handle_rpc(req, path_segment(rest.substr(std::string(kRpcPrefix).size())));
    } else {
      auto table = path_segment(rest);
      // Checked after decoding, so "a%2Fb" is refused like "a/b". An empty name, as for
      // "/rest/v1/", is refused too; both get 404.
      if (table.empty() || table.find('/') != std::string::npos) {
        // The OpenAPI root is outside what Morel uses.
        r = render_error(not_implemented("only /rest/v1/<table> and /rest/v1/rpc/<function> are served"), head);
        r.status = 404;
        return r;
      }
      r = handle_rest(req, table);
    }
    // Added to every /rest/v1 answer that reaches here; the 404 above returns without it.
    r.headers.emplace_back("Vary", "Accept, Prefer, Range");
    return r;
  }
  // Static files are served only for GET and HEAD, and only when a public directory is configured.
  if ((req.method == "GET" || head) && settings_.public_dir) {
    auto a = serve_static(*settings_.public_dir, req.path);
    HttpResponse r;
    r.status = a.status;
    if (a.location) r.headers.emplace_back("Location", *a.location);
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.content_type = a.content_type;
    if (!head) r.body = std::move(a.body);
    add_cors(r);
    return r;
  }
  HttpResponse r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  if (!head) r.body = "Not found";
  add_cors(r);
  return r;
}

HttpResponse RestHandler::handle_rest(const HttpRequest& req, const std::string& table_name) {
  auto fail = [&](const ApiError& e) { return render_error(e, req.method == "HEAD"); };
  // Admission runs before the schema is fetched, so key and header errors never need the database.
  auto parsed = parse_table_request(req, settings_);
  if (!parsed) return fail(parsed.error());
  std::optional<ApiError> schema_error;
  auto schema = this->schema(schema_error);
  if (!schema) return fail(*schema_error);
  auto plan = plan_table_request(req, *parsed, *schema, table_name, settings_.max_rows);
  if (!plan) return fail(plan.error());
  auto statements = build_table_statements(req, *parsed, *plan);
  auto outcome = run_table_request(pool_, *parsed, *plan, statements);
  if (!outcome) return fail(outcome.error());
  return render_table_answer(req, *parsed, *plan, statements, std::move(outcome.value()));
}

// Calls a function of schema `public` with the JSON object's named arguments and answers
// its result as PostgREST does.
HttpResponse RestHandler::handle_rpc(const HttpRequest& req, const std::string& name) {
  auto fail = [&](const ApiError& e) { return render_error(e, req.method == "HEAD"); };
  auto parsed = parse_call_request(req, settings_);
  if (!parsed) return fail(parsed.error());
  // A function created after the cache was read (a migration run while the server is up) is
  // found by reading the catalogue once more (at most once a second).
  std::optional<ApiError> schema_error;
  auto schema = this->schema(schema_error);
  if (!schema) return fail(*schema_error);
  auto function = find_function(*schema, name, parsed->args);
  // The catalogue is read again only when the function was not found (PGRST202), and at most once
  // a second. Any other lookup error is answered at once.
  if (!function && function.error().code == "PGRST202" && may_reread_after_miss()) {
    schema = reload_schema(schema, schema_error);
    if (!schema) return fail(*schema_error);
    function = find_function(*schema, name, parsed->args);
  }
  if (!function) return fail(function.error());
  const Function& f = **function;
  // A volatile function may write, so it cannot be called by GET.
  if (parsed->get && f.is_volatile) return fail(volatile_function_by_get());
  // The row cap is passed to the call only when it is positive.
  auto statement = build_call(f, parsed->args, settings_.max_rows > 0 ? std::optional(settings_.max_rows) : std::nullopt);
  auto values = run_call(pool_, *parsed, f, statement);
  if (!values) return fail(values.error());
  return render_call_answer(*parsed, f, *values);
}

}  // namespace morel
