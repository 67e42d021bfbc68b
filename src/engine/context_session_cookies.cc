// Session cookies of a profile that keeps them (persist_session_cookies):
// Chromium forgets them with its process, so the host saves them to
// "EngineSessionCookies.json" in the profile folder a moment after pages
// finish loading or the cookie manager set one, when the last browser
// closes, before the host is let go and at shutdown, and puts
// them back when the process starts, before any page loads. The file holds
// login state: it is readable by its owner only.
#include <filesystem>
#include <fstream>

#include "engine/cef_log.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/cookie_wire.h"
#include "engine/devtools_methods.h"
#include "platform/atomic_file.h"
#include "platform/json_reader.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// How long after a page finishes loading the cookies are saved.
constexpr int kSaveDelayMs = 1000;

}  // namespace

std::string ContextHost::SessionCookieFile() const {
  if (!config_.persist_session_cookies || temporary_ || user_data_dir_.empty()) return "";
  return (std::filesystem::path(user_data_dir_) / "EngineSessionCookies.json").string();
}

void ContextHost::ScheduleSessionCookieSave() {
  CEF_REQUIRE_UI_THREAD();
  if (SessionCookieFile().empty() || session_save_scheduled_ || !running()) return;
  session_save_scheduled_ = true;
  PostUi(WhileAlive([](ContextHost* self) {
           self->session_save_scheduled_ = false;
           self->SaveSessionCookies(nullptr);
         }),
         kSaveDelayMs);
}

void ContextHost::SaveSessionCookies(std::function<void()> done) {
  const std::string path = SessionCookieFile();
  if (path.empty() || !connection_) {
    if (done) done();
    return;
  }
  connection_->Send("", dt::kStorageGetCookies, json::object(), [path, done](bool ok, const json& result) {
    if (ok) {
      json session = json::array();
      for (const auto& cookie : result.value("cookies", json::array())) {
        if (cookie.value("session", false)) session.push_back(cookie);
      }
      if (!platform::WriteFileAtomic(path, session.dump(), platform::FileAccess::kOwnerOnly)) {
        LOG(WARNING) << "could not save the session cookies to " << path;
      }
    }
    if (done) done();
  });
}

void ContextHost::RestoreSessionCookies() {
  const std::string path = SessionCookieFile();
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json saved = platform::ParseJsonText(text);
  if (!saved.is_array() || saved.empty()) return;
  json params = json::array();
  for (const auto& cookie : saved) params.push_back(CookieParamFromStored(cookie, false));
  session_restore_pending_ = true;
  connection_->Send("", dt::kStorageSetCookies, {{"cookies", params}},
                    WhileAlive([](ContextHost* self, bool ok, const json&) {
                      if (!ok) LOG(WARNING) << "could not restore the session cookies of " << self->user_data_dir_;
                      self->session_restore_pending_ = false;
                      self->MaybeReady();
                    }));
}

}  // namespace cef_engine
