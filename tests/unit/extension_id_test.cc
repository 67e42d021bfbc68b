/*
 * Checks the hash and the id functions against fixed answers. A known SHA-256 digest is compared
 * first, because the key ids spelled out further down rest on the same hash. After that come the
 * letter alphabet, ids from keys and from paths, the search for an id inside pasted text, and the
 * download addresses built from an id.
 */
#include "browser/extension_id.h"

#include <gtest/gtest.h>

#include "browser/sha256.h"

namespace quorl {
namespace {

// Writes two digits a byte, high half first: 0xe3 gives kDigits[14] and kDigits[3], "e3". The loop
// variable is unsigned so that bytes from 0x80 up never become negative indexes.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes is exactly 15625 blocks of 64, so the padding needs a block of its own.
  EXPECT_EQ(Hex(Sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ExtensionIds, AlphabetAndKeyIds) {
  // Each half byte n becomes the letter 'a' + n, so 0x0f gives "ap" and 0xf0 gives "pa". The
  // explicit length 4 keeps the leading zero byte from ending the string.
  EXPECT_EQ(HexToExtensionAlphabet(std::string("\x00\x0f\xf0\xff", 4)), "aaappapp");
  EXPECT_EQ(HexToExtensionAlphabet(""), "");
  // SHA-256("test") begins 9f86d081884c7d659a2feaa0c55ad015.
  EXPECT_EQ(ExtensionIdFromKey("test"), "jpignaibiiemhngfjkcpokkamffknabf");
  EXPECT_TRUE(IsExtensionId(ExtensionIdFromKey("any key")));
  EXPECT_FALSE(IsExtensionId("jpignaibiiemhngfjkcpokkamffknab"));   // 31
  EXPECT_FALSE(IsExtensionId("jpignaibiiemhngfjkcpokkamffknabq"));  // 'q'
  EXPECT_FALSE(IsExtensionId("Jpignaibiiemhngfjkcpokkamffknabf"));
}

TEST(ExtensionIds, PathIdsAreThoseChromiumOnLinuxGives) {
  // Recorded from Chromium 156 loading this folder with --load-extension: the
  // UTF-8 bytes of the path are hashed as they are. (Chromium on Windows
  // hashes UTF-16 with an upper-case drive letter and gave another id.)
  EXPECT_EQ(ExtensionIdFromPath("/tmp/ombrix-id-probe/ext \xc3\xa9"), "ffjjjlncpabdfioecainnedkpfdlbloi");
  EXPECT_EQ(ExtensionIdFromPath("/tmp/ombrix-id-probe/link"), "lfdkdnaoobhicpibipieddpkoiccmlpa");
  // No drive-letter rule here: these are two different Linux paths.
  EXPECT_NE(ExtensionIdFromPath("c:\\ext"), ExtensionIdFromPath("C:\\ext"));
}

TEST(FindExtensionId, LastRunOfExactly32Letters) {
  const std::string id_a(32, 'a');
  const std::string id_b = "abcdefghijklmnopabcdefghijklmnop";
  struct Row {
    std::string text;
    std::string expected;
  } rows[] = {
      {id_a, id_a},                                                                  // alone
      {"https://chromewebstore.google.com/detail/some-name/" + id_b + "?hl=en", id_b},  // store page
      {"https://chromewebstore.google.com/detail/x/" + std::string(33, 'b'), ""},     // 33 letters
      {id_a + "/" + id_b, id_b},                                                     // the second one
      {id_b + "z" + std::string(31, 'c'), id_b},                                     // 31 after a break
      {"", ""},
      {"no id here", ""},
  };
  // Letters beyond p break a run, as the "z" row shows, and a run of 33 yields no id instead of
  // its first 32 letters.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FindExtensionId(row.text), row.expected);
  }
}

TEST(WebStoreCrxUrl, BothStoreForms) {
  const std::string id(32, 'k');
  EXPECT_EQ(WebStoreCrxUrl("chrome", id, "156.0.8078.96"),
            "https://clients2.google.com/service/update2/crx?response=redirect&acceptformat=crx3"
            "&prodversion=156.0.8078.96&x=id%3D" + id + "%26installsource%3Dondemand%26uc");
  EXPECT_EQ(WebStoreCrxUrl("edge", id, "156.0.8078.96"),
            "https://edge.microsoft.com/extensionwebstorebase/v1/crx?response=redirect&x=id%3D" + id +
                "%26installsource%3Dondemand%26uc");
  // An unknown store name falls back to the Chrome address. rfind with position 0 is a starts-with
  // test.
  EXPECT_EQ(WebStoreCrxUrl("other", id, "1").rfind("https://clients2.google.com/", 0), 0u);
}

}  // namespace
}  // namespace quorl
