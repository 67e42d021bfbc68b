// UiBridge: the browser-side answer to the UI pages' queries. A page calls
// quorlQuery({request: '{"cmd": "tab.new", ...}', onSuccess, onFailure});
// the message router hands the text here. The bridge checks the caller (one
// of the controller's five UI browsers, its main frame, a URL under
// "ombrix://ui/"), parses the request, finds the command by its exact name
// and runs it. Every query gets exactly one answer: a JSON success text, or
// one of three failures: 403 "forbidden", 400 "bad request",
// 404 "unknown command: <name>". Errors of the operations themselves travel
// inside the success JSON. (A fourth, 500 "no answer", comes only when a
// command's reply is lost unanswered; see below.)
//
// The command table is filled once by the constructor (Register) and never
// changes. Each group of commands registers itself from its own file through
// one Register<Group>Commands function (ui_commands.h) called by Register.
// A reply that is dropped without being called still answers once, as
// Failure(500, "no answer"), so a page never waits on a lost operation.
//
// The bridge also builds the UI state document (BuildStateJson and the
// texts by page, in ui_state_json.cc) that the controller pushes to the
// pages.
//
// Owned by BrowserController; added to its router as the only handler.
// UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "browser/json_util.h"
#include "engine/cef_browser.h"
#include "engine/cef_message_router.h"

namespace quorl {

class BrowserController;
struct UiStateCache;

// A page URL must begin with these 12 bytes to reach the bridge.
inline constexpr char kUiUrlPrefix[] = "ombrix://ui/";
// The URL each UI page loads, by UiSurface index.
const char* UiPageUrl(int surface);
// True when `url` begins with kUiUrlPrefix, byte for byte.
bool IsUiUrl(const std::string& url);

// The state document as the pages are sent it: whole to the settings sheet
// (kUiSheet), the one page that shows the proxy manager's own member, and
// without that member to every other page (megabytes with ten thousand
// nodes, which they would only copy and read). An empty text is one that
// was not asked for.
struct UiStateTexts {
  std::string whole;
  std::string withoutProxy;
  // The text page `surface` gets.
  const std::string& ForPage(int surface) const;
};

class UiBridge : public CefMessageRouterBrowserSide::Handler {
 public:
  // Answers one query; call exactly once: with a JSON value, or (Text) with
  // compact JSON text already written, which the page gets as it is (a
  // state document of megabytes is not parsed only to be written again).
  class Reply {
   public:
    Reply() = default;
    // A reply that takes values; a text answer is parsed for it.
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Reply> &&
                                                      std::is_invocable_v<F&, json>>>
    Reply(F value) : value_(std::move(value)) {}
    Reply(std::function<void(json)> value, std::function<void(std::string)> text)
        : value_(std::move(value)), text_(std::move(text)) {}

    void operator()(json value) const { value_(std::move(value)); }
    void Text(std::string jsonText) const;
    explicit operator bool() const { return static_cast<bool>(value_); }

   private:
    std::function<void(json)> value_;
    std::function<void(std::string)> text_;
  };
  // A command: the whole request (its "cmd" included), the UI browser that
  // sent it, and its one reply.
  using CommandHandler = std::function<void(const json& request, CefRefPtr<CefBrowser> browser, Reply reply)>;

  explicit UiBridge(BrowserController* owner);
  ~UiBridge() override;
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;

  // CefMessageRouterBrowserSide::Handler methods:
  // Claims every text query (true); binary queries are declined (default).
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id, const CefString& request,
               bool persistent, CefRefPtr<Callback> callback) override;

  // A command that answers with the value its function returns.
  static CommandHandler WrapValueHandler(std::function<json(const json&)> fn);
  // A command that answers null once its function has returned.
  static CommandHandler WrapActionHandler(std::function<void(const json&)> fn);

  // The one reply of a query: compact JSON (a value written, or the text as
  // given) to the callback's Success, once; a second call is dropped, and a reply whose last copy is destroyed
  // without a call answers Failure(500, "no answer").
  static Reply MakeOnceReply(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback);

  // The whole UI state as compact JSON text (keys sorted, UTF-8, invalid
  // UTF-8 replaced by U+FFFD). Reads the owner; changes nothing but the
  // bridge's cache of the proxy parts (ui_state_cache.h).
  std::string BuildStateJson() const;
  // The document page `surface` is sent (UiStateTexts).
  std::string BuildStateJsonForPage(int surface) const;
  // The texts asked for (UiStateTexts), from one build of the state. With
  // `wholeWithoutNodes` the whole text's proxy node list is null: for a
  // page that has the current list already (ProxyManager::PublishedUiNodes).
  UiStateTexts BuildStateTexts(bool whole, bool withoutProxy, bool wholeWithoutNodes = false) const;

  // Whether a command of that exact name is registered.
  bool HasCommand(const std::string& name) const { return commands.count(name) > 0; }

  // Inserts a command; a second command of the same name is a programming
  // error and keeps the first. Only during construction (the Register*
  // functions of ui_commands.h).
  void Add(const std::string& name, CommandHandler handler);

 private:
  void Register();
  // "state.get", "localization.get".
  void RegisterDataCommands();
  // Whether the query comes from a UI page's main frame (see file comment).
  bool IsUiCaller(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const;
  // The UiSurface of the controller's UI browser `browser`, or -1.
  int UiPageOf(CefRefPtr<CefBrowser> browser) const;

  BrowserController* owner;
  std::map<std::string, CommandHandler> commands;
  mutable std::shared_ptr<UiStateCache> stateCache;  // made by the first BuildStateJson
};

}  // namespace quorl
