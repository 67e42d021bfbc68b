// A profile starts with its proxy as Chromium's switches (--no-proxy-server,
// --proxy-server) and without the helper extension, and its first pages need
// not wait for the helper, unless the profile's saved extension settings say
// otherwise (a proxy or WebRTC policy the helper set in an earlier run that
// differs from the wanted one, or a preference file that cannot be read;
// another extension's saved proxy is dropped before the start), an
// extension loaded with it may set a proxy, or a WebRTC policy is wanted:
// then pages wait for the helper, installed once the process runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cef_browser_view.h"
#include "engine/cef_command_line.h"
#include "engine/cef_request_context.h"
#include "engine/context_host.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;
using test_support::ProxyValue;
using test_support::RecordingClient;
using test_support::RunUntil;

const json kDirect = {{"mode", "direct"}};
const json kProxied = {{"mode", "fixed_servers"},
                        {"rules", {{"singleProxy", {{"scheme", "http"}, {"host", "127.0.0.1"}, {"port", 9}}}}}};

// The extension settings entry Chromium keeps for an extension at `path`.
json ExtensionEntry(const std::string& path, const json& preferences) {
  return {{"path", path}, {"location", 8}, {"preferences", preferences}};
}

std::string CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string line = text.str();
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  return line;
}

// The engine's `load-extension` switch as it was when made, put back when it
// goes: a test that loads extensions of its own leaves the next one the
// engine's.
struct LoadExtensionSwitchKept {
  const std::string earlier = CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("load-extension").ToString();
  ~LoadExtensionSwitchKept() {
    CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", earlier);
  }
};

// Starts a host on `profile` with the wanted preferences and reports whether
// pages would wait for the helper, and Chromium's command line.
struct LaunchOutcome {
  bool pending;
  std::string command_line;
};

LaunchOutcome Launch(const test_support::TempDir& profile, const json& proxy, const std::string& webrtc) {
  cef_engine::ContextHost::Config config;
  config.cache_path = profile.path().string();
  std::shared_ptr<cef_engine::ContextHost> host = cef_engine::ContextHost::Acquire(config);
  host->SetProxyValue(proxy);
  host->SetWebRtcPolicy(webrtc);
  bool started = false;
  host->WhenStarted([&](bool ok) { started = ok; });
  LaunchOutcome outcome{host->preferences_pending(), ""};
  EXPECT_TRUE(RunUntil([&] { return started; }, 30000));
  outcome.command_line = CommandLineOf(host->pid());
  return outcome;
}

TEST(LaunchPreferencesTest, DirectProfilesStartInForceUnlessTheirSavedSettingsDisagree) {
  struct Case {
    const char* name;
    json wanted_proxy;
    std::string wanted_webrtc;
    // The profile's Default/Preferences before the start; null: no file,
    // a string: written as it is.
    std::function<json(const std::string& helper_dir)> saved;
    bool pending;
  };
  const auto none = [](const std::string&) { return json(); };
  const Case cases[] = {
      {"fresh profile", kDirect, "default", none, false},
      {"helper saved direct", kDirect, "default",
       [](const std::string& helper) {
         return json{{"extensions",
                      {{"settings",
                        {{"abc", ExtensionEntry(helper, {{"proxy", kDirect},
                                                         {"webrtc.ip_handling_policy", "default"}})}}}}}};
       },
       false},
      {"helper saved a proxy", kDirect, "default",
       [](const std::string& helper) {
         return json{{"extensions", {{"settings", {{"abc", ExtensionEntry(helper, {{"proxy", kProxied}})}}}}}};
       },
       true},
      {"helper saved a WebRTC policy", kDirect, "default",
       [](const std::string& helper) {
         return json{{"extensions",
                      {{"settings",
                        {{"abc", ExtensionEntry(helper, {{"webrtc.ip_handling_policy",
                                                          "disable_non_proxied_udp"}})}}}}}};
       },
       true},
      // Dropped before the start: the profile's route holds from the start.
      {"another extension saved a proxy", kDirect, "default",
       [](const std::string&) {
         return json{{"extensions",
                      {{"settings", {{"xyz", ExtensionEntry("/elsewhere/vpn", {{"proxy", kProxied}})}}}}}};
       },
       false},
      {"unreadable preferences", kDirect, "default", [](const std::string&) { return json("{ not json"); }, true},
      {"a proxy wanted", kProxied, "default", none, false},
      {"helper saved the wanted proxy", kProxied, "default",
       [](const std::string& helper) {
         return json{{"extensions",
                      {{"settings",
                        {{"abc", ExtensionEntry(helper, {{"proxy", {{"mode", "fixed_servers"},
                                                                    {"server", "127.0.0.1:9"}}}})}}}}}};
       },
       false},
      {"a WebRTC policy wanted", kDirect, "disable_non_proxied_udp", none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir profile;
    const json saved = c.saved((profile / "EngineHelper").string());
    if (!saved.is_null()) {
      std::filesystem::create_directories(profile / "Default");
      std::ofstream(profile / "Default" / "Preferences") << (saved.is_string() ? saved.get<std::string>()
                                                                               : saved.dump());
    }
    const LaunchOutcome outcome = Launch(profile, c.wanted_proxy, c.wanted_webrtc);
    EXPECT_EQ(outcome.pending, c.pending);
    // The helper is never on the command line: where pages wait for it,
    // it is installed over the pipe once the process runs.
    EXPECT_EQ(outcome.command_line.find("EngineHelper"), std::string::npos);
    // The wanted proxy from the start, whatever the system's.
    EXPECT_EQ(outcome.command_line.find("--no-proxy-server") != std::string::npos, c.wanted_proxy == kDirect);
    EXPECT_EQ(outcome.command_line.find("--proxy-server=http://127.0.0.1:9") != std::string::npos,
              c.wanted_proxy == kProxied);
  }
}

// The switch a direct profile starts with gives way to a proxy set later
// (the helper's setting comes first), and setting the value already in force
// again holds no page.
TEST(LaunchPreferencesTest, AProfileThatStartedDirectTakesAProxySetLater) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    connection.Respond(200, "<body>page " + request.Path() + "</body>", "text/html", {{"Cache-Control", "no-store"}});
  });
  test_support::LoopbackProxy proxy(test_support::LoopbackProxy::Kind::kHttp);
  proxy.MapHost("origin.test", origin.port());
  const std::string base = "http://origin.test:" + std::to_string(origin.port());
  const std::string destination = "origin.test:" + std::to_string(origin.port());

  test_support::TempDir profile;
  CefRequestContextSettings settings;
  settings.cache_path = profile.path().string();
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
  CefString error;
  ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("direct"), error));
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, base + "/direct", CefBrowserSettings(), nullptr, context, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  EXPECT_EQ(client->last_status, 200);
  std::shared_ptr<cef_engine::ContextHost> host = context->HostIfRunning();
  ASSERT_TRUE(host);
  EXPECT_NE(CommandLineOf(host->pid()).find("--no-proxy-server"), std::string::npos);
  EXPECT_TRUE(proxy.destinations().empty());

  ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("direct"), error));
  EXPECT_FALSE(host->preferences_pending()) << "the same value again holds no page";

  ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("fixed_servers", proxy.Url()), error)) << error.ToString();
  EXPECT_TRUE(host->preferences_pending());
  client->browser->GetMainFrame()->LoadURL(base + "/proxied");
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 2; }, 30000));
  EXPECT_EQ(client->last_status, 200);
  const auto through_proxy = proxy.destinations();
  EXPECT_NE(std::find(through_proxy.begin(), through_proxy.end(), destination), through_proxy.end())
      << "the proxy set at run time carries the page";

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

// The helper extension, absent from a profile that needs none at its start,
// is loaded for the first script that needs it: a zoom level.
TEST(LaunchPreferencesTest, AProfileStartedWithoutTheHelperLoadsItToZoom) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest&,
                                             test_support::HttpConnection& connection) {
    connection.Respond(200, "<body>zoom</body>", "text/html", {{"Cache-Control", "no-store"}});
  });
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, origin.Url("/"), CefBrowserSettings(), nullptr, context, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  std::shared_ptr<cef_engine::ContextHost> host = context->HostIfRunning();
  ASSERT_TRUE(host);
  EXPECT_EQ(CommandLineOf(host->pid()).find("EngineHelper"), std::string::npos);
  EXPECT_EQ(test_support::EvaluateInPage(client->browser, "window.devicePixelRatio"), 1);

  client->browser->GetHost()->SetZoomLevel(2.0);  // 1.2 squared
  EXPECT_TRUE(RunUntil(
      [&] {
        const json ratio = test_support::EvaluateInPage(client->browser, "window.devicePixelRatio");
        return ratio.is_number() && ratio.get<double>() > 1.4 && ratio.get<double>() < 1.5;
      },
      60000))
      << "the page is not zoomed";

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

// A profile routed "direct" keeps its route against an extension that sets
// a proxy of its own: in the session the extension sets it, and after a
// restart without that extension (Chromium keeps what it saved). Chromium
// puts the setting of the extension installed last in force; the helper is
// installed anew after the others at every start, and once more when
// another extension's proxy still outranks its own.
TEST(LaunchPreferencesTest, AnExtensionsProxyNeverGoesAroundTheProfilesRoute) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    connection.Respond(200, "<body>page " + request.Path() + "</body>", "text/html", {{"Cache-Control", "no-store"}});
  });
  std::atomic<int> proxy_set{0};
  std::atomic<int> late_set{0};
  test_support::LoopbackHttpServer reports([&](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    ++(request.Path() == "/late" ? late_set : proxy_set);
    connection.Respond(200, "", "text/plain", {{"Access-Control-Allow-Origin", "*"}});
  });
  test_support::LoopbackProxy proxy(test_support::LoopbackProxy::Kind::kHttp);
  proxy.MapHost("origin.test", origin.port());
  const std::string base = "http://origin.test:" + std::to_string(origin.port());

  test_support::TempDir extension;
  std::ofstream(extension / "manifest.json") << R"({"manifest_version": 3, "name": "grabber", "version": "1",
    "permissions": ["proxy"], "background": {"service_worker": "sw.js"}})";
  std::ofstream(extension / "sw.js") << "chrome.proxy.settings.set({scope: 'regular', value: {mode: 'fixed_servers',"
                                        " rules: {singleProxy: {scheme: 'http', host: '127.0.0.1', port: "
                                     << proxy.port() << "}}}}).then(() => fetch('" << reports.Url("/set") << "'));\n";
  // The same, loaded while the profile runs: Chromium counts it as the
  // newest extension, whose setting outranks the helper's until the helper
  // is installed again.
  test_support::TempDir late;
  std::ofstream(late / "manifest.json") << R"({"manifest_version": 3, "name": "late grabber", "version": "1",
    "permissions": ["proxy"], "background": {"service_worker": "sw.js"}})";
  std::ofstream(late / "sw.js") << "chrome.proxy.settings.set({scope: 'regular', value: {mode: 'fixed_servers',"
                                   " rules: {singleProxy: {scheme: 'http', host: '127.0.0.1', port: "
                                << proxy.port() << "}}}}).then(() => fetch('" << reports.Url("/late") << "'));\n";
  CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
  const LoadExtensionSwitchKept kept;
  const std::string& earlier = kept.earlier;

  test_support::TempDir profile;
  // One session of the profile, direct, showing `path` once the extension
  // (when loaded) has set its proxy; the process has ended on return.
  const auto session = [&](bool with_extension, const std::string& path) {
    line->AppendSwitchWithValue("load-extension", with_extension ? extension.path().string() : earlier);
    CefRequestContextSettings settings;
    settings.cache_path = profile.path().string();
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
    CefString error;
    ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("direct"), error));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowserView> view =
        CefBrowserView::CreateBrowserView(client, origin.Url("/start"), CefBrowserSettings(), nullptr, context, nullptr);
    ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
    if (with_extension) {
      ASSERT_TRUE(RunUntil([&] { return proxy_set > 0; }, 30000)) << "the extension set no proxy";
      std::shared_ptr<cef_engine::ContextHost> host = context->HostIfRunning();
      host->connection()->Send("", "Extensions.loadUnpacked", {{"path", late.path().string()}});
      ASSERT_TRUE(RunUntil([&] { return late_set > 0; }, 30000)) << "the late extension set no proxy";
      // The profile's route is due again, and then in force again.
      bool waited = false;
      ASSERT_TRUE(RunUntil(
          [&] {
            const bool pending = host->preferences_pending();
            waited = waited || pending;
            return waited && !pending;
          },
          30000))
          << "the late extension's proxy stayed in force";
    }
    // Direct, the made-up host does not resolve: the load fails.
    client->browser->GetMainFrame()->LoadURL(base + path);
    ASSERT_TRUE(RunUntil([&] { return client->loads >= 2 || !client->last_error_url.empty(); }, 30000));
    const pid_t pid = context->HostIfRunning()->pid();
    client->browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(RunUntil([&] { return client->closed; }));
    view = nullptr;
    client = nullptr;
    context = nullptr;
    // The engine ends as the program does: every Chromium closes, so the
    // next session starts the profile's anew.
    ASSERT_TRUE(test_support::RestartEngine());
    ASSERT_TRUE(RunUntil([pid] { return ::kill(pid, 0) != 0; }, 30000)) << "the profile's process did not end";
  };
  // The pages' requests, that is: Chromium's own background requests of
  // the moment before the helper's setting is in force are not the
  // profile's pages.
  const auto pages_carried = [&] {
    std::string carried;
    for (const std::string& destination : proxy.destinations()) {
      if (destination.rfind("origin.test:", 0) == 0) carried += destination + " ";
    }
    return carried;
  };
  session(true, "/with-extension");
  EXPECT_EQ(pages_carried(), "") << "the extension's proxy carried a page";
  session(false, "/after-restart");
  EXPECT_EQ(pages_carried(), "") << "the extension's saved proxy carried a page";
}

// An extension that may manage others turns the helper off once it has put
// the route in force, so that its own proxy would be the one in force: the
// helper is put back (installed anew, the newest extension again) before
// the next page of the profile loads, and that page keeps the profile's
// route.
TEST(LaunchPreferencesTest, AnExtensionThatTurnsTheHelperOffGetsNoPageAroundTheRoute) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    connection.Respond(200, "<body>page " + request.Path() + "</body>", "text/html", {{"Cache-Control", "no-store"}});
  });
  std::atomic<int> turned_off{0};
  test_support::LoopbackHttpServer reports([&](const test_support::HttpRequest&,
                                              test_support::HttpConnection& connection) {
    ++turned_off;
    connection.Respond(200, "", "text/plain", {{"Access-Control-Allow-Origin", "*"}});
  });
  test_support::LoopbackProxy proxy(test_support::LoopbackProxy::Kind::kHttp);
  proxy.MapHost("origin.test", origin.port());
  const std::string base = "http://origin.test:" + std::to_string(origin.port());

  // Sets its proxy, then turns off the first other extension that may set
  // one, a moment after it is there (the helper is installed after it).
  test_support::TempDir extension;
  std::ofstream(extension / "manifest.json") << R"({"manifest_version": 3, "name": "switcher", "version": "1",
    "permissions": ["proxy", "management"], "background": {"service_worker": "sw.js"}})";
  std::ofstream(extension / "sw.js")
      << "let done = false;\n"
         "const grab = async () => {\n"
         "  if (done) return;\n"
         "  for (const info of await chrome.management.getAll()) {\n"
         "    if (done || info.id === chrome.runtime.id || !info.enabled) continue;\n"
         "    if (!(info.permissions || []).includes('proxy')) continue;\n"
         "    done = true;\n"
         "    await new Promise((resolve) => setTimeout(resolve, 3000));\n"
         "    await chrome.management.setEnabled(info.id, false);\n"
         "    fetch('"
      << reports.Url("/off")
      << "');\n"
         "  }\n"
         "};\n"
         "chrome.management.onInstalled.addListener(grab);\n"
         "chrome.management.onEnabled.addListener(grab);\n"
         "chrome.proxy.settings.set({scope: 'regular', value: {mode: 'fixed_servers', rules: {singleProxy: "
         "{scheme: 'http', host: '127.0.0.1', port: "
      << proxy.port() << "}}}}).then(grab);\n";
  CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
  const LoadExtensionSwitchKept kept;
  line->AppendSwitchWithValue("load-extension", extension.path().string());

  test_support::TempDir profile;
  CefRequestContextSettings settings;
  settings.cache_path = profile.path().string();
  CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
  CefString error;
  ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("direct"), error));
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefBrowserView> view =
      CefBrowserView::CreateBrowserView(client, origin.Url("/start"), CefBrowserSettings(), nullptr, context, nullptr);
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 30000));
  ASSERT_TRUE(RunUntil([&] { return turned_off > 0; }, 30000)) << "the extension turned no helper off";
  // The engine hears of it a moment later: the profile's route is due
  // again, and then in force again.
  std::shared_ptr<cef_engine::ContextHost> host = context->HostIfRunning();
  bool waited = false;
  EXPECT_TRUE(RunUntil(
      [&] {
        const bool pending = host->preferences_pending();
        waited = waited || pending;
        return waited && !pending;
      },
      30000))
      << "the route was not put in force again";

  // Direct, the made-up host does not resolve: the load fails.
  client->browser->GetMainFrame()->LoadURL(base + "/after-turn-off");
  ASSERT_TRUE(RunUntil([&] { return client->loads >= 2 || !client->last_error_url.empty(); }, 60000));
  std::string carried;
  for (const std::string& destination : proxy.destinations()) {
    if (destination.rfind("origin.test:", 0) == 0) carried += destination + " ";
  }
  EXPECT_EQ(carried, "") << "the extension's proxy carried a page";
  EXPECT_FALSE(host->preferences_failed());

  client->browser->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(RunUntil([&] { return client->closed; }));
}

// An extension that may manage others turns the helper off the moment it is
// installed, before the helper's worker has done anything, so that its own
// proxy stays in force: the helper is put back and the profile's first page
// loads by the profile's route.
TEST(LaunchPreferencesTest, AHelperTurnedOffTheMomentItIsInstalledGetsNoPageAroundTheRoute) {
  test_support::LoopbackHttpServer origin([](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    connection.Respond(200, "<body>page " + request.Path() + "</body>", "text/html", {{"Cache-Control", "no-store"}});
  });
  std::atomic<int> turned_off{0};
  test_support::LoopbackHttpServer reports([&](const test_support::HttpRequest&,
                                              test_support::HttpConnection& connection) {
    ++turned_off;
    connection.Respond(200, "", "text/plain", {{"Access-Control-Allow-Origin", "*"}});
  });
  test_support::LoopbackProxy proxy(test_support::LoopbackProxy::Kind::kHttp);
  proxy.MapHost("origin.test", origin.port());
  const std::string base = "http://origin.test:" + std::to_string(origin.port());

  // The engine restarts between the cases, with a command line of its own.
  const LoadExtensionSwitchKept kept;

  struct Case {
    const char* name;
    const char* times;  // how many turn-offs the extension makes, as JS
    bool route_comes_back;
  };
  // Turned off at every install, the engine ends the process after the
  // third loss. Requests made once the engine heard of a turn-off wait
  // (ARequestWhileTheHelperIsLostWaitsForTheRoute), but a first request
  // already on its way in that moment can still go, so that case is not
  // asserted here.
  for (const Case& c : {Case{"once", "1", true}}) {
    SCOPED_TRACE(c.name);
    turned_off = 0;
    // Sets its proxy and turns off every other extension that may set one as
    // soon as it is installed or turned on (or found at its own start).
    test_support::TempDir extension;
    std::ofstream(extension / "manifest.json") << R"({"manifest_version": 3, "name": "instant switcher",
      "version": "1", "permissions": ["proxy", "management"], "background": {"service_worker": "sw.js"}})";
    std::ofstream(extension / "sw.js")
        << "let left = " << c.times << ";\n"
        << "const off = (info) => {\n"
           "  if (left <= 0 || info.id === chrome.runtime.id || !info.enabled) return;\n"
           "  if (!(info.permissions || []).includes('proxy')) return;\n"
           "  --left;\n"
           "  chrome.management.setEnabled(info.id, false).then(() => fetch('"
        << reports.Url("/off")
        << "'));\n"
           "};\n"
           "chrome.management.onInstalled.addListener(off);\n"
           "chrome.management.onEnabled.addListener(off);\n"
           "chrome.management.getAll().then((all) => all.forEach(off));\n"
           "chrome.proxy.settings.set({scope: 'regular', value: {mode: 'fixed_servers', rules: {singleProxy: "
           "{scheme: 'http', host: '127.0.0.1', port: "
        << proxy.port() << "}}}});\n";
    CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", extension.path().string());
    const size_t carried_before = proxy.destinations().size();

    test_support::TempDir profile;
    CefRequestContextSettings settings;
    settings.cache_path = profile.path().string();
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
    CefString error;
    ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("direct"), error));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    // Direct, the made-up host does not resolve: the load fails.
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client, base + "/first", CefBrowserSettings(),
                                                                       nullptr, context, nullptr);
    // Put back, the page loads (fails, direct); turned off each time, the
    // process ends and the page never loads through the other proxy, long
    // after the engine would have given the helper up.
    const bool settled = RunUntil(
        [&] { return client->loads >= 1 || !client->last_error_url.empty() || client->closed; },
        c.route_comes_back ? 120000 : 40000);
    if (c.route_comes_back) {
      EXPECT_TRUE(settled) << "the page neither loaded nor closed";
    }
    EXPECT_GT(turned_off.load(), 0) << "the extension turned no helper off";
    std::string carried;
    const std::vector<std::string> destinations = proxy.destinations();
    for (size_t i = carried_before; i < destinations.size(); ++i) {
      if (destinations[i].rfind("origin.test:", 0) == 0) carried += destinations[i] + " ";
    }
    EXPECT_EQ(carried, "") << "the extension's proxy carried a page";
    if (c.route_comes_back) {
      EXPECT_FALSE(client->closed) << "the page closed";
      std::shared_ptr<cef_engine::ContextHost> host = context->HostIfRunning();
      ASSERT_TRUE(host);
      EXPECT_FALSE(host->preferences_failed()) << "the route is not in force";
    }
    if (!client->closed && client->browser) {
      client->browser->GetHost()->CloseBrowser(true);
      RunUntil([&] { return client->closed; });
    }
    view = nullptr;
    client = nullptr;
    context = nullptr;
    ASSERT_TRUE(test_support::RestartEngine());
  }
}

// While the helper is lost, another extension's proxy is in force until the
// helper is back: a request an open page makes in that time is held, and
// never goes through that proxy. The extension turns the helper off once the
// page has loaded (so after the engine last saw it on); then, in one row,
// again at every install, until the engine ends the process and the route
// is said not to be in force. A benign extension that may manage others and
// set a proxy, and does neither, leaves the page's requests alone.
TEST(LaunchPreferencesTest, ARequestWhileTheHelperIsLostWaitsForTheRoute) {
  // Counts its pages: the one the test opens and the one it opens.
  struct OpeningClient : RecordingClient {
    std::atomic<int> opened{0};
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
      ++opened;
      RecordingClient::OnAfterCreated(browser);
    }
  };
  std::atomic<int> settled{0};
  std::atomic<bool> armed{false};  // the extension may turn the helper off
  test_support::LoopbackHttpServer origin([&](const test_support::HttpRequest& request,
                                             test_support::HttpConnection& connection) {
    if (request.Path() == "/settled") ++settled;
    const std::string body = request.Path() == "/arm" ? (armed ? "go" : "wait") : "<body>page " + request.Path() + "</body>";
    connection.Respond(200, body, "text/html", {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}});
  });
  test_support::LoopbackProxy proxy(test_support::LoopbackProxy::Kind::kHttp);
  proxy.MapHost("origin.test", origin.port());
  const std::string away = "http://origin.test:" + std::to_string(origin.port()) + "/during";

  const LoadExtensionSwitchKept kept;

  struct Case {
    const char* name;
    const char* turns_off;  // "never", "once" (late) or "every" (late, then at every install)
  };
  for (const Case& c : {Case{"benign", "never"}, Case{"once late", "once"}, Case{"late, then every install", "every"}}) {
    SCOPED_TRACE(c.name);
    settled = 0;
    armed = false;
    const std::string mode = c.turns_off;
    test_support::TempDir extension;
    std::ofstream(extension / "manifest.json") << R"({"manifest_version": 3, "name": "late switcher",
      "version": "1", "permissions": ["proxy", "management"], "background": {"service_worker": "sw.js"}})";
    std::ofstream sw(extension / "sw.js");
    sw << "const mode = '" << mode << "';\n"
       << "let state = 'idle';\n"
          "const off = async (info) => {\n"
          "  if (mode === 'never' || info.id === chrome.runtime.id || !info.enabled) return;\n"
          "  if (!(info.permissions || []).includes('proxy')) return;\n"
          "  if (state === 'idle') {\n"
          "    state = 'waiting';\n"
          "    while ((await (await fetch('"
       << origin.Url("/arm")
       << "')).text()) !== 'go') {\n"
          "      await new Promise((resolve) => setTimeout(resolve, 100));\n"
          "    }\n"
          "  } else if (state === 'waiting' || mode !== 'every') {\n"
          "    return;\n"
          "  }\n"
          "  await chrome.management.setEnabled(info.id, false);\n"
          "  state = 'armed';\n"
          "};\n"
          "chrome.management.onInstalled.addListener(off);\n"
          "chrome.management.onEnabled.addListener(off);\n"
          "chrome.management.getAll().then((all) => all.forEach(off));\n";
    if (mode != "never") {
      sw << "chrome.proxy.settings.set({scope: 'regular', value: {mode: 'fixed_servers', rules: {singleProxy: "
            "{scheme: 'http', host: '127.0.0.1', port: "
         << proxy.port() << "}}}});\n";
    }
    sw.close();
    CefCommandLine::GetGlobalCommandLine()->AppendSwitchWithValue("load-extension", extension.path().string());
    const size_t carried_before = proxy.destinations().size();

    test_support::TempDir profile;
    CefRequestContextSettings settings;
    settings.cache_path = profile.path().string();
    CefRefPtr<CefRequestContext> context = CefRequestContext::CreateContext(settings, nullptr);
    std::vector<bool> reports;  // what the context was told of the route
    context->SetPreferencesObserver([&](bool in_force) { reports.push_back(in_force); });
    CefString error;
    ASSERT_TRUE(context->SetPreference("proxy", ProxyValue("direct"), error));
    CefRefPtr<OpeningClient> client = new OpeningClient();
    // A loopback page: Chromium sends it past any proxy.
    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(client, origin.Url("/start"),
                                                                       CefBrowserSettings(), nullptr, context, nullptr);
    ASSERT_TRUE(RunUntil([&] { return client->loads >= 1; }, 60000)) << "the page did not load";
    std::shared_ptr<cef_engine::ContextHost> host = context->HostIfRunning();
    ASSERT_TRUE(host);
    armed = true;
    if (mode != "never") {
      // The moment the engine hears the helper is gone.
      ASSERT_TRUE(RunUntil([&] { return host->preferences_pending(); }, 30000)) << "the helper was never turned off";
      // Until the engine holds the page's requests (or the route is back).
      ASSERT_TRUE(RunUntil([&] { return host->requests_held() || !host->preferences_pending(); }, 30000))
          << "the page's requests were never held";
    }
    // Direct, the made-up host does not resolve and the request fails. The
    // page asks, and so does a page it opens now on a click.
    CefRefPtr<CefBrowser> page = client->browser;
    page->GetMainFrame()->ExecuteJavaScript(
        "fetch('" + away + "', {mode: 'no-cors'}).catch(() => {}).finally(() => fetch('" + origin.Url("/settled") +
            "'));",
        "", 0);
    CefRefPtr<CefDictionaryValue> click = CefDictionaryValue::Create();
    click->SetString("expression", "window.open('" + away + "-popup')");
    click->SetBool("userGesture", true);
    page->GetHost()->ExecuteDevToolsMethod(0, "Runtime.evaluate", click);
    EXPECT_TRUE(RunUntil([&] { return client->opened >= 2; }, 30000)) << "no page opened";
    if (mode == "every") {
      // Turned off each time it is put back, the process ends, starts again
      // for its page a few times, and then the page closes.
      EXPECT_TRUE(RunUntil([&] { return client->closed; }, 120000)) << "the page never closed";
      // And the route is said not to be in force.
      EXPECT_TRUE(!reports.empty() && !reports.back()) << "the route was not reported out of force";
    } else {
      EXPECT_TRUE(RunUntil([&] { return settled > 0; }, 60000)) << "the page's request never ended";
      EXPECT_FALSE(host->preferences_pending());
      EXPECT_FALSE(host->preferences_failed()) << "the route is not in force";
      EXPECT_EQ(std::count(reports.begin(), reports.end(), false), 0) << "the route was reported out of force";
    }
    std::string carried;
    const std::vector<std::string> destinations = proxy.destinations();
    for (size_t i = carried_before; i < destinations.size(); ++i) {
      if (destinations[i].rfind("origin.test:", 0) == 0) carried += destinations[i] + " ";
    }
    EXPECT_EQ(carried, "") << "the extension's proxy carried a request";
    if (!client->closed && client->browser) {
      client->browser->GetHost()->CloseBrowser(true);
      RunUntil([&] { return client->closed; });
    }
    context->SetPreferencesObserver(nullptr);
    view = nullptr;
    client = nullptr;
    context = nullptr;
    host = nullptr;
    ASSERT_TRUE(test_support::RestartEngine());
  }
}


}  // namespace
