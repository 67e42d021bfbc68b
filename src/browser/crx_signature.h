// Signature checks of CRX packages, through OpenSSL. A package proves its
// origin with one or more key proofs: a public key (DER SubjectPublicKeyInfo)
// and a signature made with the matching private key over the package's signed
// data. Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <string_view>

namespace quorl {

enum class CrxSignatureAlgorithm {
  kRsaPkcs1Sha256,  // RSA key proofs of version 3 packages
  kEcdsaSha256,     // ECDSA key proofs of version 3 packages (DER signature)
  kRsaPkcs1Sha1,    // the one signature of version 2 packages
};

// true when `signature` is a valid signature by `public_key` over the
// concatenation of `data_parts`. false for a key of the wrong type, a key
// with trailing bytes, a key or signature that does not parse, and any
// signature that does not verify.
bool VerifyCrxSignature(CrxSignatureAlgorithm algorithm, std::string_view public_key,
                        std::string_view signature, std::initializer_list<std::string_view> data_parts);

}  // namespace quorl
