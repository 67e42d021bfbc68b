// UiBridge: the browser-side answer to the UI pages' queries. A page calls
// quorlQuery({request: '{"cmd": "tab.new", ...}', onSuccess, onFailure});
// the message router hands the text here. The bridge checks the caller (one
// of the controller's five UI browsers, its main frame, a URL under
// "ombrix://ui/"), parses the request, finds the command by its exact name
// and runs it. Every query gets exactly one answer: a JSON success text, or
// one of three failures: 403 "forbidden", 400 "bad request",
// 404 "unknown command: <name>". Errors of the operations themselves travel
// inside the success JSON.
//
// The command table is filled once by the constructor (Register) and never
// changes. Each group of commands registers itself from its own file through
// one Register<Group>Commands method called by Register.
//
// The bridge also builds the UI state document (BuildStateJson, in
// ui_state_json.cc) that the controller pushes to the pages.
//
// Owned by BrowserController; added to its router as the only handler.
// UI thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "browser/json_util.h"
#include "engine/cef_browser.h"
#include "engine/cef_message_router.h"

namespace quorl {

class BrowserController;

// A page URL must begin with these 12 bytes to reach the bridge.
inline constexpr char kUiUrlPrefix[] = "ombrix://ui/";
// The URL each UI page loads, by UiSurface index.
const char* UiPageUrl(int surface);
// True when `url` begins with kUiUrlPrefix, byte for byte.
bool IsUiUrl(const std::string& url);

class UiBridge : public CefMessageRouterBrowserSide::Handler {
 public:
  // Answers one query with a JSON value; call exactly once.
  using Reply = std::function<void(json)>;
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

  // The whole UI state as compact JSON text (keys sorted, UTF-8, invalid
  // UTF-8 replaced by U+FFFD). Reads the owner; changes nothing.
  std::string BuildStateJson() const;

  // Whether a command of that exact name is registered.
  bool HasCommand(const std::string& name) const { return commands.count(name) > 0; }

 private:
  void Register();
  // One group per file: "state.get", "localization.get".
  void RegisterDataCommands();
  // ui_commands_tabs.cc: tabs, navigation, the sheet's close and the app.
  void RegisterTabCommands();
  // ui_commands_services.cc: downloads, web dark mode, external links and
  // applications, the default browser.
  void RegisterServiceCommands();
  // Inserts a command; a second command of the same name is a programming
  // error and keeps the first.
  void Add(const std::string& name, CommandHandler handler);
  // Whether the query comes from a UI page's main frame (see file comment).
  bool IsUiCaller(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) const;

  BrowserController* owner;
  std::map<std::string, CommandHandler> commands;
};

}  // namespace quorl
