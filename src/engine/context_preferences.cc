// A context host's per-profile preferences: the proxy and the WebRTC policy;
// and clearing the HTTP cache. A proxy known when the profile's Chromium
// starts is given as Chromium's switches, and the profile starts with its
// preferences in force and without the helper extension, unless its saved
// extension settings say otherwise, an extension loaded with it may set a
// proxy (its setting would outrank the switches), or a WebRTC policy is
// wanted. Of the extensions that set a preference Chromium puts the newest
// install's in force: a helper needed from the start is installed anew over
// the pipe once the process runs (after those of the command line), is
// installed again when an extension loaded later outranks it, and the
// proxies other extensions saved in earlier runs are dropped before the
// start. Changes
// while it runs go through the helper extension's service worker, loaded
// then. Every change bumps a generation; pages wait until the generation in
// force catches up, or until the helper is given up on, so a page never
// loads with a preference it was promised. While they wait, Chromium is
// asked whether the helper is still installed and turned on: another
// extension may turn it off the moment it is installed, before its worker
// can answer; it is then installed again, as when its worker ends. While
// it is lost or outranked, the requests of the profile's open pages are
// held (context_request_hold.cc). The contexts hear when the preferences
// fall out of force and come back.
// Clearing the HTTP cache goes through a page's session instead (see
// ClearHttpCache).
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine/browser_impl.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "engine/profile_preferences_file.h"
#include "engine/proxy_extension_value.h"
#include "engine/proxy_launch_switches.h"
#include "platform/json_reader.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// How often the helper's worker may answer that its chrome APIs are missing
// before it is given up on, and how long apart it is asked.
constexpr int kHelperProbes = 200;
constexpr int kHelperProbeIntervalMs = 50;

// Resolves once another extension's proxy outranks the helper's.
constexpr char kWatchOutranked[] = R"JS(new Promise((resolve) => {
  const settings = chrome.proxy.settings;
  const heard = (details) => {
    if (details.levelOfControl !== 'controlled_by_other_extensions') return;
    settings.onChange.removeListener(heard);
    resolve('outranked');
  };
  settings.onChange.addListener(heard);
}))JS";

// Whether Extensions.getExtensions' answer lists extension `id` as turned
// on; nullopt when the answer has no list (nothing can be told).
std::optional<bool> ListedAsTurnedOn(const json& result, const std::string& id) {
  const auto list = result.find("extensions");
  if (list == result.end() || !list->is_array()) return std::nullopt;
  for (const json& extension : *list) {
    if (extension.is_object() && extension.value("id", "") == id && extension.value("enabled", false)) return true;
  }
  return false;
}

constexpr char kProxyKey[] = "proxy";
constexpr char kWebRtcKey[] = "webrtc.ip_handling_policy";

// Switches by which the application's own command line sets the proxy; with
// one of them the profile's start is not the engine's to decide.
bool IsProxySwitch(const std::string& flag) {
  for (const char* name : {"--proxy-server", "--proxy-pac-url", "--proxy-auto-detect", "--no-proxy-server",
                           "--proxy-bypass-list"}) {
    const size_t length = std::char_traits<char>::length(name);
    if (flag.compare(0, length, name) == 0 && (flag.size() == length || flag[length] == '=')) return true;
  }
  return false;
}

// What the profile's extensions set for the proxy and the WebRTC policy in
// earlier runs: Chromium keeps an extension's "regular" settings in the
// profile's preference files and puts them back when the profile opens,
// ahead of the command line.
struct SavedExtensionSettings {
  json helper_proxy;   // the helper extension's saved values; null when none
  json helper_policy;
  bool others = false;  // another extension saved one of them
};

// Reads each preference file once. nullopt when a file is there but cannot
// be read, so nothing can be told.
std::optional<SavedExtensionSettings> ReadSavedExtensionSettings(const std::string& user_data_dir,
                                                                 const std::string& helper_dir) {
  SavedExtensionSettings found;
  std::error_code ec;
  const std::filesystem::path helper_path = std::filesystem::weakly_canonical(helper_dir, ec);
  for (const char* name : {"Preferences", "Secure Preferences"}) {
    const std::filesystem::path file = std::filesystem::path(user_data_dir) / "Default" / name;
    if (!std::filesystem::exists(file, ec)) continue;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return std::nullopt;
    const json prefs = platform::ParseJsonText(text.str());
    if (!prefs.is_object()) return std::nullopt;
    const json* settings = &prefs;
    for (const char* step : {"extensions", "settings"}) {
      if (!settings->is_object() || !settings->contains(step)) {
        settings = nullptr;
        break;
      }
      settings = &(*settings)[step];
    }
    if (!settings || !settings->is_object()) continue;
    for (const auto& [id, entry] : settings->items()) {
      if (!entry.is_object()) continue;
      const std::string path = entry.value("path", "");
      const bool is_helper =
          !path.empty() && !helper_path.empty() && std::filesystem::weakly_canonical(path, ec) == helper_path;
      for (const char* scope : {"preferences", "regular_only_preferences"}) {
        const auto saved = entry.find(scope);
        if (saved == entry.end() || !saved->is_object()) continue;
        for (const auto& [key, helper_value] :
             {std::pair<const char*, json*>{kProxyKey, &found.helper_proxy}, {kWebRtcKey, &found.helper_policy}}) {
          if (!saved->contains(key)) continue;
          if (is_helper && std::string(scope) == "preferences") {
            *helper_value = (*saved)[key];
          } else {
            found.others = true;
          }
        }
      }
    }
  }
  return found;
}

// Drops the proxy other extensions saved in earlier runs from the profile's
// preference file: Chromium puts it back in force when the profile opens,
// before the helper can outrank it, and the profile's route is what holds.
void ForgetOtherExtensionsProxies(const std::string& user_data_dir, const std::string& helper_dir) {
  std::error_code ec;
  const std::filesystem::path helper_path = std::filesystem::weakly_canonical(helper_dir, ec);
  EditProfilePreferences(user_data_dir, "other extensions' proxy", [&](json& prefs) {
    const auto extensions = prefs.find("extensions");
    if (extensions == prefs.end() || !extensions->is_object()) return false;
    const auto settings = extensions->find("settings");
    if (settings == extensions->end() || !settings->is_object()) return false;
    bool changed = false;
    for (auto it = settings->begin(); it != settings->end(); ++it) {
      json& entry = it.value();
      if (!entry.is_object()) continue;
      std::error_code error;
      const std::string path = entry.value("path", "");
      if (!path.empty() && !helper_path.empty() && std::filesystem::weakly_canonical(path, error) == helper_path) {
        continue;
      }
      for (const char* scope : {"preferences", "regular_only_preferences", "incognito_preferences"}) {
        const auto saved = entry.find(scope);
        if (saved != entry.end() && saved->is_object() && saved->erase(kProxyKey) > 0) changed = true;
      }
    }
    return changed;
  });
}

// Whether the extension in `dir` may set the proxy: its manifest asks for
// "proxy", now or on request. A manifest that cannot be read may.
bool ExtensionMaySetProxy(const std::string& dir) {
  std::ifstream in(std::filesystem::path(dir) / "manifest.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return true;
  const json manifest = platform::ParseJsonText(text.str());
  if (!manifest.is_object()) return true;
  for (const char* key : {"permissions", "optional_permissions"}) {
    const auto list = manifest.find(key);
    if (list == manifest.end() || !list->is_array()) continue;
    for (const json& permission : *list) {
      if (permission == "proxy") return true;
    }
  }
  return false;
}

}  // namespace

bool ContextHost::PrepareLaunchPreferences(std::vector<std::string>* switches,
                                           const std::vector<std::string>& extension_dirs) {
  // A new process may lack changes its predecessor never saved: whatever
  // was set is due again, unless it is in force from the start.
  if (prefs_generation_ > 0) ++prefs_generation_;
  bool app_sets_proxy = false;
  for (const std::string& flag : *switches) app_sets_proxy = app_sets_proxy || IsProxySwitch(flag);
  // The proxy as switches, unless the application's command line gives its
  // own: then only the helper's setting can put the profile's in force.
  std::optional<std::vector<std::string>> proxy_switches = std::vector<std::string>{};
  if (proxy_set_ && proxy_value_) {
    proxy_switches = app_sets_proxy ? std::nullopt : ProxyLaunchSwitches(*proxy_value_);
    if (proxy_switches) switches->insert(switches->end(), proxy_switches->begin(), proxy_switches->end());
  }
  if (proxy_set_ && proxy_value_ && !temporary_) ForgetOtherExtensionsProxies(user_data_dir_, helper_dir_);
  // Chromium's WebRTC policy has no switch of its own that a later change
  // could still override.
  const bool default_policy = webrtc_policy_.empty() || webrtc_policy_ == "default";
  bool helper_needed = !proxy_switches || !default_policy;
  if (proxy_set_ && proxy_value_) {
    for (const std::string& dir : extension_dirs) helper_needed = helper_needed || ExtensionMaySetProxy(dir);
  }
  if (!helper_needed && !helper_dir_.empty()) {
    // Settings an extension saved in an earlier run come back when the
    // profile opens, ahead of the switches: only the helper can overrule
    // them, unless they are what is wanted anyway.
    const std::optional<SavedExtensionSettings> saved = ReadSavedExtensionSettings(user_data_dir_, helper_dir_);
    if (!saved || saved->others) {
      helper_needed = true;
    } else {
      if (!saved->helper_proxy.is_null()) {
        const std::optional<json> saved_value = ProxyPreferenceToExtensionValue(saved->helper_proxy, nullptr);
        const bool same = proxy_set_ && proxy_value_ && saved_value && *saved_value == *proxy_value_;
        if (!same) helper_needed = true;
      }
      if (!saved->helper_policy.is_null() && saved->helper_policy != "default") helper_needed = true;
    }
  }
  if (helper_needed) return true;
  if (prefs_generation_ != prefs_applied_generation_) {
    LOG(INFO) << "the preferences of " << user_data_dir_ << " are in force from its start";
  }
  prefs_applied_generation_ = prefs_generation_;
  prefs_apply_failed_ = false;
  return false;
}

void ContextHost::SetProxyValue(std::optional<json> chrome_proxy_value) {
  CEF_REQUIRE_UI_THREAD();
  // The same value again changes nothing, so no page waits for it (one still
  // on its way stays on its way); a value the helper failed is tried again.
  if (proxy_set_ && proxy_value_ == chrome_proxy_value && !prefs_apply_failed_ && !helper_gave_up_) return;
  proxy_value_ = std::move(chrome_proxy_value);
  proxy_set_ = true;
  ++prefs_generation_;
  // A page that needed no Fetch may now have to hear the proxy's challenge.
  for (auto& browser : Browsers()) browser->UpdateRequestWatch();
  ApplyPreferences();
}

void ContextHost::SetWebRtcPolicy(const std::string& policy) {
  CEF_REQUIRE_UI_THREAD();
  if (webrtc_policy_ == policy && !policy.empty() && !prefs_apply_failed_ && !helper_gave_up_) return;
  webrtc_policy_ = policy;
  ++prefs_generation_;
  ApplyPreferences();
}

void ContextHost::ForgetHelperInstall() {
  std::error_code ec;
  const std::filesystem::path helper_path = std::filesystem::weakly_canonical(helper_dir_, ec);
  if (helper_path.empty()) return;
  EditProfilePreferences(user_data_dir_, "the helper extension's precedence", [&](json& prefs) {
    if (!prefs.contains("extensions") || !prefs["extensions"].is_object()) return false;
    json& extensions = prefs["extensions"];
    if (!extensions.contains("settings") || !extensions["settings"].is_object()) return false;
    json& settings = extensions["settings"];
    bool changed = false;
    for (auto it = settings.begin(); it != settings.end();) {
      const std::string path = it->is_object() ? it->value("path", "") : "";
      std::error_code error;
      if (!path.empty() && std::filesystem::weakly_canonical(path, error) == helper_path) {
        it = settings.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    return changed;
  });
}

void ContextHost::OnHelperOutranked() {
  if (!proxy_set_ || !proxy_value_) return;  // the profile sets no proxy of its own
  // What is in force is no longer the profile's: pages and their requests
  // wait until it is again, and the apply finds out whose proxy outranks
  // the helper's.
  ++prefs_generation_;
  HoldRequests();
  ApplyPreferences();
}

bool ContextHost::KeepsPreferences() const {
  return (proxy_set_ && proxy_value_) || (!webrtc_policy_.empty() && webrtc_policy_ != "default");
}

void ContextHost::CheckHelper() {
  const std::string session = helper_session_;
  EvaluateInHelper("typeof chrome !== 'undefined' && !!(chrome.proxy && chrome.proxy.settings)",
                   WhileAlive([session](ContextHost* self, bool ok, const json& value) {
                     if (session.empty() || self->helper_session_ != session) return;
                     if (!ok || value != true) self->OnHelperGone();
                   }));
}

void ContextHost::WatchHelperWhilePending() {
  if (helper_check_scheduled_ || !running() || helper_dir_.empty()) return;
  helper_check_scheduled_ = true;
  PostUi(WhileAlive([](ContextHost* self) {
           self->helper_check_scheduled_ = false;
           if (!self->running() || !self->preferences_pending()) return;
           self->CheckHelperInstalled();
           self->WatchHelperWhilePending();
         }),
         kHelperCheckMs);
}

void ContextHost::CheckHelperInstalled() {
  // An install under way is not yet there; an answer that comes after the
  // next install began is about the one before.
  if (!helper_loaded_ || helper_loading_ || !connection_) return;
  const int install = helper_installs_;
  connection_->Send("", dt::kExtensionsGetExtensions, json::object(),
                    WhileAlive([install](ContextHost* self, bool ok, const json& result) {
                      if (!ok || install != self->helper_installs_ || !self->helper_loaded_ ||
                          self->helper_loading_) {
                        return;
                      }
                      if (ListedAsTurnedOn(result, self->helper_id_) == false) self->OnHelperGone();
                    }));
}

void ContextHost::OnHelperGone() {
  const std::string session = std::exchange(helper_session_, {});
  helper_ready_ = false;
  // An apply under way in the lost worker is not waited for.
  ++prefs_apply_serial_;
  prefs_applying_ = false;
  ++helper_installs_;
  if (state_ != State::kRunning || !connection_) return;
  // A worker the engine stays attached to outlives its extension, with no
  // chrome APIs: let go of it so Chromium can end it.
  if (!session.empty()) connection_->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
  ++helper_losses_;
  if (KeepsPreferences()) {
    // What it kept in force is due again: pages wait for it, and the
    // requests of those already open wait too, since another extension's
    // proxy may be in force meanwhile.
    ++prefs_generation_;
    if (proxy_set_ && proxy_value_) HoldRequests();
  }
  if (helper_losses_ > kMaxHelperLosses) {
    // Something turns it off each time it runs: the process ends, as if it
    // had crashed, rather than let pages through with another extension's
    // proxy or none; it starts again for its pages a few times, then they
    // close (OnProcessEnded).
    LOG(ERROR) << "the engine helper extension of " << user_data_dir_ << " was turned off " << helper_losses_
               << " times; the profile's process is ended";
    // Another extension controls the proxy meanwhile: the contexts say so
    // until the profile's own is in force again.
    prefs_apply_failed_ = true;
    ReportPreferenceState();
    if (process_ && process_->pid() > 0) ::kill(process_->pid(), SIGKILL);
    return;
  }
  LOG(WARNING) << "the engine helper extension of " << user_data_dir_
               << " was turned off or removed; it is installed again";
  helper_loaded_ = false;
  helper_loading_ = false;
  ReinstallHelper();
}

void ContextHost::ReinstallHelper() {
  // Its worker's session ends with it; the new worker attaches as the first
  // did (SetUpHelper) and applies the preferences again. Until it is loaded
  // again it counts as loading, so no check takes it for lost meanwhile.
  helper_ready_ = false;
  helper_session_.clear();
  helper_loaded_ = false;
  helper_loading_ = true;
  ++helper_installs_;
  WatchHelperWhilePending();
  connection_->Send("", dt::kExtensionsUninstall, {{"id", helper_id_}},
                    WhileAlive([](ContextHost* self, bool ok, const json& result) {
                      if (!ok) LOG(WARNING) << "could not uninstall the engine helper extension: " << result.dump();
                      self->helper_loaded_ = false;
                      self->helper_loading_ = false;
                      self->LoadHelper();
                    }));
}

void ContextHost::LoadHelper() {
  if (helper_loaded_ || helper_loading_ || !connection_ || state_ != State::kRunning) return;
  if (helper_dir_.empty()) {
    // Without its files the helper never runs: nothing waits for it.
    if (helper_gave_up_) return;
    helper_gave_up_ = true;
    PostUi(WhileAlive([](ContextHost* self) {
      self->MaybeReady();
      self->FlushHelperScripts();
    }));
    return;
  }
  helper_loading_ = true;
  ++helper_installs_;
  // Its worker attaches as the one loaded at the start does (SetUpHelper).
  connection_->Send("", dt::kExtensionsLoadUnpacked, {{"path", helper_dir_}},
                    WhileAlive([](ContextHost* self, bool ok, const json& result) {
                      if (!self->helper_loading_) return;  // the process ended meanwhile
                      self->helper_loading_ = false;
                      if (ok) {
                        self->helper_loaded_ = true;
                        return;
                      }
                      LOG(ERROR) << "could not load the engine helper extension into " << self->user_data_dir_
                                 << ": " << result.dump();
                      self->helper_gave_up_ = true;
                      self->MaybeReady();
                      self->FlushHelperScripts();
                    }));
}

void ContextHost::SetUpHelper(const std::string& session_id) {
  helper_loaded_ = true;
  helper_session_ = session_id;
  connection_->Send(session_id, dt::kRuntimeRunIfWaitingForDebugger, json::object());
  ProbeHelper(kHelperProbes);
}

void ContextHost::ProbeHelper(int attempts_left) {
  const std::string session = helper_session_;
  EvaluateInHelper("typeof chrome !== 'undefined' && !!(chrome.proxy && chrome.proxy.settings)",
                  WhileAlive([attempts_left, session](ContextHost* self, bool ok, const json& value) {
                    // A worker started again is probed by its own set-up.
                    if (self->helper_session_.empty() || self->helper_session_ != session) return;
                    if (ok && value == true) {
                      self->helper_ready_ = true;
                      self->helper_gave_up_ = false;
                      self->ApplyPreferences();
                      self->MaybeReady();
                      self->FlushHelperScripts();
                      return;
                    }
                    // Only an answer counts: a worker whose script context is
                    // still starting (long, on a busy machine) is asked again.
                    const int left = ok ? attempts_left - 1 : attempts_left;
                    if (left <= 0) {
                      LOG(ERROR) << "the engine helper extension of " << self->user_data_dir_
                                 << " runs without its chrome APIs; proxy and privacy preferences are not applied";
                      self->helper_gave_up_ = true;
                      self->MaybeReady();
                      self->FlushHelperScripts();
                      return;
                    }
                    PostUi(self->WhileAlive([left](ContextHost* self) { self->ProbeHelper(left); }),
                           kHelperProbeIntervalMs);
                  }));
}

void ContextHost::ApplyPreferences() {
  if (prefs_applied_generation_ == prefs_generation_) return;
  WatchHelperWhilePending();
  if (!helper_ready_) {
    LoadHelper();
    // Pages wait for preferences, never load without them on a timer: they
    // would leave through the wrong exit. The helper is given up on for a
    // cause only (it cannot be written or loaded, its worker lacks its
    // APIs, the process ended); meanwhile the log says pages still wait.
    if (running() && !helper_watchdog_) {
      helper_watchdog_ = true;
      PostUi(WhileAlive([](ContextHost* self) {
               self->helper_watchdog_ = false;
               if (self->helper_ready_ || !self->preferences_pending()) return;
               LOG(WARNING) << "pages of " << self->user_data_dir_
                            << " still wait for the engine helper extension to start";
               self->ApplyPreferences();
             }),
             kHelperTimeoutMs);
    }
    return;
  }
  if (prefs_applying_) return;
  const int generation = prefs_generation_;
  std::string script = "(async () => {\n";
  if (proxy_set_) {
    if (proxy_value_) {
      script += "await chrome.proxy.settings.set({value: " + proxy_value_->dump() + ", scope: 'regular'});\n";
    } else {
      script += "await chrome.proxy.settings.clear({scope: 'regular'});\n";
    }
  }
  if (!webrtc_policy_.empty()) {
    script += "await chrome.privacy.network.webRTCIPHandlingPolicy.set({value: " + json(webrtc_policy_).dump() +
              "});\n";
  }
  // Whose proxy Chromium now has in force: another extension's outranks
  // the helper's when Chromium counts that one as installed later.
  script += proxy_set_ && proxy_value_
                ? "return {proxy: (await chrome.proxy.settings.get({})).levelOfControl};\n})()"
                : "return true;\n})()";
  prefs_applying_ = true;
  const int serial = prefs_apply_serial_;
  RunHelperScript(script, WhileAlive([generation, serial](ContextHost* self, bool ok, const json& value) {
                    // The helper it ran in was lost meanwhile: its new one
                    // applies again.
                    if (serial != self->prefs_apply_serial_) return;
                    self->prefs_applying_ = false;
                    if (ok && value.is_object() && value.value("proxy", "") == "controlled_by_other_extensions") {
                      if (!self->helper_reinstalled_ && self->connection_) {
                        self->helper_reinstalled_ = true;
                        LOG(WARNING) << "another extension's proxy outranks the profile's in "
                                     << self->user_data_dir_
                                     << "; the engine helper extension is installed again to outrank it";
                        // Not in force yet: pages keep waiting for it.
                        return self->ReinstallHelper();
                      }
                      LOG(ERROR) << "another extension's proxy stays in force in " << self->user_data_dir_
                                 << " over the profile's own";
                      ok = false;
                    }
                    if (ok && value.is_object() && value.value("proxy", "") == "controlled_by_this_extension") {
                      // Another extension may set its proxy later, and outrank
                      // the helper's when Chromium counts it as installed
                      // later: the helper's worker answers when that happens.
                      const std::string session = self->helper_session_;
                      self->EvaluateInHelper(
                          kWatchOutranked, self->WhileAlive([session](ContextHost* self, bool ok, const json& value) {
                            if (ok && value == "outranked") return self->OnHelperOutranked();
                            // The watch ended otherwise: the helper's worker
                            // may run on with its extension turned off.
                            if (!ok && !session.empty() && self->helper_session_ == session) self->CheckHelper();
                          }));
                      // Pages go once Chromium says the helper is still
                      // turned on: one turned off as soon as its setting
                      // took hold would leave the other extension's in force.
                      if (self->connection_) {
                        const int serial = self->prefs_apply_serial_;
                        self->prefs_applying_ = true;
                        self->connection_->Send(
                            "", dt::kExtensionsGetExtensions, json::object(),
                            self->WhileAlive([generation, serial](ContextHost* self, bool ok, const json& result) {
                              if (serial != self->prefs_apply_serial_) return;
                              self->prefs_applying_ = false;
                              if (ok && ListedAsTurnedOn(result, self->helper_id_) == false) {
                                return self->OnHelperGone();
                              }
                              self->FinishApply(generation, true);
                            }));
                        return;
                      }
                    }
                    if (!ok) LOG(WARNING) << "could not apply the profile's preferences: " << value.dump();
                    self->FinishApply(generation, ok);
                  }));
}

void ContextHost::FinishApply(int generation, bool ok) {
  prefs_apply_failed_ = !ok;
  prefs_applied_generation_ = generation;
  ReportPreferenceState();
  if (prefs_applied_generation_ != prefs_generation_) {
    ApplyPreferences();
  } else {
    MaybeReady();
  }
}

void ContextHost::ClearHttpCache(std::function<void(bool ok)> done) {
  CEF_REQUIRE_UI_THREAD();
  // Chromium clears a profile's HTTP cache for a page's DevTools session
  // (Network.clearBrowserCache); the helper extension's
  // chrome.browsingData.removeCache fails in this Chromium. Any page of the
  // profile will do: one of ours, else the spare page that keeps the
  // profile's session, attached for the call only. The answer is owed even
  // when the host goes first.
  WhenStarted([weak = weak_factory_.GetWeakPtr(), done = std::move(done)](bool ok) {
    ContextHost* self = weak.get();
    if (!self || !ok) {
      if (done) done(false);
      return;
    }
    auto clear = [done](DevToolsConnection* connection, const std::string& session, std::function<void()> after) {
      connection->Send(session, dt::kNetworkClearBrowserCache, json::object(),
                       [done, after = std::move(after)](bool ok, const json& result) {
                         if (!ok) LOG(WARNING) << "could not clear the HTTP cache: " << result.dump();
                         if (after) after();
                         if (done) done(ok);
                       });
    };
    for (const auto& [target, browser] : self->browsers_by_target_) {
      if (!browser->session_id().empty()) return clear(self->connection_.get(), browser->session_id(), nullptr);
    }
    if (self->spare_page_.empty()) {
      LOG(WARNING) << "could not clear the HTTP cache of " << self->user_data_dir_ << ": the profile has no page";
      if (done) done(false);
      return;
    }
    const std::string page = self->spare_page_;
    self->cache_clear_page_ = page;
    std::weak_ptr<DevToolsConnection> weak_connection = self->connection_;
    auto forget_page = [weak, page] {
      ContextHost* self = weak.get();
      if (self && self->cache_clear_page_ == page) self->cache_clear_page_.clear();
    };
    self->connection_->Send(
        "", dt::kTargetAttachToTarget, {{"targetId", page}, {"flatten", true}},
        [weak_connection, clear, done, forget_page](bool ok, const json& result) {
          std::shared_ptr<DevToolsConnection> connection = weak_connection.lock();
          const std::string session = ok ? result.value("sessionId", "") : std::string();
          if (!connection || session.empty()) {
            LOG(WARNING) << "could not clear the HTTP cache: " << result.dump();
            forget_page();
            if (done) done(false);
            return;
          }
          clear(connection.get(), session, [weak_connection, session, forget_page] {
            if (auto connection = weak_connection.lock()) {
              connection->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
            }
            forget_page();
          });
        });
  });
}

void ContextHost::RunHelperScript(const std::string& expression,
                                  std::function<void(bool ok, const json& value)> done) {
  CEF_REQUIRE_UI_THREAD();
  if (helper_ready_) return EvaluateInHelper(expression, std::move(done));
  if (!running() || helper_gave_up_ || helper_dir_.empty()) {
    PostUi([done] { done(false, json{{"message", "helper not running"}}); });
    return;
  }
  // Run once the helper is ready, failed when it is given up on or its
  // process ends: a slow start is no failure.
  helper_scripts_.emplace_back(expression, std::move(done));
  LoadHelper();
}

void ContextHost::FlushHelperScripts() {
  auto scripts = std::exchange(helper_scripts_, {});
  for (auto& [expression, done] : scripts) {
    if (helper_ready_) {
      EvaluateInHelper(expression, std::move(done));
    } else {
      PostUi([done = std::move(done)] { done(false, json{{"message", "helper not running"}}); });
    }
  }
}

void ContextHost::EvaluateInHelper(const std::string& expression,
                                   std::function<void(bool ok, const json& value)> done) {
  if (!connection_ || helper_session_.empty()) {
    PostUi([done] { done(false, json{{"message", "helper not running"}}); });
    return;
  }
  connection_->Send(helper_session_, dt::kRuntimeEvaluate,
                    {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                    [done](bool ok, const json& result) {
                      if (!ok) return done(false, result);
                      if (result.contains("exceptionDetails")) return done(false, result["exceptionDetails"]);
                      done(true, result.value("result", json::object()).value("value", json()));
                    });
}

}  // namespace cef_engine
