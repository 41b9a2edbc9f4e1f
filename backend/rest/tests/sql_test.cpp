// Plan -> SQL: names are checked and quoted, values only ever travel as parameters.
#include <gtest/gtest.h>

#include "query.hpp"
#include "sql.hpp"

using namespace morel;

namespace {
// Seven typed columns of events, the only names the builders below may accept.
Table events() {
  return Table{"events",
               {{"id", "bigint"}, {"site_id", "uuid"}, {"type", "text"}, {"source", "text"},
                {"x", "double precision"}, {"page_url", "text"}, {"timestamp", "timestamp with time zone"}}};
}
}  // namespace

TEST(QuoteIdent, DoublesQuotes) {
  EXPECT_EQ(quote_ident("timestamp"), "\"timestamp\"");
  // An embedded double quote is doubled inside the surrounding quotes.
  EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
}

TEST(ArrayLiteral, QuotesEveryElement) {
  EXPECT_EQ(array_literal({}), "{}");
  // Every element is quoted, so "NULL" stays a string rather than an SQL null; quotes and
  // backslashes inside are escaped with a backslash.
  EXPECT_EQ(array_literal({"click", "a,b", "q\"t", "back\\slash", "NULL"}),
            "{\"click\",\"a,b\",\"q\\\"t\",\"back\\\\slash\",\"NULL\"}");
}

TEST(ResolveSelect, ExpandsStarAndRejectsUnknownColumns) {
  auto t = events();
  // With no select list, all seven columns are returned.
  auto all = resolve_select(t, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), t.columns.size());
  // The requested order is kept, not the table's order.
  auto some = resolve_select(t, std::vector<std::string>{"timestamp", "id"});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(*some, (std::vector<std::string>{"timestamp", "id"}));
  auto bad = resolve_select(t, std::vector<std::string>{"id", "password"});
  ASSERT_FALSE(bad.ok());
  // An unknown name fails as 42703, and the message names both table and column.
  EXPECT_EQ(bad.error().code, "42703");
  EXPECT_EQ(bad.error().message, "column events.password does not exist");
}

TEST(CheckFiltersAndOrder, EveryNameMustBeAColumn) {
  auto t = events();
  // The check returns an error or nothing, so nothing here means both names are columns.
  EXPECT_FALSE(check_filters_and_order(t, {Filter{"site_id", FilterOp::Eq, {"x"}}}, {OrderTerm{"timestamp", false, std::nullopt}}));
  auto bad_filter = check_filters_and_order(t, {Filter{"1=1; --", FilterOp::Eq, {"x"}}}, {});
  ASSERT_TRUE(bad_filter);
  EXPECT_EQ(bad_filter->code, "42703");
  // Order names are checked too; this one is not a column, so an error comes back.
  EXPECT_TRUE(check_filters_and_order(t, {}, {OrderTerm{"id desc; drop table sites", false, std::nullopt}}));
}

TEST(BuildRead, ValuesAreParametersAndNamesAreQuoted) {
  auto t = events();
  auto s = build_read(t, {"id", "timestamp"},
                      {Filter{"site_id", FilterOp::Eq, {"'; drop table sites; --"}},
                       Filter{"type", FilterOp::In, {"click", "move"}}},
                      {OrderTerm{"timestamp", true, std::nullopt}}, 5000, std::nullopt);
  // The eq value becomes $1 and the whole in list one array literal in $2, so neither value
  // appears in the SQL text.
  EXPECT_EQ(s.params, (std::vector<std::string>{"'; drop table sites; --", "{\"click\",\"move\"}"}));
  EXPECT_EQ(s.sql.find("drop table"), std::string::npos);
  EXPECT_NE(s.sql.find("\"public\".\"events\".\"site_id\" = $1"), std::string::npos);
  EXPECT_NE(s.sql.find("\"public\".\"events\".\"type\" = ANY ($2)"), std::string::npos);
  // The limit is written into the SQL as a number, unlike filter values.
  EXPECT_NE(s.sql.find("ORDER BY \"public\".\"events\".\"timestamp\" DESC LIMIT 5000"), std::string::npos);
  // Rows are chosen in an inner query and each is turned into JSON text by row_to_json.
  EXPECT_EQ(s.sql.rfind("SELECT pg_catalog.row_to_json(_pgrst_t)::text FROM (SELECT \"public\".\"events\".\"id\", ", 0), 0u);
  // The count sees the same filters with the same parameters.
  auto c = build_count(t, {Filter{"type", FilterOp::In, {"click"}}});
  // The count covers the table alone and numbers its own parameters from $1.
  EXPECT_EQ(c.sql, "SELECT pg_catalog.count(*) FROM \"public\".\"events\" WHERE \"public\".\"events\".\"type\" = ANY ($1)");
  EXPECT_EQ(c.params, (std::vector<std::string>{"{\"click\"}"}));
}

TEST(BuildMutations, Shapes) {
  auto t = events();
  auto ins = build_insert(t, {"site_id", "type"}, "[{}]", std::nullopt);
  // The JSON body is the single $1 parameter, spread into rows shaped like the table by
  // json_populate_recordset.
  EXPECT_EQ(ins.sql,
            "INSERT INTO \"public\".\"events\" (\"site_id\", \"type\") SELECT \"site_id\", \"type\" FROM "
            "pg_catalog.json_populate_recordset(NULL::\"public\".\"events\", $1::json) _pgrst_body");
  auto ins_rep = build_insert(t, {"site_id"}, "[]", std::vector<std::string>{"id"});
  // Asking for returned columns wraps the insert in a CTE ending in RETURNING *.
  EXPECT_EQ(ins_rep.sql.rfind("WITH _pgrst_source AS (INSERT", 0), 0u);
  EXPECT_NE(ins_rep.sql.find("RETURNING *"), std::string::npos);

  auto upd = build_update(t, {"type"}, "{}", {Filter{"id", FilterOp::Eq, {"7"}}}, std::nullopt);
  // The body is $1, so an update's filter values start at $2.
  EXPECT_EQ(upd.params, (std::vector<std::string>{"{}", "7"}));
  EXPECT_NE(upd.sql.find("SET \"type\" = _pgrst_body.\"type\""), std::string::npos);
  EXPECT_NE(upd.sql.find("WHERE \"public\".\"events\".\"id\" = $2"), std::string::npos);

  auto del = build_delete(t, {Filter{"id", FilterOp::Eq, {"7"}}}, std::nullopt);
  // A delete has no body, so its first filter value is $1.
  EXPECT_EQ(del.sql, "DELETE FROM \"public\".\"events\" WHERE \"public\".\"events\".\"id\" = $1");
}

namespace {
// The calls below show that echo is found with only site_id, that rows is called in a FROM clause,
// and that the two pick overloads differ only in parameter type.
Schema functions() {
  Schema s;
  Function echo{"echo", {{"site_id", "uuid", false}, {"label", "text", true}, {"payload", "jsonb", true}}, "json", false, false, false};
  Function rows{"rows", {{"n", "integer", false}}, "record", true, false, false};
  Function pick_int{"pick", {{"v", "integer", false}}, "integer", false, false, false};
  Function pick_text{"pick", {{"v", "text", false}}, "text", false, false, false};
  for (auto* f : {&echo, &rows, &pick_int, &pick_text}) s.functions.emplace(f->name, *f);
  return s;
}

std::vector<RpcArgument> args(std::initializer_list<std::pair<const char*, std::optional<std::string>>> list) {
  std::vector<RpcArgument> out;
  // Given text becomes a JSON string in quotes and nullopt becomes JSON null; the text itself is
  // not escaped.
  for (auto& [name, text] : list) out.push_back(RpcArgument{name, text, text ? "\"" + *text + "\"" : "null"});
  return out;
}
}  // namespace

TEST(FindFunction, MatchesArgumentNamesAgainstParameters) {
  auto s = functions();
  struct Case {
    const char* name;
    std::vector<RpcArgument> given;
    const char* code;  // empty: found
    const char* message;
  } cases[] = {
      {"echo", args({{"site_id", "x"}}), "", ""},
      {"echo", args({{"site_id", "x"}, {"payload", std::nullopt}, {"label", "l"}}), "", ""},
      {"echo", args({{"label", "l"}}), "PGRST202", "Could not find the function public.echo(label) in the schema cache"},
      {"echo", args({{"site_id", "x"}, {"site_id\" := 1); drop table sites; --", "y"}}), "PGRST202",
       "Could not find the function public.echo(site_id, site_id\" := 1); drop table sites; --) in the schema cache"},
      {"echo; drop table sites", args({{"site_id", "x"}}), "PGRST202",
       "Could not find the function public.echo; drop table sites(site_id) in the schema cache"},
      {"rows", {}, "PGRST202", "Could not find the function public.rows without parameters in the schema cache"},
      {"pick", args({{"v", "1"}}), "PGRST203",
       "Could not choose the best candidate function between: public.pick(v => integer), public.pick(v => text)"},
  };
  // An empty code means the lookup must succeed.
  for (auto& c : cases) {
    auto f = find_function(s, c.name, c.given);
    if (!*c.code) {
      ASSERT_TRUE(f.ok()) << c.name << ": " << f.error().message;
      EXPECT_EQ((*f)->name, c.name);
    } else {
      ASSERT_FALSE(f.ok()) << c.name;
      EXPECT_EQ(f.error().code, c.code);
      EXPECT_EQ(f.error().message, c.message);
    }
  }
  auto wrong = find_function(s, "echo", args({{"label", "l"}}));
  // The hint lists the function's parameters in name order, not in declared order.
  EXPECT_EQ(wrong.error().hint, "Perhaps you meant to call the function public.echo(label, payload, site_id)");
  // An unknown function gets no hint.
  EXPECT_FALSE(find_function(s, "nope", {}).error().hint);
}

TEST(BuildCall, ArgumentsAreTypedParametersInParameterOrder) {
  auto s = functions();
  const auto& echo = s.functions.find("echo")->second;
  // The arguments are given in a different order from the declared parameters.
  auto given = args({{"payload", "{\"a\":1}"}, {"label", std::nullopt}, {"site_id", "'; drop table sites; --"}});
  // Replaces the quoted string that args builds, so payload's JSON is an object.
  given[0].json = "{\"a\":1}";
  auto call = build_call(echo, given, 1000);
  // Parameters follow declared order and each is cast to its type; the null label is written
  // inline as NULL::text and takes no parameter number.
  EXPECT_EQ(call.sql,
            "SELECT pg_catalog.to_json(\"public\".\"echo\"(\"site_id\" := $1::uuid, \"label\" := NULL::text, "
            "\"payload\" := $2::jsonb))::text");
  // Text for the uuid, JSON for the jsonb parameter; the request's values never reach the SQL.
  EXPECT_EQ(call.params, (std::vector<std::string>{"'; drop table sites; --", "{\"a\":1}"}));

  const auto& rows = s.functions.find("rows")->second;
  // rows is selected FROM, with the given limit appended.
  EXPECT_EQ(build_call(rows, args({{"n", "3"}}), 1000).sql,
            "SELECT pg_catalog.to_json(_pgrst_t)::text FROM \"public\".\"rows\"(\"n\" := $1::integer) _pgrst_t LIMIT 1000");
  Function odd{"a\"b", {{"c\"d", "text", false}}, "void", false, true, true};
  // Quotes in the function and parameter names are doubled, and this call gets neither a to_json
  // wrapper nor a limit.
  EXPECT_EQ(build_call(odd, args({{"c\"d", "x"}}), std::nullopt).sql, "SELECT \"public\".\"a\"\"b\"(\"c\"\"d\" := $1::text)");
}
