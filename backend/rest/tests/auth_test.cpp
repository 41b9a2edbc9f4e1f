#include <gtest/gtest.h>

#include "auth.hpp"

using namespace morel;

namespace {
const std::string kSecret = "0123456789abcdef0123456789abcdef-local-test";
const std::time_t kNow = 1'800'000'000;
}  // namespace

TEST(Tokens, MintedKeysVerifyWithTheirRole) {
  for (const char* role : {"anon", "morel_app"}) {
    auto key = mint_token(role, kSecret, kNow, 3600);
    ASSERT_TRUE(key) << role;
    auto c = verify_token(*key, kSecret, kNow + 10);
    ASSERT_TRUE(c.ok()) << role;
    EXPECT_EQ(c->role, role);
    EXPECT_NE(c->claims_json.find("\"role\""), std::string::npos);
  }
}

TEST(Tokens, RefusesForgedExpiredAndMalformed) {
  auto key = *mint_token("morel_app", kSecret, kNow, 3600);
  auto other = *mint_token("morel_app", kSecret + "-other", kNow, 3600);

  struct Case {
    std::string token;
    std::time_t now;
    const char* code;
  } cases[] = {
      {other, kNow, "PGRST301"},                         // another project's secret
      {key, kNow + 3600, "PGRST303"},                    // expired
      {"abc", kNow, "PGRST301"},                         // not a JWT
      {key.substr(0, key.rfind('.')), kNow, "PGRST301"}, // signature cut off
      {key.substr(0, key.size() - 2) + "AA", kNow, "PGRST301"},
      // alg "none" with the payload of a real key
      {"eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0." + key.substr(key.find('.') + 1, key.rfind('.') - key.find('.') - 1) + ".",
       kNow, "PGRST301"},
  };
  for (auto& c : cases) {
    auto r = verify_token(c.token, kSecret, c.now);
    ASSERT_FALSE(r.ok()) << c.token;
    EXPECT_EQ(r.error().code, c.code) << c.token;
    EXPECT_EQ(r.error().status, 401);
  }
}

TEST(Tokens, ShortSecretsAreRefused) {
  EXPECT_FALSE(mint_token("anon", "short", kNow, 60));
  auto key = *mint_token("anon", kSecret, kNow, 60);
  EXPECT_FALSE(verify_token(key, "short", kNow).ok());
}
