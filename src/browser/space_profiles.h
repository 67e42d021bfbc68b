// SpaceProfiles: one browser profile (request context) per workspace, per
// account and per folder with its own proxy rule, each on its own folder
// "Account-<id>" directly in the user-data folder, plus the one in-memory
// context of the UI pages. Owned by the controller for its whole life; UI
// thread only.
//
// A profile is named by its network-context id and knows its session id
// (the account or workspace that owns the cookie jar). The contexts of one
// session share cookies: SyncCookies merges each context's changes since the
// last sync (new, changed and removed cookies) into every other ready context
// of the session, keeping each cookie's scope (host-only, domain, partition).
//
// A jar holds only its session's cookies: a profile that now serves another
// session (a proxied group moved to another account or workspace) has its jar
// emptied before it joins the new one (space_profiles_jar.cc).
//
// A context is "ready" only once its jar belongs to its session, its proxy
// preference is in force and its first cookie sync is done: until then
// ReadyContextFor answers null and WhenReady waits, so no page or exit-IP
// check of the profile ever goes around its proxy. A profile whose proxy or
// jar cannot be put right stays closed (logged). The ready callback runs once
// per context initialisation, at that point.
//
// Whether a profile's route is in force is kept as the engine last said:
// where another extension's proxy outranks the profile's own setting (or
// the engine could not put it in force), a direct profile still opens, and
// RouteInForce says false so the program does not claim the route.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/proxy_route.h"
#include "engine/cef_request_context.h"
#include "engine/cef_scheme.h"
#include "platform/weak_ptr.h"

namespace quorl {

// The start of every profile folder's name in the user-data folder.
inline constexpr char kProfileFolderPrefix[] = "Account-";

class CookieSessionSync;

// The scheme handler factories every profile and the UI context register.
// Made by their owners (new-tab page, extension bridge, UI bridge) and handed
// to SpaceProfiles by the controller; an empty maker registers nothing.
struct ProfileSchemeFactories {
  // "ombrix://newtab/" of a profile, for its session id.
  std::function<CefRefPtr<CefSchemeHandlerFactory>(const std::string& sessionId)> newTab;
  // "https://<extBridgeHost>/" of a profile, for its session id.
  std::function<CefRefPtr<CefSchemeHandlerFactory>(const std::string& sessionId)> extBridge;
  std::string extBridgeHost;
  // "ombrix://ui/" of the UI context.
  std::function<CefRefPtr<CefSchemeHandlerFactory>()> ui;
};

class SpaceProfiles {
 public:
  using ReadyCallback = std::function<void(const std::string& id)>;
  // Runs with the ready context, or with null when the profile cannot become
  // ready (invalid id, forgotten, its proxy could not be put in force).
  using ContextTask = std::function<void(CefRefPtr<CefRequestContext> context)>;

  // root: the user-data folder. readyCallback (may be empty) runs each time a
  // profile's context has become ready.
  SpaceProfiles(std::filesystem::path root, ReadyCallback readyCallback);
  ~SpaceProfiles();
  SpaceProfiles(const SpaceProfiles&) = delete;
  SpaceProfiles& operator=(const SpaceProfiles&) = delete;

  // Set before the first context is made; later contexts use the new makers.
  void SetSchemeFactories(ProfileSchemeFactories factories);

  // The ready context of profile `id` for session `parentId` (an empty or
  // invalid parent: its own session), creating it (and its session's
  // context first) on first use. Null while it is not ready, and for an
  // invalid id (logged). When the session of an existing profile changes (a
  // proxied group moved to another account or workspace), the profile's
  // cookies are cleared before it joins the new session.
  CefRefPtr<CefRequestContext> ReadyContextFor(const std::string& id, const std::string& parentId);
  // The stored context, ready or not; null when none.
  CefRefPtr<CefRequestContext> ContextIfCreated(const std::string& id) const;
  bool IsReady(const std::string& id) const { return ready.count(id) > 0; }
  // false once the engine said the profile's route (direct included) could
  // not be put in force, until it says it is again (or the profile is
  // forgotten).
  bool RouteInForce(const std::string& id) const { return routesNotInForce.count(id) == 0; }
  // Runs with the profile's id each time RouteInForce changes.
  void SetRouteStateCallback(std::function<void(const std::string& id)> callback) {
    routeStateCallback = std::move(callback);
  }
  // Runs `task` once the profile is ready (later, on the UI thread, never
  // inside this call), with null when it cannot become ready. Does not create
  // the profile: call ReadyContextFor first.
  void WhenReady(const std::string& id, ContextTask task);
  // Keys of the created profiles, in key order.
  std::vector<std::string> Ids() const;
  // Drops the profile's context (a later ReadyContextFor makes a new one on
  // the same folder); its session and proxy configuration are kept. Waiting
  // WhenReady tasks get null.
  void Forget(const std::string& id);

  // Stores the profile's proxy configuration; applies it at once to a ready
  // context (the profile stays ready: the engine holds new navigations until
  // the change is in force), otherwise when the context becomes ready.
  void SetProxy(const std::string& id, const ProxyConfig& config);
  // "light", "dark" or anything else (follow the system), for every
  // initialised profile now and every later one.
  void SetTheme(const std::string& appearance);
  // While held, the Chromium of a profile does not start: its pages and
  // cookie work wait, and the release starts every profile that has some.
  // Held at a desktop start until the sidebar has drawn its first picture,
  // so the UI pages' Chromium does not share the processors with the tabs'.
  void HoldProcessStarts(bool hold);
  // The UI pages' context: in memory, no proxy, no cookie sharing, no
  // extension; made once.
  CefRefPtr<CefRequestContext> UiContext();
  // true for the UI context (never creates it).
  bool IsUiContext(CefRefPtr<CefRequestContext> context) const {
    return uiContext && context && uiContext->IsSame(context);
  }

  // Shares the cookie changes of profile `id` with the other ready contexts
  // of its session; its own changes win over a sibling's. Syncs of one
  // session run one after the other. `done` (may be empty) runs when the
  // sync is over, never inside this call: true when every jar was read and
  // written; false at once for a profile that is not ready.
  void SyncCookies(const std::string& id, std::function<void(bool)> done = {});

  // Empties the cookie jar of every ready context of `session`, queued with
  // the session's cookie sharing so no sync can copy the cookies back; the
  // session forgets them, so a jar not reached now loses them when it joins
  // again. `done` (may be empty) runs when it is over, never inside this
  // call: true when every ready jar was emptied.
  void ClearSessionCookies(const std::string& session, std::function<void(bool)> done = {});

  // Deletes the "Account-<id>" folders of removed profiles: skips invalid ids
  // and ids with a live context; a missing folder is no error; a failure is
  // logged and the next id is tried.
  void PurgeSpaceData(const std::vector<std::string>& ids);
  // root / (kProfileFolderPrefix + id).
  std::filesystem::path ProfileDir(const std::string& id) const;
  // The session of a profile: its parent, or itself.
  std::string SessionOf(const std::string& id) const;

  // From the profile's request context handler.
  void OnContextInitialized(const std::string& id);
  // Sets the "proxy" preference (and the WebRTC policy where the context has
  // one) from `config`. false when the proxy preference was refused (logged).
  static bool ApplyProxyPrefs(CefRefPtr<CefRequestContext> context, const ProxyConfig& config);

 private:
  void ApplyColorScheme(CefRefPtr<CefRequestContext> context) const;
  void RegisterProfileFactories(CefRefPtr<CefRequestContext> context, const std::string& session);
  void CheckJar(const std::string& id, int generation);
  void ClearJar(const std::string& id, int generation, const std::string& session);
  void WaitForProxyInForce(const std::string& id, int generation);
  // Records what the engine said of the profile's route.
  void NoteRouteInForce(const std::string& id, bool inForce);
  void BecomeReady(const std::string& id, int generation);
  void RunWaiters(const std::string& id, CefRefPtr<CefRequestContext> context);
  // The profile cannot become ready: logs why, fails its waiting tasks and
  // every later one until it is forgotten or moved.
  void KeepClosed(const std::string& id, const std::string& why);
  void MoveToSession(const std::string& id, const std::string& session);
  CookieSessionSync& SyncFor(const std::string& session);

  std::filesystem::path root;
  ReadyCallback readyCallback;
  bool processStartsHeld = false;
  ProfileSchemeFactories schemeFactories;
  // Null while CreateContext runs.
  std::map<std::string, CefRefPtr<CefRequestContext>> contexts;
  // The session named by the latest request for each profile.
  std::map<std::string, std::string> parents;
  // The session whose cookies a created context's jar holds; differs from
  // `parents` only while the profile moves to another session.
  std::map<std::string, std::string> jarSessions;
  std::map<std::string, ProxyConfig> proxies;
  std::set<std::string> ready;
  // Initialised contexts (factories, colour scheme and proxy applied).
  std::set<std::string> initialised;
  // Proxy in force, first cookie sync running.
  std::set<std::string> joining;
  // Profiles that could not become ready (see KeepClosed).
  std::set<std::string> closed;
  // Profiles whose route the engine could not put in force (RouteInForce).
  std::set<std::string> routesNotInForce;
  std::function<void(const std::string& id)> routeStateCallback;
  std::set<std::string> initialisedEarly;
  // Bumped by every Forget and creation, so a late answer for an earlier
  // context of the same id is dropped.
  std::map<std::string, int> generations;
  std::map<std::string, std::vector<ContextTask>> waiters;
  std::map<std::string, std::unique_ptr<CookieSessionSync>> cookieSyncs;
  CefRefPtr<CefRequestContext> uiContext;
  std::string theme = "system";
  platform::WeakPtrFactory<SpaceProfiles> weakFactory{this};  // last
};

}  // namespace quorl
