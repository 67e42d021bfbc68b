// The library tool: bookmarks, history and downloads, listed, searched and
// changed; a bookmark's change is answered once workspace.json holds it. UI
// thread.
#include <algorithm>
#include <cstdint>

#include "browser/browser_controller.h"
#include "browser/mcp_agent_text.h"
#include "browser/mcp_tools_internal.h"
#include "engine/cef_task.h"

namespace quorl {
namespace {

// Routes a library call first by section, then by action, to the browser controller, and hands the
// answer to `done`. RunLibraryTool claims the call by its tool name, RunLibrary reads the shared
// arguments, and one handler per section does the work. In each handler the actions that change
// something return early; any other action text falls through to the listing at the end. Bookmark
// changes are answered through AnswerWhenWorkspaceSaved, while clearing the history is answered
// from the controller's callback.
void RunBookmarks(BrowserController& controller, const std::string& action, int limit, const json& args,
                  ToolDone& done) {
  Workspace& model = controller.model;
  if (action == "add") {
    const std::string url = JsonGetString(args, "url", "");
    if (url.empty()) return done(MakeToolError("Missing bookmark 'url'"));
    // Without a title the URL serves as one, so the bookmark still has a label in the list.
    const std::string id = controller.AddBookmark(url, JsonGetString(args, "title", url), "");
    return AnswerWhenWorkspaceSaved(json{{"ok", true}, {"bookmarkId", id}}, done);
  }
  if (action == "remove") {
    controller.RemoveBookmark(JsonGetString(args, "id", ""));
    return AnswerWhenWorkspaceSaved(json{{"ok", true}}, done);
  }
  const std::string query = JsonGetString(args, "query", "");
  json list = json::array();
  for (const Bookmark& bookmark : model.bookmarks) {
    // The limit counts matches kept, not bookmarks looked at: with limit 2 and matches at
    // positions 1, 5 and 9, the loop stops on reaching position 6.
    if (static_cast<int>(list.size()) >= limit) break;
    // One case-sensitive search covers title and URL, joined by a blank. It reads the stored
    // title, not the AgentLine form that is returned. An empty query keeps every bookmark.
    if (!query.empty() && (bookmark.title + " " + bookmark.url).find(query) == std::string::npos) continue;
    list.push_back(
        {{"id", bookmark.id}, {"title", AgentLine(bookmark.title)}, {"url", bookmark.url}, {"addedAt", bookmark.added_at}});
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
      // The callback holds its own copy of `done`, because the reference this method was given may
      // no longer be valid when the clearing ends.
      done(ok ? MakeToolResult(json{{"ok", true}}, false) : MakeToolError("Could not clear the history"));
    });
  }
  json list = json::array();
  // Query, limit and space are all handed to the search, so the loop only converts what comes
  // back.
  for (const HistoryEntry* entry :
       HistoryStore::Search(controller.history, JsonGetString(args, "query", ""), limit, spaceId)) {
    list.push_back({{"url", entry->url},
                    {"title", AgentLine(entry->title)},
                    {"spaceId", entry->scopeId},
                    {"lastVisit", entry->lastVisit},
                    {"visits", entry->visitCount}});
  }
  done(MakeToolResult(json{{"ok", true}, {"history", std::move(list)}}, false));
}

// The download id of an agent: decimal text, read as strtoul reads it
// (leading blanks, a sign, digits up to the first other character). A value
// a download id cannot hold, or a negative one, names no download (0) rather
// than wrapping round onto a real one.
uint32_t DownloadIdFromText(const std::string& text) {
  size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return 0;
  bool negative = false;
  // At most one sign is consumed: "--5" stops at the second "-" with no digits read and gives 0.
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and cannot overflow 64 bits. "4294967295" passes; "4294967296" returns 0 at its last digit.
    if (value > UINT32_MAX) return 0;
  }
  // Text without leading digits ends here with 0 as well: "abc" gives 0, while "12abc" gives 12.
  return negative ? 0 : static_cast<uint32_t>(value);
}

void RunDownloads(BrowserController& controller, const std::string& action, const json& args, ToolDone& done) {
  if (action == "cancel") {
    controller.CancelDownload(DownloadIdFromText(JsonGetString(args, "id", "")));
    return done(MakeToolResult(json{{"ok", true}}, false));
  }
  if (action == "clear") {
    controller.ClearDownloads();
    return done(MakeToolResult(json{{"ok", true}}, false));
  }
  json list = json::array();
  // Lists every record; neither the query nor the limit applies to downloads.
  for (const DownloadRecord& record : controller.downloads) {
    list.push_back({{"id", record.id},
                    {"name", record.name},
                    {"path", record.path},
                    {"url", record.url},
                    {"received", record.received},
                    {"total", record.total},
                    {"percent", record.percent},
                    {"state", record.state},
                    // Why a "failed" one failed ("FILE_NO_SPACE", ...); "" otherwise.
                    {"error", record.error},
                    // The same in words: what happened, and what to do.
                    {"reason", record.reason},
                    {"finishedAt", record.finished}});
  }
  done(MakeToolResult(json{{"ok", true}, {"downloads", std::move(list)}}, false));
}

// Section and action have defaults, so a call without arguments lists up to 50 bookmarks.
void RunLibrary(McpToolContext& context, const json& args, ToolDone& done) {
  const std::string section = JsonGetString(args, "section", "bookmarks");
  const std::string action = JsonGetString(args, "action", "list");
  // Out-of-range limits are pulled in rather than refused: 0 or -3 becomes 1, and 9999 becomes
  // 500.
  const int limit = std::clamp(JsonGetInt(args, "limit", 50), 1, 500);
  if (section == "bookmarks") return RunBookmarks(context.controller, action, limit, args, done);
  if (section == "history") return RunHistory(context.controller, action, limit, args, done);
  if (section == "downloads") return RunDownloads(context.controller, action, args, done);
  done(MakeToolError("Unknown library section: " + section));
}

}  // namespace

bool RunLibraryTool(McpToolContext& context, const std::string& name, const json& args, ToolDone& done) {
  // On false `done` has not been called; true means the call was taken, even if its answer is an
  // error or comes later.
  if (name != "ombrix_library") return false;
  RunLibrary(context, args, done);
  return true;
}

}  // namespace quorl
