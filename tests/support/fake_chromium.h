// FakeChromium: a scriptable, in-process stand-in for the Chromium processes
// behind request contexts, for fast unit tests of code that drives browsers.
// It answers the DevTools protocol the engine layer speaks (targets,
// sessions, navigation, Fetch interception, cookies, the helper extension,
// screenshots) from memory, so CefBrowserView, CefRequestContext, cookie
// managers and DevTools observers work unchanged on top of it.
//
// Install() swaps it in for the real launcher (every context then gets a
// fake process); Uninstall() (or the destructor) puts the real one back.
// Pages are scripted per URL; anything not scripted loads as an empty 200
// page. Hooks run on the engine's UI thread. One instance at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class FakeChromium {
 public:
  using json = nlohmann::json;

  struct Page {
    int status = 200;
    std::string title;
    std::string body;
    uint32_t color = 0xFFFFFFFF;  // ARGB of screenshots
    // A navigation to this URL fails with this net error ("net::ERR_...").
    std::string error;
  };

  struct Call {
    std::string target_id;  // "" for the browser session
    std::string method;
    json params;
  };

  FakeChromium();
  ~FakeChromium();

  void Install();
  void Uninstall();

  // Scripting.
  void SetPage(const std::string& url, Page page);
  // Answers a method instead of the fake: return a result object, or no value
  // to fall back to the fake's own answer. `error` set fails the call.
  using MethodHandler = std::function<std::optional<json>(const std::string& target_id, const json& params,
                                                          std::string* error)>;
  void SetMethodHandler(const std::string& method, MethodHandler handler);
  // The value Runtime.evaluate returns for an expression (exact match).
  void SetEvaluateResult(const std::string& expression, json value);
  // Calls of `method` are never answered.
  void SetSilent(const std::string& method);
  // Launches fail from now on (or succeed again).
  void SetLaunchFails(bool fail);
  // Messages longer than `bytes` are taken as a pipe takes them (copied,
  // never read): no call is recorded and none is answered. For benchmarks
  // of what our side of a large message costs, whose reading is Chromium's;
  // such a message must want no answer. 0 (the default) reads them all.
  void SetUnreadAbove(size_t bytes);

  // Events into a page, as Chromium would send them.
  void EmitPageEvent(const std::string& target_id, const std::string& method, json params);
  // Chromium reports the page's target info again (Target.targetInfoChanged),
  // as it does once a session is on a page that just committed.
  void ReportTargetInfo(const std::string& target_id);
  // A page of `opener` opens a popup for `url` (window.open).
  void OpenPopup(const std::string& opener_target_id, const std::string& url);
  // Chromium closes the page `target_id` by itself, as its window's close
  // key would: the target detaches and is destroyed, unasked.
  void ClosePageItself(const std::string& target_id);
  // A download begins in `target_id` and runs to completion (or is canceled).
  void StartDownload(const std::string& target_id, const std::string& url, const std::string& suggested_name,
                     const std::string& bytes);

  // Runs UI tasks until the engine and the fake are quiet: every UI task
  // queued so far has run, several times over, without a new DevTools call or
  // launch. The way to check that something did NOT happen, in place of a
  // timed wait. UI thread only; false when they never settle in timeout_ms.
  bool Drain(int timeout_ms = 10000);

  // Observation.
  std::vector<Call> Calls() const;
  bool Called(const std::string& method) const;
  int launches() const;
  // The engine's own switches of the latest launch ("--proxy-server=...").
  std::vector<std::string> LastLaunchSwitches() const;
  // The targets of pages that are open in the latest process, in creation
  // order. Calls that name a target go to the process that has it.
  std::vector<std::string> PageTargets() const;
  std::string PageUrl(const std::string& target_id) const;
  // The chrome.proxy values the helper was asked to set (null for a clear).
  std::vector<json> ProxySettings() const;
  json Cookies() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace test_support
