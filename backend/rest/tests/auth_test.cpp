/*
 * Exercises token minting and verification for HS256 secrets and imported ES256 keys, JWK set
 * parsing, and API key matching. Every mint and verify call takes the fixed kNow as its clock, so
 * a test checks expiry by passing a later time instead of waiting. new_es256 builds one key pair
 * whose verifier comes from the public half alone. The local base64url helpers let a test read a
 * token header or build a forged one by hand.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth.hpp"

using namespace morel;
using json = nlohmann::json;

namespace {
// Long enough to pass the secret-length check, which ShortSecretsAreRefused shows refusing a
// five-byte secret.
const std::string kSecret = "0123456789abcdef0123456789abcdef-local-test";
const std::time_t kNow = 1'800'000'000;

// An imported ES256 key: the private JWK that signs, and the key set that verifies.
struct Es256 {
  std::string private_jwk;
  SigningKey signer;
  VerifyKey verifier;
};

Es256 new_es256() {
  Es256 k;
  k.private_jwk = *new_es256_private_jwk();
  k.signer = *es256_signing_key_from_jwk(k.private_jwk);
  k.verifier = parse_jwks(*public_jwk_of(k.private_jwk)).value().front();
  return k;
}

// Base64url without padding: each byte adds 8 bits and 6-bit groups come out, with leftover bits
// zero-filled on the right. "a" (0x61) gives 24 -> 'Y', then its last two bits shifted up give 16
// -> 'Q', so the result is "YQ".
std::string b64(const std::string& s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (unsigned char c : s) {
    buf = (buf << 8) | c;
    bits += 8;
    while (bits >= 6) out.push_back(a[(buf >> (bits -= 6)) & 0x3f]);
  }
  if (bits) out.push_back(a[(buf << (6 - bits)) & 0x3f]);
  return out;
}

// Inverse of b64: each character adds 6 bits, a byte is emitted once 8 are held, and bits left at
// the end are dropped. "YQ" holds 24 and then 1552, whose top 8 of 12 bits are 97, 'a'.
std::string unb64(const std::string& s) {
  static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : s) {
    buf = (buf << 6) | static_cast<unsigned>(a.find(c));
    if ((bits += 6) >= 8) out.push_back(static_cast<char>((buf >> (bits -= 8)) & 0xff));
  }
  return out;
}

// Returns what lies between the first and last dot, which is the payload of a three-part token.
std::string payload_of(const std::string& token) {
  auto a = token.find('.'), b = token.rfind('.');
  return token.substr(a + 1, b - a - 1);
}
}  // namespace

// Two signers times two roles gives four tokens, each verified 10 seconds after minting against a
// key set that holds both the secret and the ES256 verifier.
TEST(Tokens, MintedTokensVerifyWithTheirRole) {
  auto es = new_es256();
  KeySet both{kSecret, {es.verifier}};
  for (const auto& signer : {hs256_signing_key(kSecret), es.signer})
    for (const char* role : {"anon", "morel_app"}) {
      auto token = mint_token(role, signer, kNow, 3600);
      ASSERT_TRUE(token) << role;
      auto c = verify_token(*token, both, kNow + 10);
      ASSERT_TRUE(c.ok()) << role << ": " << c.error().message;
      EXPECT_EQ(c->role, role);
      EXPECT_NE(c->claims_json.find("\"role\""), std::string::npos);
    }
  // The kid of an imported key travels in the header, where the project looks it up.
  auto token = *mint_token("morel_app", es.signer, kNow, 60);
  auto header = json::parse(unb64(token.substr(0, token.find('.'))));
  EXPECT_EQ(header["alg"], "ES256");
  EXPECT_EQ(header["kid"], es.verifier.kid);
}

// Mints one valid token per algorithm plus forged variants, then expects each variant to be
// refused with its code and a 401.
TEST(Tokens, RefusesForgedExpiredMalformedAndUnknownKeys) {
  auto es = new_es256();
  auto stranger = new_es256();
  KeySet keys{kSecret, {es.verifier}};
  auto hs = *mint_token("morel_app", hs256_signing_key(kSecret), kNow, 3600);
  auto other_secret = *mint_token("morel_app", hs256_signing_key(kSecret + "-other"), kNow, 3600);
  auto ec = *mint_token("morel_app", es.signer, kNow, 3600);
  auto unknown_kid = *mint_token("morel_app", stranger.signer, kNow, 3600);
  // Another key that claims the project's kid.
  SigningKey impostor = stranger.signer;
  impostor.kid = es.verifier.kid;
  auto wrong_key = *mint_token("morel_app", impostor, kNow, 3600);
  // An ES256 token without a kid, and an HS256 one signed with the public key as its secret.
  SigningKey no_kid = es.signer;
  no_kid.kid.clear();
  auto ec_without_kid = *mint_token("morel_app", no_kid, kNow, 3600);
  // The verifier's public material is used as an HMAC secret under the project's kid.
  SigningKey confusion{JWT_ALG_HS256, es.verifier.kid, es.verifier.material};
  auto hs_with_public_key = *mint_token("morel_app", confusion, kNow, 3600);
  SigningKey hs_kid{JWT_ALG_HS256, "not-in-the-set", kSecret};
  auto hs_unknown_kid = *mint_token("morel_app", hs_kid, kNow, 3600);

  struct Case {
    const char* name;
    std::string token;
    std::time_t now;
    const char* code;
  } cases[] = {
      {"HS256 signed with another secret", other_secret, kNow, "PGRST301"},
      {"expired", hs, kNow + 3600, "PGRST303"},
      {"expired ES256", ec, kNow + 3600, "PGRST303"},
      {"not a JWT", "abc", kNow, "PGRST301"},
      {"signature cut off", hs.substr(0, hs.rfind('.')), kNow, "PGRST301"},
      {"signature changed", hs.substr(0, hs.size() - 2) + "AA", kNow, "PGRST301"},
      {"ES256 signature changed", ec.substr(0, ec.size() - 2) + "AA", kNow, "PGRST301"},
      {"alg none", b64(R"({"alg":"none","typ":"JWT"})") + "." + payload_of(hs) + ".", kNow, "PGRST301"},
      {"ES256 with a kid that matches no key", unknown_kid, kNow, "PGRST301"},
      {"ES256 signed by another key under the project's kid", wrong_key, kNow, "PGRST301"},
      {"ES256 without a kid", ec_without_kid, kNow, "PGRST301"},
      {"HS256 keyed with the public key", hs_with_public_key, kNow, "PGRST301"},
      {"HS256 with a kid that matches no key", hs_unknown_kid, kNow, "PGRST301"},
      {"header is no JSON", b64("alg") + "." + payload_of(hs) + ".x", kNow, "PGRST301"},
  };
  // Expiry gives PGRST303 and every other refusal PGRST301; the expired cases show that a token is
  // already refused at exactly mint time plus its lifetime.
  for (auto& c : cases) {
    auto r = verify_token(c.token, keys, c.now);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().status, 401) << c.name;
  }
  // Without a legacy secret (a project that only has signing keys) HS256 is refused.
  EXPECT_FALSE(verify_token(hs, KeySet{"", {es.verifier}}, kNow).ok());
  // The same key set still accepts the ES256 token, so the refusal above concerns HS256 alone.
  EXPECT_TRUE(verify_token(ec, KeySet{"", {es.verifier}}, kNow).ok());
}

TEST(Tokens, ShortSecretsAreRefused) {
  // The short secret is refused both when minting with it and when verifying a valid token against
  // a key set that holds it.
  EXPECT_FALSE(mint_token("anon", hs256_signing_key("short"), kNow, 60));
  auto key = *mint_token("anon", hs256_signing_key(kSecret), kNow, 60);
  EXPECT_FALSE(verify_token(key, KeySet{"short", {}}, kNow).ok());
}

TEST(Jwks, ReadsKeySetsAndRefusesBadKeysWithoutShowingThem) {
  auto es = new_es256();
  json pub = json::parse(*public_jwk_of(es.private_jwk));
  // The public JWK must not carry the private scalar d.
  EXPECT_FALSE(pub.contains("d"));
  auto set = parse_jwks(json{{"keys", {pub}}}.dump());
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->front().alg, JWT_ALG_ES256);

  // Copies the valid public key, overrides one field and wraps the result in a key set.
  auto with = [&](const char* field, json value) {
    json k = pub;
    k[field] = value;
    return json{{"keys", {k}}}.dump();
  };
  json no_kid = pub;
  no_kid.erase("kid");
  std::string bad_y = pub["y"].get<std::string>();
  // Changing one character of y moves the point off the curve.
  bad_y[5] = bad_y[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{"},
      {"no kid", json{{"keys", {no_kid}}}.dump()},
      {"a point off the curve", with("y", bad_y)},
      {"another curve", with("crv", "P-384")},
      {"an EC key that says RS256", with("alg", "RS256")},
      {"an unknown kty", with("kty", "OKP")},
      {"a short RSA key", json{{"kty", "RSA"}, {"kid", "r"}, {"n", "AQAB"}, {"e", "AQAB"}}.dump()},
      {"a short oct secret", json{{"kty", "oct"}, {"kid", "o"}, {"k", "c2hvcnQ"}}.dump()},
      {"the same kid twice", json{{"keys", {pub, pub}}}.dump()},
  };
  for (auto& c : cases) {
    auto r = parse_jwks(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    // No error message may echo the key's x coordinate.
    EXPECT_EQ(r.error().message.find(pub["x"].get<std::string>()), std::string::npos) << c.name;
  }
}

TEST(Jwks, SigningKeyMustBeACompleteEs256PrivateKey) {
  auto es = new_es256();
  auto other = json::parse(*new_es256_private_jwk());
  json mine = json::parse(es.private_jwk);
  json mixed = mine;
  mixed["d"] = other["d"];  // a private scalar that does not belong to the public point
  json no_kid = mine;
  no_kid.erase("kid");
  // Four inputs must each be refused: a mismatched private scalar, a key without a kid, the public
  // half only, and non-JSON text. No message may contain the genuine d.
  for (const auto& text : {mixed.dump(), no_kid.dump(), json::parse(*public_jwk_of(es.private_jwk)).dump(),
                           std::string("not json")}) {
    auto r = es256_signing_key_from_jwk(text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message.find(mine["d"].get<std::string>()), std::string::npos);
    }
  }
}

TEST(ApiKeysTest, OnlyTheExactKeysPass) {
  ApiKeys keys{{"sb_publishable_abc", "eyJ.anon.key"}};
  EXPECT_TRUE(keys.accepts("sb_publishable_abc"));
  EXPECT_TRUE(keys.accepts("eyJ.anon.key"));
  // Prefixes, extensions, case changes and a trailing space all fail, so only an exact match
  // passes.
  for (const char* k : {"", "sb_publishable_ab", "sb_publishable_abcd", "SB_PUBLISHABLE_ABC", "eyJ.anon.key "})
    EXPECT_FALSE(keys.accepts(k)) << k;
  // A configured empty key still does not let an empty request key pass.
  EXPECT_FALSE(ApiKeys{{""}}.accepts(""));
}
