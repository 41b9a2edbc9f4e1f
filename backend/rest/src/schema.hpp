// Stage 2's input: the tables and columns of schema `public`, read from the catalogue once
// and used to check every name a request mentions before it can reach SQL.
#pragma once

#include <map>
#include <string>
#include <vector>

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

struct Schema {
  std::map<std::string, Table> tables;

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

}  // namespace morel
