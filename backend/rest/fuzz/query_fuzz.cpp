// libFuzzer target for everything morel-rest parses out of a request: the query string
// (select, filters, order, limit, columns), the static-file path and a function call's body.
// Besides crashes and sanitizer reports it checks the invariants the server relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "query.hpp"
#include "sql.hpp"
#include "static_files.hpp"

using namespace morel;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const Table& table() {
  static const Table t{"events",
                       {{"id", "bigint"}, {"site_id", "uuid"}, {"type", "text"}, {"source", "text"},
                        {"x", "double precision"}, {"page_url", "text"}, {"timestamp", "timestamptz"}}};
  return t;
}

// Every "$n" refers to a parameter that exists, and quotes in the SQL come in pairs: no
// identifier was left open.
void check_sql_text(const Statement& s) {
  for (std::size_t i = s.sql.find('$'); i != std::string::npos; i = s.sql.find('$', i + 1)) {
    std::size_t n = std::strtoul(s.sql.c_str() + i + 1, nullptr, 10);
    require(n >= 1 && n <= s.params.size());
  }
  std::size_t quotes = 0;
  for (char c : s.sql) quotes += c == '"';
  require(quotes % 2 == 0);
  require(s.sql.find(';') == std::string::npos);
  require(s.sql.find("--") == std::string::npos);
}

// No request text may reach SQL outside a quoted identifier or a parameter: once every name
// is checked against the table, the statement may only hold the table's own names.
void check_statement(const ParsedQuery& q) {
  if (check_filters_and_order(table(), q.filters, q.order)) return;
  auto select = resolve_select(table(), q.select);
  if (!select) return;
  auto s = build_read(table(), *select, q.filters, q.order, q.limit, q.offset);
  std::size_t params = 0;
  for (const auto& f : q.filters) {
    require(f.op != FilterOp::Eq || f.values.size() == 1);
    ++params;
  }
  require(s.params.size() == params);
  check_sql_text(s);
}

// The same for a function call: the body's names only pick catalogue entries.
void check_call(std::string_view body) {
  static const Schema schema = [] {
    Schema s;
    s.functions.emplace("echo", Function{"echo", {{"site_id", "uuid", false}, {"label", "text", true}, {"payload", "jsonb", true}},
                                         "json", false, false, false});
    return s;
  }();
  auto args = parse_rpc_arguments(body);
  if (!args) return;
  for (const auto& a : *args) require(!a.text || a.text->find('\0') == std::string::npos);
  auto f = find_function(schema, "echo", *args);
  if (!f) return;
  auto s = build_call(**f, *args, 10);
  require(s.params.size() <= args->size());
  check_sql_text(s);
}

void check_path(std::string_view path) {
  auto rel = safe_relative_path(std::string(path));
  if (rel.empty()) return;
  require(rel.front() != '/');
  require(rel.find('\\') == std::string::npos);
  require(rel.find('\0') == std::string::npos);
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    auto seg = rel.substr(start, slash - start);
    require(!seg.empty() && seg != "." && seg != ".." && seg.front() != '.');
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto q = parse_query(text);
  if (q) check_statement(*q);
  (void)query_keys_for_log(text);
  (void)parse_select(text);
  (void)parse_order(text);
  (void)parse_filter("x", text);
  check_path(text);
  check_call(text);
  return 0;
}
