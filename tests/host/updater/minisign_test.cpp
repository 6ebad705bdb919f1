// The signature check of update archives against vectors made by Debian's minisign 0.11
// (`minisign -G -W`, then `minisign -S` prehashed and `minisign -S -l` legacy, over ARCHIVE).
#include "src/updater/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ml::updater::kSignatureMismatch;
using ml::updater::parse_public_key;
using ml::updater::verify_minisign;
using ml::updater::verify_minisign_b64;

// The line break at the end belongs to the signed bytes.
const std::string ARCHIVE = "stand-in update archive 0.726.10\n";
const std::string PUBLIC_KEY = R"(untrusted comment: minisign public key 68E4F192A3103873
RWRzOBCjkvHkaPI3SCR8jutAxbkdwX/SGudtWMKmvDkJcTwmZUZRkiOV
)";
// A signature text has four lines: an untrusted comment, the signature, the trusted comment and a
// global signature over the signature and that comment. The cases below change them by their
// 0-based number.
const std::string PREHASHED = R"(untrusted comment: signature from minisign secret key
RURzOBCjkvHkaO8/6IOpQJsFOFuqBMvdU1/gh+7mj9JzDIbX8Tt31X3UDgBZC2dWP/dUjQTjj7nB0D1OF6NQRwdrn62cfebumAU=
trusted comment: timestamp:1700000000 file:archive.bin
J0wXh95xLpe/K43yFIXDcRRexZhSYHXWTM7gE7YuS5XqU9WIXX5RZSWYycYH+vp9JgefcSzwsQ204tFynLg7DA==
)";
const std::string LEGACY = R"(untrusted comment: signature from minisign secret key
RWRzOBCjkvHkaCMiWx+8ESpMnX55XOLfG6c7gp6Ba+O8U6b77AV9lyywA/3eBByx8QWp9eS0Qh7XJMfh/FldgdAaMXMnI3baYAI=
trusted comment: timestamp:1700000000 file:archive.bin legacy
tHJzFKTy5AdDbC5y+COIbh39+KLyzuMsgID66mdVTEFIOgbLE2Ij893sAsA9FWKZYevH23PeLSuW9BayTvdRAg==
)";
const std::string OTHER_KEY = R"(untrusted comment: minisign public key 25A862C296DE419C
RWScQd6WwmKoJdx4lxi5A/FGyWedOXm7xhvK6+eb21swOyE798JkBbUN
)";
const std::string OTHER_SIGNATURE = R"(untrusted comment: signature from minisign secret key
RUScQd6WwmKoJR28uurjRYO4F/3EEWZAuS1UWpHVqxR5B/BrS06W/DWViTjicSlRcY1FAOzldaIbIEZv4OQ7fC+tB6yVbSTK+Aw=
trusted comment: other
9WSoBEMQoQTViiS9DbhWtGDqsA76rhKqYKgt63n6KAum/jEMF3yTDcFyRKV3pdECmJYWIdDiNEcMmxxbtLvDBQ==
)";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string b64(const std::string& text) {
  // The length from the macro includes the closing zero, which the resize takes off again: three
  // bytes need 5 places, and 4 characters remain.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

/** Line `n` (0-based) of a signature text, changed by `change`. */
std::string with_line(const std::string& text, size_t n, const std::function<std::string(std::string)>& change) {
  // Splits at line breaks and puts one back after each line, so a text that ends with a break
  // comes out the same apart from the changed line. `n` must name an existing line, as the index
  // is not checked.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    // When no break follows, the substring runs to the end of the text and the next step ends the
    // loop.
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  lines[n] = change(lines[n]);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

/** The decoded bytes of a Base64 line with one bit flipped at `index`, encoded again. */
std::string flip_in_base64(const std::string& line, size_t index) {
  // `index` counts decoded bytes, not characters. A signature line holds 2 bytes of algorithm, 8
  // of key id and 64 of signature, so index 40 lies within the signature itself. The line must be
  // valid Base64, since the result is used without a check.
  auto raw = *ml::updater::decode_base64(line);
  raw[index] = static_cast<char>(raw[index] ^ 0x01);
  return b64(raw);
}

TEST(Minisign, VectorsOfMinisignVerify) {
  const auto key = parse_public_key(PUBLIC_KEY);
  ASSERT_TRUE(key);
  // An empty text means that the signature holds; anything else is the message of the refusal.
  EXPECT_EQ(verify_minisign(bytes(ARCHIVE), *key, PREHASHED), "");
  EXPECT_EQ(verify_minisign(bytes(ARCHIVE), *key, LEGACY), "");
  // Here the key and the signature are whole texts, wrapped in Base64 once more.
  EXPECT_EQ(verify_minisign_b64(bytes(ARCHIVE), b64(PUBLIC_KEY), b64(PREHASHED)), "");
}

// File and signature are functions, so each altered text is built when its case runs.
struct Refused {
  const char* name;
  std::function<std::string()> file;
  std::function<std::string()> signature;
};

class MinisignRefuses : public ::testing::TestWithParam<Refused> {};

// Every kind of damage must give the same message, whichever step of the check notices it.
TEST_P(MinisignRefuses, WithTheMismatchText) {
  const auto key = parse_public_key(PUBLIC_KEY);
  ASSERT_TRUE(key);
  EXPECT_EQ(verify_minisign(bytes(GetParam().file()), *key, GetParam().signature()), kSignatureMismatch);
}

std::string flipped_archive() {
  auto a = ARCHIVE;
  // Turns the "n" at index 3 into "N"; the length stays the same, so only the content can give it
  // away.
  a[3] = static_cast<char>(a[3] ^ 0x20);
  return a;
}

// Each case breaks one thing. The changed trusted comment is caught by the global signature alone,
// since the file's own signature does not cover it. Eight characters fewer leave 69 of the 74
// signature bytes. The cut before the trusted comment searches from the end, because "untrusted
// comment" in the first line contains the same words. The names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignRefuses,
    ::testing::Values(
        Refused{"FlippedFilePrehashed", flipped_archive, [] { return PREHASHED; }},
        Refused{"FlippedFileLegacy", flipped_archive, [] { return LEGACY; }},
        Refused{"LongerFile", [] { return ARCHIVE + "x"; }, [] { return PREHASHED; }},
        Refused{"FlippedSignatureByte", [] { return ARCHIVE; }, [] { return with_line(PREHASHED, 1, [](std::string l) { return flip_in_base64(l, 40); }); }},
        Refused{"FlippedTrustedComment", [] { return ARCHIVE; }, [] { return with_line(PREHASHED, 2, [](std::string l) { l.back() = 'X'; return l; }); }},
        Refused{"FlippedGlobalSignature", [] { return ARCHIVE; }, [] { return with_line(PREHASHED, 3, [](std::string l) { return flip_in_base64(l, 5); }); }},
        Refused{"AlgorithmSwitchedToLegacy", [] { return ARCHIVE; }, [] { return with_line(PREHASHED, 1, [](std::string l) { auto raw = *ml::updater::decode_base64(l); raw[1] = 'd'; return b64(raw); }); }},
        Refused{"AnotherKeysSignature", [] { return ARCHIVE; }, [] { return OTHER_SIGNATURE; }},
        Refused{"AnotherKeyUnderThisKeysId", [] { return ARCHIVE; },
                [] {
                  // with_line serves here only to read a line: the function stores it and the
                  // returned text is dropped.
                  std::string ours_line;
                  with_line(PREHASHED, 1, [&](std::string l) { ours_line = l; return l; });
                  const auto ours = *ml::updater::decode_base64(ours_line);
                  // Bytes 2 to 9 are the key id. With our id in place, comparing ids no longer
                  // refuses the foreign signature, so the cryptographic check has to.
                  return with_line(OTHER_SIGNATURE, 1, [&](std::string l) { auto raw = *ml::updater::decode_base64(l); raw.replace(2, 8, ours.substr(2, 8)); return b64(raw); });
                }},
        Refused{"CutSignatureLine", [] { return ARCHIVE; }, [] { return with_line(PREHASHED, 1, [](std::string l) { return l.substr(0, l.size() - 8); }); }},
        Refused{"CutAfterTheTrustedComment", [] { return ARCHIVE; }, [] { return PREHASHED.substr(0, PREHASHED.rfind("trusted comment")); }},
        Refused{"Empty", [] { return ARCHIVE; }, [] { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty key and a text that holds no key give the same message, which differs from the mismatch
// although the signature itself is good.
TEST(Minisign, NoKeyMeansUpdatesAreNotConfigured) {
  EXPECT_EQ(verify_minisign_b64(bytes(ARCHIVE), "", b64(PREHASHED)), "updates are not configured in this build");
  EXPECT_EQ(verify_minisign_b64(bytes(ARCHIVE), b64("untrusted comment: x\nnot a key\n"), b64(PREHASHED)), "updates are not configured in this build");
}

TEST(Minisign, AnotherKeyDoesNotVerifyOurSignature) {
  const auto other = parse_public_key(OTHER_KEY);
  ASSERT_TRUE(other);
  // The same archive and signature pass with the right key above, so the key alone causes this
  // refusal.
  EXPECT_EQ(verify_minisign(bytes(ARCHIVE), *other, PREHASHED), kSignatureMismatch);
}

}  // namespace
