/*
 * Fills the function part of a Schema from the rows of kFunctionQuery, which come sorted by
 * function oid and then parameter ordinal. Consecutive rows with the same oid describe one
 * function, so each new oid starts a new multimap entry and later rows add its input parameters.
 */
#include "schema.hpp"

#include <libpq-fe.h>

#include <memory>

namespace morel {

std::optional<ApiError> load_functions(pg_conn* conn, Schema& schema) {
  std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn, kFunctionQuery), &PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return schema_cache_unavailable();
  auto text = [&](int row, int col) { return std::string(PQgetvalue(r.get(), row, col)); };
  Function* current = nullptr;
  std::string current_oid;
  int inputs = 0, defaults = 0, seen = 0;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    // A change of oid starts a new function; overloads share a name but not an oid, so each gets
    // its own entry.
    if (!current || text(i, 0) != current_oid) {
      current_oid = text(i, 0);
      Function f;
      f.name = text(i, 1);
      f.is_volatile = text(i, 2) == "v";
      f.returns_set = text(i, 3) == "t";
      f.returns_void = text(i, 4) == "t";
      f.return_type = text(i, 5);
      inputs = std::stoi(text(i, 6));
      defaults = std::stoi(text(i, 7));
      seen = 0;
      current = &schema.functions.emplace(f.name, std::move(f))->second;
    }
    // A NULL ordinal is the single row of a function without inputs, which keeps empty params.
    if (PQgetisnull(r.get(), i, 8)) continue;
    // The defaults belong to the last input parameters.
    current->params.push_back(Parameter{text(i, 9), text(i, 10), seen >= inputs - defaults});
    ++seen;
  }
  return std::nullopt;
}

}  // namespace morel
