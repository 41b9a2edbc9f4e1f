/*
 * Turns JWK documents into keys for verifying and signing JWTs, verifies incoming tokens, mints
 * new ones and matches API keys. parse_jwks passes each JWK to verify_key_of, which builds an
 * OpenSSL key, checks it, and keeps its kid, one fixed algorithm and either public PEM or a raw
 * HS256 secret. verify_token picks a key by the header's kid, or falls back to the HS256 secret
 * when there is no kid, then lets libjwt check the signature under only that key's algorithm.
 * es256_signing_key_from_jwk and new_es256_private_jwk produce private keys whose PEM mint_token
 * hands to libjwt.
 */
#include "auth.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

namespace morel {

namespace {

using json = nlohmann::json;

// These deleters release libjwt, malloc'd and OpenSSL objects on every early return.
struct JwtFree {
  void operator()(jwt_t* j) const { jwt_free(j); }
};
using JwtPtr = std::unique_ptr<jwt_t, JwtFree>;
struct CFree {
  void operator()(char* p) const { std::free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
// BN_clear_free zeroes the number before freeing it, because these BIGNUMs may hold a private
// scalar.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Decodes unpadded base64url and stops at the first '='. Any character outside the alphabet gives
// nullopt, while empty input gives an empty string. Fewer than 8 leftover bits are dropped: "QQ"
// is 12 bits and gives the one byte 0x41 plus 4 spare bits. buf may overflow, but the 0xff mask
// reads only its low bits.
std::optional<std::string> base64url_decode(std::string_view in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return std::nullopt;
    buf = (buf << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xff));
    }
  }
  return out;
}

// Encodes without padding. A final partial group is filled with zero bits, so the single byte 0x41
// gives "QQ".
std::string base64url_encode(const unsigned char* data, std::size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    buf = (buf << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buf >> bits) & 0x3f]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(buf << (6 - bits)) & 0x3f]);
  return out;
}

ApiError no_key() { return invalid_token("No suitable key or wrong key type"); }
ApiError bad_signature() { return invalid_token("JWSError JWSInvalidSignature"); }

// Serialises the key as PEM: the private key unencrypted when private_part is set, otherwise the
// public key. BIO_get_mem_data points into the BIO's buffer, so the text is copied first. For a
// private key that buffer is then wiped, but the returned copy still holds the key.
std::optional<std::string> pem_of(EVP_PKEY* key, bool private_part) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio) return std::nullopt;
  int ok = private_part ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                        : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) return std::nullopt;
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<std::size_t>(n));
  if (private_part) OPENSSL_cleanse(data, static_cast<std::size_t>(n));
  return pem;
}

// Only string members count; a member of any other type reads as absent.
std::optional<std::string> member(const json& jwk, const char* name) {
  auto it = jwk.find(name);
  if (it == jwk.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent member, a non-string member or bad base64url all give nullopt.
std::optional<std::string> decoded_member(const json& jwk, const char* name) {
  auto v = member(jwk, name);
  return v ? base64url_decode(*v) : std::nullopt;
}

// EC P-256 key from x, y (and d for the private half). OpenSSL checks the point is on the curve.
PkeyPtr ec_p256_key(const json& jwk, bool with_private) {
  // Each coordinate must decode to exactly 32 bytes. The point is the 65-byte uncompressed form
  // 0x04 || x || y.
  auto x = decoded_member(jwk, "x"), y = decoded_member(jwk, "y");
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  std::string point = std::string(1, '\x04') + *x + *y;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  BnPtr d;
  if (with_private) {
    auto raw = decoded_member(jwk, "d");
    // d must be 32 bytes too. The decoded copy is wiped as soon as it is in the BIGNUM.
    if (!raw || raw->size() != 32) return nullptr;
    d.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(raw->data()), 32, nullptr));
    OPENSSL_cleanse(raw->data(), raw->size());
    if (!d) return nullptr;
  }
  // The group is always prime256v1; callers check crv themselves.
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ||
      (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* out = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &out, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  PkeyPtr key(out);
  if (with_private) {
    // The private scalar must belong to the public point given beside it.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return nullptr;
  }
  return key;
}

// Length is counted in decoded bytes, so 256 bytes is 2048 bits. e only has to be non-empty.
PkeyPtr rsa_public_key(const json& jwk) {
  auto n = decoded_member(jwk, "n"), e = decoded_member(jwk, "e");
  // Below 2048 bits RSA signatures are not worth trusting.
  if (!n || !e || n->size() < 256 || e->empty()) return nullptr;
  BnPtr bn_n(BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr));
  BnPtr bn_e(BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr));
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!bn_n || !bn_e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
    return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* out = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return PkeyPtr(out);
}

// Setup errors carry status 500 and the code MOREL_CONFIG.
ApiError config_error(std::string message) {
  ApiError e;
  e.status = 500;
  e.code = "MOREL_CONFIG";
  e.message = std::move(message);
  return e;
}

// Uses a 1-based number in messages: index 0 with kid "a" gives "key 1 (kid a)".
std::string describe(std::size_t index, const json& jwk) {
  auto kid = member(jwk, "kid");
  return "key " + std::to_string(index + 1) + (kid ? " (kid " + *kid + ")" : "");
}

// Each kty allows one algorithm, and an `alg` member, if present, must name it. EC and RSA keys
// keep public PEM only, so private members are never read. An oct key keeps its decoded raw
// secret, which must hold at least kMinSecretLength bytes.
Result<VerifyKey> verify_key_of(const json& jwk, std::size_t index) {
  if (!jwk.is_object()) return config_error(describe(index, jwk) + " is not a JSON object");
  auto kid = member(jwk, "kid");
  if (!kid || kid->empty()) return config_error(describe(index, jwk) + " has no kid");
  auto kty = member(jwk, "kty").value_or("");
  auto alg = member(jwk, "alg");
  VerifyKey key;
  key.kid = *kid;
  if (kty == "EC") {
    if (member(jwk, "crv").value_or("") != "P-256" || (alg && *alg != "ES256"))
      return config_error(describe(index, jwk) + ": only P-256 (ES256) EC keys are supported");
    auto pkey = ec_p256_key(jwk, false);
    auto pem = pkey ? pem_of(pkey.get(), false) : std::nullopt;
    if (!pem) return config_error(describe(index, jwk) + " is no valid P-256 public key");
    key.alg = JWT_ALG_ES256;
    key.material = *pem;
  } else if (kty == "RSA") {
    if (alg && *alg != "RS256") return config_error(describe(index, jwk) + ": only RS256 RSA keys are supported");
    auto pkey = rsa_public_key(jwk);
    auto pem = pkey ? pem_of(pkey.get(), false) : std::nullopt;
    if (!pem) return config_error(describe(index, jwk) + " is no valid RSA public key of 2048 bits or more");
    key.alg = JWT_ALG_RS256;
    key.material = *pem;
  } else if (kty == "oct") {
    if (alg && *alg != "HS256") return config_error(describe(index, jwk) + ": only HS256 secrets are supported");
    auto k = decoded_member(jwk, "k");
    if (!k || k->size() < kMinSecretLength)
      return config_error(describe(index, jwk) + " needs a secret of at least " + std::to_string(kMinSecretLength) +
                          " bytes");
    key.alg = JWT_ALG_HS256;
    key.material = *k;
  } else {
    return config_error(describe(index, jwk) + " has an unsupported kty");
  }
  return key;
}

}  // namespace

// Accepts either {"keys": [...]} or one bare JWK. The first bad key stops parsing with its error,
// and a kid seen twice is refused. An empty keys array gives an empty list, not an error.
Result<std::vector<VerifyKey>> parse_jwks(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return config_error("the JWKS is not a JSON object");
  std::vector<json> list;
  if (doc.contains("keys")) {
    if (!doc["keys"].is_array()) return config_error("the JWKS's keys is not an array");
    for (auto& k : doc["keys"]) list.push_back(k);
  } else {
    list.push_back(doc);
  }
  std::vector<VerifyKey> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto key = verify_key_of(list[i], i);
    if (!key) return key.error();
    for (const auto& seen : out)
      if (seen.kid == key->kid) return config_error("two keys have the kid " + key->kid);
    out.push_back(std::move(*key));
  }
  return out;
}

// Counts parts by the dots: "a.b" gives 2 and the empty token gives 1, and both are refused.
Result<Claims> verify_token(std::string_view token, const KeySet& keys, std::time_t now) {
  std::size_t parts = 1;
  for (char c : token)
    if (c == '.') ++parts;
  if (parts != 3) return invalid_token("Expected 3 parts in JWT; got " + std::to_string(parts));

  // The header chooses the key, and the key fixes the algorithm: a token can neither pick
  // `none` nor have a public key used as an HMAC secret.
  auto header_text = base64url_decode(token.substr(0, token.find('.')));
  if (!header_text) return bad_signature();
  json header = json::parse(*header_text, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return bad_signature();
  auto alg = member(header, "alg");
  if (!alg) return bad_signature();
  const std::string* material = nullptr;
  jwt_alg_t expected = JWT_ALG_NONE;
  // A kid that is present but not a string finds no key. Without a kid, only hs256_secret is
  // tried, and an empty secret means no key.
  if (header.contains("kid")) {
    auto kid = member(header, "kid");
    if (!kid) return no_key();
    for (const auto& k : keys.keys)
      if (k.kid == *kid) {
        material = &k.material;
        expected = k.alg;
      }
  } else if (!keys.hs256_secret.empty()) {
    material = &keys.hs256_secret;
    expected = JWT_ALG_HS256;
  }
  if (!material || jwt_str_alg(alg->c_str()) != expected) return no_key();
  // Checks the secret length again for secrets that did not come through parse_jwks.
  if (expected == JWT_ALG_HS256 && material->size() < kMinSecretLength) return no_key();

  // jwt_decode takes a NUL-terminated string, which a string_view does not guarantee.
  std::string copy(token);
  jwt_t* raw = nullptr;
  int rc = jwt_decode(&raw, copy.c_str(), reinterpret_cast<const unsigned char*>(material->data()),
                      static_cast<int>(material->size()));
  JwtPtr jwt(raw);
  if (rc != 0 || !jwt || jwt_get_alg(jwt.get()) != expected) return bad_signature();

  // errno is cleared first, so a non-zero errno after the call means exp could not be read. Such a
  // token is then accepted with no expiry. A token whose exp equals now already counts as expired.
  errno = 0;
  long exp = jwt_get_grant_int(jwt.get(), "exp");
  if (errno == 0 && exp <= static_cast<long>(now)) return expired_token();

  Claims c;
  // Without a role claim, c.role keeps its default. If the claims cannot be rendered, "{}" stands
  // in.
  const char* role = jwt_get_grant(jwt.get(), "role");
  if (role) c.role = role;
  std::unique_ptr<char, CFree> claims(jwt_get_grants_json(jwt.get(), nullptr));
  c.claims_json = claims ? claims.get() : "{}";
  return c;
}

// The kid is empty, so mint_token adds no kid header for this key.
SigningKey hs256_signing_key(const std::string& secret) { return SigningKey{JWT_ALG_HS256, "", secret}; }

// `alg` may be absent but must be ES256 if present, and a non-empty kid is required. ec_p256_key
// also checks that d belongs to x and y. The private PEM becomes the key material.
Result<SigningKey> es256_signing_key_from_jwk(const std::string& text) {
  json jwk = json::parse(text, nullptr, false);
  if (jwk.is_discarded() || !jwk.is_object()) return config_error("the signing key is not a JSON object");
  if (member(jwk, "kty").value_or("") != "EC" || member(jwk, "crv").value_or("") != "P-256" ||
      member(jwk, "alg").value_or("ES256") != "ES256")
    return config_error("the signing key must be an ES256 (EC P-256) private key in JWK form");
  auto kid = member(jwk, "kid");
  if (!kid || kid->empty()) return config_error("the signing key has no kid; the project could not tell it apart");
  auto pkey = ec_p256_key(jwk, true);
  auto pem = pkey ? pem_of(pkey.get(), true) : std::nullopt;
  if (!pem) return config_error("the signing key is no valid P-256 private key (x, y and d)");
  return SigningKey{JWT_ALG_ES256, *kid, std::move(*pem)};
}

// Each of x, y and d is padded to 32 big-endian bytes, so small values still fill the full width.
// The kid is 16 random bytes printed as hex in groups of 4, 2, 2, 2 and 6 bytes, that is
// 8-4-4-4-12 digits.
std::optional<std::string> new_es256_private_jwk() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::nullopt;
  auto fixed = [&](const char* name) -> std::optional<std::string> {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &raw) != 1) return std::nullopt;
    BnPtr bn(raw);
    unsigned char buf[32];
    if (BN_bn2binpad(bn.get(), buf, sizeof buf) != 32) return std::nullopt;
    auto out = base64url_encode(buf, sizeof buf);
    OPENSSL_cleanse(buf, sizeof buf);
    return out;
  };
  auto x = fixed(OSSL_PKEY_PARAM_EC_PUB_X), y = fixed(OSSL_PKEY_PARAM_EC_PUB_Y), d = fixed(OSSL_PKEY_PARAM_PRIV_KEY);
  unsigned char id[16];
  if (!x || !y || !d || RAND_bytes(id, sizeof id) != 1) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string kid;
  for (std::size_t i = 0; i < sizeof id; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) kid.push_back('-');
    kid.push_back(hex[id[i] >> 4]);
    kid.push_back(hex[id[i] & 15]);
  }
  json jwk = {{"kty", "EC"}, {"crv", "P-256"}, {"alg", "ES256"}, {"use", "sig"}, {"key_ops", {"sign", "verify"}},
              {"kid", kid},  {"x", *x},        {"y", *y},        {"d", *d}};
  return jwk.dump();
}

std::optional<std::string> public_jwk_of(const std::string& private_jwk_text) {
  json jwk = json::parse(private_jwk_text, nullptr, false);
  if (jwk.is_discarded() || !jwk.is_object()) return std::nullopt;
  // Drops the private members of EC, RSA and oct keys and limits key_ops to verify. Other members,
  // such as kid, alg and use, are kept.
  for (const char* secret_part : {"d", "p", "q", "dp", "dq", "qi", "k"}) jwk.erase(secret_part);
  jwk["key_ops"] = {"verify"};
  return jwk.dump();
}

// HS256 needs a secret of at least kMinSecretLength bytes; any other algorithm must be ES256. exp
// is now + valid_seconds, so now 1000 and 3600 give 4600. A non-zero return from any libjwt call
// gives nullopt.
std::optional<std::string> mint_token(const std::string& role, const SigningKey& key, std::time_t now,
                                      long valid_seconds) {
  if (role.empty()) return std::nullopt;
  if (key.alg == JWT_ALG_HS256 ? key.material.size() < kMinSecretLength : key.alg != JWT_ALG_ES256)
    return std::nullopt;
  jwt_t* raw = nullptr;
  if (jwt_new(&raw) != 0) return std::nullopt;
  JwtPtr jwt(raw);
  if (jwt_add_grant(jwt.get(), "iss", "morel") || jwt_add_grant(jwt.get(), "role", role.c_str()) ||
      jwt_add_grant_int(jwt.get(), "iat", static_cast<long>(now)) ||
      jwt_add_grant_int(jwt.get(), "exp", static_cast<long>(now) + valid_seconds) ||
      (!key.kid.empty() && jwt_add_header(jwt.get(), "kid", key.kid.c_str())) ||
      jwt_set_alg(jwt.get(), key.alg, reinterpret_cast<const unsigned char*>(key.material.data()),
                  static_cast<int>(key.material.size())))
    return std::nullopt;
  std::unique_ptr<char, CFree> out(jwt_encode_str(jwt.get()));
  if (!out) return std::nullopt;
  return std::string(out.get());
}

// Uses CRYPTO_memcmp and keeps looping after a match, so the time taken does not depend on which
// key matched or where the bytes differ. Lengths are still compared first. Empty entries never
// match, so an empty candidate is always refused.
bool ApiKeys::accepts(std::string_view candidate) const {
  bool found = false;
  for (const auto& k : keys)
    if (!k.empty() && k.size() == candidate.size() && CRYPTO_memcmp(k.data(), candidate.data(), k.size()) == 0)
      found = true;
  return found;
}

}  // namespace morel
