// The library commands of the UI pages: bookmarks (toggle on the active tab,
// add, remove, rename), history (search, remove) and the clearing of
// browsing data. "data.clear" answers null only once the clearing has
// finished, so the page can tell the user it is done. Members are read
// tolerantly (absent or mistyped: "" or false).
#include "browser/browser_controller.h"
#include "browser/text_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_commands.h"

namespace quorl {
namespace {

constexpr int kDefaultHistoryRows = 100;
constexpr int kMaxHistoryRows = 1000;

}  // namespace

void RegisterLibraryCommands(UiBridge& bridge, BrowserController* controller) {
  bridge.Add("bookmark.toggle", UiBridge::WrapActionHandler([controller](const json&) { controller->ToggleBookmark(); }));
  bridge.Add("bookmark.add", UiBridge::WrapValueHandler([controller](const json& request) {
        return json(controller->AddBookmark(JsonGetString(request, "url", ""), JsonGetString(request, "title", ""), JsonGetString(request, "favicon", "")));
      }));
  bridge.Add("bookmark.remove",
      UiBridge::WrapActionHandler([controller](const json& request) { controller->RemoveBookmark(JsonGetString(request, "id", "")); }));
  bridge.Add("bookmark.rename", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->RenameBookmark(JsonGetString(request, "id", ""), JsonGetString(request, "title", ""));
      }));

  bridge.Add("history.search", UiBridge::WrapValueHandler([controller](const json& request) {
        const int limit = std::clamp(JsonGetInt(request, "limit", kDefaultHistoryRows), 1, kMaxHistoryRows);
        json rows = json::array();
        for (const HistoryEntry& entry :
             controller->SearchHistory(JsonGetString(request, "query", ""), static_cast<size_t>(limit), JsonGetString(request, "spaceId", ""))) {
          rows.push_back({{"url", entry.url},
                          {"title", entry.title},
                          {"spaceId", entry.scopeId},
                          {"time", entry.lastVisit},
                          {"visits", entry.visitCount},
                          {"host", HostKeyForMatch(entry.url)}});
        }
        return rows;
      }));
  bridge.Add("history.remove", UiBridge::WrapActionHandler([controller](const json& request) {
        controller->RemoveHistory(JsonGetString(request, "url", ""), JsonGetString(request, "spaceId", ""));
      }));

  bridge.Add("data.clear", [controller](const json& request, CefRefPtr<CefBrowser>, UiBridge::Reply reply) {
    controller->ClearBrowsingData(JsonGetString(request, "spaceId", ""), JsonGetString(request, "range", "all"),
                                  JsonGetBool(request, "history", false), JsonGetBool(request, "cookies", false),
                                  JsonGetBool(request, "cache", false),
                                  [reply = std::move(reply)](bool) { reply(json()); });
  });
}

}  // namespace quorl
