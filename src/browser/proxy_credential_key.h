// Where the key that seals the proxy credentials lives. The desktop's Secret
// Service holds it when one is running; otherwise, and for a key that was
// kept in a file before, the owner-only "proxy-secret.key" beside proxy.json
// does. Finding and creating are separate on purpose: a key is only created
// when no sealed value is waiting for the old one (the proxy manager decides),
// so a keyring that is locked today or a key file lost in a copy never turns
// every stored password into "".
//
// Blocking file and D-Bus calls; the proxy manager calls these on the UI
// thread. The key itself is never logged.
#pragma once

#include <filesystem>
#include <optional>

#include "browser/proxy_secrets.h"

namespace quorl {

enum class CredentialKeyStore { kNone, kSecretService, kKeyFile };

// "secret-service", "key-file" or "none": the names the proxy state shows.
const char* CredentialKeyStoreName(CredentialKeyStore store);

struct CredentialKeyLookup {
  std::optional<CredentialProtector::Key> key;
  CredentialKeyStore store = CredentialKeyStore::kNone;
  // A key file is there but holds no key (damaged, unreadable): it is left
  // alone, and no new key may replace it.
  bool keyFileUnusable = false;
};

// The folder's key: from the Secret Service (when `useSecretService` and one
// runs), else from the key file. No key when neither has one.
CredentialKeyLookup FindCredentialKey(const std::filesystem::path& dataDir, bool useSecretService);

// A new random key, stored in the Secret Service when one runs (and
// `useSecretService`), else in a new key file. No key when it could not be
// stored anywhere (logged).
CredentialKeyLookup CreateCredentialKey(const std::filesystem::path& dataDir, bool useSecretService);

}  // namespace quorl
