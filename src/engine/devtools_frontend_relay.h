// DevToolsFrontendRelay: joins a DevTools frontend page to the page it
// inspects without opening Chromium's remote-debugging port. The frontend
// connects to a one-time loopback WebSocket endpoint of ours (origin
// "devtools://devtools" only); its messages go to a session of their own on
// the inspected page's target, over the context's existing pipe, and the
// session's results and events come back. The frontend's ids are kept: each
// call goes out under a connection id and its answer is sent back under the
// frontend's. Child sessions the frontend attaches (frames, workers; flat
// mode) are relayed the same way, with their sessionId.
//
// Owned by the inspected browser; UI thread only. The endpoint's threads
// reach the relay through a weak pointer, so nothing arrives once it is
// gone. on_ended runs (posted) when the frontend disconnects or the session
// could not be opened; destroying the relay detaches the session and closes
// the endpoint.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/devtools_connection.h"
#include "engine/websocket_endpoint.h"
#include "platform/weak_ptr.h"

namespace cef_engine {

class DevToolsFrontendRelay {
 public:
  using json = nlohmann::json;

  // The frontend page's own origin, the one the endpoint lets in.
  static constexpr char kFrontendOrigin[] = "devtools://devtools";

  DevToolsFrontendRelay(platform::WeakPtr<DevToolsConnection> connection, std::string target_id,
                        std::function<void()> on_ended);
  ~DevToolsFrontendRelay();
  DevToolsFrontendRelay(const DevToolsFrontendRelay&) = delete;
  DevToolsFrontendRelay& operator=(const DevToolsFrontendRelay&) = delete;

  // Opens the endpoint and the page session. false when the endpoint
  // cannot listen.
  bool Start();
  // The element to reveal once the frontend has the page's document: the
  // node at this point of the page (CSS pixels of the view) is sent to the
  // frontend as an inspect request, as the page's own inspect mode would.
  void InspectElementAt(int x, int y);
  // The frontend page's address, pointed at the endpoint.
  std::string FrontendUrl() const;

  // What went through, for tests and logs: the methods the frontend called
  // (by name, with counts) and the answers and events sent back.
  const std::map<std::string, int>& frontend_methods() const { return frontend_methods_; }
  int results_sent() const { return results_sent_; }
  int events_sent() const { return events_sent_; }
  bool frontend_connected() const { return endpoint_ && endpoint_->connected(); }

 private:
  void OnFrontendMessage(const std::string& text);
  void OnFrontendGone();
  void OnSessionAttached(bool ok, const json& result);
  void Forward(const json& message);
  // Relays the events of `session_id`; `child` marks a frontend-attached
  // session, whose messages carry its id.
  void ListenToSession(const std::string& session_id, bool child);
  void SendToFrontend(const json& message);
  // After the frontend's first document: asks the page for the node at the
  // point and hands it to the frontend.
  void RevealInspectPoint();
  void End();

  platform::WeakPtr<DevToolsConnection> connection_;
  const std::string target_id_;
  std::function<void()> on_ended_;
  std::unique_ptr<OneTimeWebSocketEndpoint> endpoint_;
  std::string session_id_;          // empty until attached
  bool attach_failed_ = false;
  std::vector<json> waiting_;       // frontend calls made before the session existed
  std::set<std::string> children_;  // sessions the frontend attached
  bool ended_ = false;
  bool inspect_pending_ = false;
  int inspect_x_ = 0;
  int inspect_y_ = 0;

  std::map<std::string, int> frontend_methods_;
  int results_sent_ = 0;
  int events_sent_ = 0;

  platform::WeakPtrFactory<DevToolsFrontendRelay> weak_factory_{this};  // last
};

}  // namespace cef_engine
