/*
 * Builds proxy test data: a node record for a loopback HTTP proxy, and a store file written with a
 * credential protector made for the same folder.
 */
#include "support/proxy_store_writer.h"

#include "browser/proxy_secrets.h"
#include "browser/proxy_store.h"

namespace test_support {

bool WriteTestProxyStore(const std::filesystem::path& dataDir, const quorl::ProxyState& state) {
  const auto protector = quorl::CredentialProtector::ForUserDataDir(dataDir);
  // Without a protector nothing is written and the answer is false.
  return protector && quorl::WriteProxyStoreFile(dataDir / quorl::kProxyStoreFileName, state, *protector);
}

quorl::ProxyNode LoopbackHttpNode(const std::string& id, int port, const std::string& user,
                                  const std::string& password) {
  quorl::ProxyNode node;
  node.id = id;
  node.name = id;
  node.type = "http";
  node.server = "127.0.0.1";
  node.port = port;
  node.username = user;
  node.password = password;
  return node;
}

}  // namespace test_support
