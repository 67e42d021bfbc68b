/*
 * Builds version 2 and 3 CRX packages as byte strings, from small encoders up to whole signed
 * files. For version 3, the key's id becomes the signed header data, each key signs that data
 * together with the archive, and the proofs are then assembled into the header. The same signed
 * header data and archive must go to both signing and assembly, or the signatures do not match the
 * package. The assembling functions check nothing, so mismatched pieces can be combined on
 * purpose.
 */
#include "support/crx_builder.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace test_support {
namespace {

EVP_PKEY* Pkey(const std::shared_ptr<void>& key) { return static_cast<EVP_PKEY*>(key.get()); }

// Least significant byte first, whatever the machine's byte order: 3 becomes 03 00 00 00.
std::string Le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: 300 becomes AC
// 02. The loop body runs before its test, so zero still yields one byte.
std::string Varint(uint64_t value) {
  std::string out;
  do {
    unsigned char byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out += static_cast<char>(byte);
  } while (value);
  return out;
}

}  // namespace

TestSigningKey TestSigningKey::Rsa() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  if (!key) throw std::runtime_error("RSA key generation failed");
  // The deleter frees the OpenSSL key with its last owner, so copies of a TestSigningKey share one
  // key.
  return TestSigningKey(std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); }),
                        false);
}

TestSigningKey TestSigningKey::Ec() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) throw std::runtime_error("EC key generation failed");
  return TestSigningKey(std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); }),
                        true);
}

std::string TestSigningKey::PublicKeyDer() const {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, which is why it is released with
  // OPENSSL_free after the copy.
  const int size = i2d_PUBKEY(Pkey(key_), &der);
  if (size <= 0) throw std::runtime_error("public key export failed");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return out;
}

std::string TestSigningKey::Sign(std::string_view data, bool sha1) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = 0;
  std::string signature;
  // The first EVP_DigestSign call has no output buffer and only reports the largest possible size;
  // the second one signs.
  if (EVP_DigestSignInit(ctx, nullptr, sha1 ? EVP_sha1() : EVP_sha256(), nullptr, Pkey(key_)) == 1 &&
      EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
    signature.resize(size);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
      size = 0;
    }
    // A DER ECDSA signature can be shorter than that maximum, so the string is cut to the real
    // length. A failed signing leaves it empty, which throws below.
    signature.resize(size);
  }
  EVP_MD_CTX_free(ctx);
  if (signature.empty()) throw std::runtime_error("signing failed");
  return signature;
}

std::string ProtoField(uint64_t number, std::string_view bytes) {
  // The low three bits of the tag hold wire type 2. Field 10000 gives 80002, encoded as 82 F1 04.
  return Varint(number << 3 | 2) + Varint(bytes.size()) + std::string(bytes);
}

std::string ProtoVarintField(uint64_t number, uint64_t value) { return Varint(number << 3) + Varint(value); }

std::string CrxIdOfKey(const TestSigningKey& key) {
  const std::string der = key.PublicKeyDer();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

std::string Crx3SignedHeaderData(std::string_view crx_id) { return ProtoField(1, crx_id); }

std::string Crx3SignedMessage(std::string_view signed_header_data, std::string_view zip) {
  // The text has 15 characters; the explicit length of 16 takes in its terminating zero byte,
  // which is part of the signed message.
  return std::string("CRX3 SignedData", 16) + Le32(static_cast<uint32_t>(signed_header_data.size())) +
         std::string(signed_header_data) + std::string(zip);
}

Crx3Proof SignCrx3Proof(const TestSigningKey& key, std::string_view signed_header_data, std::string_view zip) {
  return {key.is_ec(), key.PublicKeyDer(), key.Sign(Crx3SignedMessage(signed_header_data, zip))};
}

std::string AssembleCrx3(const std::vector<Crx3Proof>& proofs, std::string_view signed_header_data,
                         std::string_view zip, std::string_view extra_header_fields) {
  std::string header;
  for (const Crx3Proof& proof : proofs) {
    // Field 2 holds RSA proofs and field 3 ECDSA ones, each a nested message of key and signature.
    header += ProtoField(proof.ecdsa ? 3 : 2, ProtoField(1, proof.key) + ProtoField(2, proof.signature));
  }
  header += std::string(extra_header_fields);
  header += ProtoField(10000, signed_header_data);
  return "Cr24" + Le32(3) + Le32(static_cast<uint32_t>(header.size())) + header + std::string(zip);
}

std::string SignedCrx3(const std::vector<const TestSigningKey*>& keys, const TestSigningKey& id_key,
                       std::string_view zip) {
  // The id comes from id_key alone, which need not be among the signing keys, so a package can
  // name an id that none of its proofs support.
  const std::string signed_data = Crx3SignedHeaderData(CrxIdOfKey(id_key));
  std::vector<Crx3Proof> proofs;
  for (const TestSigningKey* key : keys) proofs.push_back(SignCrx3Proof(*key, signed_data, zip));
  return AssembleCrx3(proofs, signed_data, zip);
}

std::string AssembleCrx2(std::string_view key, std::string_view signature, std::string_view zip) {
  return "Cr24" + Le32(2) + Le32(static_cast<uint32_t>(key.size())) + Le32(static_cast<uint32_t>(signature.size())) +
         std::string(key) + std::string(signature) + std::string(zip);
}

std::string SignedCrx2(const TestSigningKey& key, std::string_view zip) {
  // Version 2 signs the archive alone, with SHA-1; the key and the lengths are not covered.
  return AssembleCrx2(key.PublicKeyDer(), key.Sign(zip, /*sha1=*/true), zip);
}

}  // namespace test_support
