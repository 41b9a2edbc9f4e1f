#include "auth.hpp"

#include <jwt.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace morel {

namespace {
struct JwtFree {
  void operator()(jwt_t* j) const { jwt_free(j); }
};
using JwtPtr = std::unique_ptr<jwt_t, JwtFree>;
struct CFree {
  void operator()(char* p) const { std::free(p); }
};
}  // namespace

Result<Claims> verify_token(std::string_view token, const std::string& secret, std::time_t now) {
  std::size_t parts = 1;
  for (char c : token)
    if (c == '.') ++parts;
  if (parts != 3)
    return invalid_token("Expected 3 parts in JWT; got " + std::to_string(parts));
  if (secret.size() < kMinSecretLength) return invalid_token("No suitable key or wrong key type");

  std::string copy(token);
  jwt_t* raw = nullptr;
  int rc = jwt_decode(&raw, copy.c_str(), reinterpret_cast<const unsigned char*>(secret.data()),
                      static_cast<int>(secret.size()));
  JwtPtr jwt(raw);
  if (rc != 0 || !jwt) return invalid_token("JWSError JWSInvalidSignature");
  // Only HS256: a token may not choose a weaker algorithm (or none) for itself.
  if (jwt_get_alg(jwt.get()) != JWT_ALG_HS256) return invalid_token("JWSError JWSInvalidSignature");

  errno = 0;
  long exp = jwt_get_grant_int(jwt.get(), "exp");
  if (errno == 0 && exp <= static_cast<long>(now)) return expired_token();

  Claims c;
  errno = 0;
  const char* role = jwt_get_grant(jwt.get(), "role");
  if (role) c.role = role;
  std::unique_ptr<char, CFree> json(jwt_get_grants_json(jwt.get(), nullptr));
  c.claims_json = json ? json.get() : "{}";
  return c;
}

std::optional<std::string> mint_token(const std::string& role, const std::string& secret,
                                      std::time_t now, long valid_seconds) {
  if (secret.size() < kMinSecretLength || role.empty()) return std::nullopt;
  jwt_t* raw = nullptr;
  if (jwt_new(&raw) != 0) return std::nullopt;
  JwtPtr jwt(raw);
  if (jwt_add_grant(jwt.get(), "iss", "morel") || jwt_add_grant(jwt.get(), "role", role.c_str()) ||
      jwt_add_grant_int(jwt.get(), "iat", static_cast<long>(now)) ||
      jwt_add_grant_int(jwt.get(), "exp", static_cast<long>(now) + valid_seconds) ||
      jwt_set_alg(jwt.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(secret.data()),
                  static_cast<int>(secret.size())))
    return std::nullopt;
  std::unique_ptr<char, CFree> out(jwt_encode_str(jwt.get()));
  if (!out) return std::nullopt;
  return std::string(out.get());
}

}  // namespace morel
