// Protection of the node credentials (password, obfs_password, uuid) in
// proxy.json. Each value is sealed with AES-256-GCM under a random per-user key
// (kept in the desktop's Secret Service or in an owner-only key file, see
// proxy_credential_key.h) and written as "enc:v1:" + base64(nonce |
// ciphertext | tag). The reader tells such a value from a plain one by that
// marker: plain values (a store written before protection, or edited by hand)
// pass unchanged. A sealed value that does not open (no key, another key,
// damaged text) is kept exactly as stored, in memory and when written back,
// so a lost key never costs the credentials: the marker tells such a value
// wherever it travels (IsProtected), and nothing uses it as a credential.
//
// The proxy manager owns one protector; Protect and Unprotect are const and
// safe on any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace quorl {

class CredentialProtector {
 public:
  static constexpr size_t kKeySize = 32;
  using Key = std::array<unsigned char, kKeySize>;

  // The key file beside proxy.json: 64 hex digits, mode 0600.
  static constexpr const char kKeyFileName[] = "proxy-secret.key";

  // The protector of a user-data folder's key file: the key read from
  // kKeyFileName, or a new random key written there when the file does not
  // exist. No value when the key cannot be written, or the file exists but
  // cannot be read or does not hold a key (it is left alone, so sealed values
  // are not lost for good).
  static std::optional<CredentialProtector> ForUserDataDir(const std::filesystem::path& dir);

  // 64 hex digits (blanks around allowed) <-> key.
  static std::optional<Key> KeyFromHex(const std::string& text);
  static std::string KeyToHex(const Key& key);
  static Key NewRandomKey();

  // Without a key: opens nothing and seals nothing.
  CredentialProtector() = default;
  explicit CredentialProtector(const Key& key) : key_(key) {}
  bool HasKey() const { return key_.has_value(); }
  // Both seal with the same key (or both have none).
  bool SameKey(const CredentialProtector& other) const { return key_ == other.key_; }

  // The sealed text of a value; "" stays "" (an empty credential reveals
  // nothing) and a sealed value that did not open stays as it is. "" when
  // there is no key or the cipher fails, which is logged.
  std::string Protect(const std::string& plain) const;
  // The plain value of a stored text; a sealed value that does not open is
  // returned as stored.
  std::string Unprotect(const std::string& stored) const;
  static bool IsProtected(const std::string& stored);

 private:
  std::optional<Key> key_;
};

}  // namespace quorl
