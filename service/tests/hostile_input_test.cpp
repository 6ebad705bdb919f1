// The built service against what no honest client sends: each malformed request gets its
// refusal in its route's error form and the service answers the next; a seeded run of mutated
// client requests leaves it up with every acknowledged write in place.
#include "live_service.h"

#include "codec.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace mlsync::live {

using nlohmann::json;

namespace {

// Names the shape of error body a route answers with; the malformed-request table pairs a form
// with each case and expect_form picks its checks by it. Plain also serves the cases that get no
// further than the request's framing, such as a TLS hello or a request line without a version.
enum class Form { Rest, Auth, Storage, Function, Plain };

// Checks the error form of the route: {code, message, details, hint} for tables, {code,
// error_code, msg, message} for auth, {statusCode, error, message} for storage, {error} for
// functions, and at least a message elsewhere.
void expect_form(const Answer& a, Form form, const std::string& code) {
  json body = a.json();
  // ASSERT_TRUE returns from this helper alone, so a body that is not an object ends the form
  // check while the calling test goes on. It has to stand before the reads below: json's value()
  // throws when called on anything but an object.
  ASSERT_TRUE(body.is_object()) << "not a JSON object: " << a.body.substr(0, 200);
  // contains() is asked first because operator[] on a mutable json object would insert a null for
  // a missing key, and a later look at the body would then find a member the service never sent.
  auto has_string = [&](const char* key) { return body.contains(key) && body[key].is_string(); };
  std::string got;
  switch (form) {
    case Form::Rest:
      EXPECT_TRUE(has_string("code") && has_string("message") && body.contains("details") && body.contains("hint"))
          << a.body;
      got = body.value("code", "");
      break;
    case Form::Auth:
      EXPECT_TRUE(has_string("code") && has_string("error_code") && has_string("msg") && has_string("message")) << a.body;
      // Auth bodies carry both code and error_code. The named one, such as "bad_jwt" or
      // "payload_too_large", is compared, while code is checked just for being a string.
      got = body.value("error_code", "");
      break;
    case Form::Storage:
      EXPECT_TRUE(has_string("statusCode") && has_string("error") && has_string("message")) << a.body;
      got = body.value("error", "");
      break;
    case Form::Function:
      EXPECT_TRUE(has_string("error")) << a.body;
      got = body.value("error", "");
      break;
    case Form::Plain:
      EXPECT_TRUE(has_string("message")) << a.body;
      // A code is optional in this form, so a body without one yields "" here. The table's Plain
      // cases name either "bad_request" or no code at all.
      got = body.value("code", "");
      break;
  }
  // An empty expected code leaves the form and the status as the whole demand, as for the
  // unsigned-in calls to link-pubkey that are to get 401 with some error string.
  if (!code.empty()) {
    EXPECT_EQ(got, code) << a.body;
  }
}

// Writes balanced arrays: nested(2) is "[[]]", so the text is valid JSON for one level or more and
// twice as many bytes as levels. At 200,000 levels it is 400,000 bytes, which a parser that
// recursed per level would have to go down through.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string b64url(const std::string& text) { return base64url_encode(text); }

// Gives the raw 64 bytes of an HMAC-SHA512, not hex. The result is built from mac with the length
// HMAC reports, because the bytes may contain zeros and a C-string constructor would stop at the
// first of them.
std::string hmac512(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

// A token with the given header and claims, signed by HS256 with `secret` (unsigned for "none").
std::string token(const json& header, const json& claims, const std::string& secret) {
  // The signature covers exactly this text, the two encoded parts with their dot, so the header
  // and claims must not be encoded a second time after signing.
  std::string input = b64url(header.dump()) + "." + b64url(claims.dump());
  std::string alg = header.value("alg", "");
  // The closing dot stays although nothing follows it: an unsigned JWT still has three parts, the
  // last one empty. Without the dot the case would test a token of two parts, which the table
  // covers separately.
  if (alg == "none") return input + ".";
  if (alg == "HS512") return input + "." + b64url(hmac512(secret, input));
  // No RSA key is involved and the secret goes unused: 256 random bytes have the length of a
  // signature by a 2048-bit key, so the token looks right in size and must be refused for its
  // algorithm or its signature.
  if (alg == "RS256") return input + "." + b64url(random_bytes(256));
  // Also reached when the header names no algorithm or one not listed above, so a new algorithm
  // needs its own branch or it will be signed as HS256 under another name.
  return input + "." + b64url(hmac_sha256(secret, input));
}

json claims_of(const std::string& jwt) {
  // Takes what lies between the first and the last dot and checks no signature. For "aa.bbb.cc"
  // first is 2 and second is 6, so substr(3, 3) gives "bbb". It relies on a token of three parts.
  size_t first = jwt.find('.'), second = jwt.rfind('.');
  return json::parse(base64url_decode(jwt.substr(first + 1, second - first - 1)).value());
}

// The claims of a's own token, with another lifetime and role.
json user_claims(const Account& a, int64_t exp_offset_s, const std::string& role = "authenticated") {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  json claims = claims_of(a.access_token);
  // The end is counted from now, in seconds: -60 makes a token that ended a minute ago, 3600 one
  // with an hour left. The issue time and the remaining claims stay as the service wrote them, so
  // a case built from this differs from a valid token just where it means to.
  claims["exp"] = now + exp_offset_s;
  claims["role"] = role;
  return claims;
}

// One row of the malformed-request table: the exact bytes to send and the refusal they must get.
// raw is kept as finished text rather than as parts, since several rows are not well-formed HTTP
// and could not be described by a method, a target and headers.
struct Case {
  std::string name;
  std::string raw;
  int status;
  Form form;
  std::string code;         // the error code, when the case names one
  bool half_close = true;   // false: the answer must come while the body is still owed
};

// Every case hits a different entry point or fault; the service must stay up for the next.
std::vector<Case> malformed_requests(const LiveService& svc, const Account& a) {
  const std::string pk = a.pubkey;
  const std::string id = "00000000-0000-4000-8000-00000000a001";
  const Headers auth = {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token}};
  const Headers anon = {{"apikey", svc.anon_key()}};
  // Takes the headers by value, so auth and anon stay unchanged for the rows after it. It appends
  // and does not replace: a name given twice goes out twice, which is how the row with two
  // different lengths is made.
  auto with = [](Headers h, std::initializer_list<std::pair<std::string, std::string>> more) {
    h.insert(h.end(), more.begin(), more.end());
    return h;
  };
  // Keeps the valid public key beside the token under test, so that a refusal comes from the
  // bearer token and not from a bad apikey.
  auto bearer = [&](const std::string& t) { return Headers{{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + t}}; };
  // Ends right after the colon of "ciphertext"; a row adds the value and the closing brace itself.
  // Building the body as text is needed because json's dump() throws on invalid UTF-8 and could
  // not write a raw 0xFF or an unpaired surrogate escape.
  const std::string note_head = R"({"id":")" + id + R"(","user_pubkey":")" + pk + R"(","nonce":"n","ciphertext":)";
  const std::string upload = "/storage/v1/object/encrypted-images/" + pk + "/00000000-0000-4000-8000-00000000b001";
  // The request's own Content-Type in the row that sends this is well formed. The bad byte stands
  // in the header of the part inside, so it comes to light once the form has been taken apart.
  const std::string form_body = "--b\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                                "Content-Type: image/\xff\r\n\r\nbytes\r\n--b--\r\n";
  Headers thousands = auth;
  // Many small headers must hit the same limit as one long one. Written as name, colon, space,
  // value and line end, X-H-0 to X-H-2999 come to 100 + 990 + 10,800 + 26,000 = 37,890 bytes,
  // above 32 KiB, though no single line is longer than 13 bytes.
  for (int i = 0; i < 3000; ++i) thousands.emplace_back("X-H-" + std::to_string(i), "v");
  std::string chunked_big;
  // Eighty chunks of hex 10000, or 65,536, bytes make 5,242,880 bytes, the same 5 MiB as the note
  // refused by its declared length. Here no length is declared up front, so the service can find
  // the excess only by counting chunks as they come.
  for (int i = 0; i < 80; ++i) chunked_big += "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  chunked_big += "0\r\n\r\n";

  const json header256 = {{"alg", "HS256"}, {"typ", "JWT"}};
  // Signed with the right secret and wrong in its lifetime alone, which is why its rows expect
  // PGRST303 on tables where a bad signature or role expects PGRST301.
  const std::string expired = token(header256, user_claims(a, -60), svc.jwt_secret());
  const std::string none = token({{"alg", "none"}}, user_claims(a, 3600), "");
  const std::string hs512 = token({{"alg", "HS512"}, {"typ", "JWT"}}, user_claims(a, 3600), svc.jwt_secret());
  const std::string rs256 = token({{"alg", "RS256"}, {"typ", "JWT"}}, user_claims(a, 3600), svc.jwt_secret());
  const std::string stranger = token(header256, user_claims(a, 3600), "another secret of the same length as one");
  // The signature is good and so is the lifetime; the role is the one thing out of order. A caller
  // holding such a token must still not get past the row rules of the public routes.
  const std::string service_role = token(header256, user_claims(a, 3600, "service_role"), svc.jwt_secret());
  const std::string list = "/storage/v1/object/list/encrypted-images";
  // Signed with the service's own secret, but without an end, or with lives it never gives.
  auto reshaped = [&](auto change) {
    // Every token made here carries a valid HS256 signature, so its refusal has to come from
    // looking at the claims. The change runs before signing; made afterwards it would break the
    // signature and the row would prove nothing about the claims.
    json claims = user_claims(a, 3600);
    change(claims);
    return token(header256, claims, svc.jwt_secret());
  };
  const std::string endless = reshaped([](json& c) { c.erase("exp"); });
  const std::string endless_anon_role = reshaped([](json& c) { c.erase("exp"); c.erase("iat"); c["role"] = "service_role"; });
  const std::string unissued = reshaped([](json& c) { c.erase("iat"); });
  // The same number as before, now a JSON string. It is read as an integer before the member is
  // overwritten, so the claim differs in type and not in value.
  const std::string textual_end = reshaped([](json& c) { c["exp"] = std::to_string(c["exp"].get<int64_t>()); });
  // The issue time is moved first and the end is derived from the moved value: with an original
  // issue time T the token runs from T+3600 to T+4200. Its ten minutes are an ordinary life, which
  // leaves the start in the future as the reason to refuse it.
  const std::string issued_ahead = reshaped([](json& c) { c["iat"] = c["iat"].get<int64_t>() + 3600; c["exp"] = c["iat"].get<int64_t>() + 600; });
  // 10 * 365 * 86,400 is 315,360,000 seconds after the issue time. The end is present, numeric and
  // in the future, so a check for expiry alone would let this token through.
  const std::string decade = reshaped([](json& c) { c["exp"] = c["iat"].get<int64_t>() + int64_t{10} * 365 * 86400; });

  // Rows pair a length argument with an empty or shorter body to leave bytes owed. Those with
  // false as last member must be refused while the rest is still outstanding. Nesting counts the
  // enclosing object too: the list body wraps nested(64) in one and so has 65 levels, one more
  // than the 64 served in the limits test. Storage rows without a usable sign-in expect 400 with
  // "not_found" and not 401.
  return {
      // Bad UTF-8 wherever a string enters.
      {"path decoding to bad UTF-8", http_request("GET", "/rest/v1/%FF", auth), 400, Form::Rest, "invalid_encoding"},
      {"filter value decoding to bad UTF-8", http_request("GET", "/rest/v1/notes?id=eq.%FF", auth), 400, Form::Rest, "invalid_encoding"},
      {"query name decoding to bad UTF-8", http_request("GET", "/rest/v1/notes?%FF=eq.1", auth), 400, Form::Rest, "invalid_encoding"},
      {"procedure name decoding to bad UTF-8", http_request("POST", "/rest/v1/rpc/%FF", auth, "{}"), 400, Form::Rest, "invalid_encoding"},
      {"surrogate in the path", http_request("GET", "/rest/v1/%ED%A0%80", auth), 400, Form::Rest, "invalid_encoding"},
      {"storage key decoding to bad UTF-8", http_request("POST", upload.substr(0, upload.rfind('/')) + "/%FF", auth, "x"), 400, Form::Storage, "invalid_encoding"},
      {"storage key with an overlong slash", http_request("GET", "/storage/v1/object/authenticated/encrypted-images/" + pk + "%C0%AFx", auth), 400, Form::Storage, "invalid_encoding"},
      {"function name decoding to bad UTF-8", http_request("POST", "/functions/v1/%FF", auth, "{}"), 400, Form::Function, "invalid_encoding"},
      {"grant type decoding to bad UTF-8", http_request("POST", "/auth/v1/token?grant_type=%FF", anon, "{}"), 400, Form::Auth, "invalid_encoding"},
      {"raw byte in the target", http_request("GET", "/rest/v1/\xff", auth), 400, Form::Plain, ""},
      {"note ciphertext with a raw 0xFF", http_request("POST", "/rest/v1/notes", auth, note_head + "\"\xff\"}"), 400, Form::Rest, "PGRST102"},
      {"note ciphertext with a lone surrogate", http_request("POST", "/rest/v1/notes", auth, note_head + R"("\udc00"})"), 400, Form::Rest, "PGRST102"},
      {"sign-up body with bad UTF-8", http_request("POST", "/auth/v1/signup", anon, "{\"data\":\"\xff\"}"), 400, Form::Auth, "bad_json"},
      {"sign-in address with bad UTF-8", http_request("POST", "/auth/v1/token?grant_type=password", anon, "{\"email\":\"\xfe@x\",\"password\":\"p\"}"), 400, Form::Auth, "bad_json"},
      {"link body with bad UTF-8", http_request("POST", "/functions/v1/link-pubkey", auth, "{\"pubkey\":\"\xfe\"}"), 400, Form::Function, "invalid_body"},
      {"list prefix with bad UTF-8", http_request("POST", list, auth, "{\"prefix\":\"\xff\"}"), 400, Form::Storage, "invalid_body"},
      {"upload media type with bad bytes", http_request("POST", upload, with(auth, {{"Content-Type", "image/\xff"}}), "x"), 400, Form::Storage, "invalid_mime_type"},
      {"form file media type with bad bytes", http_request("POST", upload, with(auth, {{"Content-Type", "multipart/form-data; boundary=b"}}), form_body), 400, Form::Storage, "invalid_mime_type"},

      // Deep and huge JSON.
      {"note nested 200,000 levels", http_request("POST", "/rest/v1/notes", auth, note_head + nested(200000) + "}"), 400, Form::Rest, "PGRST102"},
      {"note patch nested 100 levels", http_request("PATCH", "/rest/v1/notes?id=eq." + id, auth, "{\"nonce\":" + nested(100) + "}"), 400, Form::Rest, "PGRST102"},
      {"link body nested 200,000 levels", http_request("POST", "/functions/v1/link-pubkey", auth, nested(200000)), 400, Form::Function, "invalid_body"},
      {"list body nested 65 levels", http_request("POST", list, auth, "{\"prefix\":\"" + pk + "\",\"x\":" + nested(64) + "}"), 400, Form::Storage, "invalid_body"},
      {"sign-up body nested past its size", http_request("POST", "/auth/v1/signup", anon, nested(200000)), 413, Form::Auth, "payload_too_large"},
      {"a 5 MiB note, refused before its body", http_request("POST", "/rest/v1/notes", auth, "", 5 << 20), 413, Form::Rest, "payload_too_large", false},
      {"a 60 MB sign-up, refused before its body", http_request("POST", "/auth/v1/signup", anon, "", 60'000'000), 413, Form::Auth, "payload_too_large", false},
      {"an upload over the object limit", http_request("POST", upload, auth, "", (50 << 20) + (128 << 10)), 413, Form::Storage, "payload_too_large", false},
      {"a chunked 5 MiB note", http_request("POST", "/rest/v1/notes", with(auth, {{"Transfer-Encoding", "chunked"}}), "") + chunked_big, 413, Form::Rest, "payload_too_large"},
      {"a stranger's upload, refused before its body", http_request("POST", upload, anon, "", 40 << 20), 400, Form::Storage, "not_found", false},
      {"an upload into another account's folder, refused before its body",
       http_request("POST", "/storage/v1/object/encrypted-images/" + std::string(64, 'b') + "/x", with(auth, {{"Content-Type", "image/png"}}), "", 40 << 20),
       403, Form::Storage, "Unauthorized", false},
      {"a 3 MiB note with an expired token, refused before its body", http_request("POST", "/rest/v1/notes", bearer(expired), "", 3 << 20), 401, Form::Rest, "PGRST303", false},
      {"a chunked note to a missing table, refused before its body",
       http_request("POST", "/rest/v1/nothing", with(auth, {{"Transfer-Encoding", "chunked"}})) + "10000\r\n" + std::string(0x8000, 'a'),
       404, Form::Rest, "PGRST205", false},

      // Long and many headers.
      {"request line over 32 KiB", http_request("GET", "/rest/v1/notes?select=id&x=" + std::string(40000, 'a'), auth), 414, Form::Rest, "uri_too_long"},
      {"one header over 32 KiB", http_request("GET", "/rest/v1/notes", with(auth, {{"X-Filler", std::string(40000, 'a')}})), 431, Form::Rest, "headers_too_large"},
      {"3,000 headers", http_request("GET", "/rest/v1/notes", thousands), 431, Form::Rest, "headers_too_large"},

      // Bad percent-encoding.
      {"%G1 in a filter", http_request("GET", "/rest/v1/notes?id=eq.%G1", auth), 400, Form::Rest, "invalid_encoding"},
      {"a lone % ending the query", http_request("GET", "/rest/v1/notes?id=eq.%", auth), 400, Form::Rest, "invalid_encoding"},
      {"%2 cut short in the path", http_request("GET", "/rest/v1/no%2", auth), 400, Form::Rest, "invalid_encoding"},
      {"%zz in a storage key", http_request("GET", "/storage/v1/object/authenticated/encrypted-images/" + pk + "/%zz", auth), 400, Form::Storage, "invalid_encoding"},
      {"%00 in a uuid filter", http_request("GET", "/rest/v1/notes?id=eq.%00", auth), 400, Form::Rest, "22P02"},

      // Wrong methods and not HTTP at all.
      {"PUT on a table", http_request("PUT", "/rest/v1/notes", auth, "{}"), 405, Form::Rest, "PGRST117"},
      {"an invented method on a table", http_request("BREW", "/rest/v1/notes", auth), 405, Form::Rest, "PGRST117"},
      {"GET on a function", http_request("GET", "/functions/v1/link-pubkey", auth), 405, Form::Function, "method_not_allowed"},
      {"DELETE on the token route", http_request("DELETE", "/auth/v1/token", anon), 404, Form::Auth, "not_found"},
      {"PATCH on an object", http_request("PATCH", upload, auth, "x"), 404, Form::Storage, "not_found"},
      {"a TLS hello on the plain port", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), 400, Form::Plain, "bad_request"},
      {"a request line without a version", "GET /rest/v1/notes\r\n\r\n", 400, Form::Plain, "bad_request"},

      // Truncated bodies and broken framing.
      {"a body shorter than its length", http_request("POST", "/rest/v1/notes", auth, "{\"id\":", 100), 400, Form::Rest, "bad_request"},
      {"a chunked body cut off", http_request("POST", "/rest/v1/notes", with(auth, {{"Transfer-Encoding", "chunked"}})) + "10\r\nabc", 400, Form::Rest, "bad_request"},
      {"a length that is not a number", http_request("POST", "/rest/v1/notes", with(auth, {{"Content-Length", "abc"}})), 400, Form::Rest, "bad_request"},
      {"two different lengths", http_request("POST", "/rest/v1/notes", with(auth, {{"Content-Length", "5"}, {"Content-Length", "6"}})) + "abcdef", 400, Form::Rest, "bad_request"},
      {"headers cut off", "POST /rest/v1/notes HTTP/1.1\r\nHost: x\r\nContent-Le", 400, Form::Plain, "bad_request"},
      {"a coding other than chunked beside a length", http_request("POST", "/rest/v1/notes", with(auth, {{"Transfer-Encoding", "gzip"}, {"Content-Length", "2"}})) + "{}", 400, Form::Rest, "bad_request"},
      {"a chunk extension that never ends", http_request("POST", "/rest/v1/notes", with(auth, {{"Transfer-Encoding", "chunked"}})) + "2;x=" + std::string(100000, 'a'), 400, Form::Rest, "bad_request", false},
      {"a trailer field of 100,000 bytes", http_request("POST", "/rest/v1/notes", with(auth, {{"Transfer-Encoding", "chunked"}})) + "2\r\n{}\r\n0\r\nX-T: " + std::string(100000, 't') + "\r\n\r\n", 400, Form::Rest, "bad_request"},

      // Bad tokens.
      {"a token signed with HS512", http_request("GET", "/rest/v1/notes?select=id", bearer(hs512)), 401, Form::Rest, "PGRST301"},
      {"a token claiming RS256", http_request("GET", "/rest/v1/notes?select=id", bearer(rs256)), 401, Form::Rest, "PGRST301"},
      {"an unsigned token", http_request("GET", "/rest/v1/notes?select=id", bearer(none)), 401, Form::Rest, "PGRST301"},
      {"an expired token", http_request("GET", "/rest/v1/notes?select=id", bearer(expired)), 401, Form::Rest, "PGRST303"},
      {"a token of another secret", http_request("GET", "/rest/v1/notes?select=id", bearer(stranger)), 401, Form::Rest, "PGRST301"},
      {"a token with the service role", http_request("GET", "/rest/v1/notes?select=id", bearer(service_role)), 401, Form::Rest, "PGRST301"},
      {"a token without an end", http_request("GET", "/rest/v1/notes?select=id", bearer(endless)), 401, Form::Rest, "PGRST301"},
      {"a token without an end asking who it is", http_request("GET", "/auth/v1/user", bearer(endless)), 401, Form::Auth, "bad_jwt"},
      {"a token without an end uploading", http_request("POST", upload, with(bearer(endless), {{"Content-Type", "image/png"}}), "x"), 400, Form::Storage, "not_found"},
      {"a token without an end linking a key", http_request("POST", "/functions/v1/link-pubkey", bearer(endless), "{}"), 401, Form::Function, ""},
      {"a service-role token without an end or a start", http_request("GET", "/rest/v1/notes?select=id", bearer(endless_anon_role)), 401, Form::Rest, "PGRST301"},
      {"a token without an issue time", http_request("GET", "/rest/v1/notes?select=id", bearer(unissued)), 401, Form::Rest, "PGRST301"},
      {"a token whose end is text", http_request("GET", "/rest/v1/notes?select=id", bearer(textual_end)), 401, Form::Rest, "PGRST303"},
      {"a token issued an hour ahead", http_request("GET", "/rest/v1/notes?select=id", bearer(issued_ahead)), 401, Form::Rest, "PGRST301"},
      {"a token living ten years", http_request("GET", "/rest/v1/notes?select=id", bearer(decade)), 401, Form::Rest, "PGRST301"},
      {"a token of two parts", http_request("GET", "/rest/v1/notes?select=id", bearer("e30.e30")), 401, Form::Rest, "PGRST301"},
      {"a user token as the public key", http_request("GET", "/rest/v1/notes?select=id", {{"apikey", a.access_token}}), 401, Form::Plain, ""},
      {"an expired token asking who it is", http_request("GET", "/auth/v1/user", bearer(expired)), 401, Form::Auth, "bad_jwt"},
      {"an unsigned token listing objects", http_request("POST", list, bearer(none), "{\"prefix\":\"" + pk + "\"}"), 400, Form::Storage, "not_found"},
      {"the service role linking a key", http_request("POST", "/functions/v1/link-pubkey", bearer(service_role), "{}"), 401, Form::Function, ""},
  };
}

}  // namespace

// One service takes the whole table in order, so damage done by one row can show in the next.
// Status and form are checked with EXPECT, which lets the remaining rows run after a mismatch; a
// missing answer ends the test, as there would be nothing to compare.
TEST(HostileInput, EachMalformedRequestIsRefusedInItsFormAndTheNextIsAnswered) {
  LiveService svc;
  Account a = svc.linked_account();
  for (const Case& c : malformed_requests(svc, a)) {
    SCOPED_TRACE(c.name);
    Answer answer = svc.exchange(c.raw, c.half_close);
    ASSERT_TRUE(answer.answered) << "no answer";
    EXPECT_EQ(answer.status, c.status) << answer.body.substr(0, 300);
    expect_form(answer, c.form, c.code);
    // What follows a request that could not be read whole is never read as a request.
    if (c.status == 413 || c.status == 414 || c.status == 431 || c.code == "bad_request" || c.code == "invalid_encoding" ||
        !c.half_close) {
      EXPECT_EQ(answer.header("connection"), "close");
    }
    // A well-formed read after each refusal tells a service that refused from one that fell over
    // while refusing. It asserts, because once the service is gone the later rows would fail for
    // that reason and hide the row that caused it.
    Answer next = svc.call("GET", "/rest/v1/notes?select=id", a.access_token);
    ASSERT_EQ(next.status, 200) << "the service did not answer the next request";
  }
}

// The other side of the malformed table: values at or just under the limits must be served, so
// that a limit drawn too tight shows up here. It pairs 64 levels with 65, 30,000 header bytes with
// 40,000, and 1,000 headers with 3,000.
TEST(HostileInput, RequestsAtTheLimitsAreServed) {
  LiveService svc;
  Account a = svc.linked_account();
  std::string ids;
  for (int i = 0; i < 200; ++i) {
    // A UUID takes 36 characters and the closing NUL one more, so 40 suffices. The padding to
    // twelve digits keeps the last group at its full width for each of the 200 numbers.
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    ids += (i ? "%2C" : "") + std::string(id);
  }
  const std::string probe = "/rest/v1/notes?select=id&id=in.%28" + ids + "%29";
  // Guards the test itself: the probe must really be long. 200 ids of 36 characters and 199
  // encoded commas of three make 7,797, and the 37 characters around them bring it to 7,834. A
  // shorter id list would no longer test a long request line.
  EXPECT_GT(probe.size(), 7800u);
  // The same header shape as the 3,000 refused ones. A thousand of them come to 11,890 bytes, well
  // below 32 KiB, so the count by itself must not be a reason to refuse.
  Headers small_many;
  for (int i = 0; i < 1000; ++i) small_many.emplace_back("X-H-" + std::to_string(i), "v");
  // The ciphertext alone is exactly 1 MiB, so the body with its other members is slightly larger.
  // The table refuses notes of 3 and 5 MiB; a limit set on the whole body at 1 MiB would wrongly
  // fail this one.
  std::string note = json{{"id", "00000000-0000-4000-8000-00000000c001"}, {"user_pubkey", a.pubkey},
                          {"ciphertext", std::string(1048576, 'Q')}, {"nonce", "n"}}.dump();
  // One digit short of a UUID on purpose: the two uploads below append "1" and "2", so they go to
  // different objects and the second cannot be refused for a name already taken.
  const std::string object = "/storage/v1/object/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000c00";
  const Headers upload = {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token},
                          {"Content-Type", "image/png"}, {"Connection", "close"}};
  struct Served {
    std::string name;
    Answer answer;
    int status;
  };
  // The requests are sent while this list is being built, from top to bottom, and the answers are
  // judged in the loop afterwards. A wrong status in one therefore does not keep the others from
  // being sent and reported.
  std::vector<Served> served = {
      {"the existence probe of 200 ids", svc.call("GET", probe, a.access_token), 200},
      {"30 KiB of headers", svc.call("GET", "/rest/v1/notes?select=id", a.access_token, "", {{"X-Filler", std::string(30000, 'a')}}), 200},
      {"1,000 small headers", svc.call("GET", "/rest/v1/notes?select=id", a.access_token, "", small_many), 200},
      {"JSON nested 64 levels", svc.call("POST", "/storage/v1/object/list/encrypted-images", a.access_token,
                                          "{\"prefix\":\"" + a.pubkey + "\",\"x\":" + nested(63) + "}"), 200},
      {"a note of 1 MiB", svc.call("POST", "/rest/v1/notes", a.access_token, note), 201},
      {"a body sent after 100-continue", svc.call("POST", "/rest/v1/notes", a.access_token,
                                                  json{{"id", "00000000-0000-4000-8000-00000000c002"}, {"user_pubkey", a.pubkey},
                                                       {"ciphertext", "c"}, {"nonce", "n"}}.dump(), {{"Expect", "100-continue"}}), 201},
      // A client waits for a large upload's answer as long as the service takes over it.
      {"an upload of exactly the object limit", svc.exchange(http_request("POST", object + "1", upload, std::string(50 << 20, 'u')), true, false, std::chrono::seconds(600)), 200},
      {"an upload one byte over it", svc.exchange(http_request("POST", object + "2", upload, std::string((50 << 20) + 1, 'u')), true, false, std::chrono::seconds(600)), 413},
  };
  for (const auto& s : served) EXPECT_EQ(s.answer.status, s.status) << s.name << ": " << s.answer.body.substr(0, 300);
}

// The limits bound silence and memory, not how long a transfer that makes progress takes: an
// upload of exactly the object limit, sent in pieces with pauses just under the idle limit (so
// the whole takes many times that limit), is answered 200 while 50 other clients write.
TEST(HostileInput, AnUploadThatKeepsComingIsServedBesideBusyWriters) {
  namespace asio = boost::asio;
  constexpr int kIdleSeconds = 5;
  // 4,000 ms of silence before each piece stays one second under the idle limit of 5 s. Seven such
  // pauses last 28 s, so a limit put on the whole transfer, rather than on silence, would cut the
  // upload off.
  constexpr auto kPause = std::chrono::milliseconds(kIdleSeconds * 1000 - 1000);
  constexpr int kPieces = 7;
  LiveService svc({"--idle-timeout", std::to_string(kIdleSeconds), "--rate-limit", "sign-up=1000/60"});
  std::vector<Account> writers;
  // Fifty clients share these ten accounts, five to each through c % 10, so there are writes under
  // way at once both within an account and across accounts.
  for (int i = 0; i < 10; ++i) writers.push_back(svc.linked_account());
  Account a = svc.linked_account();

  std::atomic<bool> stop{false};
  // A write adds to either written or failed by its status. The third counter is raised beside
  // them when no answer came at all, which keeps lost answers apart from refusals in the report
  // below.
  std::atomic<int> written{0}, failed{0}, lost{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    // The client number is copied into the thread, since the loop variable changes while the
    // threads start. The rest is captured by reference and has to outlive the join.
    clients.emplace_back([&, c] {
      const Account& w = writers[c % writers.size()];
      for (int n = 0; !stop; ++n) {
        char id[40];
        // The client number fills the fourth group and its own counter the last, so no two clients
        // make the same id. A collision would be answered with a conflict and counted as a failure
        // that has nothing to do with the upload.
        std::snprintf(id, sizeof id, "00000000-0000-4000-%04d-%012d", c, n);
        Answer r = svc.call("POST", "/rest/v1/notes", w.access_token,
                            json{{"id", id}, {"user_pubkey", w.pubkey}, {"ciphertext", std::string(16384, 'w')}, {"nonce", "n"}}.dump());
        (r.status == 201 ? written : failed)++;
        if (!r.answered) ++lost;
      }
    });
  }
  // The writers are under way before the upload starts.
  while (written < 100 && failed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const size_t size = 50 << 20;
  const std::string body(size, 'u');
  const Headers upload = {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token}, {"Content-Type", "image/png"}};
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), svc.port()}, ec);
  ASSERT_FALSE(ec);
  const auto started = std::chrono::steady_clock::now();
  // Sends the headers alone, with the full 50 MiB declared and an empty body. From here on the
  // service is owed the bytes that the loop below hands out.
  asio::write(socket, asio::buffer(http_request("POST", "/storage/v1/object/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000a301",
                                                upload, "", size)), ec);
  // The added byte makes up for the division rounding down. 52,428,800 / 7 gives 7,489,828, and
  // seven of those would leave a remainder for an eighth piece; with 7,489,829 the seventh piece
  // is the last and has 7,489,826 bytes.
  const size_t piece = size / kPieces + 1;
  // The pause comes before the write, so the gap between the headers and the first body byte is
  // tested as well. An error ends the loop, and the assertion after it reports the reason.
  for (size_t sent = 0; sent < size && !ec; sent += piece) {
    std::this_thread::sleep_for(kPause);
    asio::write(socket, asio::buffer(body.data() + sent, std::min(piece, size - sent)), ec);
  }
  ASSERT_FALSE(ec) << "the service stopped taking the upload: " << ec.message();
  const double sending = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Makes sure the test exercised what it claims: unless sending took more than twice the idle
  // limit, a 200 would not show that progress keeps a connection alive.
  EXPECT_GT(sending, 2.0 * kIdleSeconds) << "the upload did not outlast the idle limit";
  // Then the answer, however long the service takes over it.
  pollfd fd{socket.native_handle(), POLLIN, 0};
  // The blocking read below has no deadline of its own, so poll bounds the wait to 600,000 ms, ten
  // minutes. It returns the number of ready descriptors: 1 means the answer has begun or the
  // connection ended, 0 that the time ran out.
  ASSERT_EQ(::poll(&fd, 1, 600000), 1) << "no answer";
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> res;
  boost::beast::http::read(socket, buffer, res, ec);
  // The writers are stopped once the answer is in, not when the last byte was sent, because
  // storing the object is part of what they must run beside. They are joined before the counters
  // are judged.
  stop = true;
  for (auto& t : clients) t.join();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result_int(), 200u) << res.body();
  EXPECT_GT(written.load(), 500) << "the writers were not busy beside it";
  // On SQLite the upload's transaction holds the writers' turn while it stores 50 MiB: every
  // writer's write then in flight waits for it, and in full runs beside every other suite that
  // wait has outlasted the deadline of a plain call (20 s), so each writer lost the answer to one
  // write the service went on to store (50 of 50). Such waits are reported apart from refusals,
  // and the writers must above all have kept writing.
  if (failed.load() > 0)
    std::cerr << failed.load() << " writes beside the upload failed, " << lost.load() << " of them with no answer in time\n";
  // Allows fewer than one failure per ten stored writes, by integer division: 600 written tolerate
  // 59. A fixed number would be too strict on a slow machine or too loose on a quick one.
  EXPECT_LT(failed.load(), written.load() / 10);
  // 50 MiB back, on a machine as busy as the one that sent them: as long as it takes.
  const Headers fetch = {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token}};
  Answer stored = svc.exchange(http_request("GET", "/storage/v1/object/authenticated/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000a301", fetch, ""),
                               true, false, std::chrono::seconds(600));
  EXPECT_EQ(stored.status, 200);
  // Compares the length and not the content, which is one repeated letter. A piece dropped or
  // stored twice would change the length.
  EXPECT_EQ(stored.body.size(), size);

  // Silence past the limit still ends a body.
  asio::ip::tcp::socket silent(io);
  silent.connect({asio::ip::make_address("127.0.0.1"), svc.port()}, ec);
  ASSERT_FALSE(ec);
  // Declares 200,000 bytes, sends 100,000 and then nothing more. This is the counterpart of the
  // upload above: the same limit that must spare a slow sender has to end a silent one.
  asio::write(silent, asio::buffer(http_request("POST", "/storage/v1/object/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000a302",
                                                upload, std::string(100000, 'u'), 200000)), ec);
  pollfd closed{silent.native_handle(), POLLIN, 0};
  // A closed connection makes the socket readable, so poll returns 1 for it too. The 35 s allowed
  // are the idle limit of 5 plus 30 for a busy machine.
  ASSERT_EQ(::poll(&closed, 1, (kIdleSeconds + 30) * 1000), 1) << "a silent body was held past the idle limit";
  char byte;
  // recv gives 0 for an orderly close and -1 for a reset, and both count as closed. A result of 1
  // would be the first byte of an answer, which a half-sent body is not supposed to get here.
  EXPECT_LE(::recv(silent.native_handle(), &byte, 1, 0), 0) << "expected the connection closed without an answer";
}

// An object is the uploader's bytes under the media type it named: were it served as that type,
// a stored "text/html" would be a page of the service's origin. Every object goes out as an
// opaque download, whatever it was stored as, plain or in a form.
TEST(HostileInput, ObjectsAreServedAsOpaqueDownloadsWhateverTheirStoredType) {
  LiveService svc;
  Account a = svc.linked_account();
  // Lacks the last digit of the UUID; the case's index supplies it, so every case stores an object
  // of its own and none overwrites or collides with another.
  const std::string folder = "/storage/v1/object/encrypted-images/" + a.pubkey + "/00000000-0000-4000-8000-00000000a60";
  const std::string page = "<script>alert(document.domain)</script>";
  // Local to this test, where it hides the Case of the malformed-request table. An empty
  // content_type means that no such header is sent, which is different from sending one with an
  // empty value.
  struct Case {
    std::string name;
    std::string content_type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a body stored as text/html", "text/html", page},
      {"a body stored as image/svg+xml", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>"},
      {"a form's file stored as text/html", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"\"; filename=\"x\"\r\nContent-Type: text/html\r\n\r\n" + page + "\r\n--b--\r\n"},
      {"a body stored without a type", "", page},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string object = folder + std::to_string(i);
    Headers type;
    if (!c.content_type.empty()) type.emplace_back("Content-Type", c.content_type);
    Headers h = {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token}, {"Connection", "close"}};
    h.insert(h.end(), type.begin(), type.end());
    ASSERT_EQ(svc.exchange(http_request("POST", object, h, c.body)).status, 200);
    // HEAD is tried beside GET because it has to announce the same headers. Its body is not
    // compared, since a HEAD answer carries none.
    for (const std::string method : {"GET", "HEAD"}) {
      // The object is read by both its addresses, the plain one and the one with "authenticated/"
      // put in after "/storage/v1/object/". If one of the two routes built its headers separately,
      // it could still hand out the stored type.
      for (const std::string& target : {object, "/storage/v1/object/authenticated/" + object.substr(std::string("/storage/v1/object/").size())}) {
        SCOPED_TRACE(method + " " + target);
        Answer got = svc.call(method, target, a.access_token);
        ASSERT_EQ(got.status, 200) << got.body;
        EXPECT_EQ(got.header("content-type"), "application/octet-stream");
        // The three headers work together: the generic type names nothing a browser would render,
        // nosniff keeps it from guessing a type out of the bytes, and attachment has it save the
        // object instead of opening it.
        EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(got.header("content-disposition"), "attachment");
        if (method == "GET") {
          // For the multipart case the object is the file inside the form, without the boundary
          // lines and part headers, so the page is expected back. In the other cases the request
          // body itself was stored.
          EXPECT_EQ(got.body, page.size() < c.body.size() && c.content_type.starts_with("multipart") ? page : c.body);
        }
      }
    }
  }
}

namespace {

// What the mutation run sends before mutating it: the requests a client makes, as it makes them.
struct Sent {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  std::optional<size_t> declared_length = std::nullopt;  // instead of the body's own
};

class Mutator {
 public:
  // One generator feeds the whole run: the mutations, the choice of client request and the
  // ledger's ids and contents. Repeating a seed therefore depends on the order of draws; one more
  // or one fewer changes everything after it.
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  // Gives a number from 0 to n - 1. Zero is caught first because n - 1 would wrap to the largest
  // size_t, and in that case nothing is drawn from the generator. The distribution's results are
  // left to the standard library, so a seed repeats a run under the same library.
  size_t below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng_) : 0; }
  std::string uuid() {
    std::string h = hex_encode(bytes(16));
    // Digits 12 and 16 of the 32 are skipped and replaced by the fixed "4" and "a", the version
    // and variant marks of a random UUID. The groups thus get 8, 4, 1+3, 1+3 and 12 digits.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) + "-" + h.substr(20, 12);
  }
  std::string bytes(size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(below(256));
    return out;
  }

  // Something a hostile client puts where a value goes.
  std::string hostile_text() {
    static const std::vector<std::string> kinds = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "%FF", "%", "%G0", "%00",
                                                   "\\ud800", "\"", "}", "]]]]", "\r\n", "\0", "'; DROP TABLE notes; --",
                                                   "eq.", "in.(", "or=(", ",", "..", "/../"};
    // Four kinds with equal chances: a piece from the table, arrays of 1, 50,001 or 100,001
    // levels, up to 200,000 letters, or up to 64 random bytes. The result need not be valid
    // anywhere, and callers paste it in as it is.
    switch (below(4)) {
      case 0: return kinds[below(kinds.size())];
      case 1: return nested(static_cast<int>(1 + below(3) * 50000));
      case 2: return std::string(1 + below(200000), 'A');
      default: return bytes(1 + below(64));
    }
  }

  std::string render(const Sent& s) { return http_request(s.method, s.target, s.headers, s.body, s.declared_length); }

  // One to three mutations, on the request's parts or on its bytes.
  std::string mutate(Sent s) {
    size_t count = 1 + below(3);
    std::string raw;
    bool rendered = false;
    for (size_t i = 0; i < count; ++i) {
      size_t op = below(12);
      // Operations 0 to 6 change the request's parts, 7 to 11 its bytes. The first byte operation
      // renders the parts as they stand by then, so earlier part changes are kept in the bytes.
      if (op >= 7 && !rendered) {
        raw = render(s);
        rendered = true;
      }
      // After rendering, a change to the parts would no longer reach the output. Such a draw is
      // turned into one of the byte operations 7 to 11, so the number of mutations promised by
      // count is still applied.
      if (rendered && op < 7) op = 7 + below(5);
      switch (op) {
        case 0: {  // a body member's value replaced
          // An earlier mutation may have nested the body thousands deep; such a body is
          // not an object worth editing, and dumping it would overflow this test's stack.
          bool deep = false;
          // The callback sets deep once the depth passes 64 and from then on answers false, which
          // makes the parser discard what it reads. The final false turns a syntax error into a
          // discarded value instead of an exception; is_object() is false for it, and the body
          // gets text inserted as bytes.
          json body = json::parse(s.body, [&deep](int depth, json::parse_event_t, json&) { return !(deep |= depth > 64); }, false);
          if (!deep && body.is_object() && !body.empty()) {
            auto it = std::next(body.begin(), static_cast<long>(below(body.size())));
            std::string key = it.key();
            body[key] = "\x01";
            std::string text = body.dump();
            size_t at = text.find("\"\\u0001\"");
            s.body = text.substr(0, at) + hostile_json() + text.substr(at + 8);
          } else {
            s.body.insert(below(s.body.size() + 1), hostile_text());
          }
          break;
        }
        // Without a query the text goes at the end; otherwise it lands somewhere after the
        // question mark. In a target of 20 characters with '?' at 14, below(6) gives positions 15
        // to 20, the end included. The cut to 4,096 characters keeps this mutation alone from just
        // overrunning the request-line limit.
        case 1: s.target.insert(s.target.find('?') == std::string::npos ? s.target.size() : s.target.find('?') + 1 + below(s.target.size() - s.target.find('?')), hostile_text().substr(0, 4096)); break;
        case 2: {
          size_t n = 1 + below(4000);
          // Names are drawn from 100,000 numbers, so repeated headers can occur. Counts up to
          // 4,000 fall on both sides of the header limit.
          for (size_t k = 0; k < n; ++k) s.headers.emplace_back("X-" + std::to_string(below(100000)), std::string(below(64), 'v'));
          break;
        }
        case 3: {
          static const std::vector<std::string> methods = {"GET", "POST", "PATCH", "PUT", "DELETE", "HEAD", "OPTIONS", "BREW", "G\x01T"};
          s.method = methods[below(methods.size())];
          break;
        }
        case 4: {
          for (auto& [name, value] : s.headers)
            if (name == "Authorization") value = below(2) ? "Bearer " + bytes(below(40)) : "Bearer e30.e30.";
          break;
        }
        // Ranges from 0 to twice the body plus 15. A smaller number than the body's leaves bytes
        // over after the request, a larger one makes the service wait for bytes that do not come.
        case 5: s.declared_length = below(s.body.size() * 2 + 16); break;
        case 6: {
          s.headers.emplace_back("Transfer-Encoding", "chunked");
          char size[32];
          // Wraps the body in a single chunk with its size in hex. Half the time up to 7 is added
          // to the true size, and half the time the ending chunk is left out, so the framing comes
          // out right, lying, cut off, or lying and cut off.
          std::snprintf(size, sizeof size, "%zx", s.body.size() + (below(2) ? 0 : below(8)));
          s.body = std::string(size) + "\r\n" + s.body + (below(2) ? "\r\n0\r\n\r\n" : "");
          break;
        }
        case 7: for (size_t k = 0, n = 1 + below(8); k < n && !raw.empty(); ++k) raw[at(raw)] = static_cast<char>(below(256)); break;
        case 8: raw.insert(at(raw), bytes(1 + below(32))); break;
        case 9: { size_t from = at(raw); raw.erase(from, below(raw.size() - from + 1)); break; }
        // Cuts the request short at a drawn position. That position is at most the present length,
        // so resize can shrink the text but not pad it.
        case 10: raw.resize(at(raw)); break;
        // Copies up to 255 bytes and inserts them in front of themselves. Near the end substr
        // takes just what is left. Repeating real bytes can produce a second header or a doubled
        // JSON member, which random bytes would hardly ever do.
        default: { size_t from = at(raw); raw.insert(from, raw.substr(from, below(256))); break; }
      }
    }
    if (rendered && below(2)) reframe(raw);
    return rendered ? raw : render(s);
  }

  // Half the byte-mutated requests say their new length, so they reach the routes.
  static void reframe(std::string& raw) {
    size_t end = raw.find("\r\n\r\n");
    size_t field = raw.find("\r\nContent-Length: ");
    // Leaves the bytes alone when the mutation destroyed the blank line or the length header, or
    // when the text found lies behind the blank line and so belongs to the body.
    if (end == std::string::npos || field == std::string::npos || field > end) return;
    size_t value = field + 18;
    size_t value_end = raw.find("\r\n", value);
    // Counts what follows the blank line's four bytes: with end at 100 and 130 bytes in total, 26.
    // It is taken before the replacement, because a number with more or fewer digits shifts
    // everything behind it. The 18 above is the length of the searched text with its line break
    // and space.
    size_t body = raw.size() - end - 4;
    raw.replace(value, value_end - value, std::to_string(body));
  }

 private:
  // A position in the bytes, mostly in the body when there is one: a broken request line says less.
  size_t at(const std::string& raw) {
    size_t body = raw.find("\r\n\r\n");
    // When there is a body, two draws in three land inside it. The remaining draws cover the whole
    // request, up to and including its end, a position that insert, erase and resize accept.
    if (body != std::string::npos && body + 4 < raw.size() && below(3)) return body + 4 + below(raw.size() - body - 4);
    return below(raw.size() + 1);
  }

  // Returns text that replaces a member's value without being escaped. Some branches give valid
  // JSON that is wrong for the column, others break the document. The 1 to 70 levels of the second
  // branch, plus the enclosing object, fall on both sides of the 64 levels the service takes.
  std::string hostile_json() {
    switch (below(6)) {
      case 0: return "\"" + hostile_text() + "\"";
      case 1: return nested(static_cast<int>(1 + below(70)));
      case 2: return std::to_string(static_cast<int64_t>(rng_()));
      case 3: return "null";
      case 4: return "{\"a\":{\"b\":[1,2,{\"c\":\"" + std::string(below(100000), 'x') + "\"}]}}";
      default: return hostile_text();
    }
  }

  std::mt19937_64 rng_;
};

uint64_t run_seed() {
  // A seed from the environment wins, so a failed run can be repeated. Text that does not begin
  // with a number makes stoull throw, so a mistyped seed ends the run instead of being swapped for
  // a random one.
  if (const char* fixed = std::getenv("ML_HOSTILE_SEED")) return std::stoull(fixed);
  // random_device yields 32 bits at a time; the multiplication moves the first draw into the upper
  // half, and the second fills the lower.
  return std::random_device{}() * 0x100000000ULL + std::random_device{}();
}

struct StoredNote {
  std::string ciphertext;
  std::string nonce;
};

// A's writes are never mutated; the run checks they all survive whatever B's mutated requests do.
class Ledger {
 public:
  // Holds the service and the mutator by reference, so both must outlive the ledger, and keeps its
  // own copy of the account. Sharing the mutator makes the ledger's writes part of the sequence a
  // seed repeats.
  Ledger(const LiveService& svc, Account owner, Mutator& m) : svc_(svc), a_(std::move(owner)), m_(m) {}

  void write() {
    // A patch needs a note to change, so the first call inserts or uploads. Once there are notes,
    // a third of the calls patch, a sixth of the others upload, and the rest insert.
    if (!notes_.empty() && m_.below(3) == 0) return patch();
    if (m_.below(6) == 0) return upload();
    std::string id = m_.uuid();
    // Random bytes are turned into hex because the body is built with json, which rejects text
    // that is not UTF-8. One to 300 bytes become 2 to 600 characters.
    StoredNote n{hex_encode(m_.bytes(1 + m_.below(300))), hex_encode(m_.bytes(12))};
    Answer r = svc_.call("POST", "/rest/v1/notes?select=id", a_.access_token,
                         json{{"id", id}, {"user_pubkey", a_.pubkey}, {"ciphertext", n.ciphertext}, {"nonce", n.nonce}}.dump(),
                         {{"Prefer", "return=representation"}});
    ASSERT_EQ(r.status, 201) << r.body;
    // Recorded after the 201, not before sending: the ledger promises just what the service
    // acknowledged. An entry made earlier would have verify() look for a note that was refused.
    notes_[id] = n;
  }

  void verify() {
    Answer r = svc_.call("GET", "/rest/v1/notes?select=id,ciphertext,nonce", a_.access_token);
    ASSERT_EQ(r.status, 200) << r.body;
    std::map<std::string, StoredNote> found;
    for (const auto& row : r.json()) found[row["id"]] = {row["ciphertext"], row["nonce"]};
    // The query names no owner, so equal counts say two things: none of A's notes went missing,
    // and no row of another account is shown to A. Looking up the ids alone would prove the first
    // and miss the second.
    ASSERT_EQ(found.size(), notes_.size());
    for (const auto& [id, n] : notes_) {
      ASSERT_TRUE(found.count(id)) << "acknowledged note " << id << " is gone";
      EXPECT_EQ(found[id].ciphertext, n.ciphertext) << id;
      EXPECT_EQ(found[id].nonce, n.nonce) << id;
    }
    // Blobs are fetched one by one and compared byte for byte, unlike the notes, which come back
    // in one answer.
    for (const auto& [name, bytes] : blobs_) {
      Answer b = svc_.call("GET", "/storage/v1/object/authenticated/encrypted-images/" + name, a_.access_token);
      EXPECT_EQ(b.status, 200) << name;
      EXPECT_EQ(b.body, bytes) << "acknowledged blob " << name << " changed";
    }
  }

  // Counts the notes and blobs held. Patches replace a nonce in an existing entry and are not
  // included, so the number printed can be below the number of calls to write().
  size_t writes() const { return notes_.size() + blobs_.size(); }

 private:
  void patch() {
    auto it = std::next(notes_.begin(), static_cast<long>(m_.below(notes_.size())));
    std::string nonce = hex_encode(m_.bytes(12));
    // The filter on the stored nonce makes this a compare-and-swap. Nobody else writes to A's
    // notes, so exactly one row must match; an empty list with status 200 would mean the stored
    // nonce is no longer the one acknowledged.
    Answer r = svc_.call("PATCH", "/rest/v1/notes?id=eq." + it->first + "&nonce=eq." + it->second.nonce + "&select=id",
                         a_.access_token, json{{"nonce", nonce}}.dump(), {{"Prefer", "return=representation"}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json().size(), 1u) << "a compare-and-swap of the stored nonce did not land";
    // The expected nonce moves on only after the row count was checked. Set earlier, a patch that
    // did not land would leave the ledger expecting a value the service never stored.
    it->second.nonce = nonce;
  }

  void upload() {
    std::string name = a_.pubkey + "/" + m_.uuid();
    std::string bytes = m_.bytes(1 + m_.below(4096));
    Answer r = svc_.exchange(http_request("POST", "/storage/v1/object/encrypted-images/" + name,
                                   {{"apikey", svc_.anon_key()}, {"Authorization", "Bearer " + a_.access_token},
                                    {"Content-Type", "application/octet-stream"}, {"Connection", "close"}},
                                   bytes));
    ASSERT_EQ(r.status, 200) << r.body;
    // As with notes, the bytes are entered once the upload was answered 200, and verify() holds
    // the service to them from then on.
    blobs_[name] = bytes;
  }

  const LiveService& svc_;
  Account a_;
  Mutator& m_;
  std::map<std::string, StoredNote> notes_;
  std::map<std::string, std::string> blobs_;
};

// The requests the client makes, for account b (and the throwaway session c for refresh and logout).
Sent client_request(Mutator& m, const std::string& anon_key, const Account& b, const Account& c,
                    const std::vector<std::string>& b_notes) {
  // The order matters: the cases below change the token as h[1] and the media type as h[2] in
  // their copies. A header put in front of them would make those cases overwrite the wrong one.
  Headers h = {{"apikey", anon_key}, {"Authorization", "Bearer " + b.access_token}, {"Content-Type", "application/json"},
               {"Connection", "close"}};
  const std::string pk = b.pubkey;
  // Needs at least one note in the list. The notes were stored by the test itself, so updates,
  // upserts and probes built on them can hit a real row before they are mutated.
  const std::string note = b_notes[m.below(b_notes.size())];
  const std::string stamp = "2026-01-01T00:00:00.000000+00:00";
  switch (m.below(15)) {
    case 0: return {"POST", "/rest/v1/notes?columns=%22id%22%2C%22user_pubkey%22%2C%22ciphertext%22%2C%22nonce%22&select=id", h,
                    json{{"id", m.uuid()}, {"user_pubkey", pk}, {"ciphertext", "Y2lwaGVy"}, {"nonce", "bm9uY2U="}}.dump()};
    case 1: return {"GET", "/rest/v1/notes?select=id%2Cciphertext%2Cnonce%2Cchanged_at&user_pubkey=eq." + pk +
                    "&or=%28changed_at.gt." + stamp + "%2Cand%28changed_at.eq." + stamp + "%2Cid.gt." + note +
                    "%29%29&order=changed_at.asc%2Cid.asc&limit=100", h, ""};
    // Writes back the same nonce it filters on, so an update that got through unharmed leaves the
    // note matching for later rounds. With a fresh nonce this request would find nothing from its
    // second use on.
    case 2: return {"PATCH", "/rest/v1/notes?id=eq." + note + "&user_pubkey=eq." + pk + "&nonce=eq.bm9uY2U%3D&deleted_at=is.null&select=id", h,
                    json{{"ciphertext", "bmV3"}, {"nonce", "bm9uY2U="}, {"updated_at", stamp}}.dump()};
    case 3: return {"POST", "/rest/v1/notes?on_conflict=user_pubkey%2Cid&select=id", [&] { Headers x = h; x.emplace_back("Prefer", "resolution=merge-duplicates,return=representation"); return x; }(),
                    json::array({{{"id", note}, {"user_pubkey", pk}, {"ciphertext", "dXA="}, {"nonce", "bm9uY2U="}}}).dump()};
    case 4: return {"GET", "/rest/v1/notes?select=id&id=in.%28" + note + "%2C" + m.uuid() + "%29", h, ""};
    case 5: return {"POST", "/rest/v1/user_settings?select=updated_at", h, json{{"user_pubkey", pk}, {"ciphertext", "cw=="}, {"nonce", "bg=="}}.dump()};
    case 6: return {"PATCH", "/rest/v1/user_settings?user_pubkey=eq." + pk + "&updated_at=eq." + stamp, h, json{{"ciphertext", "cw=="}, {"nonce", "bg=="}}.dump()};
    case 7: return {"POST", "/rest/v1/pending_blob_gc?on_conflict=user_pubkey%2Cuuid", [&] { Headers x = h; x.emplace_back("Prefer", "resolution=ignore-duplicates"); return x; }(),
                    json::array({{{"user_pubkey", pk}, {"uuid", m.uuid()}}}).dump()};
    case 8: return {"DELETE", "/rest/v1/pending_blob_gc?uuid=in.%28" + m.uuid() + "%29&select=uuid", h, ""};
    case 9: return {"POST", "/storage/v1/object/encrypted-images/" + pk + "/" + m.uuid(),
                    [&] { Headers x = h; x[2].second = "application/octet-stream"; return x; }(), m.bytes(1 + m.below(512))};
    case 10: return {"POST", "/storage/v1/object/list/encrypted-images", h,
                     json{{"prefix", pk}, {"limit", 100}, {"offset", 0}, {"sortBy", {{"column", "name"}, {"order", "asc"}}}}.dump()};
    case 11: return {"HEAD", "/storage/v1/object/authenticated/encrypted-images/" + pk + "/" + m.uuid(), h, ""};
    case 12: return {"POST", "/auth/v1/token?grant_type=password", h, json{{"email", hex_encode(m.bytes(32)) + "@accounts.marrowleaf.invalid"}, {"password", "wrong"}}.dump()};
    case 13: return {"POST", "/functions/v1/link-pubkey", h, json{{"pubkey", pk}, {"signature", hex_encode(m.bytes(64))}}.dump()};
    default: {
      Headers x = h;
      // Refresh and logout carry the tokens of c. Logging out b instead would end the session the
      // other requests depend on, and the rest of the run might test nothing but refusals.
      x[1].second = "Bearer " + c.access_token;
      if (m.below(2)) return {"POST", "/auth/v1/token?grant_type=refresh_token", x, json{{"refresh_token", c.refresh_token}}.dump()};
      return {"POST", "/auth/v1/logout?scope=local", x, ""};
    }
  }
}

}  // namespace

TEST(HostileInput, SeededMutationsOfClientRequestsLoseNoAcknowledgedWrite) {
  const uint64_t seed = run_seed();
  // Printed before anything can fail and flushed by endl, so the seed is in the log even if the
  // test process dies midway.
  std::cout << "mutation seed: " << seed << " (ML_HOSTILE_SEED=" << seed << " repeats this run)" << std::endl;
  SCOPED_TRACE("mutation seed " + std::to_string(seed));
  LiveService svc;
  Mutator m(seed);
  Account a = svc.linked_account();
  Account b = svc.linked_account();
  Account c = svc.sign_up();
  std::vector<std::string> b_notes;
  for (int i = 0; i < 8; ++i) {
    // Ids come from the same seeded generator, so a repeated run aims at the same notes. They are
    // stored unmutated and asserted, because requests for missing notes would test far less.
    b_notes.push_back(m.uuid());
    Answer r = svc.call("POST", "/rest/v1/notes", b.access_token,
                        json{{"id", b_notes.back()}, {"user_pubkey", b.pubkey}, {"ciphertext", "Yw=="}, {"nonce", "bm9uY2U="}}.dump());
    ASSERT_EQ(r.status, 201) << r.body;
  }
  Ledger ledger(svc, a, m);
  constexpr int kRequests = 3000;
  std::map<int, int> statuses;
  for (int i = 0; i < kRequests; ++i) {
    Sent sent = client_request(m, svc.anon_key(), b, c, b_notes);
    std::string raw = m.mutate(sent);
    // Decided from the mutated bytes, not from the request as planned, because a mutation can
    // create or destroy a HEAD. The reader has to know, since the answer to a HEAD may announce a
    // length and yet send no body.
    bool head = raw.starts_with("HEAD ");
    Answer answer = svc.exchange(raw, true, head);
    // Truncation can leave nothing, or nothing but line breaks. That is no request, so no answer
    // is demanded for it.
    if (raw.find_first_not_of("\r\n") != std::string::npos) {
      ASSERT_TRUE(answer.answered) << "request " << i << " got no answer: " << printable(raw.substr(0, 300));
      // A refusal is fine, whatever its kind; a status of 500 or more means that the mutation got
      // through to code that could not cope. The message shows the first 300 bytes, with the seed
      // in the trace for the whole run.
      ASSERT_LT(answer.status, 500) << "request " << i << ": " << printable(raw.substr(0, 300)) << " -> " << answer.body;
      if (answer.status >= 400 && !head && !answer.body.empty()) {
        EXPECT_TRUE(answer.json().is_object()) << "request " << i << " refused outside the error forms: " << answer.body;
      }
    }
    ++statuses[answer.status];
    if (i % 7 == 0) {
      // Interleaves A's honest writes with B's mutated requests: i = 0, 7, ... 2,996 makes 429
      // calls. Without ASSERT_NO_FATAL_FAILURE a failed assertion inside the ledger would return
      // from the ledger alone and the loop would carry on.
      ASSERT_NO_FATAL_FAILURE(ledger.write());
    }
  }
  std::cout << "answers by status:";
  for (auto [status, count] : statuses) std::cout << " " << status << "x" << count;
  std::cout << "; acknowledged writes: " << ledger.writes() << std::endl;

  ASSERT_NO_FATAL_FAILURE(ledger.verify());
  // Asks the service for the state of its storage as well, since damage could sit in rows or
  // indexes that the ledger's reads do not touch.
  EXPECT_EQ(svc.hook("integrity"), json({{"integrity", "ok"}}));
  // And all of it was on disk, not only in the process.
  svc.stop();
  // The same service object is started again, and the ledger compares with what it acknowledged
  // before the stop. Data held just in memory would pass the first verify() and fail the second.
  svc.start();
  ASSERT_NO_FATAL_FAILURE(ledger.verify());
  EXPECT_EQ(svc.hook("integrity"), json({{"integrity", "ok"}}));
}

// A NUL character reaches SQL only as a bound value, which PostgreSQL's text cannot hold: no
// route fails on it, and a refusal comes in the route's own error form, on either backend.
TEST(HostileInput, TextWithANulCharacterIsRefusedOnEveryRoute) {
  LiveService svc;
  Account a = svc.linked_account();
  const std::string object = "/storage/v1/object/authenticated/encrypted-images/" + a.pubkey + "/" +
                             "4cf3bbeb-5e0d-4169-a88a-d8b0c1d3c9d3%00";
  struct Case {
    const char* name;
    std::string method, target, token, body;
  };
  // The bodies add std::string(1, '\0') because a literal would end at its NUL; json then writes
  // the character as an escape, so the body itself is valid JSON. In targets it travels as %00.
  // The two sign-in routes are called without a token.
  for (const Case& c : std::vector<Case>{
           {"a stored object's name", "GET", object, a.access_token, ""},
           {"a stored object's information", "GET",
            "/storage/v1/object/info/authenticated/encrypted-images/" + a.pubkey + "/x%00", a.access_token, ""},
           {"a removal's names", "DELETE", "/storage/v1/object/encrypted-images", a.access_token,
            json{{"prefixes", {a.pubkey + "/x" + std::string(1, '\0')}}}.dump()},
           {"a refresh token", "POST", "/auth/v1/token?grant_type=refresh_token", "",
            json{{"refresh_token", std::string("ab") + std::string(1, '\0')}}.dump()},
           {"a sign-in address", "POST", "/auth/v1/token?grant_type=password", "",
            json{{"email", std::string("a") + std::string(1, '\0') + "@accounts.marrowleaf.invalid"}, {"password", "x"}}.dump()},
           {"a note filter", "GET", "/rest/v1/notes?id=eq.x%00&select=id", a.access_token, ""},
       }) {
    Answer r = svc.call(c.method, c.target, c.token, c.body, {{"Content-Type", "application/json"}});
    // Any status below 500 will do, since one backend may look for the value and find nothing
    // while another has to refuse it. The form is checked only when the answer is a refusal.
    EXPECT_LT(r.status, 500) << c.name << " " << r.body;
    if (r.status >= 400) {
      EXPECT_TRUE(r.body.empty() || r.json().is_object()) << c.name << " " << r.body;
    }
  }
  // And the service goes on serving.
  EXPECT_EQ(svc.call("GET", "/rest/v1/notes?select=id", a.access_token).status, 200);
}

// Out of descriptors, accepting fails while the connection stays queued: the loop must wait, not spin.
TEST(HostileInput, OutOfDescriptorsTheAcceptLoopBacksOffAndRecovers) {
  // Gives the service room for 48 descriptors, fewer than the 80 connections opened below, so that
  // accepting must run out.
  LiveService svc({}, 48);
  auto cpu_ticks = [&] {
    std::ifstream in("/proc/" + std::to_string(svc.pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name in this line stands in parentheses and may itself hold spaces or brackets,
    // so counting starts behind the last ')' and the space after it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    long utime = 0, stime = 0;
    // From the third field, the state, eleven are skipped to reach fields 14 and 15, the processor
    // time spent in user and in kernel mode, both counted in clock ticks.
    for (int i = 0; i < 11; ++i) fields >> skip;
    fields >> utime >> stime;
    return utime + stime;
  };
  namespace asio = boost::asio;
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> held;
  for (int i = 0; i < 80; ++i) {
    held.emplace_back(io);
    // The connects succeed even for connections the service cannot accept: the kernel completes
    // them and keeps them queued. That queue is what would make a loop without a pause spin.
    held.back().connect({asio::ip::make_address("127.0.0.1"), svc.port()});
  }
  const std::string pause = "pausing accepts";
  ASSERT_TRUE(svc.wait_for_log(pause, 1, std::chrono::seconds(20))) << "accepting never failed";
  long ticks_before = cpu_ticks();
  auto wall_before = std::chrono::steady_clock::now();
  int pauses = svc.log_count(pause);
  // Measures across four further pauses, counted from the number already logged, so the time
  // before the shortage and the first failure stay out of the figures.
  ASSERT_TRUE(svc.wait_for_log(pause, pauses + 4, std::chrono::seconds(20)));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  double cpu = static_cast<double>(cpu_ticks() - ticks_before) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // Ticks become seconds by dividing through the system's tick rate: at 100 per second, 30 ticks
  // are 0.3 s. The limit is a fifth of one processor, so four seconds of waiting allow 0.8 s,
  // where a spinning loop would use close to four.
  EXPECT_LT(cpu, 0.2 * wall) << "the accept loop used " << cpu << " s of processor in " << wall << " s";

  held.clear();
  Answer next;
  // Closing the held sockets frees the descriptors, but the service has to notice and its pause
  // has to end first, so the call is repeated until it is answered, 50 times at the most.
  for (int attempt = 0; attempt < 50 && !next.answered; ++attempt)
    next = svc.exchange(http_request("GET", "/rest/v1/notes?select=id", {{"apikey", svc.anon_key()}, {"Connection", "close"}}),
                        true, false, std::chrono::seconds(10));
  // The request has the public key and no user token, so 401 is the proper answer. It shows that a
  // connection was accepted and its request handled.
  EXPECT_EQ(next.status, 401) << "the service did not recover";
}

// Past the connection ceiling the connection waiting longest for its request is closed: hundreds
// that send half a request or sit idle after one leave room for a caller that speaks.
TEST(HostileInput, SilentConnectionsPastTheCeilingLeaveRoomForACallerThatSpeaks) {
  LiveService svc({}, 256);
  Account a = svc.linked_account();
  namespace asio = boost::asio;
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> held;
  // The last header line has no end and no blank line follows, so the service keeps waiting for
  // the rest of this request.
  const std::string half = "GET /rest/v1/notes HTTP/1.1\r\nHost: x\r\nX-Slow: a";
  const std::string answered = http_request("GET", "/rest/v1/notes?select=id", {{"apikey", svc.anon_key()}});
  for (int i = 0; i < 400; ++i) {
    held.emplace_back(io);
    boost::system::error_code ec;
    held.back().connect({asio::ip::make_address("127.0.0.1"), svc.port()}, ec);
    // Odd connections stay in the middle of a request, even ones send a whole request and then
    // idle, 200 of each kind. Errors are ignored here because the service is expected to close
    // some of these connections while the loop is still opening others.
    if (!ec) asio::write(held.back(), asio::buffer(i % 2 ? half : answered), ec);
  }
  const std::string read = http_request("GET", "/rest/v1/notes?select=id",
                                        {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token}, {"Connection", "close"}});
  // Three calls, so that room found once by luck is not enough. Each is given ten seconds; a
  // caller stuck behind the silent connections would run out of them.
  for (int i = 0; i < 3; ++i) {
    Answer next = svc.exchange(read, true, false, std::chrono::seconds(10));
    ASSERT_TRUE(next.answered) << "call " << i << " was locked out";
    EXPECT_EQ(next.status, 200) << next.body;
  }
}

namespace {

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

// Bodies in transit are held within a budget: past it a large body is refused in its route's form
// (and nothing of it is stored), small requests go on, and the room comes back.
TEST(HostileInput, LargeBodiesInTransitStayWithinTheBudget) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  LiveService svc;
  Account a = svc.linked_account();
  // Ten uploads of 40 MiB would come to 400 MiB if the service held them together, well past what
  // it is allowed, so some have to be refused.
  constexpr size_t kSize = 40 << 20;
  constexpr int kHolders = 10;
  const Headers auth = {{"apikey", svc.anon_key()}, {"Authorization", "Bearer " + a.access_token}, {"Content-Type", "image/png"}};
  auto object = [&](int i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    return a.pubkey + "/" + id;
  };
  // Each sends all of its upload but the last byte.
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> holders;
  const std::string megabyte(1 << 20, 'p');
  for (int i = 0; i < kHolders; ++i) {
    holders.emplace_back(io);
    boost::system::error_code ec;
    holders.back().connect({asio::ip::make_address("127.0.0.1"), svc.port()}, ec);
    ASSERT_FALSE(ec);
    // Announces the full size with an empty body; the loop then sends 39 whole megabytes and a
    // last piece of 1,048,575 bytes. With one byte owed, no upload can complete, and those taken
    // in keep occupying their room.
    asio::write(holders.back(), asio::buffer(http_request("POST", "/storage/v1/object/encrypted-images/" + object(i), auth, "", kSize)), ec);
    for (size_t sent = 0; sent < kSize - 1 && !ec; sent += megabyte.size())
      asio::write(holders.back(), asio::buffer(megabyte.data(), std::min(megabyte.size(), kSize - 1 - sent)), ec);
  }
  // At most six fit; the others are answered while their last byte is still owed.
  int refused = 0;
  std::vector<bool> answered(kHolders, false);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Leaves off once four have been refused or a minute has passed. Those the service has taken in
  // send no answer, so waiting for all ten would not end before the deadline.
  while (refused < kHolders - 6 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    for (auto& h : holders) fds.push_back({h.native_handle(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 500) <= 0) continue;
    for (int i = 0; i < kHolders; ++i) {
      // Passes over sockets already answered: after the refusal the service may close the
      // connection, which makes it readable again although no second answer will come.
      if (answered[i] || !(fds[i].revents & POLLIN)) continue;
      answered[i] = true;
      beast::flat_buffer buffer;
      boost::beast::http::response<boost::beast::http::string_body> res;
      boost::system::error_code ec;
      boost::beast::http::read(holders[i], buffer, res, ec);
      ASSERT_FALSE(ec) << "holder " << i << ": " << ec.message();
      // Puts the response into an Answer, with the headers left empty, so that expect_form can
      // judge it. The retry header is therefore read from the original response below.
      Answer refusal{true, static_cast<int>(res.result_int()), {}, res.body()};
      EXPECT_EQ(refusal.status, 503) << refusal.body;
      expect_form(refusal, Form::Storage, "server_busy");
      EXPECT_EQ(res[boost::beast::http::field::retry_after], "1");
      ++refused;
    }
  }
  ASSERT_GE(refused, kHolders - 6) << "large bodies were taken past the budget";
  // Six uploads of 40 MiB are 240 MiB, which leaves 80 MiB for the process itself. Had all ten
  // been held, their 400 MiB would exceed the bound by themselves.
  EXPECT_LT(resident_kib(svc.pid()), 320 * 1024) << "the service holds more than its budget of bodies";

  // Small requests go on; another large one waits for room.
  Answer note = svc.call("POST", "/rest/v1/notes", a.access_token,
                         json{{"id", "00000000-0000-4000-8000-00000000d001"}, {"user_pubkey", a.pubkey},
                              {"ciphertext", "c"}, {"nonce", "n"}}.dump());
  // A note of a few bytes has to get through while large bodies are being turned away; otherwise a
  // handful of slow uploads would stop the service for everybody.
  EXPECT_EQ(note.status, 201) << note.body;
  const std::string big(20 << 20, 'q');
  const std::string late = "/storage/v1/object/encrypted-images/" + object(kHolders);
  // An answer to 20 MiB is waited for as long as the service takes on a busy machine: given up
  // early, an upload the service went on to store would be taken for a refusal.
  const auto upload_late = [&] { return svc.exchange(http_request("POST", late, auth, big), true, false, std::chrono::seconds(600)); };
  const auto refused_busy = [](const Answer& r) {
    const json body = r.json();
    return r.status == 503 && body.is_object() && body.value("error", "") == "server_busy";
  };
  Answer busy = upload_late();
  EXPECT_EQ(busy.status, 503) << busy.body;

  // The room comes back once the service has found the holders gone. Only the busy refusal is
  // tried again, after the wait it names; any other answer ends the attempts.
  holders.clear();
  // Tried once before the loop, so a service that has already let go of the room needs no wait. Up
  // to 99 further attempts follow, as long as the answer is the busy refusal.
  Answer stored = upload_late();
  for (int attempt = 1; attempt < 100 && refused_busy(stored); ++attempt) {
    const std::string wait = stored.header("retry-after");
    ASSERT_FALSE(wait.empty()) << "a busy refusal named no wait";
    // Retry-After is read as a number of seconds, and the pause follows what the service asks for
    // instead of an interval chosen by the test.
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(wait)));
    stored = upload_late();
  }
  ASSERT_TRUE(stored.answered) << "the upload was not answered";
  EXPECT_EQ(stored.status, 200) << "the room of the closed uploads never came back: " << stored.body;
  Answer listed = svc.call("POST", "/storage/v1/object/list/encrypted-images", a.access_token,
                           json{{"prefix", a.pubkey}}.dump());
  ASSERT_EQ(listed.status, 200);
  // The one entry must be the late upload. Neither the holders, which all stopped a byte short,
  // nor the first late attempt that was refused may have left an object behind.
  ASSERT_EQ(listed.json().size(), 1u) << "an unfinished upload was stored: " << listed.body;
  // 20 << 20 is 20,971,520 bytes. The listed size shows that the object counted above is the whole
  // late upload and not a part of one of the 40 MiB bodies.
  EXPECT_EQ(listed.json()[0]["metadata"]["size"], big.size());
}

}  // namespace mlsync::live
