/*
 * Carries protocol calls between a DevTools window's WebSocket and one session on the inspected
 * page's target. Start opens the endpoint and asks for the session; calls that arrive before the
 * session id wait and are then forwarded in arrival order. Endpoint callbacks are posted to the UI
 * thread, and they and the connection's replies reach the relay through a weak pointer. Forward
 * picks the session a call may use and sends the answer back under the frontend's id. End lets
 * on_ended run at most once, after which further frontend calls are ignored.
 */
#include "engine/devtools_frontend_relay.h"

#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/devtools_methods.h"
#include "platform/json_reader.h"

namespace cef_engine {
namespace {

namespace dt = devtools;
using json = nlohmann::json;

constexpr char kFrontendPage[] = "devtools://devtools/bundled/inspector.html";
constexpr char kAttachedEvent[] = "Target.attachedToTarget";
constexpr char kDetachedEvent[] = "Target.detachedFromTarget";

// Invalid UTF-8 in a string is replaced while writing; the library's default handler would throw
// on it.
std::string Dump(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

DevToolsFrontendRelay::DevToolsFrontendRelay(platform::WeakPtr<DevToolsConnection> connection, std::string target_id,
                                             std::function<void()> on_ended)
    : connection_(std::move(connection)), target_id_(std::move(target_id)), on_ended_(std::move(on_ended)) {}

DevToolsFrontendRelay::~DevToolsFrontendRelay() {
  CEF_REQUIRE_UI_THREAD();
  // The endpoint first: its threads are joined, so nothing more is posted.
  if (endpoint_) endpoint_->Close();
  if (DevToolsConnection* connection = connection_.get()) {
    for (const std::string& child : children_) connection->RemoveEventHandler(child);
    if (!session_id_.empty()) {
      // The empty session id below addresses the browser-level session, the same one Start
      // attached through.
      connection->RemoveEventHandler(session_id_);
      // Whatever the frontend switched on (breakpoints, emulation) ends with
      // its session.
      connection->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session_id_}});
    }
  }
}

// Also false when already started, when the connection is gone or when the target id is empty.
// true means only that the attach call was sent: its outcome arrives later in OnSessionAttached.
bool DevToolsFrontendRelay::Start() {
  CEF_REQUIRE_UI_THREAD();
  DevToolsConnection* connection = connection_.get();
  if (endpoint_ || !connection || target_id_.empty()) return false;
  endpoint_ = std::make_unique<OneTimeWebSocketEndpoint>(OneTimeWebSocketEndpoint::Options{kFrontendOrigin});
  auto weak = weak_factory_.GetWeakPtr();
  const bool listening = endpoint_->Start(
      [weak](std::string text) {
        // This runs on a thread of the endpoint, so the text is moved into the posted task and the
        // weak pointer is looked at only on the UI thread.
        PostUi([weak, text = std::move(text)] {
          if (DevToolsFrontendRelay* self = weak.get()) self->OnFrontendMessage(text);
        });
      },
      [weak] {
        PostUi([weak] {
          if (DevToolsFrontendRelay* self = weak.get()) self->OnFrontendGone();
        });
      });
  if (!listening) {
    // With no endpoint kept, FrontendUrl stays empty and Start can be tried again.
    endpoint_.reset();
    return false;
  }
  // With flatten the new session's messages share this connection and are told apart by sessionId,
  // which is what lets Send and SetEventHandler address it directly.
  connection->Send("", dt::kTargetAttachToTarget, {{"targetId", target_id_}, {"flatten", true}},
                   [weak](bool ok, const json& result) {
                     if (DevToolsFrontendRelay* self = weak.get()) self->OnSessionAttached(ok, result);
                   });
  return true;
}

// Only notes the point, a later call replacing an earlier one; the next DOM.getDocument the
// frontend sends on the main session triggers the lookup.
void DevToolsFrontendRelay::InspectElementAt(int x, int y) {
  inspect_pending_ = true;
  inspect_x_ = x;
  inspect_y_ = y;
}

void DevToolsFrontendRelay::RevealInspectPoint() {
  // Cleared before anything else, so one request gives at most one lookup even if the frontend
  // asks for its document again.
  inspect_pending_ = false;
  DevToolsConnection* connection = connection_.get();
  if (!connection || session_id_.empty()) return;
  auto weak = weak_factory_.GetWeakPtr();
  connection->Send(session_id_, "DOM.getNodeForLocation",
                   {{"x", inspect_x_}, {"y", inspect_y_}, {"includeUserAgentShadowDOM", false}},
                   [weak](bool ok, const json& result) {
                     DevToolsFrontendRelay* self = weak.get();
                     if (!self || self->ended_) return;
                     const json node = ok ? result.value("backendNodeId", json()) : json();
                     if (!node.is_number_integer()) {
                       LOG(INFO) << "no element at the point to inspect; the DevTools window shows the page";
                       return;
                     }
                     // The frontend made no call for this, so it gets an event without an id,
                     // counted among the events and not the results.
                     ++self->events_sent_;
                     self->SendToFrontend(
                         {{"method", "Overlay.inspectNodeRequested"}, {"params", {{"backendNodeId", node}}}});
                   });
}

std::string DevToolsFrontendRelay::FrontendUrl() const {
  return endpoint_ ? std::string(kFrontendPage) + "?ws=" + endpoint_->Address() : std::string();
}

void DevToolsFrontendRelay::OnSessionAttached(bool ok, const json& result) {
  // An ok reply without a sessionId ends the relay just as a refused attach does.
  session_id_ = ok ? result.value("sessionId", "") : "";
  if (session_id_.empty()) {
    LOG(WARNING) << "could not open a DevTools session for the DevTools window: " << Dump(result);
    attach_failed_ = true;
    return End();
  }
  // The handler is in place before the waiting calls go out, so the events they cause have
  // somewhere to arrive.
  ListenToSession(session_id_, false);
  std::vector<json> waiting = std::move(waiting_);
  waiting_.clear();
  for (const json& message : waiting) Forward(message);
}

void DevToolsFrontendRelay::ListenToSession(const std::string& session_id, bool child) {
  DevToolsConnection* connection = connection_.get();
  if (!connection) return;
  auto weak = weak_factory_.GetWeakPtr();
  connection->SetEventHandler(session_id, [weak, session_id, child](const std::string& method, const json& params) {
    DevToolsFrontendRelay* self = weak.get();
    if (!self) return;
    // Sessions the frontend attaches below this one are relayed too.
    if (method == kAttachedEvent && params.contains("sessionId") && params["sessionId"].is_string()) {
      const std::string attached = params["sessionId"].get<std::string>();
      // Registered before the event goes on to the frontend, so the frontend's first call naming
      // this child already passes the check in Forward. A repeated attach event for the same id
      // adds no second handler.
      if (self->children_.insert(attached).second) self->ListenToSession(attached, true);
    } else if (method == kDetachedEvent && params.contains("sessionId") && params["sessionId"].is_string()) {
      const std::string detached = params["sessionId"].get<std::string>();
      // From here on, calls naming this session get the "not found" error from Forward; the detach
      // event itself is still relayed below.
      if (self->children_.erase(detached)) {
        if (DevToolsConnection* connection = self->connection_.get()) connection->RemoveEventHandler(detached);
      }
    }
    json event = {{"method", method}, {"params", params}};
    // An event of child "S2" goes out with "sessionId":"S2"; one of the main session carries no
    // id, since the frontend takes that session to be the connection itself.
    if (child) event["sessionId"] = session_id;
    ++self->events_sent_;
    self->SendToFrontend(event);
  });
}

void DevToolsFrontendRelay::OnFrontendMessage(const std::string& text) {
  if (ended_) return;
  json message = platform::ParseJsonText(text, platform::kDevToolsJsonDepthLimit);
  // Forward reads id and method without checking them again, so it relies on this test.
  if (message.is_discarded() || !message.is_object() || !message.contains("id") ||
      !message["id"].is_number_integer() || !message.contains("method") || !message["method"].is_string()) {
    LOG(WARNING) << "the DevTools window sent a message that is not a protocol call; dropped";
    return;
  }
  // Counted on arrival, so calls that wait or are later refused are included.
  ++frontend_methods_[message["method"].get<std::string>()];
  if (session_id_.empty()) {
    if (attach_failed_) return;
    waiting_.push_back(std::move(message));
    return;
  }
  Forward(message);
}

// Sends a call on the main session unless it names a child. {"id":7,"method":"DOM.enable"} goes
// out on session_id_; the same call with "sessionId":"S2" goes to S2 only if children_ holds it,
// and otherwise is answered here with the error and not sent on.
void DevToolsFrontendRelay::Forward(const json& message) {
  DevToolsConnection* connection = connection_.get();
  if (!connection) return End();
  const json id = message["id"];
  std::string session = session_id_;
  json reply_session;
  if (message.contains("sessionId")) {
    const json& asked = message["sessionId"];
    // Only the frontend's own sessions: never the engine's page session or
    // another client's.
    if (!asked.is_string() || !children_.count(asked.get<std::string>())) {
      ++results_sent_;
      return SendToFrontend({{"id", id},
                             {"sessionId", asked},
                             {"error", {{"code", -32001}, {"message", "Session with given id not found."}}}});
    }
    session = asked.get<std::string>();
    reply_session = asked;
  }
  // Missing params, or params that are not an object, become {}.
  json params = message.value("params", json::object());
  if (!params.is_object()) params = json::object();
  // The element to inspect is revealed once the frontend holds the page's
  // document (its Elements panel asks for it when it starts).
  const bool reveal_after = inspect_pending_ && reply_session.is_null() && message["method"] == "DOM.getDocument";
  auto weak = weak_factory_.GetWeakPtr();
  connection->Send(session, message["method"].get<std::string>(), std::move(params),
                   [weak, id, reply_session, reveal_after](bool ok, const json& result) {
                     DevToolsFrontendRelay* self = weak.get();
                     if (!self) return;
                     json reply = {{"id", id}};
                     // On failure the result argument holds the error and is passed on as it came.
                     reply[ok ? "result" : "error"] = result;
                     if (!reply_session.is_null()) reply["sessionId"] = reply_session;
                     ++self->results_sent_;
                     self->SendToFrontend(reply);
                     // The document's reply has been sent by now, so the inspect request follows
                     // it. The flag is read again because another DOM.getDocument in flight may
                     // already have used up the point.
                     if (ok && reveal_after && self->inspect_pending_) self->RevealInspectPoint();
                   });
}

void DevToolsFrontendRelay::SendToFrontend(const json& message) {
  if (endpoint_) endpoint_->Send(Dump(message));
}

void DevToolsFrontendRelay::OnFrontendGone() { End(); }

void DevToolsFrontendRelay::End() {
  if (ended_) return;
  ended_ = true;
  // Posted, not called, so the owner can destroy the relay from on_ended without any relay method
  // still running.
  if (on_ended_) PostUi(on_ended_);
}

}  // namespace cef_engine
