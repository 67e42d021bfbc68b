// proxy.json, the proxy store on disk: the nodes, the subscriptions and the
// four global proxy settings of one ProxyState. The writer lists every key of
// every record (keys sorted, indent 2, UTF-8 with invalid bytes as U+FFFD);
// the reader never fails: wrong types take their defaults, records without a
// usable id, server or port are dropped, a node id that is not valid is
// renewed, and a node without a region gets the detected one.
//
// Credentials (password, obfs_password, uuid) are sealed on the way out and
// opened on the way in by the caller's CredentialProtector; in memory they are
// plain, except values that did not open, which stay sealed as stored and are
// written back unchanged. Pure functions; any thread. The proxy manager owns the live
// ProxyState on the UI thread and is the only writer of the file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "browser/proxy_records.h"
#include "browser/proxy_secrets.h"

namespace quorl {

inline constexpr const char kProxyStoreFileName[] = "proxy.json";

// The complete text of proxy.json. Never fails.
std::string ProxyStoreToJson(const ProxyState& state, const CredentialProtector& protector);
// The same in two steps, so that a node's text can be kept and used again
// while the node does not change: one node's object as it stands in the
// file (credentials sealed), and the file from the state's other fields
// and its nodes' texts in order (the state's own node list is not read).
std::string ProxyStoreNodeText(const ProxyNode& node, const CredentialProtector& protector);
std::string ProxyStoreText(const ProxyState& state, std::span<const std::string* const> nodeTexts);

// The store read from the text of proxy.json; the defaults for text that is
// not a JSON object. Never fails.
ProxyState ProxyStoreFromJson(const std::string& text, const CredentialProtector& protector);
// The same, but no value for text that is not a JSON object or whose
// "nodes" or "subscriptions" is not a list: the caller must not take such a
// file for an empty store and write over it.
std::optional<ProxyState> ReadProxyStore(const std::string& text, const CredentialProtector& protector);

// Credentials of the state still sealed because they did not open at load.
int LockedCredentialCount(const ProxyState& state);
// The state holds a plain credential, which only a key can seal.
bool NeedsCredentialKey(const ProxyState& state);

// Writes ProxyStoreToJson atomically with owner-only access (0600). true when
// the file holds the new text.
bool WriteProxyStoreFile(const std::filesystem::path& path, const ProxyState& state,
                         const CredentialProtector& protector);

}  // namespace quorl
