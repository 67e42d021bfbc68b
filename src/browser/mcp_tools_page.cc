// The page tools: snapshot, click, fill, action, wait, eval and screenshot.
// Each builds its page script (mcp_page_scripts.cc), runs it through
// EvalInTabMain and turns the script's object into the tool result; the
// click adds real mouse input when the page did not click by itself (and
// answers once the page has taken it), the wait answers by its own
// deadline, and the screenshot asks the protocol for the picture and
// finishes or fails in bounded time. The tab a reply acts on
// and names is the one readiness resolved (the active, else the first tab
// when none was given). UI thread.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "browser/browser_controller.h"
#include "browser/devtools_raw_call.h"
#include "browser/file_util.h"
#include "browser/mcp_agent_text.h"
#include "browser/mcp_key_input.h"
#include "browser/mcp_page_scripts.h"
#include "browser/mcp_tab_readiness.h"
#include "browser/mcp_tools_internal.h"
#include "browser/system_info.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"
#include "platform/first_call.h"
#include "platform/json_raw.h"
#include "platform/json_reader.h"

namespace quorl {
namespace {

constexpr int kWaitPollMs = 120;

std::string TabArg(const McpToolContext& context, const json& args) { return ToolTabId(context, args); }

// The reply of a click, fill or action script: the script's object with the
// tab id, or its error.
void FinishPageReply(ToolDone& done, const std::string& tabId, bool ok, const json& value, const std::string& error,
                     const char* notFound, const char* failed) {
  if (ok && value.is_object() && value.value("ok", json()) == json(true)) {
    json result = value;
    result["tabId"] = tabId;
    return done(MakeToolResult(result, false));
  }
  if (ok && value.is_object()) return done(MakeToolError(JsonGetString(value, "error", notFound)));
  done(MakeToolError(error.empty() ? failed : error));
}

// Says what a snapshot left out and how to see it.
std::string SnapshotCutNote(const json& payload) {
  std::string note = "(Snapshot cut short:";
  if (JsonGetBool(payload, "moreElements", false)) {
    note += " only the first " + std::to_string(JsonGetInt(payload, "elementCount", 0)) +
            " interactive elements are numbered, more are on the page;";
  }
  if (JsonGetBool(payload, "moreText", false)) {
    note += " the text stops at the maxLength limit, " + std::to_string(JsonGetInt(payload, "contentLength", 0)) +
            " characters in all;";
  }
  return note + " call ombrix_page_snapshot again with a larger maxElements (up to 500) or maxLength (up to "
                "100000), or with a selector for one part of the page, or scroll with ombrix_page_action.)";
}

// The snapshot as an agent reads it: title, address and the page text in
// which every numbered element stands on a line "[N] role "name"". The
// whole object (element boxes and attributes included) is the structured
// content. The title and the address keep to their own lines.
json SnapshotResult(json payload) {
  payload["title"] = AgentLine(JsonGetString(payload, "title", ""));
  payload["url"] = AgentLine(JsonGetString(payload, "url", ""), 4000);
  std::string text = "# " + JsonGetString(payload, "title", "") + "\n" + JsonGetString(payload, "url", "");
  if (JsonGetString(payload, "readyState", "complete") != "complete") {
    text += "\n(" + JsonGetString(payload, "readyState", "") + ")";
  }
  text += "\n\n" + JsonGetString(payload, "content", "");
  if (JsonGetBool(payload, "truncated", false)) text += "\n\n" + SnapshotCutNote(payload);
  return json{{"content", json::array({json{{"type", "text"}, {"text", text}}})},
              {"structuredContent", payload},
              {"isError", false}};
}

void RunSnapshot(McpToolContext& context, const json& args, ToolDone done) {
  const std::string script = BuildSnapshotScriptKeepingRefs(JsonGetString(args, "selector", ""),
                                                            JsonGetInt(args, "maxElements", 120),
                                                            JsonGetInt(args, "maxLength", 8000));
  const std::string requested = TabArg(context, args);
  SnapshotInTabMain(requested, script, [requested, done](bool ok, const json& value, const std::string& error) {
    if (!ok || !value.is_object()) return done(MakeToolError(error.empty() ? "Snapshot failed" : error));
    json payload = value;
    BrowserController* controller = BrowserController::Instance();
    if (const Tab* tab = controller ? controller->model.FindTab(requested) : nullptr) {
      payload["tabId"] = tab->id;
      payload["spaceId"] = tab->space_id;
      payload["folderId"] = tab->folder_id;
      payload["sessionId"] = controller->model.SessionIdForTab(*tab);
    }
    payload["ok"] = true;
    done(SnapshotResult(std::move(payload)));
  });
}

void SendMouse(CefRefPtr<CefBrowser> browser, const char* type, double x, double y, const std::string& button,
               int clickCount, DevToolsResultCallback answered = [](bool, const json&) {}) {
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return;
  const json params{{"type", type}, {"x", x}, {"y", y}, {"button", button}, {"clickCount", clickCount}};
  controller->SendDevToolsMethod(browser, "Input.dispatchMouseEvent", cef_engine::DictionaryFromJson(params),
                                 std::move(answered), DevToolsCaller::kOutside);
}

// A click with real mouse input, and `then` once the page has taken it.
// The page answers the last event once it has handled it (a link it hit
// has asked for its navigation by then); one evaluation after it brings in
// what the page reported meanwhile, that navigation's request among it.
// So a history step asked for next acts on the history the click left, as
// after a click the page script made. A page busy in a script holds the
// answer kMouseSettleMs at most.
constexpr int kMouseSettleMs = 2000;

void ClickWithMouse(CefRefPtr<CefBrowser> browser, double x, double y, const std::string& button, bool doubleClick,
                    std::function<void()> then) {
  platform::FirstCall<> finish(std::move(then));
  PostUiTask(finish, kMouseSettleMs);
  auto settle = [browser, finish](bool, const json&) {
    BrowserController* controller = BrowserController::Instance();
    if (!controller) return finish();
    controller->SendDevToolsMethod(browser, "Runtime.evaluate",
                                   cef_engine::DictionaryFromJson(json{{"expression", "0"}}),
                                   [finish](bool, const json&) { finish(); }, DevToolsCaller::kOutside);
  };
  SendMouse(browser, "mouseMoved", x, y, "none", 0);
  SendMouse(browser, "mousePressed", x, y, button, 1);
  if (!doubleClick) return SendMouse(browser, "mouseReleased", x, y, button, 1, settle);
  SendMouse(browser, "mouseReleased", x, y, button, 1);
  SendMouse(browser, "mousePressed", x, y, button, 2);
  SendMouse(browser, "mouseReleased", x, y, button, 2, settle);
}

// Sends the events of a key press to the page, and `then` once the page has
// taken the last (the engine answers an input event once the page handled
// it), so a call that follows sees what the key did.
void PressKey(CefRefPtr<CefBrowser> browser, const std::vector<json>& events, std::function<void()> then) {
  BrowserController* controller = BrowserController::Instance();
  if (!controller) return then();
  for (size_t i = 0; i < events.size(); ++i) {
    const bool last = i + 1 == events.size();
    controller->SendDevToolsMethod(
        browser, "Input.dispatchKeyEvent", cef_engine::DictionaryFromJson(events[i]),
        [last, then](bool, const json&) {
          if (last) then();
        },
        DevToolsCaller::kOutside);
  }
}

void RunClick(McpToolContext& context, const json& args, ToolDone done) {
  ClickScriptArgs script;
  script.ref = JsonGetInt(args, "ref", 0);
  script.selector = JsonGetString(args, "selector", "");
  script.text = JsonGetString(args, "text", "");
  script.hasXY = args.contains("x") && args.contains("y");
  script.x = JsonGetDouble(args, "x", 0);
  script.y = JsonGetDouble(args, "y", 0);
  if (script.ref <= 0 && script.selector.empty() && script.text.empty() && !script.hasXY) {
    return done(MakeToolError("Provide at least one target: `ref`, `selector`, `text`, or `(x, y)`"));
  }
  const std::string button = JsonGetString(args, "button", "left");
  const bool doubleClick = JsonGetBool(args, "doubleClick", false);
  script.clickInPage = button == "left" && !doubleClick;
  const std::string tabId = TabArg(context, args);
  (script.ref > 0 ? EvalWithRefsInTabMain : EvalToolScriptInTab)(tabId, BuildClickScript(script),
                [tabId, button, doubleClick, done](bool ok, const json& value, const std::string& error) mutable {
                  if (ok && value.is_object() && value.value("ok", json()) == json(true)) {
                    BrowserController* controller = BrowserController::Instance();
                    const TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
                    if (runtime && runtime->browser && !JsonGetBool(value, "alreadyClicked", false)) {
                      return ClickWithMouse(runtime->browser, JsonGetDouble(value, "x", 0),
                                            JsonGetDouble(value, "y", 0), button, doubleClick,
                                            [tabId, value, done]() mutable {
                                              FinishPageReply(done, tabId, true, value, "", "Element not found",
                                                              "Click failed");
                                            });
                    }
                  }
                  FinishPageReply(done, tabId, ok, value, error, "Element not found", "Click failed");
                });
}

void RunFill(McpToolContext& context, const json& args, ToolDone done) {
  FillScriptArgs script;
  script.ref = JsonGetInt(args, "ref", 0);
  script.selector = JsonGetString(args, "selector", "");
  script.text = JsonGetString(args, "text", "");
  script.value = JsonGetString(args, "value", "");
  script.clear = JsonGetBool(args, "clear", true);
  script.pressEnter = JsonGetBool(args, "pressEnter", false);
  const std::string tabId = TabArg(context, args);
  (script.ref > 0 ? EvalWithRefsInTabMain : EvalToolScriptInTab)(tabId, BuildFillScript(script), [tabId, done](bool ok, const json& value, const std::string& error) mutable {
    FinishPageReply(done, tabId, ok, value, error, "Input not found", "Fill failed");
  });
}

void RunAction(McpToolContext& context, const json& args, ToolDone done) {
  ActionScriptArgs script;
  script.action = JsonGetString(args, "action", "");
  script.ref = JsonGetInt(args, "ref", 0);
  script.selector = JsonGetString(args, "selector", "");
  script.text = JsonGetString(args, "text", "");
  script.key = JsonGetString(args, "key", "Enter");
  const std::string value = JsonGetString(args, "value", "");
  script.want = value.empty() ? script.text : value;
  script.direction = JsonGetString(args, "direction", "down");
  script.amount = JsonGetInt(args, "amount", 550);
  const std::string tabId = TabArg(context, args);
  std::optional<std::vector<json>> keys;
  if (script.action == "press_key") {
    keys = KeyPressEvents(script.key);
    if (!keys) return done(MakeToolError("Unknown key: " + script.key + " (a key name such as Enter, Tab, Escape, "
                                         "Backspace, ArrowDown, or one character)"));
  }
  (script.ref > 0 ? EvalWithRefsInTabMain : EvalToolScriptInTab)(
      tabId, BuildActionScript(script), [tabId, keys, done](bool ok, const json& value, const std::string& error) mutable {
        BrowserController* controller = BrowserController::Instance();
        const TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
        if (keys && ok && value.is_object() && value.value("ok", json()) == json(true) && runtime &&
            runtime->browser) {
          return PressKey(runtime->browser, *keys, [tabId, value, done]() mutable {
            FinishPageReply(done, tabId, true, value, "", "Action failed", "Action failed");
          });
        }
        FinishPageReply(done, tabId, ok, value, error, "Action failed", "Action failed");
      });
}

// A page wait keeps its own clock: the condition is asked at once and then
// 120 ms after each answer, one evaluation at a time, and the wait answers
// by its deadline whatever the page does. At the deadline an evaluation
// still out (a page busy in a script, a tab still loading) or one last
// evaluation gets kMcpDeadlineMarginMs to come back; then the wait answers
// with its time-out, and a later answer is dropped.
struct PageWait : std::enable_shared_from_this<PageWait> {
  std::string tabId;
  std::string script;
  ToolDone done;
  bool finished = false;
  bool evaluating = false;
  bool pastDeadline = false;
  // The error of the last evaluation that failed ("" after one that ran).
  std::string lastError;

  void Finish(json result) {
    if (finished) return;
    finished = true;
    ToolDone run = std::move(done);
    run(std::move(result));
  }

  void TimeOut() {
    json payload{{"ok", false},
                 {"tabId", tabId},
                 {"timedOut", true},
                 {"error", lastError.empty() ? "Timed out waiting for page condition" : lastError}};
    Finish(MakeToolResult(payload, true));
  }

  void Step() {
    if (finished || evaluating) return;
    evaluating = true;
    auto self = shared_from_this();
    EvalToolScriptInTab(tabId, script, [self](bool ok, const json& value, const std::string& error) {
      self->evaluating = false;
      if (self->finished) return;
      if (ok && value.is_object() && value.value("ready", json()) == json(true)) {
        json result = value;
        result["title"] = AgentLine(JsonGetString(value, "title", ""));
        result["ok"] = true;
        result["tabId"] = self->tabId;
        return self->Finish(MakeToolResult(result, false));
      }
      // A crashed page will never meet the condition.
      if (!ok && error == kPageCrashedError) return self->Finish(MakeToolError(error));
      self->lastError = ok ? "" : error;
      if (self->pastDeadline) return self->TimeOut();
      PostUiTask([self] { self->Step(); }, kWaitPollMs);
    });
  }

  // The budget is spent: one last look (or the look under way) decides.
  void ReachDeadline() {
    if (finished) return;
    pastDeadline = true;
    auto self = shared_from_this();
    PostUiTask([self] { self->TimeOut(); }, kMcpDeadlineMarginMs);
    Step();
  }
};

void RunWait(McpToolContext& context, const json& args, ToolDone done) {
  auto wait = std::make_shared<PageWait>();
  wait->tabId = TabArg(context, args);
  wait->script = BuildWaitScript(JsonGetString(args, "selector", ""), JsonGetString(args, "text", ""),
                                 JsonGetString(args, "urlIncludes", ""));
  wait->done = std::move(done);
  const int budget = std::clamp(JsonGetInt(args, "timeoutMs", 8000), 100, 30000);
  PostUiTask([wait] { wait->ReachDeadline(); }, budget);
  wait->Step();
}

void RunEval(McpToolContext& context, const json& args, ToolDone done) {
  const std::string expression = JsonGetString(args, "expression", "");
  if (expression.empty()) return done(MakeToolError("Missing 'expression'"));
  const std::string tabId = TabArg(context, args);
  EvalInTabMain(tabId, expression, [tabId, done](bool ok, const json& value, const std::string& error) {
    if (!ok) return done(MakeToolError(error));
    done(MakeToolResult(json{{"ok", true}, {"tabId", tabId}, {"result", value}}, false));
  });
}

// One screenshot: it finishes, or fails and says why, in bounded time.
// The engine keeps a page drawing while it is captured, also a page behind
// another tab of its Chromium window (a page whose link or script opened a
// tab beside it). A capture still without an answer after kCaptureFrontMs
// brings the page to the front of its window and asks again; the first
// picture that comes is taken, and without one by kCaptureDeadlineMs the
// call fails.
struct Capture : std::enable_shared_from_this<Capture> {
  static constexpr int kCaptureFrontMs = 1500;
  static constexpr int kCaptureDeadlineMs = 8000;

  std::string tabId;
  std::string format;
  std::optional<std::filesystem::path> target;
  json params;
  ToolDone done;
  bool finished = false;
  bool askedInFront = false;
  int outstanding = 0;
  // Ends the watch on the page's crash.
  std::function<void()> stopCrashWatch;

  void Start(BrowserController& controller, CefRefPtr<CefBrowser> browser) {
    auto self = shared_from_this();
    // A renderer that ends draws nothing more: the capture says so at once.
    stopCrashWatch = WatchTabPageCrash(tabId, kCaptureDeadlineMs, [self] { self->Fail(kPageCrashedError); });
    Ask(controller, browser);
    PostUiTask([self] { self->AskAgainInFront(); }, kCaptureFrontMs);
    PostUiTask(
        [self] {
          self->Fail("Failed to capture screenshot: the page drew no picture within " +
                     std::to_string(kCaptureDeadlineMs) + " ms (it may be busy in a script)");
        },
        kCaptureDeadlineMs);
  }

  void Ask(BrowserController& controller, CefRefPtr<CefBrowser> browser) {
    ++outstanding;
    auto self = shared_from_this();
    // The image is read straight out of the result's text: parsing a
    // megabyte of Base64 into a tree would cost more than the capture.
    SendDevToolsMethodRaw(
        controller, browser, "Page.captureScreenshot", cef_engine::DictionaryFromJson(params),
        [self](bool ok, const std::string& reply) {
          --self->outstanding;
          std::string data;
          if (ok) {
            const std::optional<std::string_view> member = platform::RawJsonMember(reply, "data");
            std::optional<std::string> text = member ? platform::RawJsonString(*member) : std::nullopt;
            if (text) data = std::move(*text);
          }
          if (!data.empty()) return self->Succeed(std::move(data));
          if (self->outstanding > 0 || self->finished) return;
          // Refused (a page between documents, a view not drawn yet): asked
          // once more in front, then the refusal is the answer.
          if (!self->askedInFront) return self->AskAgainInFront();
          const json error = ok ? json() : platform::ParseJsonText(reply);
          const std::string reason = error.is_object() ? JsonGetString(error, "message", "") : "";
          self->Fail(reason.empty() ? "Failed to capture screenshot" : "Failed to capture screenshot: " + reason);
        },
        DevToolsCaller::kOutside);
  }

  void AskAgainInFront() {
    if (finished || askedInFront) return;
    askedInFront = true;
    BrowserController* controller = BrowserController::Instance();
    TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
    if (!runtime || !runtime->browser) {
      if (outstanding == 0) Fail("Failed to capture screenshot: the tab's page closed");
      return;
    }
    controller->SendDevToolsMethod(runtime->browser, "Page.bringToFront", cef_engine::DictionaryFromJson(json::object()),
                                   [](bool, const json&) {}, DevToolsCaller::kOutside);
    Ask(*controller, runtime->browser);
  }

  void Fail(const std::string& error) {
    if (std::exchange(finished, true)) return;
    if (stopCrashWatch) stopCrashWatch();
    // Chromium refuses a capture of a page whose renderer ended before the
    // crash itself is reported.
    BrowserController* controller = BrowserController::Instance();
    const TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
    done(MakeToolError(runtime && runtime->pageCrashed ? kPageCrashedError : error));
  }

  void Succeed(std::string data) {
    if (std::exchange(finished, true)) return;
    if (stopCrashWatch) stopCrashWatch();
    const std::string mimeType = format == "png" ? "image/png" : "image/jpeg";
    json payload{{"ok", true}, {"tabId", tabId}, {"mimeType", mimeType}};
    if (target) {
      const std::optional<std::string> bytes = Base64Decode(data);
      payload["savePath"] = target->string();
      payload["saved"] = bytes && WriteScreenshotFile(GetDownloadsFolder(), *target, *bytes);
    }
    done(json{{"content", json::array({json{{"type", "text"}, {"text", JsonDump(payload)}},
                                       json{{"type", "image"}, {"data", std::move(data)}, {"mimeType", mimeType}}})},
              {"structuredContent", payload},
              {"isError", false}});
  }
};

void RunScreenshot(McpToolContext& context, const json& args, ToolDone done) {
  const std::string format = JsonGetString(args, "format", "jpeg") == "png" ? "png" : "jpeg";
  const int quality = std::clamp(JsonGetInt(args, "quality", 82), 10, 100);
  const std::string savePath = JsonGetString(args, "savePath", "");
  // Refused before anything is captured: the path decides nothing else.
  std::optional<std::filesystem::path> target;
  if (!savePath.empty()) {
    target = ConfineScreenshotPath(GetDownloadsFolder(), savePath);
    if (!target) {
      return done(MakeToolError("savePath must name a file inside the \"Ombrix Screenshots\" folder of Downloads: " +
                                savePath));
    }
  }
  const std::string requested = TabArg(context, args);
  EnsureTabBrowserReady(requested, kPageReadyBudgetMs, [format, quality, target, done](const std::string& tabId,
                                                                                       const std::string& error) {
    if (!error.empty()) return done(MakeToolError(error));
    BrowserController* controller = BrowserController::Instance();
    TabRuntime* runtime = controller ? controller->FindTabRuntime(tabId) : nullptr;
    if (!runtime || !runtime->browser) return done(MakeToolError("Tab browser not ready"));
    if (runtime->pageCrashed) return done(MakeToolError(kPageCrashedError));
    auto capture = std::make_shared<Capture>();
    capture->tabId = tabId;
    capture->format = format;
    capture->target = target;
    // Encoded for speed (faster compression, the same pixels): agents take
    // many screenshots and read them at once.
    capture->params = json{{"format", format}, {"optimizeForSpeed", true}};
    if (format == "jpeg") capture->params["quality"] = quality;
    capture->done = done;
    capture->Start(*controller, runtime->browser);
  });
}

}  // namespace

bool RunPageTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done) {
  if (name == "ombrix_page_snapshot") return RunSnapshot(context, args, std::move(done)), true;
  if (name == "ombrix_page_click") return RunClick(context, args, std::move(done)), true;
  if (name == "ombrix_page_fill") return RunFill(context, args, std::move(done)), true;
  if (name == "ombrix_page_action") return RunAction(context, args, std::move(done)), true;
  if (name == "ombrix_page_wait") return RunWait(context, args, std::move(done)), true;
  if (name == "ombrix_page_eval") return RunEval(context, args, std::move(done)), true;
  if (name == "ombrix_page_screenshot") return RunScreenshot(context, args, std::move(done)), true;
  return false;
}

}  // namespace quorl
