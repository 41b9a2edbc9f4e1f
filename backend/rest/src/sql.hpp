// Stage 3: from a checked plan to SQL text with $n parameters. Pure: no connection, no I/O.
// Identifiers are quoted in exactly one function; every request value is a bound parameter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query.hpp"
#include "result.hpp"
#include "schema.hpp"

namespace morel {

struct Statement {
  std::string sql;
  std::vector<std::string> params;  // text parameters; the server infers their types
};

std::string quote_ident(const std::string& name);
// A PostgreSQL array literal whose elements are all quoted, for `= ANY ($n)`.
std::string array_literal(const std::vector<std::string>& values);

// Checks every name against the table and expands `*`: the columns to return, in order.
Result<std::vector<std::string>> resolve_select(const Table& table,
                                                const std::optional<std::vector<std::string>>& select);
std::optional<ApiError> check_filters_and_order(const Table& table, const std::vector<Filter>& filters,
                                                const std::vector<OrderTerm>& order);

// The one function of that name whose parameters fit the argument names: every name is a
// parameter, every parameter without a default is named.
Result<const Function*> find_function(const Schema& schema, const std::string& name,
                                      const std::vector<RpcArgument>& args);

// A call with named arguments, each a parameter cast to its parameter's type (a JSON null is
// SQL NULL). Answers one row holding the result as JSON text (NULL for SQL NULL), or for a
// set-returning function one row per result row, at most `limit` of them.
Statement build_call(const Function& f, const std::vector<RpcArgument>& args, std::optional<long long> limit);

// A read: one result row per table row, holding that row as a JSON object text, in order.
// (Rows come back one by one rather than as one json_agg array: for thousands of rows
// PostgreSQL builds the single array value at about twice the cost.)
Statement build_read(const Table& table, const std::vector<std::string>& select,
                     const std::vector<Filter>& filters, const std::vector<OrderTerm>& order,
                     std::optional<long long> limit, std::optional<long long> offset);
// The exact count alone: one row, one column.
Statement build_count(const Table& table, const std::vector<Filter>& filters);

// Mutations. With `returning`, one row (NULL, rows affected, JSON array text of the rows
// restricted to `returning`); without, a plain statement whose affected-row count is read.
Statement build_insert(const Table& table, const std::vector<std::string>& columns,
                       const std::string& json_array,
                       const std::optional<std::vector<std::string>>& returning);
Statement build_update(const Table& table, const std::vector<std::string>& columns,
                       const std::string& json_object, const std::vector<Filter>& filters,
                       const std::optional<std::vector<std::string>>& returning);
Statement build_delete(const Table& table, const std::vector<Filter>& filters,
                       const std::optional<std::vector<std::string>>& returning);

}  // namespace morel
