// Profile lifecycle: absent -> creating (entry without a context while
// CreateContext runs) -> initialised (factories, colour scheme and proxy
// set) -> jar checked (it holds only its session's cookies) -> proxy in
// force -> joining (first cookie sync) -> ready (tabs, ready callback,
// waiting tasks). Forget returns a profile to absent; a session change
// sends a ready profile back to the jar check.
#include "browser/space_profiles.h"

#include <system_error>

#include "browser/cookie_session_sync.h"
#include "browser/i18n.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {


// Every profile context's handler: reports initialisation for one id.
class ProfileContextHandler : public CefRequestContextHandler {
 public:
  // Stores the id because the engine's callback names only a context, while SpaceProfiles looks up
  // its state by profile id.
  ProfileContextHandler(std::string id, std::function<void(const std::string&)> onInitialized)
      : id(std::move(id)), onInitialized(std::move(onInitialized)) {}

  // CefRequestContextHandler methods:
  void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) override {
    // Can run inside CreateContext, before the caller has stored the new context;
    // OnContextInitialized copes with that case.
    if (onInitialized) onInitialized(id);
  }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                 CefRefPtr<CefRequest>, bool, bool,
                                                                 const CefString&, bool&) override {
    // Null leaves the profile's requests to the default handling.
    return nullptr;
  }

 private:
  const std::string id;
  const std::function<void(const std::string&)> onInitialized;
  IMPLEMENT_REFCOUNTING(ProfileContextHandler);
};

}  // namespace

SpaceProfiles::SpaceProfiles(std::filesystem::path root, ReadyCallback readyCallback)
    : root(std::move(root)), readyCallback(std::move(readyCallback)) {}

// Defined here and not in the header, where CookieSessionSync is only declared: destroying the map
// of unique_ptr needs the complete type.
SpaceProfiles::~SpaceProfiles() = default;

void SpaceProfiles::SetSchemeFactories(ProfileSchemeFactories factories) {
  CEF_REQUIRE_UI_THREAD();
  schemeFactories = std::move(factories);
}

// Records the session first, then either answers from the stored context or starts creating one.
// The result is usually null on first use, since readiness comes only after the jar check, the
// proxy and the first cookie sync; callers that must wait use WhenReady.
CefRefPtr<CefRequestContext> SpaceProfiles::ReadyContextFor(const std::string& id, const std::string& parentId) {
  CEF_REQUIRE_UI_THREAD();
  if (!IsValidId(id)) {
    LOG(ERROR) << "refusing profile for invalid space id";
    return nullptr;
  }
  // A profile without a valid parent is its own session: ("w1", "") gives "w1", ("f1", "a1") gives
  // "a1". The nested call below passes the parent as both arguments, so it goes one level deep and
  // ends.
  const std::string parent = !parentId.empty() && IsValidId(parentId) ? parentId : id;
  parents[id] = parent;
  // A session's own context comes before its children.
  if (parent != id && !contexts.count(parent)) ReadyContextFor(parent, parent);

  const auto found = contexts.find(id);
  if (found != contexts.end()) {
    const auto jar = jarSessions.find(id);
    // Skipped while the context is still being created or no session is recorded for its jar yet.
    // The ready set is read again after the move, so a profile that the move takes out of it
    // yields null.
    if (found->second && jar != jarSessions.end() && jar->second != parent) MoveToSession(id, parent);
    return ready.count(id) ? found->second : nullptr;
  }

  CefRequestContextSettings settings;
  settings.cache_path = ProfileDir(id).string();
  settings.persist_session_cookies = 1;
  settings.accept_language_list = I18n::WebLanguages();
  // The null entry marks a creation in progress: a nested request for the same id finds it and
  // makes no second context, and OnContextInitialized recognises an early report by it.
  contexts[id] = nullptr;
  // The first creation gets 1, a Forget raises it to 2 and the next creation gets 3, so callbacks
  // that captured 1 no longer match.
  const int generation = ++generations[id];
  CefRefPtr<ProfileContextHandler> handler =
      new ProfileContextHandler(id, [weak = weakFactory.GetWeakPtr(), generation](const std::string& readyId) {
        if (weak && weak->generations[readyId] == generation) weak->OnContextInitialized(readyId);
      });
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, handler);
  contexts[id] = context;
  if (context) {
    // Set only after the context is stored. The generation test keeps a forgotten context from
    // changing the route state of its successor under the same id.
    context->SetPreferencesObserver([weak = weakFactory.GetWeakPtr(), id, generation](bool inForce) {
      if (weak && weak->generations[id] == generation) weak->NoteRouteInForce(id, inForce);
    });
  }
  // A context made during a hold must join it here, because HoldProcessStarts reaches only the
  // contexts that existed when it was called.
  if (context && processStartsHeld) context->HoldProcessStart(true);
  // Replays a report that came during CreateContext. It must follow the assignment to contexts
  // above; otherwise OnContextInitialized would see null again and merely put the id back in
  // initialisedEarly.
  if (context && initialisedEarly.erase(id)) OnContextInitialized(id);
  return ready.count(id) ? context : nullptr;
}

void SpaceProfiles::HoldProcessStarts(bool hold) {
  CEF_REQUIRE_UI_THREAD();
  if (processStartsHeld == hold) return;
  processStartsHeld = hold;
  for (const auto& [id, context] : contexts) {
    // A null entry is still being created and picks up the current hold state in ReadyContextFor.
    if (context) context->HoldProcessStart(hold);
  }
}

CefRefPtr<CefRequestContext> SpaceProfiles::ContextIfCreated(const std::string& id) const {
  CEF_REQUIRE_UI_THREAD();
  const auto found = contexts.find(id);
  // Null means either no entry or one whose context is not there yet; callers treat both alike.
  return found == contexts.end() ? nullptr : found->second;
}

void SpaceProfiles::WhenReady(const std::string& id, ContextTask task) {
  CEF_REQUIRE_UI_THREAD();
  if (!task) return;
  const auto found = contexts.find(id);
  // These cases have their answer already: unknown, without a context, ready or closed. Anything
  // else is on its way and queues in waiters until RunWaiters.
  if (found == contexts.end() || !found->second || ready.count(id) || closed.count(id)) {
    // A closed profile still has a stored context, so the ready set decides what is handed out,
    // not the presence of a context.
    CefRefPtr<CefRequestContext> context = found != contexts.end() && ready.count(id) ? found->second : nullptr;
    PostUiTask([task = std::move(task), context] { task(context); });
    return;
  }
  waiters[id].push_back(std::move(task));
}

std::vector<std::string> SpaceProfiles::Ids() const {
  CEF_REQUIRE_UI_THREAD();
  std::vector<std::string> ids;
  // Includes profiles that are still being created or were kept closed.
  for (const auto& [id, context] : contexts) ids.push_back(id);
  return ids;
}

void SpaceProfiles::Forget(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  // The sync object is found through the session recorded for the jar, so the profile leaves it
  // before that record is erased. parents and proxies stay untouched for a later context.
  const auto jar = jarSessions.find(id);
  if (jar != jarSessions.end()) {
    if (const auto sync = cookieSyncs.find(jar->second); sync != cookieSyncs.end()) sync->second->Leave(id);
    jarSessions.erase(jar);
  }
  contexts.erase(id);
  ready.erase(id);
  joining.erase(id);
  initialised.erase(id);
  closed.erase(id);
  // Makes pending initialisation, proxy and sync answers stale, even if the same id is created
  // again before they arrive.
  ++generations[id];
  // Without this the tasks would stay queued and run with a later context of the same id.
  RunWaiters(id, nullptr);
  // A new context of the profile says anew whether its route is in force.
  if (routesNotInForce.erase(id) > 0 && routeStateCallback) routeStateCallback(id);
}

void SpaceProfiles::SetProxy(const std::string& id, const ProxyConfig& config) {
  CEF_REQUIRE_UI_THREAD();
  proxies[id] = config;
  // Before initialisation the stored configuration is applied there; after
  // it, at once (the engine holds new navigations until it is in force).
  if (!initialised.count(id)) return;
  CefRefPtr<CefRequestContext> context = ContextIfCreated(id);
  if (!context) return;
  ApplyProxyPrefs(context, config);
  // An empty url means a direct connection, which needs no watch here: a failure to apply it does
  // not close the profile.
  if (!ready.count(id) || config.url.empty()) return;
  // A ready profile whose new proxy cannot be put in force takes no new tab:
  // its pages would leave by the old route.
  context->WhenPreferencesInForce([weak = weakFactory.GetWeakPtr(), id, generation = generations[id],
                                   url = config.url](bool applied) {
    // The answer comes later, so the profile may have been forgotten, recreated or taken out of
    // ready since.
    if (applied || !weak || weak->generations[id] != generation || !weak->ready.count(id)) return;
    const auto latest = weak->proxies.find(id);
    // Drops the answer for a replaced proxy: if A is set and then B, a failure of A must not close
    // a profile that now uses B.
    if (latest == weak->proxies.end() || latest->second.url != url) return;
    // Leaves ready before closing, so ReadyContextFor answers null and WhenReady finds the id in
    // closed, not in ready.
    weak->ready.erase(id);
    weak->KeepClosed(id, "its new proxy could not be put in force");
  });
}

void SpaceProfiles::SetTheme(const std::string& appearance) {
  CEF_REQUIRE_UI_THREAD();
  theme = appearance;
  // Profiles not yet initialised get the stored theme in OnContextInitialized.
  for (const std::string& id : initialised) {
    if (CefRefPtr<CefRequestContext> context = ContextIfCreated(id)) ApplyColorScheme(context);
  }
}

CefRefPtr<CefRequestContext> SpaceProfiles::UiContext() {
  CEF_REQUIRE_UI_THREAD();
  if (!uiContext) {
    // No cache path: the UI pages keep nothing on disk. No extension runs
    // where the UI runs: a content script there could call the UI bridge,
    // and an extension's debugger could drive the UI pages.
    CefRequestContextSettings settings;
    settings.no_extensions = 1;
    // If creation fails the member stays null and the next call tries again. The UI factory is
    // registered only at creation, so the makers must be set before the first call.
    uiContext = CefRequestContext::CreateContext(settings, nullptr);
    if (uiContext && schemeFactories.ui) {
      uiContext->RegisterSchemeHandlerFactory("ombrix", "ui", schemeFactories.ui());
    }
  }
  return uiContext;
}

void SpaceProfiles::SyncCookies(const std::string& id, std::function<void(bool)> done) {
  CEF_REQUIRE_UI_THREAD();
  const auto jar = jarSessions.find(id);
  if (!ready.count(id) || !ContextIfCreated(id) || jar == jarSessions.end()) {
    // Posted so that done never runs inside this call, which callers may rely on.
    if (done) PostUiTask([done = std::move(done)] { done(false); });
    return;
  }
  // The queue is picked by the session that owns the jar, not by the latest requested parent,
  // which can differ during a move.
  SyncFor(jar->second).Request(id, std::move(done));
}

void SpaceProfiles::ClearSessionCookies(const std::string& session, std::function<void(bool)> done) {
  CEF_REQUIRE_UI_THREAD();
  // Needs no ready profile: SyncFor makes the session's queue if there is none yet.
  SyncFor(session).RequestClear(std::move(done));
}

void SpaceProfiles::PurgeSpaceData(const std::vector<std::string>& ids) {
  CEF_REQUIRE_UI_THREAD();
  // The user-data folder without a trailing separator, as parent_path gives it.
  const std::filesystem::path base = (root / "").parent_path();
  for (const std::string& id : ids) {
    // The entry counts even while its context is null, so a folder about to be used is not
    // deleted.
    if (!IsValidId(id) || contexts.count(id)) continue;
    const std::filesystem::path dir = ProfileDir(id);
    // A last check before a recursive delete: the folder must lie directly in the root and carry
    // the prefix. With root "/data/q/", id "w1" gives parent "/data/q" and passes, while an id
    // "a/b" would give parent "/data/q/Account-a" and is skipped.
    if (dir.parent_path() != base || dir.filename().string().rfind(kProfileFolderPrefix, 0) != 0) continue;
    std::error_code error;
    // The error_code form reports a failure without throwing, so the loop reaches the remaining
    // ids.
    std::filesystem::remove_all(dir, error);
    if (error) LOG(WARNING) << "could not purge space data \"" << dir.string() << "\": " << error.message();
  }
}

std::filesystem::path SpaceProfiles::ProfileDir(const std::string& id) const { return root / (kProfileFolderPrefix + id); }

std::string SpaceProfiles::SessionOf(const std::string& id) const {
  const auto found = parents.find(id);
  // parents survives Forget, so a forgotten profile still answers its last session; an id never
  // requested answers itself.
  return found == parents.end() || found->second.empty() ? id : found->second;
}

// Called by the handler or replayed by ReadyContextFor. Sets up everything that pages depend on
// before the jar check starts the way to ready.
void SpaceProfiles::OnContextInitialized(const std::string& id) {
  CEF_REQUIRE_UI_THREAD();
  const auto found = contexts.find(id);
  if (found == contexts.end()) return;  // forgotten meanwhile
  if (!found->second) {
    // Reported while CreateContext was still running.
    initialisedEarly.insert(id);
    return;
  }
  CefRefPtr<CefRequestContext> context = found->second;
  initialised.insert(id);
  RegisterProfileFactories(context, SessionOf(id));
  ApplyColorScheme(context);
  // Set before the jar check, so the preference is already submitted when WaitForProxyInForce asks
  // whether it is in force. A profile without a stored configuration gets no preference.
  if (const auto proxy = proxies.find(id); proxy != proxies.end()) ApplyProxyPrefs(context, proxy->second);
  CheckJar(id, generations[id]);
}

// The result speaks for the proxy preference alone; a refused WebRTC policy does not change it.
// Acceptance is not yet enforcement, which WhenPreferencesInForce reports separately.
bool SpaceProfiles::ApplyProxyPrefs(CefRefPtr<CefRequestContext> context, const ProxyConfig& config) {
  if (!context) return false;
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  if (!config.url.empty()) {
    dict->SetString("mode", "fixed_servers");
    dict->SetString("server", config.url);
    if (!config.bypassList.empty()) dict->SetString("bypass_list", config.bypassList);
  } else {
    // Direct is set explicitly, since an absent preference would let the system's proxy settings
    // apply.
    dict->SetString("mode", "direct");
  }
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDictionary(dict);
  CefString error;
  const bool set = context->SetPreference("proxy", value, error);
  if (!set && !error.empty()) LOG(WARNING) << "failed to set proxy preference: " << error.ToString();
  if (context->HasPreference("webrtc.ip_handling_policy")) {
    CefRefPtr<CefValue> policy = CefValue::Create();
    // Protection needs both a proxy and webrtcProtect; it stops WebRTC from sending UDP outside
    // the proxy. Writing "default" otherwise also lifts a restriction left by an earlier
    // configuration.
    policy->SetString(!config.url.empty() && config.webrtcProtect ? "disable_non_proxied_udp" : "default");
    CefString ignored;
    context->SetPreference("webrtc.ip_handling_policy", policy, ignored);
  }
  return set;
}

void SpaceProfiles::ApplyColorScheme(CefRefPtr<CefRequestContext> context) const {
  // Anything but the two exact words, including the initial "system" and an empty text, follows
  // the system.
  const cef_color_variant_t variant = theme == "light"  ? CEF_COLOR_VARIANT_LIGHT
                                      : theme == "dark" ? CEF_COLOR_VARIANT_DARK
                                                        : CEF_COLOR_VARIANT_SYSTEM;
  context->SetChromeColorScheme(variant, 0);
}

void SpaceProfiles::RegisterProfileFactories(CefRefPtr<CefRequestContext> context, const std::string& session) {
  // The maker gets the session, not the profile id, so a folder profile's new-tab page belongs to
  // the account or workspace that owns it.
  if (schemeFactories.newTab) {
    context->RegisterSchemeHandlerFactory("ombrix", "newtab", schemeFactories.newTab(session));
  }
  // The host must not be empty: a factory registered without a domain matches every host of its
  // scheme.
  if (schemeFactories.extBridge && !schemeFactories.extBridgeHost.empty()) {
    context->RegisterSchemeHandlerFactory("https", schemeFactories.extBridgeHost, schemeFactories.extBridge(session));
  }
}

void SpaceProfiles::WaitForProxyInForce(const std::string& id, int generation) {
  CefRefPtr<CefRequestContext> context = ContextIfCreated(id);
  if (!context) return;
  context->WhenPreferencesInForce([weak = weakFactory.GetWeakPtr(), id, generation](bool applied) {
    if (!weak || weak->generations[id] != generation || !weak->ContextIfCreated(id)) return;
    const auto proxy = weak->proxies.find(id);
    // Only a profile with a proxy address closes on failure. A direct one goes on to BecomeReady,
    // and its route state is tracked by NoteRouteInForce.
    if (!applied && proxy != weak->proxies.end() && !proxy->second.url.empty()) {
      // Failing open would send the profile's traffic around its proxy.
      return weak->KeepClosed(id, "its proxy could not be put in force");
    }
    weak->BecomeReady(id, generation);
  });
}

void SpaceProfiles::NoteRouteInForce(const std::string& id, bool inForce) {
  // The set operation doubles as the change test: a second "not in force" inserts nothing and a
  // first "in force" erases nothing, so neither logs or runs the callback.
  const bool changed = inForce ? routesNotInForce.erase(id) > 0 : routesNotInForce.insert(id).second;
  if (!changed) return;
  if (!inForce) LOG(ERROR) << "the route of profile " << id << " is not in force: another extension's proxy or a failure";
  if (routeStateCallback) routeStateCallback(id);
}

void SpaceProfiles::BecomeReady(const std::string& id, int generation) {
  const auto jar = jarSessions.find(id);
  if (jar == jarSessions.end()) return;
  // The first sync brings the session's cookies before any page loads.
  joining.insert(id);
  // The sync's result is ignored: a failed cookie copy does not keep the profile closed. Being in
  // joining already makes the profile a member of its session's sync.
  SyncFor(jar->second).Request(id, [weak = weakFactory.GetWeakPtr(), id, generation](bool) {
    // The erase is part of the test: it ends the joining stage, and a profile no longer in that
    // stage does not become ready through this answer.
    if (!weak || weak->generations[id] != generation || !weak->joining.erase(id)) return;
    CefRefPtr<CefRequestContext> context = weak->ContextIfCreated(id);
    if (!context) return;
    // Inserted before the tasks and the callback, so a ReadyContextFor call made from either finds
    // the profile ready.
    weak->ready.insert(id);
    weak->RunWaiters(id, context);
    if (weak->readyCallback) weak->readyCallback(id);
  });
}

void SpaceProfiles::RunWaiters(const std::string& id, CefRefPtr<CefRequestContext> context) {
  const auto found = waiters.find(id);
  if (found == waiters.end()) return;
  // The list is taken out and its entry erased before posting, so each task is handed over once
  // and later WhenReady calls start a new list.
  std::vector<ContextTask> tasks = std::move(found->second);
  waiters.erase(found);
  for (ContextTask& task : tasks) {
    PostUiTask([task = std::move(task), context] { task(context); });
  }
}

void SpaceProfiles::KeepClosed(const std::string& id, const std::string& why) {
  LOG(ERROR) << "profile " << id << " stays closed: " << why;
  // Marked before the waiters are answered, so a later WhenReady gets null instead of queueing for
  // a readiness that will not come. The context itself stays stored.
  closed.insert(id);
  RunWaiters(id, nullptr);
}

CookieSessionSync& SpaceProfiles::SyncFor(const std::string& session) {
  // The map holds pointers, so the returned reference stays valid when other sessions are added.
  std::unique_ptr<CookieSessionSync>& sync = cookieSyncs[session];
  if (!sync) {
    // Members: the contexts whose jar belongs to this session and that are
    // ready or joining it.
    sync = std::make_unique<CookieSessionSync>(session, [this, session] {
      // Built anew at each call, so a sync sees the profiles as they are at that moment, not as
      // they were when the object was made.
      std::vector<CookieSessionSync::Member> members;
      for (const auto& [id, owner] : jarSessions) {
        // Joining profiles count because their first sync runs before they enter ready; without
        // them it could not fill their jars.
        if (owner != session || (!ready.count(id) && !joining.count(id))) continue;
        if (CefRefPtr<CefRequestContext> context = ContextIfCreated(id)) members.push_back({id, context});
      }
      return members;
    });
  }
  return *sync;
}

}  // namespace quorl
