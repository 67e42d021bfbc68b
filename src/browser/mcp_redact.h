// What an agent may read of the browser's state. The state documents (the
// UI state, the proxy state) carry secrets the UI needs and an agent does
// not: the MCP token, node passwords and UUIDs, share links (which hold a
// node's credentials) and subscription URLs (whose path or query is usually
// the subscription's key). RedactSecrets removes them from a document before
// it leaves through the MCP server: secret members are dropped, credentials
// inside URLs are cut out, and a subscription URL keeps only its origin.
// Pure function; any thread.
#pragma once

#include <string>

#include "browser/json_util.h"

namespace quorl {

// Removes, at any depth: members named like a secret ("token", "password",
// "obfs_password", "uuid", "secret", "auth", "auth_str", "username", and any
// name ending in "password", "token" or "secret"); the user information of every URL
// string ("scheme://user:pass@host" keeps "scheme://host"); the whole body
// of proxy share links ("vmess://...", "ss://...", ...) but their scheme and
// host; and of each entry of a "subscriptions" array, the "url" beyond its
// origin.
void RedactSecrets(json& document);

// Cuts the user information out of every URL written anywhere in `text`
// ("http://alice:secret@host/" becomes "http://host/"), whether the text is
// the URL, a sentence or a JSON text that holds it.
void RedactUrlCredentialsInText(std::string& text);
// The same for every string of `document`, at any depth (member names
// stay). What a tool reads out of the browser's own state (tab addresses,
// history, bookmarks) passes through this before an agent sees it.
void RedactUrlCredentials(json& document);

}  // namespace quorl
