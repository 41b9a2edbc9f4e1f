#include "sql.hpp"

namespace morel {

namespace {

std::string qualified(const Table& t) { return "\"public\"." + quote_ident(t.name); }

std::string column_ref(const Table& t, const std::string& column) {
  return qualified(t) + "." + quote_ident(column);
}

std::string where_clause(const Table& t, const std::vector<Filter>& filters,
                         std::vector<std::string>& params) {
  std::string out;
  for (const auto& f : filters) {
    out += out.empty() ? " WHERE " : " AND ";
    if (f.op == FilterOp::Eq) {
      params.push_back(f.values.at(0));
      out += column_ref(t, f.column) + " = $" + std::to_string(params.size());
    } else {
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
  return "WITH _pgrst_source AS (" + mutation +
         ") SELECT NULL::bigint, pg_catalog.count(_pgrst_t), "
         "coalesce(pg_catalog.json_agg(_pgrst_t), '[]')::text FROM (SELECT " +
         column_list(returning, "_pgrst_source.") + " FROM _pgrst_source) _pgrst_t";
}

}  // namespace

std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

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

std::optional<ApiError> check_filters_and_order(const Table& table, const std::vector<Filter>& filters,
                                                const std::vector<OrderTerm>& order) {
  for (const auto& f : filters)
    if (!table.find(f.column)) return unknown_column(table.name, f.column);
  for (const auto& o : order)
    if (!table.find(o.column)) return unknown_column(table.name, o.column);
  return std::nullopt;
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
  s.sql = "SELECT pg_catalog.row_to_json(_pgrst_t)::text FROM (" + inner + ") _pgrst_t";
  return s;
}

Statement build_count(const Table& table, const std::vector<Filter>& filters) {
  Statement s;
  auto where = where_clause(table, filters, s.params);
  s.sql = "SELECT pg_catalog.count(*) FROM " + qualified(table) + where;
  return s;
}

Statement build_insert(const Table& table, const std::vector<std::string>& columns,
                       const std::string& json_array,
                       const std::optional<std::vector<std::string>>& returning) {
  Statement s;
  s.params.push_back(json_array);
  std::string cols = column_list(columns);
  std::string insert = "INSERT INTO " + qualified(table) + " (" + cols + ") SELECT " + cols +
                       " FROM pg_catalog.json_populate_recordset(NULL::" + qualified(table) +
                       ", $1::json) _pgrst_body";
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
  s.sql = returning ? with_returning(update + " RETURNING " + qualified(table) + ".*", *returning)
                    : update;
  return s;
}

Statement build_delete(const Table& table, const std::vector<Filter>& filters,
                       const std::optional<std::vector<std::string>>& returning) {
  Statement s;
  std::string del = "DELETE FROM " + qualified(table) + where_clause(table, filters, s.params);
  s.sql = returning ? with_returning(del + " RETURNING *", *returning) : del;
  return s;
}

}  // namespace morel
