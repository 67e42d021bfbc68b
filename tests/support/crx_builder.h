// Builds CRX packages for tests: real keys made with OpenSSL, packages signed
// the way the store signs them, and the pieces to assemble broken or forged
// ones (a proof copied from another package, a wrong id, extra fields).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A freshly generated key pair. RSA keys take a moment to make: share one per
// test suite where the test does not need several.
class TestSigningKey {
 public:
  static TestSigningKey Rsa();  // 2048 bits
  static TestSigningKey Ec();   // P-256

  bool is_ec() const { return ec_; }
  // DER SubjectPublicKeyInfo, as packages and manifests carry it.
  std::string PublicKeyDer() const;
  // PKCS#1 v1.5 (RSA) or DER ECDSA signature over the data, SHA-256 unless
  // `sha1` asks for the digest of version 2 packages.
  std::string Sign(std::string_view data, bool sha1 = false) const;

 private:
  TestSigningKey(std::shared_ptr<void> key, bool ec) : key_(std::move(key)), ec_(ec) {}
  std::shared_ptr<void> key_;  // EVP_PKEY
  bool ec_ = false;
};

// A length-delimited protocol-buffers field: tag, length, bytes.
std::string ProtoField(uint64_t number, std::string_view bytes);
// A varint field (wire type 0) with the value.
std::string ProtoVarintField(uint64_t number, uint64_t value);

// The first 16 bytes of the SHA-256 of the key: the CRX id it proves.
std::string CrxIdOfKey(const TestSigningKey& key);
// Signed header data naming `crx_id`.
std::string Crx3SignedHeaderData(std::string_view crx_id);
// The bytes a version 3 key proof signs.
std::string Crx3SignedMessage(std::string_view signed_header_data, std::string_view zip);

struct Crx3Proof {
  bool ecdsa = false;
  std::string key;
  std::string signature;
};
// A proof by `key` over the signed message.
Crx3Proof SignCrx3Proof(const TestSigningKey& key, std::string_view signed_header_data, std::string_view zip);

// "Cr24", version 3, the header made of the proofs (in order), any extra
// fields, and the signed header data, then the archive.
std::string AssembleCrx3(const std::vector<Crx3Proof>& proofs, std::string_view signed_header_data,
                         std::string_view zip, std::string_view extra_header_fields = "");
// A well-formed version 3 package signed by every key, with the id of `id_key`.
std::string SignedCrx3(const std::vector<const TestSigningKey*>& keys, const TestSigningKey& id_key,
                       std::string_view zip);
// "Cr24", version 2, key, signature, archive.
std::string AssembleCrx2(std::string_view key, std::string_view signature, std::string_view zip);
std::string SignedCrx2(const TestSigningKey& key, std::string_view zip);

}  // namespace test_support
