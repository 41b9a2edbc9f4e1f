// Keys, as a Supabase project has them: API keys that the gateway lets through in `apikey`,
// and JWTs with a `role` claim that PostgREST verifies in `Authorization: Bearer`. Tokens are
// signed with the legacy HS256 secret or with asymmetric signing keys (ES256, RS256).
#pragma once

#include <jwt.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace morel {

struct Claims {
  std::string role;         // empty when the token carries none
  std::string claims_json;  // every claim, for request.jwt.claims
};

// One verification key of a JSON Web Key Set, turned into what libjwt takes.
struct VerifyKey {
  std::string kid;
  jwt_alg_t alg = JWT_ALG_NONE;
  std::string material;  // PEM public key, or the raw HMAC secret of an `oct` key
};

// Everything a token may be verified with. A token that names a `kid` is checked against
// that key only; one without a `kid` only against the legacy secret.
struct KeySet {
  std::string hs256_secret;  // empty: no legacy secret
  std::vector<VerifyKey> keys;
};

// Verifies signature, algorithm and expiry. Errors are PostgREST's token errors.
Result<Claims> verify_token(std::string_view token, const KeySet& keys, std::time_t now);

// The public keys of a JWKS document ({"keys":[…]}, or one bare JWK): EC P-256 (ES256),
// RSA (RS256) and `oct` (HS256). Private parts, if present, are ignored. The error text
// names the offending key by position and kid, never its material.
Result<std::vector<VerifyKey>> parse_jwks(const std::string& text);

// What a token is signed with.
struct SigningKey {
  jwt_alg_t alg = JWT_ALG_NONE;
  std::string kid;       // written into the token's header when not empty
  std::string material;  // HS256 secret, or the PEM private key for ES256
};

SigningKey hs256_signing_key(const std::string& secret);
// An ES256 private key in JWK form (kty EC, crv P-256, x, y, d), as Supabase imports it.
Result<SigningKey> es256_signing_key_from_jwk(const std::string& text);
// A new ES256 private key as a JWK with a random kid.
std::optional<std::string> new_es256_private_jwk();
// The public half of a private JWK, for a JWKS file.
std::optional<std::string> public_jwk_of(const std::string& private_jwk_text);

// A token for `role`, issued at `now`, valid for `valid_seconds`.
std::optional<std::string> mint_token(const std::string& role, const SigningKey& key, std::time_t now,
                                      long valid_seconds);

// Supabase requires project secrets of at least 32 characters; so do we.
inline constexpr std::size_t kMinSecretLength = 32;

// The gateway's API keys: only these pass in `apikey`. All of them are public keys, so a
// request they carry alone runs as `anon`.
struct ApiKeys {
  std::vector<std::string> keys;
  bool accepts(std::string_view candidate) const;
};

}  // namespace morel
