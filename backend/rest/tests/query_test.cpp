// The query-string parser: what the app and the tracker send, and what must be refused.
#include <gtest/gtest.h>

#include <map>

#include "query.hpp"

using namespace morel;

// '+' becomes a space and escapes decode in either letter case; anything other than '%' followed
// by two hex digits is kept as written.
TEST(FormDecode, DecodesAsUrlSearchParamsWrite) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"id%2Cname", "id,name"},
      {"a+b", "a b"},
      {"eq.https%3A%2F%2Fexample.com%2Fa+b%3Fq%3D1%26r%3D2%23frag", "eq.https://example.com/a b?q=1&r=2#frag"},
      {"%22site_id%22", "\"site_id\""},
      {"100%", "100%"},    // a malformed escape stays
      {"%zz1", "%zz1"},
      {"%e2%80%94", "\xe2\x80\x94"},
  };
  for (auto& c : cases) EXPECT_EQ(form_decode(c.in), c.out) << c.in;
}

TEST(ParseQuery, TheAppsRequests) {
  // The app's read: nine selected columns and three filters, with order and limit not counted
  // among the filters.
  auto q = parse_query(
      "select=id%2Csite_id%2Ctype%2Csource%2Cx%2Cy%2Cscroll_depth%2Cpage_url%2Ctimestamp"
      "&site_id=eq.6f1c1c3e-0000-4000-8000-000000000001&source=eq.real&order=timestamp.asc&limit=5000"
      "&page_url=eq.https%3A%2F%2Fexample.com%2Fa+b%3Fq%3D1%26r%3D2%23frag");
  ASSERT_TRUE(q.ok());
  ASSERT_TRUE(q->select);
  EXPECT_EQ(q->select->size(), 9u);
  EXPECT_EQ(q->select->back(), "timestamp");
  ASSERT_EQ(q->filters.size(), 3u);
  EXPECT_EQ(q->filters[0].column, "site_id");
  // The value is decoded before the filter is parsed, and eq keeps all of it, including the
  // escaped '&', '=' and '#'.
  EXPECT_EQ(q->filters[2].values.at(0), "https://example.com/a b?q=1&r=2#frag");
  ASSERT_EQ(q->order.size(), 1u);
  EXPECT_FALSE(q->order[0].descending);
  EXPECT_EQ(q->limit, 5000);

  auto counts = parse_query("select=*&site_id=eq.x&type=in.%28click%2Cmove%2Chover%29");
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->select->at(0), "*");
  // Index 1 because site_id is the first filter; the in list arrives escaped as %28...%29.
  EXPECT_EQ(counts->filters[1].op, FilterOp::In);
  EXPECT_EQ(counts->filters[1].values, (std::vector<std::string>{"click", "move", "hover"}));

  auto insert = parse_query("columns=%22site_id%22%2C%22source%22%2C%22type%22");
  ASSERT_TRUE(insert.ok());
  // columns names arrive quoted and come back without their quotes.
  EXPECT_EQ(*insert->columns, (std::vector<std::string>{"site_id", "source", "type"}));
}

TEST(ParseFilter, EqTakesEverythingAfterTheOperator) {
  // After "eq." nothing is split on commas, parentheses or dots, and "eq." alone gives one empty
  // value.
  auto f = parse_filter("name", "eq.a,b(c).d");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->values.at(0), "a,b(c).d");
  auto empty = parse_filter("name", "eq.");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->values.at(0), "");
}

TEST(ParseFilter, InListsWithQuotesAndEscapes) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
  } cases[] = {
      {"in.()", {}},
      {"in.(a)", {"a"}},
      {"in.(\"a,b\",c)", {"a,b", "c"}},
      {"in.(\"(x)\",\"say \\\"hi\\\"\")", {"(x)", "say \"hi\""}},
  };
  // Empty parentheses give no values. Inside double quotes, commas and parentheses are literal and
  // a backslash escapes a quote.
  for (auto& c : cases) {
    auto f = parse_filter("type", c.text);
    ASSERT_TRUE(f.ok()) << c.text;
    EXPECT_EQ(f->values, c.values) << c.text;
  }
}

TEST(ParseFilter, RefusesWhatItDoesNotServe) {
  struct Case {
    const char* column;
    const char* text;
    const char* code;
  } cases[] = {
      {"x", "noop.0", "PGRST100"},        // unknown operator
      {"x", "5", "PGRST100"},             // no operator at all
      {"x", ".5", "PGRST100"},
      {"x", "gt.0", "PGRST127"},          // a PostgREST operator we do not serve
      {"x", "not.eq.0", "PGRST127"},
      {"x", "eq(any).{1,2}", "PGRST127"},
      {"x", "in.a,b", "PGRST100"},        // in without parentheses
      {"x", "in.(\"a)", "PGRST100"},      // unterminated quote
      {"or", "(a.eq.1,b.eq.2)", "PGRST127"},
      {"sites.name", "eq.a", "PGRST127"}, // embedded resource
      {"data->>k", "eq.a", "PGRST127"},
  };
  // PGRST100 marks text that cannot be parsed and PGRST127 syntax that is recognised but not
  // served; both are 400.
  for (auto& c : cases) {
    auto f = parse_filter(c.column, c.text);
    ASSERT_FALSE(f.ok()) << c.column << "=" << c.text;
    EXPECT_EQ(f.error().code, c.code) << c.column << "=" << c.text;
    EXPECT_EQ(f.error().status, 400);
  }
}

TEST(ParseSelect, PlainNamesStarAndQuotedNames) {
  // Spaces around names are trimmed and double quotes are removed.
  auto s = parse_select("id, name ,\"created_at\",*");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (std::vector<std::string>{"id", "name", "created_at", "*"}));
}

TEST(ParseSelect, RefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"", "PGRST100"},
      {"id,", "PGRST100"},
      {"id;drop table sites", "PGRST100"},
      {"\"id\"\"", "PGRST100"},
      {"count()", "PGRST127"},
      {"alias:id", "PGRST127"},
      {"id::text", "PGRST127"},
      {"events(*)", "PGRST127"},
      {"data->k", "PGRST127"},
  };
  // Empty lists, trailing commas and stray punctuation are parse errors, while functions, aliases,
  // casts, embeds and JSON paths are refused as unsupported.
  for (auto& c : cases) {
    auto s = parse_select(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_EQ(s.error().code, c.code) << c.text;
  }
}

TEST(ParseOrder, DirectionsAndNulls) {
  // Direction defaults to ascending and the nulls setting stays unset unless given; a nulls option
  // may follow a direction but not come before it.
  auto o = parse_order("created_at.desc,name,x.asc.nullsfirst,\"y\".nullslast");
  ASSERT_TRUE(o.ok());
  ASSERT_EQ(o->size(), 4u);
  EXPECT_TRUE((*o)[0].descending);
  EXPECT_FALSE((*o)[1].descending);
  EXPECT_FALSE((*o)[1].nulls_first.has_value());
  EXPECT_EQ((*o)[2].nulls_first, true);
  EXPECT_EQ((*o)[3].column, "y");
  EXPECT_EQ((*o)[3].nulls_first, false);

  // Two directions, an option placed before the direction, a trailing dot and the empty string all
  // fail.
  for (const char* bad : {"name.up", "name.asc.desc", "name.nullsfirst.asc", ";x", "name.", ""}) {
    auto r = parse_order(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, "PGRST100") << bad;
  }
}

TEST(ParseQuery, LimitsOffsetsAndRepeats) {
  // Negative, non-numeric, empty, exponent and overflowing numbers fail, and so does any key given
  // twice.
  for (const char* bad : {"limit=-1", "limit=abc", "limit=", "offset=1e3", "limit=9999999999999999",
                          "select=id&select=name", "limit=1&limit=2"}) {
    auto q = parse_query(bad);
    ASSERT_FALSE(q.ok()) << bad;
    EXPECT_EQ(q.error().code, "PGRST100") << bad;
  }
  // A zero limit is accepted, and apikey is kept apart instead of becoming a filter.
  auto q = parse_query("limit=0&offset=10&apikey=k");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->limit, 0);
  EXPECT_EQ(q->offset, 10);
  EXPECT_EQ(q->apikey, "k");
  EXPECT_TRUE(q->filters.empty());
  // on_conflict is not accepted by parse_query.
  EXPECT_FALSE(parse_query("on_conflict=id").ok());
}

TEST(QueryKeysForLog, KeepsKeysDropsValues) {
  EXPECT_EQ(query_keys_for_log("select=id&site_id=eq.secret&apikey=eyJhbGc"), "select&site_id&apikey");
  // Only keys are kept; a line break decoded from a key is written as '?'.
  EXPECT_EQ(query_keys_for_log("a%0Ab=1"), "a?b");
  EXPECT_EQ(query_keys_for_log(""), "");
}

TEST(ParseRpcArguments, NamedArgumentsFromTheBody) {
  // A body of only whitespace means no arguments.
  auto none = parse_rpc_arguments("  ");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // text holds the value's SQL text: strings without quotes, other scalars and objects as compact
  // JSON, and nullopt for null. json keeps the JSON form.
  auto a = parse_rpc_arguments(R"({"s":"it's","n":1.5,"b":true,"z":null,"o":{"k":[1,"x"]},"u":"\u00e9"})");
  ASSERT_TRUE(a.ok());
  std::map<std::string, std::pair<std::optional<std::string>, std::string>> got;
  for (auto& arg : *a) got[arg.name] = {arg.text, arg.json};
  EXPECT_EQ(got["s"], std::make_pair(std::optional<std::string>("it's"), std::string("\"it's\"")));
  EXPECT_EQ(got["n"].first, "1.5");
  EXPECT_EQ(got["b"].first, "true");
  EXPECT_EQ(got["z"].first, std::nullopt);
  EXPECT_EQ(got["z"].second, "null");
  EXPECT_EQ(got["o"].first, R"({"k":[1,"x"]})");
  EXPECT_EQ(got["u"].first, "\xc3\xa9");

  struct Case {
    const char* body;
    const char* code;
  } refused[] = {{"[]", "PGRST127"}, {"3", "PGRST102"}, {"\"s\"", "PGRST102"}, {"{\"a\":", "PGRST102"},
                 {"{\"a\":\"x\\u0000y\"}", "22P05"}};
  for (auto& c : refused) {
    auto r = parse_rpc_arguments(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().code, c.code) << c.body;
  }
}
