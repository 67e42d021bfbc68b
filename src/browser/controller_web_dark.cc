// Web pages in the dark appearance: every tab hears "prefers-color-scheme"
// (dark or light) so pages with a dark style of their own use it, and
// http(s) pages without one are darkened by the engine's automatic dark
// rendering, unless the site is among the user's exceptions or a probe in an
// isolated world found the page dark already.
//
// UI thread only. Probe replies re-read Instance() and the tab's runtime;
// a tab that closed meanwhile is skipped, and the last verdict wins.
#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/text_util.h"
#include "engine/cef_values.h"

namespace quorl {
namespace {

// An isolated world shares the page's DOM but not its JavaScript globals, so a page that redefines
// getComputedStyle or similar cannot change what the probe reads.
constexpr char kProbeWorldName[] = "quorl-dark-probe";

// true when the page declares a dark colour scheme, or its body (else its
// root) background is opaque enough to measure and darker than 0.35.
constexpr char kNativeDarkProbeScript[] = R"JS((() => {
  const meta = document.querySelector('meta[name="color-scheme"]');
  const root = document.documentElement;
  const body = document.body;
  const scheme = (meta && meta.content ? meta.content : '') + ' ' +
      (root ? getComputedStyle(root).colorScheme : '') + ' ' +
      (body ? getComputedStyle(body).colorScheme : '');
  const declaresDark = /dark/.test(scheme);
  const luminance = (element) => {
    if (!element) return null;
    const numbers = (getComputedStyle(element).backgroundColor.match(/[\d.]+/g) || []).map(Number);
    if (numbers.length === 0 || (numbers.length > 3 && numbers[3] === 0)) return null;
    return (0.299 * numbers[0] + 0.587 * numbers[1] + 0.114 * numbers[2]) / 255;
  };
  let value = luminance(body);
  if (value === null) value = luminance(root);
  return declaresDark || (value !== null && value < 0.35);
})())JS";

// rfind with start position 0 can match only at the very beginning, which makes this a prefix
// test. It is case-sensitive, and about:, file: or empty URLs fail it.
bool IsHttpUrl(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

void IgnoreResult(bool, const json&) {}

}  // namespace

// Gives "na" when darkening is out of the question (light appearance, setting other than "auto",
// not http or https), "site-off" for an exception and "on" otherwise. Exceptions are stored as
// HostKeyForMatch keys, so the URL must go through the same function before the comparison.
std::string BrowserController::WebDarkSiteMode(const std::string& url) const {
  CEF_REQUIRE_UI_THREAD();
  if (!IsDarkAppearance() || model.settings.web_dark != "auto" || !IsHttpUrl(url)) return "na";
  const std::vector<std::string>& exceptions = model.settings.web_dark_exceptions;
  return std::find(exceptions.begin(), exceptions.end(), HostKeyForMatch(url)) != exceptions.end() ? "site-off"
                                                                                                    : "on";
}

// Refines only "on": a tab whose probe found a dark page reads "native". An excepted site stays
// "site-off" even if its page is dark, and a tab without a runtime gets the plain mode.
std::string BrowserController::TabWebDarkState(const Tab& tab) const {
  CEF_REQUIRE_UI_THREAD();
  const std::string mode = WebDarkSiteMode(tab.url);
  auto it = tabs.find(tab.id);
  return mode == "on" && it != tabs.end() && it->second.pageDark ? "native" : mode;
}

// Works out both overrides from the current settings and pageDark and sends them in full each
// time, so it can be called again after any change without tracking what was sent before.
void BrowserController::ApplyWebDark(TabRuntime& runtime) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(runtime.tabId);
  if (!runtime.browser || !tab) return;
  // Sent for every page, excepted and non-http ones too. Light is named explicitly, so that going
  // back from dark replaces the earlier value.
  const json media = {{"features", json::array({{{"name", "prefers-color-scheme"},
                                                  {"value", IsDarkAppearance() ? "dark" : "light"}}})}};
  SendDevToolsMethod(runtime.browser, "Emulation.setEmulatedMedia", cef_engine::DictionaryFromJson(media),
                     IgnoreResult, DevToolsCaller::kProgram);
  const bool darken = WebDarkSiteMode(tab->url) == "on" && !runtime.pageDark;
  // Leaving out "enabled" clears the override instead of forcing it off. A page in mode "on" gets
  // {"enabled": true}; once its probe sets pageDark, the next call sends {}.
  const json override = darken ? json{{"enabled", true}} : json::object();
  SendDevToolsMethod(runtime.browser, "Emulation.setAutoDarkModeOverride", cef_engine::DictionaryFromJson(override),
                     IgnoreResult, DevToolsCaller::kProgram);
}

void BrowserController::ApplyWebDarkToAll() {
  CEF_REQUIRE_UI_THREAD();
  for (auto& [id, runtime] : tabs) ApplyWebDark(runtime);
}

// Three DevTools calls in a chain, each started from the reply to the one before: the main frame's
// id, an isolated world in that frame, then the script run in that world. Tabs in any mode but
// "on" are skipped, because pageDark matters only there.
void BrowserController::ProbeNativeDark(TabRuntime& runtime) {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(runtime.tabId);
  if (!runtime.browser || !tab || WebDarkSiteMode(tab->url) != "on") return;
  // The replies come after this method has returned, when the runtime reference may be gone. They
  // therefore capture the tab's id by value and a counted reference to the browser.
  const std::string tabId = runtime.tabId;
  CefRefPtr<CefBrowser> browser = runtime.browser;
  SendDevToolsMethod(
      browser, "Page.getFrameTree", nullptr,
      [tabId, browser](bool ok, const json& tree) {
        const std::string frameId =
            ok ? JsonGetString(JsonGetObject(JsonGetObject(tree, "frameTree"), "frame"), "id", "") : "";
        BrowserController* controller = Instance();
        if (frameId.empty() || !controller) return;
        const json world = {{"frameId", frameId}, {"worldName", kProbeWorldName}};
        controller->SendDevToolsMethod(
            browser, "Page.createIsolatedWorld", cef_engine::DictionaryFromJson(world),
            [tabId, browser](bool ok, const json& created) {
              BrowserController* controller = Instance();
              if (!ok || !controller || !created.is_object()) return;
              const json context = created.value("executionContextId", json());
              // A missing id arrives as null and fails the number test, which ends the chain and
              // leaves pageDark as it was.
              if (!context.is_number() || context.get<double>() < 0) return;
              const json evaluate = {{"expression", kNativeDarkProbeScript},
                                     {"contextId", static_cast<int64_t>(context.get<double>())},
                                     {"returnByValue", true}};
              controller->SendDevToolsMethod(
                  browser, "Runtime.evaluate", cef_engine::DictionaryFromJson(evaluate),
                  [tabId](bool ok, const json& result) {
                    // The answer is nested as {"result": {"value": true}}. A failed call or a
                    // value that is not a boolean counts as not dark.
                    const json value = ok ? JsonGetObject(result, "result").value("value", json()) : json();
                    const bool dark = value.is_boolean() && value.get<bool>();
                    BrowserController* controller = Instance();
                    TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
                    if (!runtime || runtime->pageDark == dark) return;
                    // Must be stored before ApplyWebDark, which reads it to decide on darkening.
                    // An unchanged verdict has already returned above, so repeated probes cause no
                    // extra push.
                    runtime->pageDark = dark;
                    controller->ApplyWebDark(*runtime);
                    controller->PushState();
                  },
                  DevToolsCaller::kProgram);
            },
            DevToolsCaller::kProgram);
      },
      DevToolsCaller::kProgram);
}

// Adds the active tab's host key to the exceptions, or takes it out if it is there.
void BrowserController::ToggleWebDarkForSite() {
  CEF_REQUIRE_UI_THREAD();
  const Tab* tab = model.FindTab(model.ActiveTabId());
  if (!tab || !IsHttpUrl(tab->url)) return;
  const std::string key = HostKeyForMatch(tab->url);
  std::vector<std::string>& exceptions = model.settings.web_dark_exceptions;
  auto found = std::find(exceptions.begin(), exceptions.end(), key);
  if (found != exceptions.end()) {
    exceptions.erase(found);
  } else {
    exceptions.push_back(key);
  }
  // Other open tabs may share the host key, so every tab is updated and not just the active one.
  ApplyWebDarkToAll();
  ScheduleSave();
  PushState();
}

// The host has to equal the stored key exactly, since it is not normalised here. An unknown host
// removes nothing, but the state is still applied, saved and pushed.
void BrowserController::RemoveWebDarkException(const std::string& host) {
  CEF_REQUIRE_UI_THREAD();
  std::erase(model.settings.web_dark_exceptions, host);
  ApplyWebDarkToAll();
  ScheduleSave();
  PushState();
}

}  // namespace quorl
