// The native end of the extension bridge. The shim inside every installed
// extension posts the tab and window calls the engine does not answer itself
// to https://<kExtensionBridgeHost>/<method>; each browser profile registers
// one HandlerFactory for that host, which knows the profile's session id.
//
// A handler (one per request, private to extension_bridge.cc) answers:
//   OPTIONS                      200, empty body (the CORS pre-flight);
//   not from an extension origin 403 {"error":"forbidden"};
//   anything but POST            403 {"error":"forbidden"};
//   a body over kMaxBodyBytes    403 {"error":"too large"};
//   no dispatcher installed      200 {"error":"unavailable"};
//   otherwise                    200 and the dispatcher's reply.
// The caller is the request's first party, which must be exactly
// "chrome-extension://" + 32 letters a-p (one trailing "/" allowed).
//
// Threads: the engine calls the handler on its IO thread; the call is posted
// to the UI thread, where the one process-wide dispatcher runs. The reply
// may come from any thread, exactly once counts: a reply that has not come
// kReplyTimeoutMs after the dispatch is answered {"error":"timeout"} for it,
// so no request of an extension stays open for ever.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "browser/json_util.h"
#include "engine/cef_scheme.h"

namespace quorl::ext_bridge {

using Dispatcher = std::function<void(const std::string& profileId, const std::string& extensionId,
                                      const std::string& method, const json& args, std::function<void(json)> reply)>;

// Request bodies above this size are refused before they are parsed.
inline constexpr size_t kMaxBodyBytes = 8u * 1024u * 1024u;
// A call whose reply has not come by then is answered with a timeout error.
inline constexpr int kReplyTimeoutMs = 30000;

// Replaces the process-wide dispatcher; an empty function uninstalls it.
// Any thread (a mutex guards the stored function).
void SetDispatcher(Dispatcher dispatcher);

// The factory the profile of `profileId` registers for the bridge host.
CefRefPtr<CefSchemeHandlerFactory> MakeHandlerFactory(const std::string& profileId);

// The extension id of a first-party URL: the 32 letters of
// "chrome-extension://<id>" or "chrome-extension://<id>/"; "" otherwise.
std::string ExtensionIdFromFirstParty(const std::string& firstParty);

// Tests only: the reply time-out in milliseconds (kReplyTimeoutMs unless set).
void SetReplyTimeoutForTesting(int milliseconds);

}  // namespace quorl::ext_bridge
