/*
 * Checks how PostgreSQL SQLSTATE codes map to HTTP statuses and the JSON shapes that rendered
 * errors take.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "errors.hpp"

using namespace morel;

TEST(StatusForSqlstate, PostgrestsTable) {
  struct Case {
    const char* state;
    bool anon;
    int status;
  } cases[] = {
      {"23503", false, 409}, {"23505", false, 409}, {"23502", false, 400}, {"23514", false, 400},
      {"22P02", false, 400}, {"42501", true, 401},  {"42501", false, 403}, {"42P01", false, 404},
      {"42703", false, 400}, {"08006", false, 503}, {"53300", false, 503}, {"40001", false, 500},
      {"57014", false, 503}, {"25006", false, 405}, {"P0001", false, 400}, {"XX000", false, 500},
      {"54000", false, 413},
  };
  // The same 42501 gives 401 for an anonymous caller and 403 otherwise.
  for (auto& c : cases) EXPECT_EQ(status_for_sqlstate(c.state, c.anon), c.status) << c.state;
}

TEST(RenderErrorBody, PostgrestShapeAndGatewayShape) {
  auto body = nlohmann::json::parse(render_error_body(not_single(0)));
  EXPECT_EQ(body["code"], "PGRST116");
  EXPECT_EQ(body["details"], "The result contains 0 rows");
  EXPECT_TRUE(body["hint"].is_null());
  EXPECT_EQ(body["message"], "Cannot coerce the result to a single JSON object");

  // Gateway errors carry only a message, with no code field.
  auto gw = nlohmann::json::parse(render_error_body(missing_api_key()));
  EXPECT_FALSE(gw.contains("code"));
  EXPECT_EQ(gw["message"], "No API key found in request");

  ApiError bad;
  bad.code = "22021";
  // A lone 0xff byte is not valid UTF-8, yet the rendered body must still parse as JSON.
  bad.message = std::string("bad \xff byte");
  EXPECT_NO_THROW(nlohmann::json::parse(render_error_body(bad)));
}
