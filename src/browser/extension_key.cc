/*
 * Generates a P-256 key pair, returns its encoded public half and discards the private one.
 */
#include "browser/extension_key.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "browser/text_util.h"

namespace quorl {

std::string NewExtensionManifestKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return "";
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer, which OPENSSL_free must release; a failure
  // returns zero or less and leaves spki empty.
  const int length = i2d_PUBKEY(key, &der);
  std::string spki;
  if (length > 0) spki.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return spki.empty() ? "" : Base64Encode(spki);
}

}  // namespace quorl
