/*
 * Pins phrase normalising and key derivation to fixed results, so a change that would cut existing
 * phrases off from their accounts fails here.
 */
#include "custody.h"

#include <gtest/gtest.h>

namespace mlsync {

TEST(Custody, NormalisesPhrasesAsTheApplicationDoes) {
  EXPECT_EQ(normalise_phrase("  Zoo  ZOO\tzoo\n wrong "), "zoo zoo zoo wrong");
  EXPECT_EQ(normalise_phrase("abandon"), "abandon");
  EXPECT_EQ(normalise_phrase(" \t "), "");
}

TEST(Custody, DerivesTheAccountKeyOfTheCryptoCore) {
  // Values of the front end's crypto core (deriveSigningKey(phraseToSeed(phrase))).
  EXPECT_EQ(phrase_account_key("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                               "abandon about"),
            "0d240566b32b79efaeed5d938e7e03a82e43dc0f99d2996f90c324e749bdcfa4");
  EXPECT_EQ(phrase_account_key("abandon math mimic master filter design carbon crystal rookie group knife young"),
            "4a54fa05b7f92fecd7fd83bc926bb818239e238db10d1ae107968dea2681d2cb");
  // The last word is missing. Derivation checks neither word count nor checksum, so a shortened
  // phrase raises no error and simply yields another key.
  EXPECT_NE(phrase_account_key("abandon math mimic master filter design carbon crystal rookie group knife"),
            "4a54fa05b7f92fecd7fd83bc926bb818239e238db10d1ae107968dea2681d2cb");
}

}  // namespace mlsync
