// The library tool: bookmarks, history and downloads, listed, searched and
// changed. Inline, UI thread.
#include <algorithm>

#include "browser/browser_controller.h"
#include "browser/mcp_tools_internal.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

void RunBookmarks(BrowserController& controller, const std::string& action, int limit, const json& args,
                  ToolDone& done) {
  Workspace& model = controller.model;
  if (action == "add") {
    const std::string url = JsonGetString(args, "url", "");
    if (url.empty()) return done(MakeToolError("Missing bookmark 'url'"));
    const std::string id = controller.AddBookmark(url, JsonGetString(args, "title", url), "");
    return done(MakeToolResult(json{{"ok", true}, {"bookmarkId", id}}, false));
  }
  if (action == "remove") {
    controller.RemoveBookmark(JsonGetString(args, "id", ""));
    return done(MakeToolResult(json{{"ok", true}}, false));
  }
  const std::string query = JsonGetString(args, "query", "");
  json list = json::array();
  for (const Bookmark& bookmark : model.bookmarks) {
    if (static_cast<int>(list.size()) >= limit) break;
    if (!query.empty() && (bookmark.title + " " + bookmark.url).find(query) == std::string::npos) continue;
    list.push_back(
        {{"id", bookmark.id}, {"title", bookmark.title}, {"url", bookmark.url}, {"addedAt", bookmark.added_at}});
  }
  done(MakeToolResult(json{{"ok", true}, {"bookmarks", std::move(list)}}, false));
}

void RunHistory(BrowserController& controller, const std::string& action, int limit, const json& args,
                ToolDone& done) {
  const std::string spaceId = JsonGetString(args, "spaceId", "");
  if (action == "remove") {
    controller.RemoveHistory(JsonGetString(args, "url", ""), spaceId);
    return done(MakeToolResult(json{{"ok", true}}, false));
  }
  if (action == "clear") {
    // Answered when the history is cleared, not before.
    return controller.ClearBrowsingData(spaceId, "all", true, false, false, [done](bool ok) {
      done(ok ? MakeToolResult(json{{"ok", true}}, false) : MakeToolError("Could not clear the history"));
    });
  }
  json list = json::array();
  for (const HistoryEntry* entry :
       HistoryStore::Search(controller.history, JsonGetString(args, "query", ""), limit, spaceId)) {
    list.push_back({{"url", entry->url},
                    {"title", entry->title},
                    {"spaceId", entry->scopeId},
                    {"lastVisit", entry->lastVisit},
                    {"visits", entry->visitCount}});
  }
  done(MakeToolResult(json{{"ok", true}, {"history", std::move(list)}}, false));
}

void RunLibrary(McpToolContext& context, const json& args, ToolDone& done) {
  const std::string section = JsonGetString(args, "section", "bookmarks");
  const std::string action = JsonGetString(args, "action", "list");
  const int limit = std::clamp(JsonGetInt(args, "limit", 50), 1, 500);
  if (section == "bookmarks") return RunBookmarks(context.controller, action, limit, args, done);
  if (section == "history") return RunHistory(context.controller, action, limit, args, done);
  if (section == "downloads") {
    // The download list belongs to the download service, which this build
    // does not have yet: say so rather than answer an empty list.
    return done(MakeToolError("The download list is not available in this build"));
  }
  done(MakeToolError("Unknown library section: " + section));
}

}  // namespace

bool RunLibraryTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done) {
  if (name != "ombrix_library") return false;
  RunLibrary(context, args, done);
  return true;
}

}  // namespace quorl
