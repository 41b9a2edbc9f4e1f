// Plan -> SQL: names are checked and quoted, values only ever travel as parameters.
#include <gtest/gtest.h>

#include "query.hpp"
#include "sql.hpp"

using namespace morel;

namespace {
Table events() {
  return Table{"events",
               {{"id", "bigint"}, {"site_id", "uuid"}, {"type", "text"}, {"source", "text"},
                {"x", "double precision"}, {"page_url", "text"}, {"timestamp", "timestamp with time zone"}}};
}
}  // namespace

TEST(QuoteIdent, DoublesQuotes) {
  EXPECT_EQ(quote_ident("timestamp"), "\"timestamp\"");
  EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
}

TEST(ArrayLiteral, QuotesEveryElement) {
  EXPECT_EQ(array_literal({}), "{}");
  EXPECT_EQ(array_literal({"click", "a,b", "q\"t", "back\\slash", "NULL"}),
            "{\"click\",\"a,b\",\"q\\\"t\",\"back\\\\slash\",\"NULL\"}");
}

TEST(ResolveSelect, ExpandsStarAndRejectsUnknownColumns) {
  auto t = events();
  auto all = resolve_select(t, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), t.columns.size());
  auto some = resolve_select(t, std::vector<std::string>{"timestamp", "id"});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, (std::vector<std::string>{"timestamp", "id"}));
  auto bad = resolve_select(t, std::vector<std::string>{"id", "password"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "42703");
  EXPECT_EQ(bad.error().message, "column events.password does not exist");
}

TEST(CheckFiltersAndOrder, EveryNameMustBeAColumn) {
  auto t = events();
  EXPECT_FALSE(check_filters_and_order(t, {Filter{"site_id", FilterOp::Eq, {"x"}}}, {OrderTerm{"timestamp", false, std::nullopt}}));
  auto bad_filter = check_filters_and_order(t, {Filter{"1=1; --", FilterOp::Eq, {"x"}}}, {});
  ASSERT_TRUE(bad_filter);
  EXPECT_EQ(bad_filter->code, "42703");
  EXPECT_TRUE(check_filters_and_order(t, {}, {OrderTerm{"id desc; drop table sites", false, std::nullopt}}));
}

TEST(BuildRead, ValuesAreParametersAndNamesAreQuoted) {
  auto t = events();
  auto s = build_read(t, {"id", "timestamp"},
                      {Filter{"site_id", FilterOp::Eq, {"'; drop table sites; --"}},
                       Filter{"type", FilterOp::In, {"click", "move"}}},
                      {OrderTerm{"timestamp", true, std::nullopt}}, 5000, std::nullopt);
  EXPECT_EQ(s.params, (std::vector<std::string>{"'; drop table sites; --", "{\"click\",\"move\"}"}));
  EXPECT_EQ(s.sql.find("drop table"), std::string::npos);
  EXPECT_NE(s.sql.find("\"public\".\"events\".\"site_id\" = $1"), std::string::npos);
  EXPECT_NE(s.sql.find("\"public\".\"events\".\"type\" = ANY ($2)"), std::string::npos);
  EXPECT_NE(s.sql.find("ORDER BY \"public\".\"events\".\"timestamp\" DESC LIMIT 5000"), std::string::npos);
  EXPECT_EQ(s.sql.rfind("SELECT pg_catalog.row_to_json(_pgrst_t)::text FROM (SELECT \"public\".\"events\".\"id\", ", 0), 0u);
  // The count sees the same filters with the same parameters.
  auto c = build_count(t, {Filter{"type", FilterOp::In, {"click"}}});
  EXPECT_EQ(c.sql, "SELECT pg_catalog.count(*) FROM \"public\".\"events\" WHERE \"public\".\"events\".\"type\" = ANY ($1)");
  EXPECT_EQ(c.params, (std::vector<std::string>{"{\"click\"}"}));
}

TEST(BuildMutations, Shapes) {
  auto t = events();
  auto ins = build_insert(t, {"site_id", "type"}, "[{}]", std::nullopt);
  EXPECT_EQ(ins.sql,
            "INSERT INTO \"public\".\"events\" (\"site_id\", \"type\") SELECT \"site_id\", \"type\" FROM "
            "pg_catalog.json_populate_recordset(NULL::\"public\".\"events\", $1::json) _pgrst_body");
  auto ins_rep = build_insert(t, {"site_id"}, "[]", std::vector<std::string>{"id"});
  EXPECT_EQ(ins_rep.sql.rfind("WITH _pgrst_source AS (INSERT", 0), 0u);
  EXPECT_NE(ins_rep.sql.find("RETURNING *"), std::string::npos);

  auto upd = build_update(t, {"type"}, "{}", {Filter{"id", FilterOp::Eq, {"7"}}}, std::nullopt);
  EXPECT_EQ(upd.params, (std::vector<std::string>{"{}", "7"}));
  EXPECT_NE(upd.sql.find("SET \"type\" = _pgrst_body.\"type\""), std::string::npos);
  EXPECT_NE(upd.sql.find("WHERE \"public\".\"events\".\"id\" = $2"), std::string::npos);

  auto del = build_delete(t, {Filter{"id", FilterOp::Eq, {"7"}}}, std::nullopt);
  EXPECT_EQ(del.sql, "DELETE FROM \"public\".\"events\" WHERE \"public\".\"events\".\"id\" = $1");
}
