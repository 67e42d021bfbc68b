// BrowserController's lifecycle: construction, Start (the twenty steps that
// bring the session, the managers, the UI pages and the main window up, in
// that order), Quit and Restart, the close sequence the main window drives,
// and destruction. The other concerns live in the controller_*.cc files.
#include "browser/browser_controller.h"

#include <system_error>

#include "browser/app_paths.h"
#include "browser/content_client.h"
#include "browser/extension_bridge.h"
#include "browser/extension_shim.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/kept_store_file.h"
#include "browser/locale_tags.h"
#include "browser/main_window.h"
#include "browser/mcp_tools.h"
#include "browser/newtab_scheme.h"
#include "browser/overlay_pages.h"
#include "browser/search_engines.h"
#include "browser/session_files.h"
#include "browser/space_profiles.h"
#include "browser/system_info.h"
#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_client.h"
#include "browser/ui_scheme.h"
#include "browser/workspace_store.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/x11_desktop.h"

namespace quorl {
namespace {

BrowserController* g_instance = nullptr;

constexpr const char* kUiPageUrls[kUiSurfaceCount] = {
    "ombrix://ui/sidebar.html",       "ombrix://ui/toolbar.html",        "ombrix://ui/sheet.html",
    "ombrix://ui/sidebar.html#peek", "ombrix://ui/sheet.html#suggest",
};

// Starts UI page `index` in its view.
void CreateUiView(BrowserController* controller, int index) {
  CefBrowserSettings settings;
  settings.background_color = controller->systemDark ? 0xFF1E1E20 : 0xFFF4F4F2;
  CefRefPtr<CefDictionaryValue> extra = CefDictionaryValue::Create();
  extra->SetString("quorl.role", "ui");
  controller->uiViews[index] =
      CefBrowserView::CreateBrowserView(controller->uiClients[index].get(), kUiPageUrls[index], settings, extra,
                                        controller->profiles->UiContext(), controller->uiClients[index].get());
}

constexpr int64_t kFirstUpdateCheckMs = 30 * 1000;
constexpr int64_t kOverlayPagesLatestMs = 10 * 1000;
constexpr int64_t kUpdateCheckIntervalMs = 60 * 60 * 1000;

// The update timer: runs the check when it is due and automatic checks are
// on, then arms itself again for an hour later.
void RunUpdateCheckAndRearm() {
  BrowserController* controller = BrowserController::Instance();
  if (!controller || controller->closing) return;
  if (controller->updates && controller->model.settings.auto_update_check) controller->updates->CheckIfDue();
  PostUiTask(RunUpdateCheckAndRearm, kUpdateCheckIntervalMs);
}

}  // namespace

BrowserController::BrowserController() {
  g_instance = this;
  InstallExtensionDispatcher(true);
}

BrowserController::~BrowserController() {
  CEF_REQUIRE_UI_THREAD();
  // The loop can end without the window's close (a quit before the window
  // existed): the session is still written once.
  if (!closing) SaveSessionNow();
  if (mcp) mcp->Shutdown();
  if (proxies) proxies->Stop();
  // Late engine callbacks must no longer reach this object.
  if (contentClient) contentClient->DetachDelegate();
  for (CefRefPtr<UiClient>& client : uiClients) {
    if (client) client->DetachDelegate();
  }
  if (mainWindow) mainWindow->ResetDelegate();
  if (router && uiBridge) router->RemoveHandler(uiBridge.get());
  // Calls already posted find no instance and are told so.
  InstallExtensionDispatcher(false);
  g_instance = nullptr;
}

BrowserController* BrowserController::Instance() { return g_instance; }

bool BrowserController::LoadWorkspaceAtStart() {
  std::optional<WorkspaceDocument> document;
  StoreFileRead read = ReadStoreFile(
      dataDir / "workspace.json",
      [&](const std::string& text) {
        document = WorkspaceFromJson(text);
        return document.has_value();
      },
      "starting fresh", KeepUntaken::kCopy, "it is not saved over until it can be kept");
  if (read.state == StoreFileRead::State::kLeftInPlace) workspaceWritable = false;
  if (read.state != StoreFileRead::State::kRead) return false;
  model = Workspace(std::move(*document));
  // A document of an older layout, or one the model had to repair, is
  // rewritten by the save at the end of Start: keep what was read.
  if (WorkspaceToJson(model) != read.text) workspaceBackupText = std::move(read.text);
  return true;
}

void BrowserController::Start() {
  CEF_REQUIRE_UI_THREAD();
  // 1-3: folders and the data the schemes serve.
  dataDir = GetUserDataDir();
  if (const std::string problem = UnwritableDataFolder(dataDir); !problem.empty()) {
    LOG(ERROR) << "no file can be made in the data folder " << dataDir << " (" << problem
               << "): no page can load and nothing is saved";
  }
  SetNewTabData("", "{}");
  SetExtensionIcons({});

  // 4-5: the session.
  const bool parsed = LoadWorkspaceAtStart();

  // 6: localisation and shortcuts.
  I18n::Rebuild(model.settings);
  ApplyShortcuts(false);

  // 7: first-run defaults; step 20 writes them.
  if (!parsed) {
    SpaceUpdate rename;
    rename.name = I18n::Translate("default.personal");
    model.UpdateSpace(model.active_space_id, rename);
    const std::string engine = I18n::ProfileValue("searchEngine");
    if (!engine.empty()) model.settings.search_engine = engine;
    const SystemLocaleInfo system = DetectSystemLocale();
    model.settings.translate_to = UiLanguageCode(system.languages.empty() ? "en" : system.languages.front());
  }

  // 8: history.
  history = HistoryStore::LoadAtStart(dataDir, &historyWritable);

  // 9: one browser profile per workspace or account.
  profiles = std::make_unique<SpaceProfiles>(dataDir, [](const std::string& profileId) {
    if (BrowserController* controller = Instance()) controller->RecreateTabsOfProfile(profileId);
  });
  // The toolbar and the sidebar say when a profile's route is not in force.
  profiles->SetRouteStateCallback([](const std::string&) {
    if (BrowserController* controller = Instance()) controller->PushState();
  });
  ProfileSchemeFactories factories;
  factories.ui = [] { return MakeUiSchemeHandlerFactory(); };
  factories.newTab = [](const std::string& sessionId) { return new NewTabSchemeHandlerFactory(sessionId); };
  factories.extBridge = [](const std::string& sessionId) { return ext_bridge::MakeHandlerFactory(sessionId); };
  factories.extBridgeHost = kExtensionBridgeHost;
  profiles->SetSchemeFactories(std::move(factories));
  // At a desktop the tabs' Chromium starts once the sidebar has drawn its
  // first picture (StartAfterSidebar): both Chromiums starting at once
  // shared the processors, and a large session's sidebar came seconds later.
  if (cef_engine::DesktopWindowsActive()) profiles->HoldProcessStarts(true);
  if (!model.PendingPurge().empty()) profiles->PurgeSpaceData(model.PendingPurge());

  // 10-13: the managers, each with a change callback that re-reads the
  // instance.
  extSeenVersions = std::make_unique<ExtensionSeenVersions>(dataDir / "extension-versions.json");
  extensions = std::make_unique<ExtensionsManager>(dataDir / "Extensions", [] {
    BrowserController* controller = Instance();
    if (!controller) return;
    controller->RefreshExtensionDirs();
    controller->ForgetRemovedExtensionVersions();
    controller->PushState();
  });
  RefreshExtensionDirs();

  updates = std::make_unique<UpdateManager>(dataDir, [] {
    if (BrowserController* controller = Instance()) controller->PushState();
  });
  ScheduleUpdateChecks();

  // The MCP server is built first (it starts further down): the proxy core,
  // which the proxy manager starts at once, never gets one of its ports.
  mcp = std::make_unique<McpServer>(this, dataDir, [] {
    if (BrowserController* controller = Instance()) controller->PushState();
  });
  mcp->SetToolRunner(RunMcpTool);

  ProxyManagerSettings proxySettings;
  proxySettings.uiDir = GetUiDir();
  proxySettings.ownListenerPorts = mcp->ownListenerPorts;
  proxySettings.heldJsonTexts = mcp->heldJsonTexts;
  // The proxy member of the state is built off the UI thread; the pages get
  // it with the push that follows.
  proxySettings.uiStateBuilt = [] {
    if (BrowserController* controller = Instance()) controller->PushState();
  };
  // The callback also runs when the proxy core reports ready, so the routes
  // are applied again once the core's ports answer (OnProxiesChanged).
  proxies = std::make_unique<ProxyManager>(
      dataDir,
      [] {
        if (BrowserController* controller = Instance()) controller->OnProxiesChanged();
      },
      proxySettings);
  ApplyProxyRoutesToAll();

  mcp->StartIfEnabled();

  // 14: the client of every tab browser.
  contentClient = new ContentClient(this);

  // 15: the message router and the UI bridge.
  CefMessageRouterConfig routerConfig;
  routerConfig.js_query_function = "quorlQuery";
  routerConfig.js_cancel_function = "quorlQueryCancel";
  router = CefMessageRouterBrowserSide::Create(routerConfig);
  uiBridge = std::make_unique<UiBridge>(this);
  router->AddHandler(uiBridge.get(), false);

  // 16-17: the five UI pages. Without a desktop nobody sees them, and an
  // agent's tools read the tabs, not these pages: their profile's Chromium
  // (a browser process and a renderer per page) would only take memory and
  // the processors. It is held back until something needs the pages
  // (StartUiPages). The views and the window are made now as always; the
  // pages load when their process is up and get the state of that moment.
  if (!cef_engine::DesktopWindowsActive()) {
    profiles->UiContext()->HoldProcessStart(true);
    uiPagesHeld = true;
  }
  // The portal may take a second and a half to answer: the pages start with
  // the last known answer and follow the real one when it comes.
  systemDark = CachedSystemDarkTheme();
  DetectSystemDarkThemeAsync([](bool dark) {
    if (BrowserController* controller = BrowserController::Instance()) controller->OnSystemThemeDetected(dark);
  });
  for (int index = 0; index < kUiSurfaceCount; ++index) {
    uiClients[index] = new UiClient(index, this, router);
    // An overlay whose page died would cover the window with nothing that
    // answers a click or a key: it goes, and the page counts as not ready
    // until its reload has loaded, so the next open waits for that.
    uiClients[index]->SetCrashListener([this, index] {
      uiReady[index] = false;
      if (index == kUiSheet) CloseSheet(true);
      if (index == kUiSuggest) CloseOmniboxSuggest();
      if (index == kUiPeek) SetPeekVisible(false, false);
    });
  }
  // The sidebar and the toolbar are what a person sees first: their pages
  // start alone. The sheet, peek and suggestion pages (three more renderers
  // and the largest pages) start once the sidebar has drawn its first
  // picture (StartAfterSidebar), or when one of them is asked for before that; with
  // five pages starting at once, a large session's sidebar waited seconds
  // for the processors.
  CreateUiView(this, kUiSidebar);
  CreateUiView(this, kUiToolbar);
  // A sidebar page that never draws holds the others back only so long.
  PostUiTask(
      [] {
        if (BrowserController* controller = Instance()) controller->StartAfterSidebar();
      },
      kOverlayPagesLatestMs);

  // 18: theme and the sidebar's starting width.
  profiles->SetTheme(model.settings.appearance);
  sidebarAnimatedWidth = SidebarTargetWidth();

  // 19: the window; OnWindowReady restores the session into it.
  mainWindow = new MainWindow(this, uiViews[kUiSidebar], uiViews[kUiToolbar], uiViews[kUiSheet], uiViews[kUiPeek],
                              uiViews[kUiSuggest]);
  // An open overlay's backdrop follows what changes beneath it.
  mainWindow->WatchFramesBelowOverlays([](CefRefPtr<CefView> view) {
    if (BrowserController* controller = Instance()) controller->OnFrameOfView(view);
  });

  // 20: a first run, a corrupt file or an upgraded document is on disk in
  // the current form right after start.
  SaveNow(false);
}

void StartOverlayPages(BrowserController* controller) {
  CEF_REQUIRE_UI_THREAD();
  if (!controller || controller->closing || !controller->profiles || controller->uiViews[kUiSheet]) return;
  for (int index : {kUiSheet, kUiPeek, kUiSuggest}) CreateUiView(controller, index);
  if (controller->mainWindow) {
    controller->mainWindow->AttachOverlayPages(controller->uiViews[kUiSheet], controller->uiViews[kUiPeek],
                                               controller->uiViews[kUiSuggest]);
  }
}

void BrowserController::Quit() {
  CEF_REQUIRE_UI_THREAD();
  if (mainWindow && mainWindow->window()) {
    mainWindow->window()->Close();
    return;
  }
  CefQuitMessageLoop();
}

void BrowserController::Restart() {
  CEF_REQUIRE_UI_THREAD();
  restartRequested = true;
  Quit();
}

std::string BrowserController::CurrentSearchUrl() const {
  CEF_REQUIRE_UI_THREAD();
  return SearchUrlTemplate(model.settings.search_engine, model.settings.custom_search_url);
}

void BrowserController::RefreshExtensionDirs() {
  CEF_REQUIRE_UI_THREAD();
  // The UI scheme joins folder and icon path itself and serves the icon only
  // from inside the extension's folder.
  std::map<std::string, ExtensionIcon> icons;
  if (extensions) {
    for (const ExtensionRecord& record : extensions->records()) {
      if (record.icon.empty()) continue;
      icons[record.id] = ExtensionIcon{std::filesystem::path(record.dir), record.icon};
    }
  }
  SetExtensionIcons(icons);
}

void BrowserController::ScheduleUpdateChecks() {
  CEF_REQUIRE_UI_THREAD();
  PostUiTask(RunUpdateCheckAndRearm, kFirstUpdateCheckMs);
}

void BrowserController::StartUiPages() {
  CEF_REQUIRE_UI_THREAD();
  // A closing window no longer needs its pages.
  if (!uiPagesHeld || closing || !profiles) return;
  uiPagesHeld = false;
  profiles->UiContext()->HoldProcessStart(false);
}

bool BrowserController::OnWindowCloseRequested() {
  CEF_REQUIRE_UI_THREAD();
  const bool firstRequest = !closing;
  if (firstRequest) {
    closing = true;
    CloseSheet(false);
    CloseExtensionPopup();
    SaveSessionNow();
  }
  bool anyBrowser = false;
  for (auto& [id, runtime] : tabs) {
    if (!runtime.browser) continue;
    anyBrowser = true;
    CefRefPtr<CefBrowserHost> host = runtime.browser->GetHost();
    if (!host) continue;
    if (!runtime.closeApproved) {
      CloseTabForQuit(runtime, *host);
    } else if (!firstRequest) {
      // A page may have answered its beforeunload with "stay", which ends
      // that close without a word to us; a later close request asks again
      // (the engine ignores the repeat while the first close still runs), so
      // the window can always be closed.
      host->CloseBrowser(false);
    }
  }
  if (anyBrowser) return false;

  bool anyUiBrowser = false;
  for (const CefRefPtr<CefBrowser>& browser : uiBrowsers) anyUiBrowser = anyUiBrowser || browser;
  if (!anyUiBrowser) return true;

  for (CefRefPtr<CefBrowserView>& view : uiViews) view = nullptr;
  PostUiTask([] {
    BrowserController* controller = Instance();
    if (controller && controller->mainWindow) controller->mainWindow->DetachUiViews();
  });
  return false;
}

void BrowserController::CloseTabForQuit(TabRuntime& runtime, CefBrowserHost& host) {
  runtime.closeApproved = true;
  runtime.keepModelOnClose = true;
  host.CloseBrowser(false);
}

void BrowserController::OnUiBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  bool anyLeft = false;
  for (CefRefPtr<CefBrowser>& entry : uiBrowsers) {
    if (entry && browser && entry->IsSame(browser)) entry = nullptr;
    anyLeft = anyLeft || entry;
  }
  if (!closing || anyLeft) return;
  PostUiTask([] {
    BrowserController* controller = Instance();
    if (controller && controller->mainWindow && controller->mainWindow->window()) {
      controller->mainWindow->window()->Close();
    }
  });
}

void BrowserController::OnWindowDestroyed() {
  CEF_REQUIRE_UI_THREAD();
  if (proxies) proxies->Stop();
  mainWindow = nullptr;
  tabs.clear();
  CefQuitMessageLoop();
}

}  // namespace quorl
