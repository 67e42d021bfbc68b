/*
 * Plays the DevTools side of Chromium in memory, so the engine can run in tests without a browser.
 * Install() hands the engine a factory that makes a Process per launch; commands arrive in Send,
 * which answers them and raises events before it returns. A page load takes two commands: a
 * navigation pauses a Fetch request, and the engine's answer to that commits the page. The test's
 * script and the recorded calls live in a State shared by the processes. Where two locks are held,
 * the process's mutex is taken first and the State's second.
 */
#include "support/fake_chromium.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/chromium_launcher.h"
#include "engine/cef_parser.h"
#include "engine/helper_extension.h"
#include "engine/window_picture.h"
#include "support/engine_loop.h"
#include "support/poll.h"

namespace test_support {

using json = nlohmann::json;

// Held by shared_ptr from the FakeChromium, the installed factory and each Process, so a process
// that outlives the test object still has its script. The mutex guards all the other fields.
struct FakeChromium::State {
  std::mutex mutex;
  std::map<std::string, Page> pages;
  std::map<std::string, MethodHandler> handlers;
  std::map<std::string, json> evaluations;
  std::vector<Call> calls;
  std::vector<json> proxy_settings;
  std::map<std::string, json> cookie_jars;  // by profile folder
  // Methods that are recorded in calls but get no answer.
  std::set<std::string> silent;
  bool launch_fails = false;
  // Size in bytes above which a message is taken without being read; 0 turns this off.
  size_t unread_above = 0;
  int launches = 0;
  std::vector<std::string> last_switches;  // of the latest launch
  int next_id = 0;
  // The latest launch, null once that process is destroyed even if older ones live on. The pointer
  // does not own the process, nor do those in the list below.
  class Process* current = nullptr;
  // Every live process, in launch order.
  std::vector<class Process*> processes;
};

namespace {

struct Target {
  std::string id;
  std::string session;
  std::string url = "about:blank";
  std::string title;
  std::vector<std::string> history;
  // Position of the shown page in history, -1 until the first commit.
  int index = -1;
  int context_id = 0;
  int width = 800;
  int height = 600;
  std::string opener;
  int status = 0;          // the committed document's HTTP status
  std::string error_code;  // the error page's code ("ERR_..."), while one shows
};

}  // namespace

// One fake browser and its DevTools connection in the same object. Its mutex_ is held while
// messages go out, so the message callback must not call back into this object on the same thread;
// it has to queue such work.
class Process : public cef_engine::EngineProcess, public cef_engine::DevToolsTransport {
 public:
  Process(std::shared_ptr<FakeChromium::State> state, std::string profile)
      : state_(std::move(state)), profile_(std::move(profile)) {}
  // Unregisters under the State's lock, so later lookups no longer find this pointer.
  ~Process() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->current == this) state_->current = nullptr;
    std::erase(state_->processes, this);
  }

  // EngineProcess methods:
  cef_engine::DevToolsTransport* transport() override { return this; }
  void Stop(int grace_ms) override { Close(); }
  pid_t pid() const override { return 0; }

  // DevToolsTransport methods:
  bool Start(MessageCallback on_message, ClosedCallback on_closed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    on_message_ = std::move(on_message);
    on_closed_ = std::move(on_closed);
    return true;
  }
  bool Send(const std::string& text) override;
  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // With the callback gone, later replies and events are dropped silently.
    on_message_ = nullptr;
  }

  // Scripted events from the test.
  void EmitToTarget(const std::string& target_id, const std::string& method, json params) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = targets_.find(target_id);
    if (it != targets_.end()) Emit(it->second.session, method, std::move(params));
  }
  void ReportTargetInfo(const std::string& target_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = targets_.find(target_id);
    if (it == targets_.end()) return;
    const Target& target = it->second;
    Emit("", "Target.targetInfoChanged",
         {{"targetInfo",
           {{"targetId", target.id}, {"type", "page"}, {"url", target.url},
            {"title", target.title.empty() ? target.url : target.title}}}});
  }
  void OpenPopup(const std::string& opener, const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = targets_.find(opener);
    if (it == targets_.end()) return;
    Emit(it->second.session, "Page.windowOpen",
         {{"url", url}, {"windowName", ""}, {"windowFeatures", json::array()}, {"userGesture", true}});
    Target& popup = NewTarget();
    popup.opener = opener;
    // The announcement carries the requested address, while the Target itself stays at about:blank
    // until a navigation commits.
    Attach(popup, url);
  }
  void CloseTargetItself(const std::string& target_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = targets_.find(target_id);
    if (it == targets_.end()) return;
    Emit("", "Target.detachedFromTarget", {{"sessionId", it->second.session}, {"targetId", target_id}});
    Emit("", "Target.targetDestroyed", {{"targetId", target_id}});
    // Erased after the events, which still read its session. The entry in sessions_ stays behind
    // and from now on leads to no target.
    targets_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), target_id), order_.end());
  }
  void Download(const std::string& target_id, const std::string& url, const std::string& name,
                const std::string& bytes, const std::string& staging) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string guid = "guid-" + std::to_string(++next_);
    Emit("", "Browser.downloadWillBegin",
         {{"frameId", target_id}, {"guid", guid}, {"url", url}, {"suggestedFilename", name}});
    std::filesystem::create_directories(staging);
    // The temporary stream closes at the end of this statement, so the whole file, named by its
    // guid, is written before the progress events.
    std::ofstream(std::filesystem::path(staging) / guid, std::ios::binary) << bytes;
    const auto size = static_cast<int64_t>(bytes.size());
    // Half in whole bytes: a file of 5 bytes reports 2 here and 5 at the end.
    Emit("", "Browser.downloadProgress",
         {{"guid", guid}, {"totalBytes", size}, {"receivedBytes", size / 2}, {"state", "inProgress"}});
    Emit("", "Browser.downloadProgress",
         {{"guid", guid}, {"totalBytes", size}, {"receivedBytes", size}, {"state", "completed"}});
  }
  std::vector<std::string> PageTargets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  std::string PageUrl(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = targets_.find(id);
    return it == targets_.end() ? "" : it->second.url;
  }
  bool HasTarget(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_.count(id) > 0;
  }
  const std::string& profile() const { return profile_; }

 private:
  // Callers hold mutex_, here and for Reply and Error. An empty session makes a browser-level
  // message, without a sessionId.
  void Emit(const std::string& session, const std::string& method, json params) {
    json message = {{"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    if (on_message_ && !closed_) on_message_(message.dump());
  }
  void Reply(int id, const std::string& session, json result) {
    json message = {{"id", id}, {"result", std::move(result)}};
    if (!session.empty()) message["sessionId"] = session;
    if (on_message_ && !closed_) on_message_(message.dump());
  }
  void Error(int id, const std::string& session, const std::string& text) {
    json message = {{"id", id}, {"error", {{"code", -32000}, {"message", text}}}};
    if (!session.empty()) message["sessionId"] = session;
    if (on_message_ && !closed_) on_message_(message.dump());
  }
  Target& NewTarget() {
    // Unique across processes, as Chromium's are: calls and events are
    // routed by target, and two profiles' Chromium run side by side.
    static std::atomic<int> next_target{0};
    const std::string id = "TARGET" + std::to_string(++next_target);
    Target& target = targets_[id];
    target.id = id;
    // Session numbers are counted per process, so two processes may both have a SESSION1; they do
    // not mix, as each process has its own connection.
    target.session = "SESSION" + std::to_string(++next_);
    sessions_[target.session] = id;
    order_.push_back(id);
    return target;
  }
  void Attach(const Target& target, const std::string& url) {
    Emit("", "Target.attachedToTarget",
         {{"sessionId", target.session},
          {"targetInfo",
           {{"targetId", target.id}, {"type", "page"}, {"url", url}, {"title", ""}, {"openerId", target.opener}}},
          {"waitingForDebugger", true}});
  }
  void Navigate(Target& target, const std::string& url);
  void Commit(Target& target, const std::string& request_id, const std::string& url, int status,
              const std::string& error);
  json Evaluate(Target* target, const std::string& expression);

  std::shared_ptr<FakeChromium::State> state_;
  std::string profile_;
  std::mutex mutex_;
  MessageCallback on_message_;
  ClosedCallback on_closed_;
  bool closed_ = false;
  std::string taken_unread_;  // the last message taken unread (SetUnreadAbove)
  int next_ = 0;
  std::map<std::string, Target> targets_;
  std::vector<std::string> order_;
  std::map<std::string, std::string> sessions_;  // session -> target ("" = helper)
  std::map<std::string, std::string> paused_;    // request id -> url
  std::string helper_session_;
};

// Starts a load and leaves it paused. The target's page and history do not change until Send gets
// a Fetch command with this request id and calls Commit.
void Process::Navigate(Target& target, const std::string& url) {
  const std::string request_id = "interception-" + std::to_string(++next_);
  Emit(target.session, "Page.frameStartedLoading", {{"frameId", target.id}});
  // Target id, a space, then the address; Send cuts at the first space, which works because target
  // ids contain none.
  paused_[request_id] = target.id + " " + url;
  Emit(target.session, "Fetch.requestPaused",
       {{"requestId", request_id},
        {"request", {{"url", url}, {"method", "GET"}, {"headers", json::object()}}},
        {"frameId", target.id},
        {"resourceType", "Document"}});
}

// Finishes a load that Navigate paused. On success the old script contexts are cleared before the
// frame navigates, and the new context is announced before the load events. The caller sets
// target.title beforehand, as the last event reports it.
void Process::Commit(Target& target, const std::string& request_id, const std::string& url, int status,
                     const std::string& error) {
  if (!error.empty()) {
    // As Chromium: an aborted navigation leaves the page as it was; any
    // other failure commits the error page, which shows the code.
    if (error != "net::ERR_ABORTED") {
      // Drops the 5 characters of the prefix, so net::ERR_FAILED is kept as ERR_FAILED. The
      // target's url and history stay at the last page that loaded.
      target.error_code = error.rfind("net::", 0) == 0 ? error.substr(5) : error;
      Emit(target.session, "Page.frameNavigated",
           {{"frame", {{"id", target.id}, {"url", "chrome-error://chromewebdata/"}, {"unreachableUrl", url}, {"loaderId", "E"}}}});
    }
    Emit(target.session, "Page.frameStoppedLoading", {{"frameId", target.id}});
    return;
  }
  target.url = url;
  target.status = status;
  target.error_code.clear();
  // A new load cuts off the forward entries: with A, B, C and index 0, loading D leaves A, D and
  // index 1. At index -1 the list is emptied first.
  target.history.resize(static_cast<size_t>(target.index + 1));
  target.history.push_back(url);
  target.index = static_cast<int>(target.history.size()) - 1;
  Emit(target.session, "Runtime.executionContextsCleared", json::object());
  Emit(target.session, "Page.frameNavigated", {{"frame", {{"id", target.id}, {"url", url}, {"loaderId", "L"}}}});
  target.context_id = ++next_;
  Emit(target.session, "Runtime.executionContextCreated",
       {{"context", {{"id", target.context_id}, {"origin", url}, {"auxData", {{"frameId", target.id}, {"isDefault", true}}}}}});
  Emit(target.session, "Page.domContentEventFired", json::object());
  Emit(target.session, "Page.loadEventFired", json::object());
  Emit(target.session, "Page.frameStoppedLoading", {{"frameId", target.id}});
  Emit("", "Target.targetInfoChanged",
       {{"targetInfo", {{"targetId", target.id}, {"type", "page"}, {"url", url}, {"title", target.title.empty() ? url : target.title}}}});
}

// Answers Runtime.evaluate without running any script. A result set by the test wins over the
// built-in answers, for pages and the helper's worker alike, if the expression matches it exactly.
json Process::Evaluate(Target* target, const std::string& expression) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->evaluations.find(expression);
    if (it != state_->evaluations.end()) return {{"result", {{"type", "object"}, {"value", it->second}}}};
  }
  if (!target) {
    // The helper extension's worker.
    if (expression.find("chrome.proxy.settings.set") != std::string::npos) {
      // The marker is 8 characters long, so start is the first character of the settings and end
      // is the comma after them: {value: {"mode":"direct"}, scope: 'regular'} gives
      // {"mode":"direct"}.
      const size_t start = expression.find("{value: ") + 8;
      const size_t end = expression.find(", scope: 'regular'}");
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->proxy_settings.push_back(json::parse(expression.substr(start, end - start), nullptr, false));
    } else if (expression.find("chrome.proxy.settings.clear") != std::string::npos) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // A cleared proxy shows up in the list as a null entry, in order with the settings.
      state_->proxy_settings.push_back(nullptr);
    }
    return {{"result", {{"type", "boolean"}, {"value", true}}}};
  }
  if (expression == "document.title") return {{"result", {{"type", "string"}, {"value", target->title}}}};
  // Scripts are recognised by a fragment of their text, so one that is reworded without its
  // fragment falls through to the undefined answer at the end.
  if (expression.find("responseStatus") != std::string::npos) {
    return {{"result", {{"type", "object"}, {"value", json::array({target->url, target->status})}}}};
  }
  if (expression.find(".error-code") != std::string::npos) {
    return {{"result", {{"type", "string"}, {"value", target->error_code}}}};
  }
  if (expression.find("querySelectorAll('link[rel") != std::string::npos) {
    return {{"result", {{"type", "object"}, {"value", json::array()}}}};
  }
  return {{"result", {{"type", "undefined"}}}};
}

// Handles one command from start to finish on the caller's thread. False means the connection is
// closed; true means the message was taken, even if no answer follows. The order is size limit,
// record, silence, the test's handler, then the built-in behaviour.
bool Process::Send(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  {
    std::lock_guard<std::mutex> state_lock(state_->mutex);
    // Strictly above: with a limit of 100, a message of 100 bytes is handled and one of 101 is
    // not. A message over the limit does not reach calls.
    if (state_->unread_above > 0 && text.size() > state_->unread_above) {
      taken_unread_ = text;
      return true;
    }
  }
  json message = json::parse(text, nullptr, false);
  const int id = message.value("id", 0);
  const std::string method = message.value("method", "");
  const std::string session = message.value("sessionId", "");
  const json params = message.value("params", json::object());
  // Leaves target null for browser-level commands, for the helper worker and for the session of a
  // closed page.
  auto session_it = sessions_.find(session);
  Target* target = nullptr;
  if (session_it != sessions_.end() && !session_it->second.empty()) {
    auto t = targets_.find(session_it->second);
    if (t != targets_.end()) target = &t->second;
  }
  FakeChromium::MethodHandler handler;
  {
    std::lock_guard<std::mutex> state_lock(state_->mutex);
    // Recorded before the silence check, so a test can see a call that it leaves unanswered.
    state_->calls.push_back({target ? target->id : "", method, params});
    if (state_->silent.count(method)) return true;
    auto h = state_->handlers.find(method);
    if (h != state_->handlers.end()) handler = h->second;
  }
  if (handler) {
    std::string error;
    // The State's lock is free here, so a handler may read Calls() or change the script. mutex_ is
    // still held, so it must not call functions that look for a target, such as PageUrl().
    std::optional<json> result = handler(target ? target->id : "", params, &error);
    if (!error.empty()) {
      Error(id, session, error);
      return true;
    }
    // No result and no error lets the built-in behaviour below answer, so a handler may just watch
    // a call.
    if (result) {
      Reply(id, session, *result);
      return true;
    }
  }
  if (method == "Target.setAutoAttach" && session.empty()) {
    Reply(id, session, json::object());
    // The worker attaches once; a repeated setAutoAttach gets the reply alone.
    if (helper_session_.empty()) {
      helper_session_ = "HELPER";
      sessions_[helper_session_] = "";
      Emit("", "Target.attachedToTarget",
           {{"sessionId", helper_session_},
            {"targetInfo",
             {{"targetId", "HELPERWORKER"}, {"type", "service_worker"},
              {"url", "chrome-extension://" +
                          cef_engine::HelperExtensionId((std::filesystem::path(profile_) / "EngineHelper").string()) +
                          "/" + cef_engine::kHelperWorkerFile}}},
            {"waitingForDebugger", true}});
    }
  } else if (method == "Target.createTarget") {
    Target& created = NewTarget();
    // The attach event goes out before the reply that carries the target id.
    Attach(created, "about:blank");
    Reply(id, session, {{"targetId", created.id}});
  } else if (method == "Target.attachToTarget") {
    const std::string target_id = params.value("targetId", "");
    const std::string extra = "SESSION" + std::to_string(++next_);
    // A second session to the same target: commands on it act on the page, while page events still
    // go to the target's first session.
    sessions_[extra] = target_id;
    Emit("", "Target.attachedToTarget",
         {{"sessionId", extra}, {"targetInfo", {{"targetId", target_id}, {"type", "page"}}}, {"waitingForDebugger", false}});
    Reply(id, session, {{"sessionId", extra}});
  } else if (method == "Target.closeTarget" || method == "Page.close") {
    // A page session closes its own page; otherwise the targetId parameter picks it. The reply
    // goes out first and is a success even for an unknown id.
    const std::string target_id = target ? target->id : params.value("targetId", "");
    Reply(id, session, {{"success", true}});
    auto it = targets_.find(target_id);
    if (it != targets_.end()) {
      Emit("", "Target.detachedFromTarget", {{"sessionId", it->second.session}, {"targetId", target_id}});
      Emit("", "Target.targetDestroyed", {{"targetId", target_id}});
      targets_.erase(it);
      order_.erase(std::remove(order_.begin(), order_.end(), target_id), order_.end());
    }
  } else if (method == "Page.navigate" && target) {
    // Sent ahead of the load's events, which Navigate emits before it returns.
    Reply(id, session, {{"frameId", target->id}});
    Navigate(*target, params.value("url", ""));
  } else if (method == "Page.reload" && target) {
    Reply(id, session, json::object());
    Navigate(*target, target->url);
  } else if ((method == "Fetch.continueRequest" || method == "Fetch.fulfillRequest" || method == "Fetch.failRequest") &&
             target) {
    Reply(id, session, json::object());
    const std::string request_id = params.value("requestId", "");
    auto paused = paused_.find(request_id);
    // A request that was already answered, or was not made here, commits nothing.
    if (paused == paused_.end()) return true;
    const std::string url = paused->second.substr(paused->second.find(' ') + 1);
    paused_.erase(paused);
    FakeChromium::Page page;
    {
      std::lock_guard<std::mutex> state_lock(state_->mutex);
      auto p = state_->pages.find(url);
      if (p != state_->pages.end()) page = p->second;
    }
    if (method == "Fetch.failRequest") {
      // Aborted leaves the old page in place; any other reason shows the error page.
      Commit(*target, request_id, url, 0,
             params.value("errorReason", "") == "Aborted" ? "net::ERR_ABORTED" : "net::ERR_FAILED");
    } else if (method == "Fetch.fulfillRequest") {
      // Set before Commit, which reports the title. The status comes from the engine's own
      // response here, and from the test's page in the branch below.
      target->title = page.title;
      Commit(*target, request_id, url, params.value("responseCode", 200), "");
    } else {
      target->title = page.title;
      Commit(*target, request_id, url, page.status, page.error);
    }
  } else if (method == "Page.getNavigationHistory" && target) {
    json entries = json::array();
    for (size_t i = 0; i < target->history.size(); ++i) {
      // Entry ids start at 1, so navigateToHistoryEntry subtracts 1 to get the position back.
      entries.push_back({{"id", static_cast<int>(i) + 1}, {"url", target->history[i]}});
    }
    // Before the first commit the index is -1, which is reported as 0 beside an empty list.
    Reply(id, session, {{"currentIndex", std::max(target->index, 0)}, {"entries", entries}});
  } else if (method == "Page.navigateToHistoryEntry" && target) {
    const int index = params.value("entryId", 0) - 1;
    Reply(id, session, json::object());
    if (index >= 0 && index < static_cast<int>(target->history.size())) {
      // One step back, because Commit puts its page at index + 1. Entry id 2 means position 1:
      // index becomes 0 here and 1 again after the commit.
      target->index = index - 1;
      Navigate(*target, target->history[static_cast<size_t>(index)]);
    }
  } else if (method == "Page.getFrameTree" && target) {
    Reply(id, session, {{"frameTree", {{"frame", {{"id", target->id}, {"url", target->url}}}}}});
  } else if (method == "Page.createIsolatedWorld" && target) {
    Reply(id, session, {{"executionContextId", ++next_}});
  } else if (method == "Runtime.evaluate") {
    Reply(id, session, Evaluate(session == helper_session_ ? nullptr : target, params.value("expression", "")));
  } else if (method == "Emulation.setDeviceMetricsOverride" && target) {
    target->width = params.value("width", 800);
    target->height = params.value("height", 600);
    Reply(id, session, json::object());
  } else if (method == "Page.captureScreenshot" && target) {
    FakeChromium::Page page;
    {
      std::lock_guard<std::mutex> state_lock(state_->mutex);
      auto p = state_->pages.find(target->url);
      if (p != state_->pages.end()) page = p->second;
    }
    cef_engine::RgbaImage image;
    image.width = target->width;
    image.height = target->height;
    // Four bytes per pixel, widened first so the product is not computed in int. The default 800
    // by 600 takes 1,920,000 bytes.
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
      // The colour is packed as alpha, red, green, blue from the top byte, and the casts keep the
      // low 8 bits of each shift: 0xFF336699 gives 0x33, 0x66, 0x99, 0xFF.
      image.pixels[i] = static_cast<uint8_t>(page.color >> 16);
      image.pixels[i + 1] = static_cast<uint8_t>(page.color >> 8);
      image.pixels[i + 2] = static_cast<uint8_t>(page.color);
      image.pixels[i + 3] = static_cast<uint8_t>(page.color >> 24);
    }
    const std::string png = cef_engine::EncodePng(image);
    Reply(id, session, {{"data", CefBase64Encode(png.data(), png.size()).ToString()}});
  } else if (method == "Storage.getCookies") {
    // The reply goes out under both locks, so the message callback must not use FakeChromium's
    // accessors directly.
    std::lock_guard<std::mutex> state_lock(state_->mutex);
    json& jar = state_->cookie_jars[profile_];
    if (!jar.is_array()) jar = json::array();
    Reply(id, session, {{"cookies", jar}});
  } else if (method == "Storage.setCookies") {
    std::lock_guard<std::mutex> state_lock(state_->mutex);
    json& jar = state_->cookie_jars[profile_];
    if (!jar.is_array()) jar = json::array();
    for (const auto& param : params.value("cookies", json::array())) {
      std::string domain = param.value("domain", "");
      if (domain.empty()) {
        // Without a domain the host of the url is used: the text after the scheme's separator up
        // to a colon or slash, or to the end if neither follows.
        const std::string url = param.value("url", "");
        const size_t start = url.find("://") + 3;
        domain = url.substr(start, url.find_first_of(":/", start) - start);
      }
      json cookie = {{"name", param.value("name", "")}, {"value", param.value("value", "")}, {"domain", domain},
                     {"path", param.value("path", "/")}, {"secure", param.value("secure", false)},
                     {"httpOnly", param.value("httpOnly", false)}, {"session", !param.contains("expires")},
                     {"expires", param.value("expires", -1.0)}};
      json kept = json::array();
      for (const auto& old : jar) {
        // Name, domain and path together identify a cookie, so a new value replaces the old one.
        if (!(old["name"] == cookie["name"] && old["domain"] == cookie["domain"] && old["path"] == cookie["path"])) {
          kept.push_back(old);
        }
      }
      // An expiry below 1e9 counts as past: the matching cookie was left out above and none is
      // added, so expires 0 deletes.
      if (!(param.contains("expires") && param["expires"].get<double>() < 1e9)) kept.push_back(cookie);
      jar = kept;
    }
    Reply(id, session, json::object());
  } else if (method == "Storage.clearCookies") {
    std::lock_guard<std::mutex> state_lock(state_->mutex);
    state_->cookie_jars[profile_] = json::array();
    Reply(id, session, json::object());
  } else if (method == "Browser.getWindowForTarget") {
    Reply(id, session, {{"windowId", 1}});
  } else if (method == "Browser.close") {
    // Replied first, because Reply sends nothing once closed_ is set.
    Reply(id, session, json::object());
    closed_ = true;
  } else {
    // Other commands succeed with an empty result, and so do page commands sent without a page.
    Reply(id, session, json::object());
    // A new page gets its first script context once it is let run. A page at another address got
    // its context from Commit.
    if (method == "Runtime.runIfWaitingForDebugger" && target && target->url == "about:blank") {
      Emit(target->session, "Runtime.executionContextCreated",
           {{"context", {{"id", ++next_}, {"origin", "://"}, {"auxData", {{"frameId", target->id}, {"isDefault", true}}}}}});
    }
  }
  return true;
}

FakeChromium::FakeChromium() : state_(std::make_shared<State>()) {}

FakeChromium::~FakeChromium() { Uninstall(); }

void FakeChromium::Install() {
  // Captured in place of this, so the factory does not depend on the object's life.
  std::shared_ptr<State> state = state_;
  cef_engine::SetEngineProcessFactory(
      [state](const cef_engine::EngineLaunchOptions& options, std::string* error)
          -> std::unique_ptr<cef_engine::EngineProcess> {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A refused launch is not counted and leaves current as it was.
        if (state->launch_fails) {
          if (error) *error = "launch refused by the test";
          return nullptr;
        }
        ++state->launches;
        state->last_switches = options.extra_switches;
        auto process = std::make_unique<Process>(state, options.user_data_dir);
        state->current = process.get();
        state->processes.push_back(process.get());
        return process;
      });
}

void FakeChromium::Uninstall() { cef_engine::SetEngineProcessFactory(nullptr); }

void FakeChromium::SetPage(const std::string& url, Page page) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Read when a load is answered or a screenshot taken, so a page already shown keeps its title
  // and status but takes a new colour.
  state_->pages[url] = std::move(page);
}

void FakeChromium::SetMethodHandler(const std::string& method, MethodHandler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->handlers[method] = std::move(handler);
}

void FakeChromium::SetEvaluateResult(const std::string& expression, json value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->evaluations[expression] = std::move(value);
}

void FakeChromium::SetSilent(const std::string& method) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->silent.insert(method);
}

void FakeChromium::SetLaunchFails(bool fail) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->launch_fails = fail;
}

void FakeChromium::SetUnreadAbove(size_t bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->unread_above = bytes;
}

namespace {
// The pointer is not owned and is valid until its process is destroyed, so callers use it at once
// and do not keep it.
Process* Current(const std::shared_ptr<FakeChromium::State>& state) {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->current;
}

// The process with the target `target_id`, else the latest one.
Process* OwnerOf(const std::shared_ptr<FakeChromium::State>& state, const std::string& target_id) {
  // Copied so the State's lock is free before HasTarget takes a process's lock. Send nests the two
  // the other way round, and holding both here could deadlock.
  std::vector<Process*> processes;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    processes = state->processes;
  }
  for (Process* process : processes) {
    if (process->HasTarget(target_id)) return process;
  }
  return Current(state);
}
}  // namespace

// With no owner the latest process gets the call, finds no such target and emits nothing. The same
// goes for the next three functions.
void FakeChromium::EmitPageEvent(const std::string& target_id, const std::string& method, json params) {
  if (Process* process = OwnerOf(state_, target_id)) process->EmitToTarget(target_id, method, std::move(params));
}

void FakeChromium::ReportTargetInfo(const std::string& target_id) {
  if (Process* process = OwnerOf(state_, target_id)) process->ReportTargetInfo(target_id);
}

void FakeChromium::OpenPopup(const std::string& opener_target_id, const std::string& url) {
  if (Process* process = OwnerOf(state_, opener_target_id)) process->OpenPopup(opener_target_id, url);
}

void FakeChromium::ClosePageItself(const std::string& target_id) {
  if (Process* process = OwnerOf(state_, target_id)) process->CloseTargetItself(target_id);
}

void FakeChromium::StartDownload(const std::string& target_id, const std::string& url,
                                 const std::string& suggested_name, const std::string& bytes) {
  // The target is not checked further on: an unknown id still produces a download, in the latest
  // process.
  Process* process = OwnerOf(state_, target_id);
  if (!process) return;
  process->Download(target_id, url, suggested_name, bytes,
                    (std::filesystem::path(process->profile()) / "EngineDownloads").string());
}

std::vector<FakeChromium::Call> FakeChromium::Calls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->calls;
}

bool FakeChromium::Called(const std::string& method) const {
  for (const auto& call : Calls()) {
    if (call.method == method) return true;
  }
  return false;
}

int FakeChromium::launches() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->launches;
}

std::vector<std::string> FakeChromium::LastLaunchSwitches() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->last_switches;
}

std::vector<std::string> FakeChromium::PageTargets() const {
  // Lists the latest process alone, in order of creation; PageUrl, in contrast, searches all live
  // ones.
  Process* process = Current(state_);
  return process ? process->PageTargets() : std::vector<std::string>();
}

std::string FakeChromium::PageUrl(const std::string& target_id) const {
  Process* process = OwnerOf(state_, target_id);
  return process ? process->PageUrl(target_id) : "";
}

std::vector<json> FakeChromium::ProxySettings() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->proxy_settings;
}

json FakeChromium::Cookies() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  json all = json::array();
  // Merges the jars in the order of their profile folders, including those of processes that have
  // ended.
  for (const auto& [profile, jar] : state_->cookie_jars) {
    for (const auto& cookie : jar) all.push_back(cookie);
  }
  return all;
}

bool FakeChromium::Drain(int timeout_ms) {
  // The fake answers inside Send, so each UI round either settles the chain
  // of replies and events or shows up as a new call or launch.
  constexpr int kQuietRounds = 3;
  size_t seen = 0;
  int quiet = 0;
  return PollUntil(
      [&] {
        // A round that times out does not count as quiet; the outer deadline then decides whether
        // another one is tried.
        if (!FlushThroughUi(TID_UI, timeout_ms)) return false;
        const size_t now = Calls().size() + static_cast<size_t>(launches());
        // Sums of 5, 7, 7, 7, 7 give quiet values 0, 0, 1, 2, 3, so the fifth round ends the wait.
        // Both counts can only grow, so an equal sum means nothing new came in.
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
        return quiet >= kQuietRounds;
      },
      timeout_ms, 0);
}

}  // namespace test_support
