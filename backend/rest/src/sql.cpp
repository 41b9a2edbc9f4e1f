/*
 * Turns a checked plan into a Statement: SQL text plus text parameters, numbered $1, $2… in the
 * order they are pushed. Identifiers enter the text through quote_ident, while filter values,
 * request bodies and call arguments go into params. Tables and functions are always named with the
 * schema public. The read, count and mutation builders share the where, order and column-list
 * helpers. A mutation given a returning list is wrapped by with_returning, so its rows come back
 * as one JSON array.
 */
#include "sql.hpp"

#include <algorithm>

namespace morel {

namespace {

std::string qualified(const Table& t) { return "\"public\"." + quote_ident(t.name); }

std::string column_ref(const Table& t, const std::string& column) {
  return qualified(t) + "." + quote_ident(column);
}

// Placeholder numbers continue from whatever params already holds. build_update pushes the body
// first, so its filters start at $2.
std::string where_clause(const Table& t, const std::vector<Filter>& filters,
                         std::vector<std::string>& params) {
  std::string out;
  for (const auto& f : filters) {
    out += out.empty() ? " WHERE " : " AND ";
    if (f.op == FilterOp::Eq) {
      // An eq filter needs at least one value; at throws std::out_of_range on an empty list.
      params.push_back(f.values.at(0));
      out += column_ref(t, f.column) + " = $" + std::to_string(params.size());
    } else {
      // An in filter binds all of its values as one array parameter, so a list of any length uses
      // a single placeholder.
      params.push_back(array_literal(f.values));
      out += column_ref(t, f.column) + " = ANY ($" + std::to_string(params.size()) + ")";
    }
  }
  return out;
}

std::string order_clause(const Table& t, const std::vector<OrderTerm>& order) {
  std::string out;
  for (const auto& o : order) {
    out += out.empty() ? " ORDER BY " : ", ";
    out += column_ref(t, o.column) + (o.descending ? " DESC" : " ASC");
    if (o.nulls_first) out += *o.nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }
  return out;
}

// With prefix "t." the columns a and b become t."a", t."b"; an empty list gives an empty string.
std::string column_list(const std::vector<std::string>& columns, const std::string& prefix = "") {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ", ";
    out += prefix + quote_ident(c);
  }
  return out;
}

// Wraps a data-changing statement so that its rows come back like a read's.
std::string with_returning(const std::string& mutation, const std::vector<std::string>& returning) {
  // count over _pgrst_t gives the affected rows. json_agg of no rows is NULL, which coalesce turns
  // into '[]'. The first column is always NULL.
  return "WITH _pgrst_source AS (" + mutation +
         ") SELECT NULL::bigint, pg_catalog.count(_pgrst_t), "
         "coalesce(pg_catalog.json_agg(_pgrst_t), '[]')::text FROM (SELECT " +
         column_list(returning, "_pgrst_source.") + " FROM _pgrst_source) _pgrst_t";
}

}  // namespace

// Doubles each embedded quote: a"b becomes "a""b".
std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Each element is double-quoted, with a backslash before " and \. For example, a"b and c become
// {"a\"b","c"}, and an empty list gives {}.
std::string array_literal(const std::vector<std::string>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

// A `*` may sit among other names and duplicates are kept. On a table (id, name), [id, *] gives
// id, id, name. The first unknown name ends the request.
Result<std::vector<std::string>> resolve_select(const Table& table,
                                                const std::optional<std::vector<std::string>>& select) {
  std::vector<std::string> out;
  auto all = [&] {
    for (const auto& c : table.columns) out.push_back(c.name);
  };
  if (!select) {
    all();
    return out;
  }
  for (const auto& name : *select) {
    if (name == "*") {
      all();
    } else if (table.find(name)) {
      out.push_back(name);
    } else {
      return unknown_column(table.name, name);
    }
  }
  return out;
}

// Filters are checked before order terms, and the first unknown column found is the one reported.
std::optional<ApiError> check_filters_and_order(const Table& table, const std::vector<Filter>& filters,
                                                const std::vector<OrderTerm>& order) {
  for (const auto& f : filters)
    if (!table.find(f.column)) return unknown_column(table.name, f.column);
  for (const auto& o : order)
    if (!table.find(o.column)) return unknown_column(table.name, o.column);
  return std::nullopt;
}

Result<const Function*> find_function(const Schema& schema, const std::string& name,
                                      const std::vector<RpcArgument>& args) {
  // A function fits when every argument name is a parameter name and every parameter without a
  // default has an argument.
  auto fits = [&](const Function& f) {
    for (const auto& a : args) {
      auto p = std::find_if(f.params.begin(), f.params.end(), [&](const Parameter& p) { return p.name == a.name; });
      if (p == f.params.end()) return false;
    }
    for (const auto& p : f.params) {
      if (p.has_default) continue;
      auto a = std::find_if(args.begin(), args.end(), [&](const RpcArgument& a) { return a.name == p.name; });
      if (a == args.end()) return false;
    }
    return true;
  };
  // With types, the parameters are listed as name => type in declaration order, for telling
  // overloads apart. Without types, the bare names are sorted, to match the sorted argument names
  // in the error.
  auto signature = [&](const Function& f, bool types) {
    std::vector<std::string> names;
    for (const auto& p : f.params) names.push_back(types ? p.name + " => " + p.type : p.name);
    if (!types) std::sort(names.begin(), names.end());
    std::string out = "public." + f.name + "(";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + ")";
  };
  std::vector<const Function*> found;
  auto [begin, end] = schema.functions.equal_range(name);
  for (auto it = begin; it != end; ++it)
    if (fits(it->second)) found.push_back(&it->second);
  if (found.size() == 1) return found.front();
  if (found.size() > 1) {
    std::vector<std::string> signatures;
    for (const auto* f : found) signatures.push_back(signature(*f, true));
    return ambiguous_function(signatures);
  }
  std::vector<std::string> names;
  for (const auto& a : args) names.push_back(a.name);
  std::sort(names.begin(), names.end());
  std::optional<std::string> hint;
  // The hint names the first function stored under that name when none fits.
  if (begin != end) hint = "Perhaps you meant to call the function " + signature(begin->second, false);
  return unknown_function(name, names, hint);
}

// Arguments are looked up by parameter name, and parameters without an argument are left out of
// the call so the function's defaults apply.
Statement build_call(const Function& f, const std::vector<RpcArgument>& args, std::optional<long long> limit) {
  Statement s;
  std::string list;
  // In the function's parameter order, so that the text depends on the function alone.
  for (const auto& p : f.params) {
    auto a = std::find_if(args.begin(), args.end(), [&](const RpcArgument& a) { return a.name == p.name; });
    if (a == args.end()) continue;
    bool json = p.type == "json" || p.type == "jsonb";
    std::string value;
    // A JSON null becomes a literal NULL with the cast and binds no parameter, so the placeholder
    // numbers count only non-null arguments.
    if (!a->text) {
      value = "NULL";
    } else {
      // json and jsonb parameters receive the JSON text; the others receive the plain text. For a
      // string "x", those are "x" with its quotes and x.
      s.params.push_back(json ? a->json : *a->text);
      value = "$" + std::to_string(s.params.size());
    }
    // The type comes from the catalogue, never from the request.
    list += (list.empty() ? "" : ", ") + quote_ident(p.name) + " := " + value + "::" + p.type;
  }
  std::string call = "\"public\"." + quote_ident(f.name) + "(" + list + ")";
  // A void function is selected as is. A scalar result becomes one row of JSON text. A
  // set-returning call becomes one row per result row.
  if (f.returns_void) {
    s.sql = "SELECT " + call;
  } else if (!f.returns_set) {
    s.sql = "SELECT pg_catalog.to_json(" + call + ")::text";
  } else {
    s.sql = "SELECT pg_catalog.to_json(_pgrst_t)::text FROM " + call + " _pgrst_t";
    // The limit applies only to set-returning calls.
    if (limit) s.sql += " LIMIT " + std::to_string(*limit);
  }
  return s;
}

Statement build_read(const Table& table, const std::vector<std::string>& select,
                     const std::vector<Filter>& filters, const std::vector<OrderTerm>& order,
                     std::optional<long long> limit, std::optional<long long> offset) {
  Statement s;
  auto where = where_clause(table, filters, s.params);
  std::string inner = "SELECT " + column_list(select, qualified(table) + ".") + " FROM " +
                      qualified(table) + where + order_clause(table, order);
  if (limit) inner += " LIMIT " + std::to_string(*limit);
  if (offset) inner += " OFFSET " + std::to_string(*offset);
  // Wrapping the inner select makes row_to_json see only the selected columns, under their own
  // names.
  s.sql = "SELECT pg_catalog.row_to_json(_pgrst_t)::text FROM (" + inner + ") _pgrst_t";
  return s;
}

Statement build_count(const Table& table, const std::vector<Filter>& filters) {
  Statement s;
  auto where = where_clause(table, filters, s.params);
  // The count ignores order, limit and offset.
  s.sql = "SELECT pg_catalog.count(*) FROM " + qualified(table) + where;
  return s;
}

Statement build_insert(const Table& table, const std::vector<std::string>& columns,
                       const std::string& json_array,
                       const std::optional<std::vector<std::string>>& returning) {
  Statement s;
  s.params.push_back(json_array);
  std::string cols = column_list(columns);
  // Only the listed columns are inserted, so the others take their defaults.
  // json_populate_recordset maps the JSON keys onto the table's row type.
  std::string insert = "INSERT INTO " + qualified(table) + " (" + cols + ") SELECT " + cols +
                       " FROM pg_catalog.json_populate_recordset(NULL::" + qualified(table) +
                       ", $1::json) _pgrst_body";
  // RETURNING * gives with_returning the whole row, from which it keeps only the returning
  // columns.
  s.sql = returning ? with_returning(insert + " RETURNING *", *returning) : insert;
  return s;
}

Statement build_update(const Table& table, const std::vector<std::string>& columns,
                       const std::string& json_object, const std::vector<Filter>& filters,
                       const std::optional<std::vector<std::string>>& returning) {
  Statement s;
  s.params.push_back(json_object);
  std::string sets;
  for (const auto& c : columns) {
    if (!sets.empty()) sets += ", ";
    sets += quote_ident(c) + " = _pgrst_body." + quote_ident(c);
  }
  std::string update = "UPDATE " + qualified(table) + " SET " + sets +
                       " FROM (SELECT * FROM pg_catalog.json_populate_record(NULL::" +
                       qualified(table) + ", $1::json)) _pgrst_body" +
                       where_clause(table, filters, s.params);
  // UPDATE … FROM would make a bare * include _pgrst_body's columns too, so only the table's
  // columns are returned.
  s.sql = returning ? with_returning(update + " RETURNING " + qualified(table) + ".*", *returning)
                    : update;
  return s;
}

Statement build_delete(const Table& table, const std::vector<Filter>& filters,
                       const std::optional<std::vector<std::string>>& returning) {
  Statement s;
  // Without filters there is no WHERE clause, and every row of the table is deleted.
  std::string del = "DELETE FROM " + qualified(table) + where_clause(table, filters, s.params);
  s.sql = returning ? with_returning(del + " RETURNING *", *returning) : del;
  return s;
}

}  // namespace morel
