// The desktop's Secret Service (the keyring behind libsecret), reached for
// one secret: the key that seals the proxy credentials of one user-data
// folder. The library is loaded at run time, so the program runs where it is
// not installed, and it is only asked when a session bus is there; with no
// Secret Service running every call says so and the caller falls back to the
// key file. The key is never logged.
//
// Blocking D-Bus calls: the proxy manager makes them on the UI thread at
// start-up and, once, when it first needs a key. Any thread.
#pragma once

#include <optional>
#include <string>

namespace quorl::secret_service {

// A session bus is there and the library could be loaded.
bool Available();

// The secret stored for the folder, or no value (none stored, no service,
// locked keyring, refused).
std::optional<std::string> LookupKey(const std::string& dataDir);

// Stores the secret for the folder; true when the service took it.
bool StoreKey(const std::string& dataDir, const std::string& secret);

}  // namespace quorl::secret_service
