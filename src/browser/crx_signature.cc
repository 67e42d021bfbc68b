#include "browser/crx_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace quorl {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> ParsePublicKey(std::string_view der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = cursor + der.size();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  // Bytes after the key would let two texts name one key (and so one id).
  if (key && cursor != end) key.reset();
  return key;
}

bool VerifyOnce(CrxSignatureAlgorithm algorithm, std::string_view public_key, std::string_view signature,
                std::initializer_list<std::string_view> data_parts) {
  if (public_key.empty() || signature.empty()) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key = ParsePublicKey(public_key);
  if (!key) return false;
  const int wanted_type = algorithm == CrxSignatureAlgorithm::kEcdsaSha256 ? EVP_PKEY_EC : EVP_PKEY_RSA;
  if (EVP_PKEY_base_id(key.get()) != wanted_type) return false;
  const EVP_MD* digest = algorithm == CrxSignatureAlgorithm::kRsaPkcs1Sha1 ? EVP_sha1() : EVP_sha256();

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key.get()) != 1) return false;
  for (const std::string_view part : data_parts) {
    if (EVP_DigestVerifyUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
  }
  return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
}

}  // namespace

bool VerifyCrxSignature(CrxSignatureAlgorithm algorithm, std::string_view public_key,
                        std::string_view signature, std::initializer_list<std::string_view> data_parts) {
  const bool verified = VerifyOnce(algorithm, public_key, signature, data_parts);
  // A refused key or signature leaves reasons on the thread's OpenSSL error
  // queue; they must not surface in the next TLS user's error report.
  ERR_clear_error();
  return verified;
}

}  // namespace quorl
