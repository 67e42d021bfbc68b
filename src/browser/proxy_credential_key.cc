/*
 * Finds or creates the key of one data folder, trying the Secret Service first and the owner-only
 * key file second. Finding stores nothing; creating draws a random key and hands it out only once
 * one of the two places has taken it. Callers should look before they create, because creating
 * does not first look up a key in the Secret Service.
 */
#include "browser/proxy_credential_key.h"

#include "browser/file_util.h"
#include "browser/proxy_secret_service.h"
#include "engine/cef_log.h"

namespace quorl {
namespace {

std::filesystem::path KeyFilePath(const std::filesystem::path& dataDir) {
  return dataDir / CredentialProtector::kKeyFileName;
}

}  // namespace

const char* CredentialKeyStoreName(CredentialKeyStore store) {
  switch (store) {
    case CredentialKeyStore::kSecretService: return "secret-service";
    case CredentialKeyStore::kKeyFile: return "key-file";
    case CredentialKeyStore::kNone: break;
  }
  return "none";
}

CredentialKeyLookup FindCredentialKey(const std::filesystem::path& dataDir, bool useSecretService) {
  CredentialKeyLookup found;
  if (useSecretService) {
    if (const std::optional<std::string> secret = secret_service::LookupKey(dataDir.string())) {
      found.key = CredentialProtector::KeyFromHex(*secret);
      if (found.key) {
        found.store = CredentialKeyStore::kSecretService;
        return found;
      }
      // An unusable entry does not end the search: the key file is still tried, and
      // keyFileUnusable speaks for that file alone.
      LOG(ERROR) << "the Secret Service holds no usable proxy credential key for " << dataDir;
    }
  }
  const std::filesystem::path path = KeyFilePath(dataDir);
  std::error_code ec;
  // Only a definite "not there" ends here. When the check itself fails, the read below decides, so
  // a file that cannot be examined is reported as unusable and not as absent.
  if (!std::filesystem::exists(path, ec) && !ec) return found;
  const std::optional<std::string> text = ReadFile(path);
  found.key = text ? CredentialProtector::KeyFromHex(*text) : std::nullopt;
  if (found.key) {
    found.store = CredentialKeyStore::kKeyFile;
  } else {
    found.keyFileUnusable = true;
    LOG(ERROR) << "proxy credential key " << path << " cannot be read";
  }
  return found;
}

CredentialKeyLookup CreateCredentialKey(const std::filesystem::path& dataDir, bool useSecretService) {
  CredentialKeyLookup created;
  const CredentialProtector::Key key = CredentialProtector::NewRandomKey();
  if (useSecretService && secret_service::Available() &&
      secret_service::StoreKey(dataDir.string(), CredentialProtector::KeyToHex(key))) {
    created.key = key;
    created.store = CredentialKeyStore::kSecretService;
    return created;
  }
  const std::filesystem::path path = KeyFilePath(dataDir);
  std::error_code ec;
  // A failed existence check counts as a file being there, so an older key is not overwritten on a
  // guess.
  if (std::filesystem::exists(path, ec) || ec) {
    LOG(ERROR) << "proxy credential key " << path << " exists but was not used; no new key is written over it";
    return created;
  }
  // The result gets the key only after the write succeeded; otherwise values could be sealed with
  // a key that was kept nowhere.
  if (!WriteFileAtomic(path, CredentialProtector::KeyToHex(key) + "\n", FileAccess::kOwnerOnly)) {
    LOG(ERROR) << "proxy credential key " << path << " cannot be created";
    return created;
  }
  created.key = key;
  created.store = CredentialKeyStore::kKeyFile;
  return created;
}

}  // namespace quorl
