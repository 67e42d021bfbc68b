// Session saving, the state push and UI events. Every change of the browser
// ends in ScheduleSave (the model, 800 ms), ScheduleHistorySave (the
// history, 5 s) or PushState (the UI, 16 ms); each coalesces a burst into
// one write or one push and does nothing once the window is closing. The
// files are serialised on the UI thread and written on the file thread; the
// UI state is built once per flush and run in every ready UI page (the
// settings sheet's document with the proxy member, the others' without).

#include <algorithm>
#include <vector>

#include "browser/browser_controller.h"
#include "browser/file_util.h"
#include "browser/kept_store_file.h"
#include "browser/main_window.h"
#include "browser/session_files.h"
#include "browser/task_util.h"
#include "browser/ui_bridge.h"
#include "browser/ui_state_push.h"
#include "browser/workspace_store.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/kept_copy.h"
#include "platform/steady_clock.h"

namespace quorl {
namespace {

constexpr int64_t kSaveDelayMs = 800;
constexpr int64_t kHistorySaveDelayMs = 5000;
constexpr int64_t kPushDelayMs = 16;
constexpr int64_t kHiddenPushIntervalNs = 1000000000;
constexpr int64_t kReflushDelayMs = 1000;

void RunInMainFrame(const CefRefPtr<CefBrowser>& browser, const std::string& script) {
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) frame->ExecuteJavaScript(script, "", 0);
}

// Whether workspace.json may be written over now. The file read at start is
// the only copy of what it held: it is never written over before that is
// kept (a spoiled file aside, the text of an older or repaired document as
// workspace.previous.json). On a full disk the copy waits for room like the
// save itself: false until then, and the save counts as failed. On the UI
// thread: it happens once per start, and the save after it must not
// overtake it.
bool KeepWorkspaceBeforeSave(BrowserController& controller) {
  const std::filesystem::path& dataDir = controller.dataDir;
  if (!controller.workspaceWritable) {
    if (!KeepStoreFileAside(dataDir / "workspace.json")) return false;
    controller.workspaceWritable = true;
  }
  std::optional<std::string>& earlier = controller.workspaceBackupText;
  if (!earlier) return true;
  if (!WriteFileAtomic(dataDir / "workspace.previous.json", *earlier)) {
    // That name may be taken by something that is not a file: a name of its
    // own then, as a spoiled file gets.
    const std::filesystem::path kept = platform::KeepCopyAside(dataDir, "workspace", "previous", *earlier);
    if (kept.empty()) {
      if (!controller.workspaceSaveFailing) {
        LOG(ERROR) << "could not keep the earlier workspace.json as workspace.previous.json; it is not saved over "
                      "until it is kept";
      }
      return false;
    }
    LOG(WARNING) << "could not write workspace.previous.json; the earlier workspace.json is kept as " << kept;
  }
  earlier.reset();
  return true;
}

// The same for history.json: a spoiled one is kept aside first.
bool KeepHistoryBeforeSave(BrowserController& controller) {
  if (!controller.historyWritable) controller.historyWritable = KeepStoreFileAside(controller.dataDir / "history.json");
  return controller.historyWritable;
}

}  // namespace

void BrowserController::ScheduleSave() {
  CEF_REQUIRE_UI_THREAD();
  if (savePending || closing) return;
  savePending = true;
  PostUiTask(
      [] {
        BrowserController* controller = Instance();
        if (!controller) return;
        controller->savePending = false;
        controller->SaveNow(false);
      },
      kSaveDelayMs);
}

void BrowserController::SaveNow(bool sync) {
  CEF_REQUIRE_UI_THREAD();
  // Never started (dataDir unset): there is no folder to save into, and an
  // empty path would write into the working directory.
  if (dataDir.empty()) return;
  const std::filesystem::path path = dataDir / "workspace.json";
  if (!KeepWorkspaceBeforeSave(*this)) {
    if (sync) {
      LOG(ERROR) << "did not save " << path << " at exit: it is the only copy of what it held; the changes of "
                 << "this session are lost";
      return;
    }
    // Tried again at the next tick, like a write that failed.
    PostUiTask([] {
      if (BrowserController* controller = Instance()) controller->OnSessionFileWritten(false, false);
    });
    return;
  }
  const uint64_t snapshot = NextSessionSnapshot();
  if (sync) {
    if (!WriteSessionFile(path, WorkspaceToJson(SavedWorkspace(model)), snapshot)) {
      LOG(ERROR) << "failed to save " << path << " at exit; the changes since its last save are lost";
    }
    return;
  }
  // A copy of the model is taken now; turning it into text (milliseconds for
  // thousands of tabs) happens on the file thread, off the UI thread.
  PostTask(TID_FILE_USER_BLOCKING, [path, document = SavedWorkspace(model), snapshot] {
    const bool saved = WriteSessionFile(path, WorkspaceToJson(document), snapshot);
    PostUiTask([saved] {
      if (BrowserController* controller = Instance()) controller->OnSessionFileWritten(false, saved);
    });
  });
}

// A failed write (a full disk) is not left until the next change: the file
// is written again at every save tick, so once there is room the session is
// on disk again, before a crash can lose it. The failure is logged once, and
// so is the end of it.
void BrowserController::OnSessionFileWritten(bool isHistory, bool saved) {
  CEF_REQUIRE_UI_THREAD();
  bool& failing = isHistory ? historySaveFailing : workspaceSaveFailing;
  const std::filesystem::path path = dataDir / (isHistory ? "history.json" : "workspace.json");
  if (saved) {
    if (failing) LOG(WARNING) << path << " is saved again";
    failing = false;
    return;
  }
  if (!failing) LOG(ERROR) << "failed to save " << path << "; trying again until it is saved";
  failing = true;
  if (isHistory) {
    ScheduleHistorySave();
  } else {
    ScheduleSave();
  }
}

void BrowserController::SaveSessionNow() {
  CEF_REQUIRE_UI_THREAD();
  if (dataDir.empty()) return;
  SaveNow(true);
  const std::filesystem::path path = dataDir / "history.json";
  if (!KeepHistoryBeforeSave(*this)) {
    LOG(ERROR) << "did not save " << path << " at exit: it is the only copy of what it held; the visits of this "
               << "session are lost";
    return;
  }
  if (!WriteSessionFile(path, HistoryStore::ToJson(history), NextSessionSnapshot())) {
    LOG(ERROR) << "failed to save " << path << " at exit; the visits since its last save are lost";
  }
}

void BrowserController::ScheduleHistorySave() {
  CEF_REQUIRE_UI_THREAD();
  if (historySavePending || closing) return;
  historySavePending = true;
  PostUiTask(
      [] {
        BrowserController* controller = Instance();
        if (!controller) return;
        controller->historySavePending = false;
        controller->SaveHistoryInBackground();
      },
      kHistorySaveDelayMs);
}

void BrowserController::SaveHistoryInBackground() {
  CEF_REQUIRE_UI_THREAD();
  if (dataDir.empty()) return;  // never started: see SaveNow
  if (!KeepHistoryBeforeSave(*this)) {
    PostUiTask([] {
      if (BrowserController* controller = Instance()) controller->OnSessionFileWritten(true, false);
    });
    return;
  }
  PostTask(TID_FILE_USER_BLOCKING, [path = dataDir / "history.json", text = HistoryStore::ToJson(history),
                                    snapshot = NextSessionSnapshot()] {
    const bool saved = WriteSessionFile(path, text, snapshot);
    PostUiTask([saved] {
      if (BrowserController* controller = Instance()) controller->OnSessionFileWritten(true, saved);
    });
  });
}

void BrowserController::PushState() {
  CEF_REQUIRE_UI_THREAD();
  WatchStoreInstall();
  if (pushPending) return;
  pushPending = true;
  PostUiTask(
      [] {
        BrowserController* controller = Instance();
        if (!controller) return;
        controller->pushPending = false;
        controller->FlushState(false);
      },
      kPushDelayMs);
}

void BrowserController::FlushState(bool force) {
  CEF_REQUIRE_UI_THREAD();
  if (closing) return;
  const int64_t now = platform::SteadyNowNs();
  bool deferred = false;
  std::vector<int> pages;
  for (int page = 0; page < kUiSurfaceCount; ++page) {
    if (!uiBrowsers[page] || !uiReady[page]) continue;
    if (!force && mainWindow) {
      bool hidden = false;
      if (page == kUiSheet) hidden = !mainWindow->IsSheetVisible() && !sheetRequested && !sheetWaitingForReady;
      if (page == kUiPeek) hidden = !mainWindow->IsPeekVisible() && !peekOpening;
      if (page == kUiSuggest) hidden = !mainWindow->IsSuggestVisible() && !suggestPending;
      if (hidden && now - lastPushNs[page] < kHiddenPushIntervalNs) {
        deferred = true;
        continue;
      }
    }
    pages.push_back(page);
  }
  // Each page gets its document (UiStateTexts); only the texts some page
  // gets now are written.
  const bool sheet = std::find(pages.begin(), pages.end(), kUiSheet) != pages.end();
  const bool others = pages.size() > (sheet ? 1u : 0u);
  if (!pages.empty()) {
    // The sheet gets the proxy node list (megabytes for ten thousand nodes)
    // only when it is not the one it was last pushed.
    const bool sheetHasNodes = sheet && proxies && sheetProxyNodes && proxies->PublishedUiNodes() == sheetProxyNodes;
    const UiStateTexts texts =
        uiBridge ? uiBridge->BuildStateTexts(sheet, others, sheetHasNodes) : UiStateTexts{"{}", "{}"};
    if (sheet && proxies) sheetProxyNodes = proxies->PublishedUiNodes();
    const std::string wholeScript = sheet ? StateScript(texts.whole) : std::string();
    const std::string leanScript = others ? StateScript(texts.withoutProxy) : std::string();
    for (int page : pages) {
      lastPushNs[page] = now;
      PushStateScript(uiBrowsers[page], page == kUiSheet ? wholeScript : leanScript, false);
    }
  }
  if (deferred && !reflushPending) {
    reflushPending = true;
    PostUiTask(
        [] {
          BrowserController* controller = Instance();
          if (!controller) return;
          controller->reflushPending = false;
          controller->FlushState(false);
        },
        kReflushDelayMs);
  }
  PushNewTabState();
}

void BrowserController::EmitUiEvent(int page, const std::string& name, const json& payload) {
  CEF_REQUIRE_UI_THREAD();
  if (page < 0 || page >= kUiSurfaceCount || !uiBrowsers[page]) return;
  // Both parts are serialised JSON, so a quote or a line break in a name or
  // in a server-chosen text (a download's file name) stays inside its string.
  const std::string payloadText = payload.is_null() ? std::string("{}") : JsonDump(payload);
  RunInMainFrame(uiBrowsers[page], "window.quorl&&quorl._event(" + JsonDump(json(name)) + "," + payloadText + ");");
}

}  // namespace quorl
