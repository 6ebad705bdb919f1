/*
 * Checks a signed token through jwt_verify with a fixed clock value, then alters the time, secret,
 * payload and header one at a time to see each refused.
 */
#include "jwt.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(Jwt, RoundTripsAndRefusesTampering) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  std::string token = jwt_sign({{"sub", "u1"}, {"exp", 2000}}, secret);
  auto ok = jwt_verify(token, secret, 1000);
  ASSERT_EQ(ok.status, JwtStatus::Valid);
  EXPECT_EQ(ok.claims["sub"], "u1");

  EXPECT_EQ(jwt_verify(token, secret, 2000).status, JwtStatus::Expired);
  EXPECT_EQ(jwt_verify(token, secret + "x", 1000).status, JwtStatus::BadSignature);
  std::string forged = jwt_sign({{"sub", "u2"}, {"exp", 2000}}, secret);
  // Keeps the header and signature of the u1 token but takes the u2 payload, so the signature
  // covers other bytes.
  std::string spliced = token.substr(0, token.find('.')) + forged.substr(forged.find('.'), forged.rfind('.') - forged.find('.')) +
                        token.substr(token.rfind('.'));
  EXPECT_EQ(jwt_verify(spliced, secret, 1000).status, JwtStatus::BadSignature);
  EXPECT_EQ(jwt_verify("not-a-token", secret, 1000).status, JwtStatus::Malformed);
  // An unsigned token must never pass.
  std::string none = "eyJhbGciOiJub25lIn0." + token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1) + ".";
  // Only "not Valid" is asserted, since the status depends on how the empty signature part
  // decodes.
  EXPECT_NE(jwt_verify(none, secret, 1000).status, JwtStatus::Valid);
}

}  // namespace mlsync
