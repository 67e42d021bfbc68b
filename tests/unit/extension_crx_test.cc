#include "browser/crx_package.h"

#include <gtest/gtest.h>

#include "browser/extension_id.h"
#include "browser/file_util.h"
#include "support/crx_builder.h"

namespace quorl {
namespace {

using test_support::AssembleCrx2;
using test_support::AssembleCrx3;
using test_support::Crx3Proof;
using test_support::Crx3SignedHeaderData;
using test_support::CrxIdOfKey;
using test_support::ProtoField;
using test_support::ProtoVarintField;
using test_support::SignCrx3Proof;
using test_support::SignedCrx2;
using test_support::SignedCrx3;
using test_support::TestSigningKey;

const std::string kZip = std::string("PK\x03\x04", 4) + "archive bytes";

// RSA keys are slow to make; the suite shares two.
class CrxTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new TestSigningKey(TestSigningKey::Rsa());
    rsa2_ = new TestSigningKey(TestSigningKey::Rsa());
    ec_ = new TestSigningKey(TestSigningKey::Ec());
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete rsa2_;
    delete ec_;
  }
  static TestSigningKey* rsa_;
  static TestSigningKey* rsa2_;
  static TestSigningKey* ec_;
};
TestSigningKey* CrxTest::rsa_ = nullptr;
TestSigningKey* CrxTest::rsa2_ = nullptr;
TestSigningKey* CrxTest::ec_ = nullptr;

TEST_F(CrxTest, SignedVersion3PackagesGiveKeyIdAndArchive) {
  for (const TestSigningKey* key : {rsa_, ec_}) {
    SCOPED_TRACE(key->is_ec() ? "ecdsa" : "rsa");
    const auto crx = ParseCrx(SignedCrx3({key}, *key, kZip));
    ASSERT_TRUE(crx.has_value());
    EXPECT_EQ(crx->publicKey, key->PublicKeyDer());
    EXPECT_EQ(crx->id, ExtensionIdFromKey(key->PublicKeyDer()));
    EXPECT_EQ(crx->zip, kZip);
  }
  // Several proofs, the id's key second: that key is the package's key.
  const auto two = ParseCrx(SignedCrx3({rsa_, rsa2_}, *rsa2_, kZip));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->publicKey, rsa2_->PublicKeyDer());
  // A publisher-style ECDSA proof beside the developer's RSA proof.
  EXPECT_TRUE(ParseCrx(SignedCrx3({rsa_, ec_}, *rsa_, kZip)).has_value());
}

TEST_F(CrxTest, ForgedOrUnprovenVersion3PackagesAreRefused) {
  const std::string signed_data = Crx3SignedHeaderData(CrxIdOfKey(*rsa_));
  const Crx3Proof genuine = SignCrx3Proof(*rsa_, signed_data, kZip);
  const std::string other_zip = kZip + " with something added";
  Crx3Proof wrong_type = genuine;
  wrong_type.ecdsa = true;
  struct Row {
    const char* what;
    std::string package;
  } rows[] = {
      // The genuine key and signature copied in front of another archive.
      {"copied proof", AssembleCrx3({genuine}, signed_data, other_zip)},
      // The copied proof beside the forger's own valid proof.
      {"copied proof and own proof",
       AssembleCrx3({genuine, SignCrx3Proof(*ec_, signed_data, other_zip)}, signed_data, other_zip)},
      // A valid proof by another key, claiming the genuine id.
      {"id of a key without proof", AssembleCrx3({SignCrx3Proof(*ec_, signed_data, kZip)}, signed_data, kZip)},
      {"no signature", AssembleCrx3({{false, genuine.key, ""}}, signed_data, kZip)},
      {"rsa proof filed as ecdsa", AssembleCrx3({wrong_type}, signed_data, kZip)},
      {"key with trailing bytes",
       AssembleCrx3({{false, genuine.key + "x", genuine.signature}},
                    Crx3SignedHeaderData(CrxIdOfKey(*rsa_)), kZip)},
      {"no proofs", AssembleCrx3({}, signed_data, kZip)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(ParseCrx(row.package).has_value());
  }
}

TEST_F(CrxTest, Version3HeaderStructure) {
  const std::string id = CrxIdOfKey(*ec_);
  const auto with = [&](std::string_view signed_data, std::string_view extra) {
    return AssembleCrx3({SignCrx3Proof(*ec_, signed_data, kZip)}, signed_data, kZip, extra);
  };
  // Unknown fields of wire types 0, 1 and 5 are passed over.
  EXPECT_TRUE(ParseCrx(with(Crx3SignedHeaderData(id), ProtoVarintField(7, 300) + std::string("\x09", 1) +
                                                          std::string(8, 'x') + "\x2d" + "abcd"))
                  .has_value());
  // Groups and reserved wire types fail the whole header.
  for (const char tag : {'\x0b', '\x0c', '\x0e', '\x0f'}) {
    SCOPED_TRACE(static_cast<int>(tag));
    EXPECT_FALSE(ParseCrx(with(Crx3SignedHeaderData(id), std::string(1, tag))).has_value());
  }
  // A CRX id of 15 or 17 bytes.
  EXPECT_FALSE(ParseCrx(with(Crx3SignedHeaderData(id.substr(0, 15)), "")).has_value());
  EXPECT_FALSE(ParseCrx(with(Crx3SignedHeaderData(id + "x"), "")).has_value());
  // A header length past the end.
  std::string package = SignedCrx3({ec_}, *ec_, kZip);
  package[8] = '\xff';
  package[9] = '\xff';
  EXPECT_FALSE(ParseCrx(package).has_value());
}

TEST_F(CrxTest, Version2PackagesAreCheckedToo) {
  const auto crx = ParseCrx(SignedCrx2(*rsa_, kZip));
  ASSERT_TRUE(crx.has_value());
  EXPECT_EQ(crx->publicKey, rsa_->PublicKeyDer());
  EXPECT_EQ(crx->id, ExtensionIdFromKey(rsa_->PublicKeyDer()));
  EXPECT_EQ(crx->zip, kZip);

  const std::string signature = rsa_->Sign(kZip, /*sha1=*/true);
  EXPECT_FALSE(ParseCrx(AssembleCrx2(rsa_->PublicKeyDer(), signature, kZip + "!")).has_value());
  EXPECT_FALSE(ParseCrx(AssembleCrx2("", "", kZip)).has_value());  // no key at all
  // Key and signature lengths that add up past the end (and past 32 bits).
  std::string overflow = SignedCrx2(*rsa_, kZip);
  for (int i = 8; i < 16; ++i) overflow[i] = '\xff';
  EXPECT_FALSE(ParseCrx(overflow).has_value());
}

TEST_F(CrxTest, ForeignAndTruncatedInputs) {
  const std::string good = SignedCrx3({ec_}, *ec_, kZip);
  EXPECT_FALSE(ParseCrx(good.substr(0, 15)).has_value());
  std::string foreign = good;
  foreign[3] = '5';  // "Cr25"
  EXPECT_FALSE(ParseCrx(foreign).has_value());
  std::string version4 = good;
  version4[4] = 4;
  EXPECT_FALSE(ParseCrx(version4).has_value());
  // Every prefix fails cleanly: the header or the signed archive is cut.
  for (size_t size = 0; size < good.size(); ++size) {
    ASSERT_FALSE(ParseCrx(std::string_view(good).substr(0, size)).has_value()) << size;
  }
}

// The fuzz corpus holds packages signed with the openssl command-line tool, a
// signer independent of the builder above.
TEST(CrxCorpus, PackagesSignedByOpensslTool) {
  const std::filesystem::path corpus = std::filesystem::path(OMBRIX_SOURCE_DIR) / "fuzz" / "corpus" / "crx";
  for (const char* accepted : {"crx3_rsa", "crx3_ecdsa", "crx2_rsa"}) {
    SCOPED_TRACE(accepted);
    const auto crx = ParseCrx(ReadFile(corpus / accepted).value_or(""));
    ASSERT_TRUE(crx.has_value());
    EXPECT_EQ(crx->id, ExtensionIdFromKey(crx->publicKey));
    EXPECT_EQ(crx->zip, "PK\x03\x04small archive");
  }
  for (const char* refused : {"crx3_forged", "crx3_cut_header", "crx2_overflow"}) {
    SCOPED_TRACE(refused);
    EXPECT_TRUE(ReadFile(corpus / refused).has_value());
    EXPECT_FALSE(ParseCrx(ReadFile(corpus / refused).value_or("")).has_value());
  }
}

TEST(ProtoReader, VarintsAndFields) {
  size_t position = 0;
  EXPECT_EQ(ReadVarint("\xac\x02", position), 300u);
  EXPECT_EQ(position, 2u);
  position = 0;
  EXPECT_EQ(ReadVarint(std::string(9, '\xff') + "\x01", position), UINT64_C(0xFFFFFFFFFFFFFFFF));
  position = 0;
  EXPECT_FALSE(ReadVarint(std::string(10, '\xff') + "\x01", position).has_value());  // 11 bytes
  position = 0;
  EXPECT_FALSE(ReadVarint("\x80", position).has_value());

  const auto fields = ParseProtoFields(ProtoField(1, "ab") + ProtoVarintField(2, 5) + ProtoField(10000, ""));
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].number, 1u);
  EXPECT_EQ((*fields)[0].bytes, "ab");
  EXPECT_EQ((*fields)[1].number, 10000u);
  EXPECT_FALSE(ParseProtoFields(std::string("\x0a\x05" "abc", 5)).has_value());  // length past the end
  EXPECT_FALSE(ParseProtoFields(std::string("\x09" "abc", 4)).has_value());      // fixed64 cut short
  EXPECT_TRUE(ParseProtoFields("")->empty());
  EXPECT_EQ(ReadU32LE(std::string("\x01\x02\x03\x04", 4), 0), 0x04030201u);
}

}  // namespace
}  // namespace quorl
