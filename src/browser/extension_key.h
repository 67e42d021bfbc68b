// Keys of our own for unpacked installs. The engine names an unpacked
// extension by its manifest "key" when it has one, else by the folder it was
// loaded from; a ZIP or a folder installed without a key gets a fresh one, so
// its id, and with it its storage and the records that name it, stays the
// same wherever the user-data folder goes. Only the public half is made
// useful: nothing is ever signed with it. Any thread.
#pragma once

#include <string>

namespace quorl {

// The DER SubjectPublicKeyInfo of a newly generated key pair, in Base64 as a
// manifest "key" holds it; "" when no key could be made.
std::string NewExtensionManifestKey();

}  // namespace quorl
