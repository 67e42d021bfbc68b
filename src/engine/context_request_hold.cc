// A profile's requests held while its proxy is not its own. When the helper
// extension is lost (another extension turned it off or removed it) or
// outranked, another extension's proxy is in force until the helper puts the
// profile's back: in that time no request of the profile's pages leaves.
// Only while it lasts, the engine attaches a session of its own to every
// page, frame and worker target of the profile that is no extension's, and
// Fetch there pauses each request; those that may go through a proxy are
// held until the preferences are in force again, or until the helper is
// given up on (the contexts are then told the route is not in force) or the
// process ends (the requests end with it). Its own sessions leave the
// page's own interception as it is. A page, frame or worker that appears
// while it lasts runs only once the hold's session is in place in it. A
// healthy profile never runs any of it.
// Requests that left before the engine heard of the loss are not held:
// Chromium tells of a turned-off helper at once, so that time is short.
// UI thread only.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cef_log.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// Requests that may go through a proxy. Others (data: and blob: URLs, an
// extension's own files) never meet one.
bool MayGoThroughProxy(const std::string& url) {
  for (const char* scheme : {"http:", "https:", "ws:", "wss:", "ftp:"}) {
    if (url.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

// Frames and workers whose requests the person's pages make: not an
// extension's, whose traffic (the helper's own included) must go on.
bool HoldsFor(const json& info) {
  const std::string type = info.value("type", "");
  if (type != "iframe" && type != "worker" && type != "shared_worker" && type != "service_worker") return false;
  return info.value("url", "").rfind("chrome-extension:", 0) != 0;
}

}  // namespace

void ContextHost::HoldRequests() {
  if (requests_held_ || state_ != State::kRunning || !connection_) return;
  requests_held_ = true;
  const int hold = ++hold_serial_;
  hold_steps_ = 1;
  LOG(WARNING) << "the requests of " << user_data_dir_ << " are held until its own proxy is in force again";
  connection_->Send(
      "", dt::kTargetGetTargets, json::object(), WhileAlive([hold](ContextHost* self, bool ok, const json& result) {
        if (hold != self->hold_serial_) return;
        --self->hold_steps_;
        if (!ok || !self->requests_held_ || !self->connection_) return;
        for (const json& info : result.value("targetInfos", json::array())) {
          if (!info.is_object()) continue;
          // The pages of the profile's browsers; no other page (a spare one,
          // one Chromium opened that no browser took yet) has requests to hold.
          const std::string target_id = info.value("targetId", "");
          const bool ours = info.value("type", "") == "page" && self->browsers_by_target_.count(target_id) > 0;
          if (!ours && !HoldsFor(info)) continue;
          ++self->hold_steps_;
          self->HoldTarget(target_id, [hold](ContextHost* self) {
            if (hold == self->hold_serial_) --self->hold_steps_;
          });
        }
      }));
}

bool ContextHost::HoldBeforeItRuns(const json& params) {
  if (!requests_held_ || !connection_ || !params.value("waitingForDebugger", false)) return false;
  const json& info = params.contains("targetInfo") ? params["targetInfo"] : json::object();
  const std::string target_id = info.value("targetId", "");
  // A page (one the person opened from a link, say) is held like a frame or
  // worker: its first navigation is Chromium's own, and does not wait for
  // the preferences as the engine's navigations do.
  const bool page = info.value("type", "") == "page" && info.value("url", "").rfind("chrome-extension:", 0) != 0;
  if (target_id.empty() || (!page && !HoldsFor(info))) return false;
  // The target waits for the debugger until it is routed, after the hold's
  // Fetch is on: its first request is held too.
  HoldTarget(target_id, [params](ContextHost* self) { self->RouteAttached(params); });
  return true;
}

void ContextHost::HoldTarget(const std::string& target_id, std::function<void(ContextHost*)> then) {
  const int hold = hold_serial_;
  hold_attaching_.insert(target_id);
  connection_->Send(
      "", dt::kTargetAttachToTarget, {{"targetId", target_id}, {"flatten", true}},
      WhileAlive([hold, target_id, then](ContextHost* self, bool ok, const json& result) {
        self->hold_attaching_.erase(target_id);
        const std::string session = ok ? result.value("sessionId", "") : std::string();
        if (hold != self->hold_serial_ || !self->requests_held_ || session.empty() || !self->connection_) {
          if (!session.empty() && self->connection_) {
            self->connection_->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
          }
          return then(self);
        }
        self->hold_sessions_.push_back(session);
        self->connection_->SetEventHandler(
            session, self->WhileAlive([session](ContextHost* self, const std::string& method, const json& params) {
              if (method == dt::kEvRequestPaused) self->OnHeldRequestPaused(session, params);
            }));
        self->connection_->Send(session, dt::kFetchEnable, {{"patterns", json::array({{{"urlPattern", "*"}}})}},
                                self->WhileAlive([then](ContextHost* self, bool, const json&) { then(self); }));
      }));
}

void ContextHost::OnHeldRequestPaused(const std::string& session, const json& params) {
  const std::string id = params.value("requestId", "");
  if (id.empty() || !connection_) return;
  const std::string url = params.contains("request") ? params["request"].value("url", "") : std::string();
  if (requests_held_ && preferences_pending() && MayGoThroughProxy(url)) {
    held_requests_.emplace_back(session, id);
    return;
  }
  connection_->Send(session, dt::kFetchContinueRequest, {{"requestId", id}});
}

void ContextHost::ReleaseRequests() {
  if (!requests_held_) return;
  requests_held_ = false;
  ++hold_serial_;
  hold_steps_ = 0;
  auto held = std::exchange(held_requests_, {});
  auto sessions = std::exchange(hold_sessions_, {});
  if (state_ != State::kRunning || !connection_) return;  // they ended with the process
  LOG(INFO) << "the requests of " << user_data_dir_ << " go on (" << held.size() << " held)";
  for (const auto& [session, id] : held) connection_->Send(session, dt::kFetchContinueRequest, {{"requestId", id}});
  for (const std::string& session : sessions) {
    connection_->RemoveEventHandler(session);
    connection_->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
  }
}

}  // namespace cef_engine
