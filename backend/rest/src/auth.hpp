// Keys are HS256 JWTs with a `role` claim, signed with the project secret.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace morel {

struct Claims {
  std::string role;         // empty when the token carries none
  std::string claims_json;  // every claim, for request.jwt.claims
};

// Verifies signature, algorithm and expiry. Errors are PostgREST's token errors.
Result<Claims> verify_token(std::string_view token, const std::string& secret, std::time_t now);

// A key for `role`, issued at `now`, valid for `valid_seconds`.
std::optional<std::string> mint_token(const std::string& role, const std::string& secret,
                                      std::time_t now, long valid_seconds);

// Supabase requires project secrets of at least 32 characters; so do we.
inline constexpr std::size_t kMinSecretLength = 32;

}  // namespace morel
