// Protection of the node credentials (password, obfs_password, uuid) in
// proxy.json. Each value is sealed with AES-256-GCM under a random per-user key
// that lives in its own owner-only file in the user-data folder, and written
// as "enc:v1:" + base64(nonce | ciphertext | tag). The reader tells such a
// value from a plain one by that marker: plain values (a store written before
// protection, or edited by hand) pass unchanged, and a sealed value that does
// not open (other key, damaged text) reads as "".
//
// The key file is created at the first use. The proxy manager owns one
// protector; Protect and Unprotect are const and safe on any thread.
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

  // The protector of a user-data folder: the key read from kKeyFileName, or a
  // new random key written there when the file does not exist. No value when
  // the key cannot be written, or the file exists but cannot be read or does
  // not hold a key (it is left alone, so sealed values are not lost for good).
  static std::optional<CredentialProtector> ForUserDataDir(const std::filesystem::path& dir);

  explicit CredentialProtector(const Key& key) : key_(key) {}

  // The sealed text of a value; "" stays "" (an empty credential reveals
  // nothing). "" also when the cipher fails, which is logged.
  std::string Protect(const std::string& plain) const;
  // The plain value of a stored text.
  std::string Unprotect(const std::string& stored) const;
  static bool IsProtected(const std::string& stored);

 private:
  Key key_;
};

}  // namespace quorl
