// Stage 2's input: the tables, columns and functions of schema `public`, read from the
// catalogue and used to check every name a request mentions before it can reach SQL.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"

struct pg_conn;  // libpq's PGconn; the parsing stages are built without libpq's headers

namespace morel {

struct Column {
  std::string name;
  std::string type;
};

struct Table {
  std::string name;
  std::vector<Column> columns;  // in the table's column order

  const Column* find(const std::string& column) const {
    for (const auto& c : columns)
      if (c.name == column) return &c;
    return nullptr;
  }
};

// An input parameter of a function (IN, INOUT or VARIADIC), in declaration order.
struct Parameter {
  std::string name;  // empty for an unnamed parameter, which no request can address
  std::string type;  // as format_type writes it: usable as a cast in SQL
  bool has_default = false;
};

struct Function {
  std::string name;
  std::vector<Parameter> params;
  std::string return_type;
  bool returns_set = false;
  bool returns_void = false;
  // VOLATILE functions may write; STABLE and IMMUTABLE ones run in a read-only transaction.
  bool is_volatile = true;
};

struct Schema {
  std::map<std::string, Table> tables;
  std::multimap<std::string, Function> functions;  // overloads share a name

  const Table* find(const std::string& table) const {
    auto it = tables.find(table);
    return it == tables.end() ? nullptr : &it->second;
  }
};

// The catalogue query that fills a Schema: one row per column (table, column, type).
inline constexpr const char* kSchemaQuery = R"SQL(
SELECT c.relname, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod)
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid
WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p', 'v')
  AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY c.relname, a.attnum
)SQL";

// Functions (not procedures or aggregates) of schema `public`: one row per input parameter,
// or one row with NULL parameter fields for a function without any.
inline constexpr const char* kFunctionQuery = R"SQL(
SELECT p.oid, p.proname, p.provolatile, p.proretset, p.prorettype = 'pg_catalog.void'::pg_catalog.regtype,
       pg_catalog.format_type(p.prorettype, NULL), p.pronargs, p.pronargdefaults,
       a.ord, a.name, pg_catalog.format_type(a.type, NULL)
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
LEFT JOIN LATERAL (
  SELECT x.ord, coalesce(p.proargnames[x.ord], '') AS name, x.type
  FROM pg_catalog.unnest(coalesce(p.proallargtypes, p.proargtypes::pg_catalog.oid[])) WITH ORDINALITY x(type, ord)
  WHERE coalesce(p.proargmodes[x.ord], 'i') IN ('i', 'b', 'v')
) a ON true
WHERE n.nspname = 'public' AND p.prokind = 'f'
ORDER BY p.oid, a.ord
)SQL";

// Reads the functions into `schema`; an error when the catalogue cannot be read.
std::optional<ApiError> load_functions(pg_conn* conn, Schema& schema);

}  // namespace morel
