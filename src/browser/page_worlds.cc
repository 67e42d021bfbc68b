// Reaching into tab pages for the extension support, over the DevTools
// protocol only: scanning a page's frames and execution contexts, evaluating
// in the page's own world or in an extension's content-script world, and
// delivering events to extensions through their content script's shim.
//
// The Runtime domain of the program's DevTools session is shared (the MCP
// tools evaluate there too), so it is held by counting: a scan turns it on
// only when nobody holds it, reads the contexts Chromium reports, and turns
// it off only when the last holder lets go.
//
// Every scan ends within kScanTimeoutMs even when an answer is lost: its
// waiters get what was found (often nothing, which reads as "Cannot access")
// and its entries are cleared, so later scans of that browser are not held.
//
// UI thread only.
#include "browser/page_worlds.h"

#include <algorithm>
#include <memory>
#include <set>

#include "browser/browser_controller.h"
#include "browser/task_util.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"

namespace quorl {
namespace {

// Time for the context reports to arrive after Runtime.enable answered.
constexpr int64_t kContextReportDelayMs = 30;
// Counted from the start of a scan, so it covers the frame tree, the switch-on and the report
// delay together.
constexpr int64_t kScanTimeoutMs = 30000;

constexpr char kCannotAccessPage[] = "Cannot access the page";
constexpr char kCannotAccessContents[] = "Cannot access contents of the page (reload it once after installing)";

// The shared prefix covers both http and https; the test is case-sensitive.
bool IsWebUrl(const std::string& url) { return url.rfind("http", 0) == 0; }

// Without a line feed find gives npos, and substr then returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The message of a failed evaluation: the exception's description, else
// its text, else a fixed one.
std::string EvalErrorMessage(const json& answer) {
  const json& details = JsonGetObject(answer, "exceptionDetails");
  // For a thrown Error the description holds the message and the stack; a thrown string has no
  // description, which is when the text is used.
  std::string message = JsonGetString(JsonGetObject(details, "exception"), "description", "");
  if (message.empty()) message = JsonGetString(details, "text", "");
  return message.empty() ? "Script failed" : message;
}

}  // namespace

// Flattens the protocol's context description. Chromium puts the frame and the kind of world into
// auxData; an isolated world shares its frame's id with the page's own world, so type and origin
// are needed to tell them apart.
PageWorld PageWorldFromContext(const json& context) {
  PageWorld world;
  if (context.is_object() && context.contains("id") && context["id"].is_number()) {
    world.contextId = JsonGetInt(context, "id", -1);
  }
  world.origin = JsonGetString(context, "origin", "");
  const json& aux = JsonGetObject(context, "auxData");
  world.frameId = JsonGetString(aux, "frameId", "");
  world.isDefault = JsonGetBool(aux, "isDefault", false);
  world.type = JsonGetString(aux, "type", "");
  return world;
}

namespace {

// Walks the tree from parent to child and hands the resolved URL down, not the raw one. An
// about:blank frame inside page P, and an about:srcdoc frame inside that one, are therefore both
// recorded with P's URL.
void CollectFrameUrlsUnder(const json& node, const std::string& parentUrl, std::map<std::string, std::string>& urls) {
  const json& frame = JsonGetObject(node, "frame");
  const std::string id = JsonGetString(frame, "id", "");
  std::string url = JsonGetString(frame, "url", "");
  if (url.empty() || url.rfind("about:", 0) == 0) url = parentUrl;
  // A node without an id is not recorded, but its children are still visited and may inherit its
  // URL.
  if (!id.empty()) urls[id] = url;
  for (const json& child : JsonGetArray(node, "childFrames")) CollectFrameUrlsUnder(child, url, urls);
}

}  // namespace

// The root has nothing to inherit, so a tab that itself shows about:blank is recorded with an
// empty URL.
void CollectFrameUrls(const json& frameTree, std::map<std::string, std::string>& urls) {
  CollectFrameUrlsUnder(frameTree, "", urls);
}

// Picks at most one context per frame, main frame first. A target's frameIndex is its place in the
// frame list before any filtering, so a frame left out leaves a gap: with frames main, A and B and
// A refused, the targets carry 0 and 2.
std::vector<EvalTarget> PickEvalTargets(const PageWorlds& worlds, const std::string& world,
                                        const std::string& extensionOrigin, bool allFrames,
                                        const std::function<bool(const std::string& url)>& frameAllowed) {
  std::vector<std::string> frames;
  for (const PageWorld& w : worlds.worlds) {
    // The linear search keeps the order in which contexts were reported, and the frame numbers
    // follow from that order.
    if (std::find(frames.begin(), frames.end(), w.frameId) == frames.end()) frames.push_back(w.frameId);
  }
  // The stable form moves the main frame to the front without reordering the others.
  std::stable_partition(frames.begin(), frames.end(),
                        [&](const std::string& frame) { return frame == worlds.mainFrameId; });
  if (!allFrames) {
    // When the main frame is unknown or has no context the answer is empty; running in a subframe
    // instead would reach the wrong document.
    if (frames.empty() || worlds.mainFrameId.empty() || frames.front() != worlds.mainFrameId) return {};
    frames.resize(1);
  }
  std::vector<EvalTarget> targets;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frameAllowed) {
      const auto url = worlds.frameUrls.find(frames[i]);
      // A frame that the tree did not list is put to the filter with an empty URL, so the filter
      // decides about it as well.
      if (!frameAllowed(url == worlds.frameUrls.end() ? std::string() : url->second)) continue;
    }
    for (const PageWorld& w : worlds.worlds) {
      if (w.frameId != frames[i]) continue;
      // Several extensions can each have an isolated world in one frame, so the origin must match
      // too. Any world name other than "MAIN" is taken as the isolated one.
      const bool fits = world == "MAIN" ? w.isDefault : (w.type == "isolated" && w.origin == extensionOrigin);
      if (!fits) continue;
      targets.push_back({w.contextId, static_cast<int>(i), frames[i] == worlds.mainFrameId});
      // One context per frame is enough; going on could run the expression twice in the same
      // frame.
      break;
    }
  }
  return targets;
}

// ---- the Runtime domain, held by counting ----

void BrowserController::AcquireRuntimeDomain(CefRefPtr<CefBrowser> browser, std::function<void(bool)> ready) {
  CEF_REQUIRE_UI_THREAD();
  // Installed once and shared by all browsers. It captures nothing and looks the controller up at
  // each event, so it holds no pointer that could go stale.
  if (!devTools.executionContextListener) {
    devTools.executionContextListener = [](int browserId, const std::string& method, const json& params) {
      BrowserController* controller = Instance();
      if (!controller) return;
      // A browser has an entry in pageContexts only while the domain is held, so the entry itself
      // serves as the sign that reports are wanted.
      auto table = controller->pageContexts.find(browserId);
      if (table == controller->pageContexts.end()) return;  // nobody holds the domain there
      if (method == "Runtime.executionContextCreated") {
        table->second.push_back(PageWorldFromContext(JsonGetObject(params, "context")));
      } else if (method == "Runtime.executionContextDestroyed") {
        // The fallback -2 differs from the -1 that PageWorldFromContext uses, so an event without
        // an id does not remove a world whose id could not be read.
        const int id = JsonGetInt(params, "executionContextId", -2);
        std::erase_if(table->second, [id](const PageWorld& w) { return w.contextId == id; });
      } else if (method == "Runtime.executionContextsCleared") {
        table->second.clear();
      }
    };
  }
  const int browserId = browser->GetIdentifier();
  // The old count decides: the first holder sees 0 and goes on to switch the domain on, later ones
  // see 1 or more. Those are answered by a posted task, so their ready does not run inside this
  // call.
  if (runtimeDomainUsers[browserId]++ > 0) {
    PostUiTask([ready = std::move(ready)] { ready(true); });
    return;
  }
  // This must come before the switch-on: it creates the entry without which the listener drops
  // reports, and Chromium reports the existing contexts in response to Runtime.enable.
  pageContexts[browserId].clear();
  SendDevToolsMethod(
      browser, "Runtime.enable", nullptr, [ready = std::move(ready)](bool ok, const json&) { ready(ok); },
      DevToolsCaller::kOutside);
}

void BrowserController::ReleaseRuntimeDomain(int browserId) {
  CEF_REQUIRE_UI_THREAD();
  auto users = runtimeDomainUsers.find(browserId);
  // Letting go of a browser that has no holders does nothing, so the count cannot fall below zero.
  if (users == runtimeDomainUsers.end()) return;
  // With two holders the first release leaves 1 and stops here; the second reaches 0 and goes on
  // to switch off.
  if (--users->second > 0) return;
  runtimeDomainUsers.erase(users);
  // The table goes before the domain is switched off, so reports still under way find no entry and
  // are ignored.
  pageContexts.erase(browserId);
  // A browser that has gone has no domain left to switch off.
  for (const auto& [tabId, runtime] : tabs) {
    if (runtime.browser && runtime.browser->GetIdentifier() == browserId) {
      SendDevToolsMethod(runtime.browser, "Runtime.disable", nullptr, nullptr, DevToolsCaller::kOutside);
      return;
    }
  }
}

// ---- scans ----

void BrowserController::ScanPageWorlds(CefRefPtr<CefBrowser> browser,
                                       std::function<void(const PageWorlds&)> callback) {
  CEF_REQUIRE_UI_THREAD();
  const int browserId = browser->GetIdentifier();
  // The waiter list also tells whether a scan is running: the first caller creates it and the
  // finish removes it whole.
  auto& waiters = worldScanWaiters[browserId];
  waiters.push_back(std::move(callback));
  if (waiters.size() > 1) return;  // the running scan answers this caller too

  // The serial tells this scan from a later one of the same browser. If scan 7 has finished and
  // scan 8 is running when 7's time-out fires, the numbers differ and 8 is left alone.
  const int serial = nextWorldScanSerial++;
  worldScanSerials[browserId] = serial;
  // Both are shared by the finish and the answer callbacks, which run after this function has
  // returned.
  auto found = std::make_shared<PageWorlds>();
  auto held = std::make_shared<bool>(false);

  // Ends the scan once: hands the worlds to every waiter and lets go of
  // the domain. Runs from the last step or from the time-out; it holds no
  // browser, so a pending time-out keeps none alive.
  auto finish = [browserId, serial, found, held](bool takeContexts) {
    BrowserController* controller = Instance();
    if (!controller) return;
    auto current = controller->worldScanSerials.find(browserId);
    if (current == controller->worldScanSerials.end() || current->second != serial) return;
    // Erasing the serial first makes the finish run once: whichever of the last step and the
    // time-out comes second finds no match and returns.
    controller->worldScanSerials.erase(current);
    if (takeContexts) {
      if (auto table = controller->pageContexts.find(browserId); table != controller->pageContexts.end()) {
        // Copied before the release below, which erases the table when this scan is the last
        // holder.
        found->worlds = table->second;
      }
    }
    // Still false when the time-out came before the frame tree's answer; releasing then would take
    // away another holder's count.
    if (*held) controller->ReleaseRuntimeDomain(browserId);
    // The list is taken out of the map before the waiters run, so one that asks for a new scan
    // starts a fresh one and does not grow the list being walked.
    auto waiting = controller->worldScanWaiters.extract(browserId);
    if (!waiting) return;
    for (auto& waiter : waiting.mapped()) {
      if (waiter) waiter(*found);
    }
  };
  // The time-out passes false, so waiters get no worlds, only the frame URLs if those had arrived.
  PostUiTask([finish] { finish(false); }, kScanTimeoutMs);

  SendDevToolsMethod(
      browser, "Page.getFrameTree", nullptr,
      [browser, browserId, serial, found, held, finish](bool ok, const json& result) {
        BrowserController* controller = Instance();
        if (!controller) return;
        auto current = controller->worldScanSerials.find(browserId);
        // Without this check a late answer would take hold of the domain after the finish had run,
        // and nothing would let go of it.
        if (current == controller->worldScanSerials.end() || current->second != serial) return;  // timed out
        const json& tree = JsonGetObject(result, "frameTree");
        found->mainFrameId = JsonGetString(JsonGetObject(tree, "frame"), "id", "");
        CollectFrameUrls(tree, found->frameUrls);
        // Held from here on, answered or not: the finish lets go of it.
        *held = true;
        // The switch-on's result is not looked at: after a failure the table has no reports, and
        // the waiters are still answered.
        controller->AcquireRuntimeDomain(
            browser, [finish](bool) { PostUiTask([finish] { finish(true); }, kContextReportDelayMs); });
      },
      DevToolsCaller::kOutside);
}

// ---- evaluation ----

void BrowserController::EvalInPage(const std::string& tabId, const std::string& extensionId, const std::string& world,
                                   bool allFrames, const std::string& expression, bool userGesture,
                                   std::function<void(json, std::string)> callback,
                                   std::function<bool(const std::string& url)> frameAllowed) {
  CEF_REQUIRE_UI_THREAD();
  const TabRuntime* runtime = FindTabRuntime(tabId);
  // A tab without a live browser is answered by a posted task, so the caller's callback does not
  // run before this call returns.
  if (!runtime || !runtime->browser) {
    PostUiTask([callback = std::move(callback)] { callback(json::array(), "The tab is asleep"); });
    return;
  }
  CefRefPtr<CefBrowser> browser = runtime->browser;
  // Chromium reports a content-script world with its extension's origin, which PickEvalTargets
  // compares with this text.
  const std::string origin = "chrome-extension://" + extensionId;
  ScanPageWorlds(browser, [browser, origin, world, allFrames, expression, userGesture, callback = std::move(callback),
                           frameAllowed = std::move(frameAllowed)](const PageWorlds& worlds) {
    BrowserController* controller = Instance();
    if (!controller) return;
    const std::vector<EvalTarget> targets = PickEvalTargets(worlds, world, origin, allFrames, frameAllowed);
    if (targets.empty()) return callback(json::array(), world == "MAIN" ? kCannotAccessPage : kCannotAccessContents);

    // Gathers the answers of all targets; the callbacks hold it together, and the last one to
    // arrive reports.
    struct Shared {
      std::vector<json> results;
      size_t remaining = 0;
      std::string firstError;
      std::function<void(json, std::string)> callback;
    };
    auto shared = std::make_shared<Shared>();
    // Sized in advance so that each answer goes to its own target's place, whatever order the
    // answers come in.
    shared->results.assign(targets.size(), json());
    // Set in full before the first send, so an early answer cannot bring the count to zero while
    // targets are left.
    shared->remaining = targets.size();
    shared->callback = callback;
    for (size_t i = 0; i < targets.size(); ++i) {
      // returnByValue asks for a plain JSON copy where the protocol would otherwise give an object
      // handle; awaitPromise makes an async expression answer with its settled value.
      const json params = {{"expression", expression},   {"contextId", targets[i].contextId},
                           {"returnByValue", true},      {"awaitPromise", true},
                           {"userGesture", userGesture}};
      // Extensions know the main frame as 0. The other numbers are places in this scan's frame
      // list, so they need not name the same frame in a later scan.
      const int frameId = targets[i].mainFrame ? 0 : targets[i].frameIndex;
      controller->SendDevToolsMethod(
          browser, "Runtime.evaluate", cef_engine::DictionaryFromJson(params),
          [shared, i, frameId](bool ok, const json& answer) {
            json entry = {{"frameId", frameId}};
            // A script that throws still counts as a successful protocol call; only
            // exceptionDetails tells it apart from a result.
            if (ok && !(answer.is_object() && answer.contains("exceptionDetails"))) {
              const json& result = JsonGetObject(answer, "result");
              // The protocol leaves "value" out for undefined, which becomes null here.
              entry["result"] = result.contains("value") ? result["value"] : json();
            } else {
              const std::string message = ok ? EvalErrorMessage(answer) : "Script failed";
              entry["error"] = message;
              // Keeps the first failure to arrive, which need not be the first frame's, and only
              // its first line, without the stack.
              if (shared->firstError.empty()) shared->firstError = FirstLine(message);
            }
            shared->results[i] = std::move(entry);
            if (--shared->remaining > 0) return;
            bool anySuccess = false;
            for (const json& r : shared->results) anySuccess |= !r.contains("error");
            // The overall error is set only when every frame failed. With three frames of which
            // one threw, the callback gets an empty error and that frame's entry carries its own
            // message.
            shared->callback(json(shared->results), anySuccess ? std::string() : shared->firstError);
          },
          DevToolsCaller::kOutside);
    }
  });
}

// ---- events ----

void BrowserController::EmitExtEvent(const std::string& profileId, const std::string& extensionId,
                                     const std::string& eventName, json args, std::function<void(bool)> done) {
  // Delivers the event to one tab only: the candidates are asked one after another until one
  // answers true.
  CEF_REQUIRE_UI_THREAD();
  const std::string activeId = model.ActiveTabId();
  std::vector<std::string> candidates;
  for (const Tab* tab : TabsOfContext(profileId)) {
    const TabRuntime* runtime = FindTabRuntime(tab->id);
    if (!runtime || !runtime->browser || !IsWebUrl(tab->url)) continue;
    if (tab->id == activeId) {
      // The active tab is tried first; the others keep the order of TabsOfContext.
      candidates.insert(candidates.begin(), tab->id);
    } else {
      candidates.push_back(tab->id);
    }
  }
  const json payload = {{"__ombrix", "event"}, {"name", eventName}, {"args", std::move(args)}};
  const std::string expression =
      "globalThis.__ombrixEmit ? globalThis.__ombrixEmit(" + JsonDump(payload) + ") : false";

  // Tries the candidates in turn: a page where the content script cannot
  // run (loaded before the install, a store page) must not swallow the
  // event while another tab could take it.
  struct Attempt {
    std::vector<std::string> candidates;
    // Lasts from one asynchronous step to the next, so a later step goes on with the tab after the
    // one just tried.
    size_t next = 0;
    std::string extensionId, expression;
    std::function<void(bool)> done;
  };
  auto attempt = std::make_shared<Attempt>();
  attempt->candidates = std::move(candidates);
  attempt->extensionId = extensionId;
  attempt->expression = expression;
  attempt->done = std::move(done);
  // The function has to call itself from a later callback. It captures only a weak pointer to
  // itself, since a strong one would form a cycle that is never freed.
  auto tryNext = std::make_shared<std::function<void()>>();
  *tryNext = [attempt, weakTry = std::weak_ptr<std::function<void()>>(tryNext)] {
    BrowserController* controller = Instance();
    if (!controller) return;
    // Reached when every candidate has been tried, and at once when there were none.
    if (attempt->next >= attempt->candidates.size()) {
      if (attempt->done) attempt->done(false);
      return;
    }
    // Moved on before the evaluation, so no tab is asked twice and the chain comes to an end.
    const std::string tabId = attempt->candidates[attempt->next++];
    // The strong pointer goes into the evaluation's callback and keeps the chain alive until that
    // answer; the posted first step has let go of its own by then.
    auto again = weakTry.lock();
    controller->EvalInPage(tabId, attempt->extensionId, "ISOLATED", false, attempt->expression, false,
                           [attempt, again](json results, std::string error) {
                             // Only a boolean true counts. An error, a page without the shim or
                             // any other value moves on to the next tab.
                             const bool delivered = error.empty() && results.is_array() && !results.empty() &&
                                                    results[0].is_object() && results[0].contains("result") &&
                                                    results[0]["result"].is_boolean() &&
                                                    results[0]["result"].get<bool>();
                             if (delivered) {
                               if (attempt->done) attempt->done(true);
                             } else if (again) {
                               (*again)();
                             }
                           });
  };
  // The chain keeps itself alive through the evaluation callbacks that
  // hold `again`; the first step runs later, never inside this call.
  PostUiTask([tryNext] { (*tryNext)(); });
}

void BrowserController::EmitTabEvent(
    const std::string& tabId, const std::string& eventName,
    const std::function<json(const std::string& extensionId, int64_t extensionTabId)>& buildArgs) {
  CEF_REQUIRE_UI_THREAD();
  if (extEventListeners.empty()) return;
  const Tab* tab = model.FindTab(tabId);
  if (!tab) return;
  const std::string session = model.SessionIdForTab(*tab);
  // The key is a pair of session and extension id. EmitExtEvent posts its first step, so no page's
  // answer can change this map during the loop.
  for (const auto& [key, names] : extEventListeners) {
    // An extension in another profile must not hear of this tab, even if it listens for the same
    // event.
    if (key.first != session || !names.count(eventName)) continue;
    const int64_t extTabId = ExtTabId(tabId);
    EmitExtEvent(session, key.second, eventName, buildArgs(key.second, extTabId), nullptr);
  }
}

void BrowserController::OnTabChangedForExtensions(const TabRuntime& runtime, const json& change) {
  CEF_REQUIRE_UI_THREAD();
  if (extEventListeners.empty()) return;
  const Tab* tab = model.FindTab(runtime.tabId);
  if (!tab) return;
  const std::vector<const Tab*> context = TabsOfContext(model.SessionIdForTab(*tab));
  // The tab's position among the tabs of its own context, not among all tabs of the model. The
  // search compares pointers, not ids.
  const int index = static_cast<int>(std::find(context.begin(), context.end(), tab) - context.begin());
  const std::string tabId = runtime.tabId;
  // Capturing change by reference holds because EmitTabEvent calls the builder before it returns.
  EmitTabEvent(tabId, "tabs.onUpdated",
               [this, tabId, index, &change](const std::string& extensionId, int64_t extTabId) {
                 const Tab* current = model.FindTab(tabId);
                 return json::array({extTabId, change, current ? ExtTabObject(extensionId, *current, index) : json()});
               });
}

void BrowserController::MatchChromiumTabId(const std::string& profileId, const std::string& extensionId,
                                           int64_t chromiumTabId, const std::string& hintUrl,
                                           std::function<void(bool)> done) {
  // Finds the tab that carries a Chromium tab number by asking the shim in each candidate for its
  // own number; all candidates are asked at once.
  CEF_REQUIRE_UI_THREAD();
  // Web pages answer in the extension's content-script world; the
  // extension's own pages in their own world, where its shim answers (the
  // page's origin is checked there: the tab may have left it meanwhile).
  const std::string origin = "chrome-extension://" + extensionId;
  std::vector<std::string> live, matches;
  std::set<std::string> ownPages;
  // Fragments are dropped on both sides, so a jump within the page does not spoil the match.
  const std::string hint = StripUrlFragment(hintUrl);
  for (const Tab* tab : TabsOfContext(profileId)) {
    const TabRuntime* runtime = FindTabRuntime(tab->id);
    if (!runtime || !runtime->browser) continue;
    // The slash makes the comparison end at the full origin, not at a longer one that begins the
    // same way.
    if (tab->url.rfind(origin + "/", 0) == 0) {
      ownPages.insert(tab->id);
    } else if (!IsWebUrl(tab->url)) {
      continue;
    }
    live.push_back(tab->id);
    if (!hint.empty() && StripUrlFragment(tab->url) == hint) matches.push_back(tab->id);
  }
  // The hint only narrows the search: when no tab has that URL, all live ones are asked.
  const std::vector<std::string>& candidates = matches.empty() ? live : matches;
  if (candidates.empty()) {
    PostUiTask([done = std::move(done)] { done(false); });
    return;
  }
  struct Shared {
    size_t remaining = 0;
    bool matched = false;
    std::function<void(bool)> done;
  };
  auto shared = std::make_shared<Shared>();
  // Set before the loop, so the count reaches zero only with the last candidate's answer.
  shared->remaining = candidates.size();
  shared->done = std::move(done);
  for (const std::string& tabId : candidates) {
    const bool ownPage = ownPages.count(tabId) > 0;
    // In JavaScript && binds tighter than ?:, so a page whose origin differs gives -1 and its
    // function is not called.
    const std::string ask = std::string(ownPage ? "location.origin === " + JsonDump(origin) + " && " : "") +
                            "globalThis.__ombrixWhoami ? globalThis.__ombrixWhoami() : -1";
    EvalInPage(tabId, extensionId, ownPage ? "MAIN" : "ISOLATED", false, ask,
               false, [shared, tabId, chromiumTabId](json results, std::string error) {
                 BrowserController* controller = Instance();
                 if (controller && error.empty() && results.is_array() && !results.empty()) {
                   const std::optional<int64_t> reported = ExtTabNumberOf(results[0], "result");
                   // An empty optional equals no number, so an unreadable answer does not match.
                   // The tab is looked up again because it may have closed meanwhile.
                   if (reported == chromiumTabId && !shared->matched && controller->model.FindTab(tabId)) {
                     shared->matched = true;
                     // Adopted before done runs, so the caller already finds the number in place.
                     controller->AdoptExtTabId(tabId, chromiumTabId);
                     shared->done(true);
                   }
                 }
                 // Every answer counts down, also after a match. The failure is reported only by
                 // the last answer and only without a match, so done cannot run twice.
                 if (--shared->remaining == 0 && !shared->matched) shared->done(false);
               });
  }
}

}  // namespace quorl
