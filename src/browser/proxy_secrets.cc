/*
 * Seals and opens strings with AES-256-GCM through OpenSSL's EVP calls, and loads or creates the
 * hex key file that supplies the key. ForUserDataDir yields a protector holding a key; Protect and
 * Unprotect then work at fixed offsets in one buffer, so both depend on the same size constants.
 * They fail differently: Protect returns an empty string rather than the plain text, while
 * Unprotect returns its input.
 */
#include "browser/proxy_secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "browser/file_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

// Part of the stored format: with another marker, values already written would be taken for plain
// text.
constexpr char kMarker[] = "enc:v1:";
constexpr size_t kMarkerSize = sizeof(kMarker) - 1;
// 12 bytes is OpenSSL's default GCM nonce length, so neither direction sets one; another size
// would need an extra control call in both.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

}  // namespace

std::optional<CredentialProtector::Key> CredentialProtector::KeyFromHex(const std::string& text) {
  const std::string hex = TrimWhitespace(text);
  // The length check also keeps key[i / 2] in range: 64 digits give indexes 0 to 31.
  if (hex.size() != kKeySize * 2) return std::nullopt;
  Key key{};
  for (size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return std::nullopt;
    // High digit first: "a3" gives 10, then 10 << 4 | 3 = 163.
    key[i / 2] = static_cast<unsigned char>(key[i / 2] << 4 | v);
  }
  return key;
}

std::string CredentialProtector::KeyToHex(const Key& key) {
  return platform::HexEncode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

CredentialProtector::Key CredentialProtector::NewRandomKey() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    LOG(FATAL) << "no random bytes for a proxy credential key";
  }
  return key;
}

std::optional<CredentialProtector> CredentialProtector::ForUserDataDir(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kKeyFileName;
  std::error_code ec;
  // An error from exists() takes this branch too; read as "no file", it would let a new key
  // replace one that sealed values depend on.
  if (std::filesystem::exists(path, ec) || ec) {
    const std::optional<std::string> text = ReadFile(path);
    std::optional<Key> key = text ? KeyFromHex(*text) : std::nullopt;
    if (!key) {
      LOG(ERROR) << "proxy credential key " << path << " cannot be read";
      return std::nullopt;
    }
    return CredentialProtector(*key);
  }
  const Key key = NewRandomKey();
  // The key is on disk before a protector is returned, so nothing is sealed under a key that was
  // not saved. KeyFromHex trims the newline.
  if (!WriteFileAtomic(path, KeyToHex(key) + "\n", FileAccess::kOwnerOnly)) {
    LOG(ERROR) << "proxy credential key " << path << " cannot be created";
    return std::nullopt;
  }
  return CredentialProtector(key);
}

bool CredentialProtector::IsProtected(const std::string& stored) {
  return stored.compare(0, kMarkerSize, kMarker) == 0;
}

std::string CredentialProtector::Protect(const std::string& plain) const {
  if (plain.empty() || IsProtected(plain)) return plain;
  if (!key_) {
    LOG(ERROR) << "proxy credential not sealed: no key";
    return std::string();
  }
  // GCM ciphertext is as long as its input: a 10-byte password takes 12 + 10 + 16 = 38 bytes
  // before base64.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // Each call draws a new nonce, since repeating one under the same key breaks GCM; equal inputs
  // therefore seal to different texts. The tag exists only after the final step, so it is fetched
  // last.
  const bool ok =
      ctx && RAND_bytes(out, kNonceSize) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_->data(), out) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + written, &final_written) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + plain.size()) == 1;
  if (!ok) {
    LOG(ERROR) << "proxy credential could not be sealed";
    return std::string();
  }
  return kMarker + Base64Encode(sealed);
}

std::string CredentialProtector::Unprotect(const std::string& stored) const {
  if (!IsProtected(stored) || !key_) return stored;
  const std::optional<std::string> sealed = Base64Decode(stored.substr(kMarkerSize));
  // Sizes are unsigned, so fewer than 28 bytes would wrap text_size around to a huge number.
  if (!sealed || sealed->size() < static_cast<size_t>(kNonceSize + kTagSize)) return stored;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed->data());
  const size_t text_size = sealed->size() - kNonceSize - kTagSize;
  std::string plain(text_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The tag is set before the final step, which checks it.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_->data(), in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &written, in + kNonceSize, static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(in + kNonceSize + text_size)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + written, &final_written) == 1;
  // EVP_DecryptUpdate fills plain before the tag is checked, so plain may be returned only when
  // the final step succeeded.
  return ok ? plain : stored;
}

}  // namespace quorl
