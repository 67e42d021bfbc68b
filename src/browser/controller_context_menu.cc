// The page context menu of the tab browsers. The controller drops every entry
// the engine proposed and fills the model with its own blocks (editable
// field, link, media, selection, page, inspect), then carries out the entries
// that are not the engine's standard commands. The open-with-account targets
// of the latest menu are kept in contextMenuTargets: a command always refers
// to the most recent menu, in whichever tab it was built. UI thread only.
#include "browser/browser_controller.h"
#include "browser/controller_print.h"
#include "browser/i18n.h"
#include "browser/item_menus.h"
#include "browser/page_context_menu.h"
#include "browser/search_engines.h"
#include "browser/shell_util.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_context_menu_handler.h"

namespace quorl {
namespace {

// Counted in UTF-8 characters, not bytes; the ellipsis that marks a cut comes on top.
constexpr size_t kSnippetCharacters = 16;
// The engine reserves five suggestion ids, MENU_ID_SPELLCHECK_SUGGESTION_0 to _4. A sixth entry
// would take the id of MENU_ID_NO_SPELLING_SUGGESTIONS.
constexpr size_t kSpellingSuggestionsShown = 5;

std::string Label(const char* key) { return I18n::Translate(key, {}); }

// Where the menu's browser sits in the model: its tab's workspace and
// session, or the active workspace for a browser of no known tab.
struct TabContext {
  std::string spaceId;
  // The login the tab runs under. AddLinkBlock compares it with the account choices to leave out
  // the one already in use.
  std::string sessionId;
  // The tab a new tab is placed after; "" when the browser belongs to no known tab.
  std::string afterTabId;
};

// Looks up the browser's runtime entry first, then the model's tab by that entry's id; a miss at
// either step gives the fallback. The result holds copies of the ids, so posted tasks can capture
// it without pointing into the model.
TabContext ContextOf(BrowserController& controller, CefRefPtr<CefBrowser> browser) {
  const TabRuntime* runtime = controller.FindTabByBrowser(browser);
  const Tab* tab = runtime ? controller.model.FindTab(runtime->tabId) : nullptr;
  // A workspace's own session goes by the workspace id, so the active id fills both fields.
  if (!tab) return {controller.model.active_space_id, controller.model.active_space_id, ""};
  return {tab->space_id, controller.model.SessionIdForTab(*tab), tab->id};
}

// Adds a separator unless the menu is empty or already ends with one.
void SeparatorWhenNeeded(CefRefPtr<CefMenuModel> model) {
  // The count is tested first because count - 1 would wrap around on an empty menu.
  const size_t count = model->GetCount();
  if (count > 0 && model->GetTypeAt(count - 1) != MENUITEMTYPE_SEPARATOR) model->AddSeparator();
}

void AddItem(CefRefPtr<CefMenuModel> model, int id, const std::string& label) { model->AddItem(id, label); }
// The state is set by id after the entry is added, so the id must be unique within this menu.
// Callers may pass a masked flag word: any nonzero value converts to true.
void AddItem(CefRefPtr<CefMenuModel> model, int id, const std::string& label, bool enabled) {
  model->AddItem(id, label);
  model->SetEnabled(id, enabled);
}

// Puts the spelling entries first, and only when the engine reports a misspelled word, then the
// edit commands. All ids here are the engine's own; the edit commands are greyed by the edit state
// flags rather than left out.
void AddEditableBlock(CefRefPtr<CefMenuModel> model, CefRefPtr<CefContextMenuParams> params) {
  const std::string misspelled = params->GetMisspelledWord().ToString();
  if (!misspelled.empty()) {
    std::vector<CefString> suggestions;
    params->GetDictionarySuggestions(suggestions);
    for (size_t i = 0; i < suggestions.size() && i < kSpellingSuggestionsShown; ++i) {
      AddItem(model, MENU_ID_SPELLCHECK_SUGGESTION_0 + static_cast<int>(i), suggestions[i].ToString());
    }
    // A disabled line that only informs; adding the word to the dictionary is still offered below
    // it.
    if (suggestions.empty()) AddItem(model, MENU_ID_NO_SPELLING_SUGGESTIONS, Label("spelling.none"), false);
    AddItem(model, MENU_ID_ADD_TO_DICTIONARY, Label("spelling.add"));
    SeparatorWhenNeeded(model);
  }
  const int flags = params->GetEditStateFlags();
  AddItem(model, MENU_ID_UNDO, Label("edit.undo"), flags & CM_EDITFLAG_CAN_UNDO);
  AddItem(model, MENU_ID_REDO, Label("edit.redo"), flags & CM_EDITFLAG_CAN_REDO);
  SeparatorWhenNeeded(model);
  AddItem(model, MENU_ID_CUT, Label("edit.cut"), flags & CM_EDITFLAG_CAN_CUT);
  AddItem(model, MENU_ID_COPY, Label("edit.copy"), flags & CM_EDITFLAG_CAN_COPY);
  AddItem(model, MENU_ID_PASTE, Label("edit.paste"), flags & CM_EDITFLAG_CAN_PASTE);
  // There is no separate flag for plain pasting here, so it follows the ordinary paste flag.
  AddItem(model, MENU_ID_PASTE_MATCH_STYLE, Label("edit.pastePlain"), flags & CM_EDITFLAG_CAN_PASTE);
  AddItem(model, MENU_ID_SELECT_ALL, Label("edit.selectAll"), flags & CM_EDITFLAG_CAN_SELECT_ALL);
  SeparatorWhenNeeded(model);
}

// Adds the link entries and the submenu of other logins. An entry's id is
// kPageMenuOpenLinkInTarget plus its position in contextMenuTargets, which is how
// OnContextMenuCommand finds the target again. With two accounts and one other workspace listed,
// the ids are base + 0, + 1 and + 2.
void AddLinkBlock(BrowserController& controller, CefRefPtr<CefMenuModel> model, const TabContext& context) {
  AddItem(model, kPageMenuOpenLinkNewTab, Label("link.openNewTab"));
  AddItem(model, kPageMenuOpenLinkBackground, Label("link.openBackground"));
  CefRefPtr<CefMenuModel> sub = model->AddSubMenu(kPageMenuOpenWithAccount, Label("link.openWithAccount"));
  // Both loops append to this one list, so workspaces continue the numbering where the accounts
  // stopped. It is empty on entry because OnBeforeContextMenu clears it first.
  std::vector<std::string>& targets = controller.contextMenuTargets;
  for (const AccountChoice& choice : controller.AccountChoices(context.spaceId)) {
    // Skipped before anything is added, so entries and list positions stay in step without gaps.
    if (choice.id == context.sessionId) continue;
    // The id must be taken from the list's size before the push below; the other way round, each
    // entry would open the next one's target.
    AddItem(sub, kPageMenuOpenLinkInTarget + static_cast<int>(targets.size()), choice.label);
    targets.push_back(choice.id);
  }
  for (const Space& space : controller.model.spaces) {
    if (space.id == context.spaceId) continue;
    AddItem(sub, kPageMenuOpenLinkInTarget + static_cast<int>(targets.size()),
            I18n::Translate("login.spaceSuffix", {{"name", space.name}}));
    targets.push_back(space.id);
  }
  // Without any target the submenu holds just the new-account entry and needs no separator above
  // it.
  if (!targets.empty()) sub->AddSeparator();
  AddItem(sub, kPageMenuNewAccountForLink, Label("account.newMenu"));
  SeparatorWhenNeeded(model);
  AddItem(model, kPageMenuCopyLink, Label("link.copy"));
  AddItem(model, kPageMenuSaveLink, Label("link.saveAs"));
  AddItem(model, kPageMenuBookmarkLink, Label("link.bookmark"));
  SeparatorWhenNeeded(model);
}

void AddMediaBlock(CefRefPtr<CefMenuModel> model, cef_context_menu_media_type_t type) {
  // The word becomes part of the translation key: a video gives "native.openVideo",
  // "native.saveVideo" and "native.copyVideoUrl". Audio is the remaining case, since the caller
  // admits only these three types.
  const std::string what = type == CM_MEDIATYPE_IMAGE ? "Image" : type == CM_MEDIATYPE_VIDEO ? "Video" : "Audio";
  AddItem(model, kPageMenuOpenMedia, I18n::Translate("native.open" + what, {}));
  AddItem(model, kPageMenuSaveMedia, I18n::Translate("native.save" + what, {}));
  AddItem(model, kPageMenuCopyMediaUrl, I18n::Translate("native.copy" + what + "Url", {}));
  SeparatorWhenNeeded(model);
}

std::string SearchEngineLabel(const std::string& engineId) {
  // The generic wording stays when the configured id matches no row.
  std::string name = I18n::Translate("search.engine", {});
  for (const SearchEngine& row : SearchEngines()) {
    if (engineId == row.id) name = I18n::SearchEngineName(row.id, row.label);
  }
  return name;
}

// The snippet serves the label only; the search itself reads the full selection again when the
// command runs.
void AddSelectionBlock(BrowserController& controller, CefRefPtr<CefMenuModel> model, const std::string& selection) {
  AddItem(model, MENU_ID_COPY, Label("edit.copy"));
  AddItem(model, kPageMenuSearchSelection,
          I18n::Translate("native.searchSelection",
                          {{"engine", SearchEngineLabel(controller.model.settings.search_engine)},
                           {"text", SelectionSnippet(selection)}}));
  SeparatorWhenNeeded(model);
}

void AddPageBlock(CefRefPtr<CefMenuModel> model, CefRefPtr<CefBrowser> browser) {
  // Without a browser, both history entries are shown greyed.
  AddItem(model, MENU_ID_BACK, Label("nav.back"), browser && browser->CanGoBack());
  AddItem(model, MENU_ID_FORWARD, Label("nav.forward"), browser && browser->CanGoForward());
  AddItem(model, MENU_ID_RELOAD, Label("nav.reload"));
  SeparatorWhenNeeded(model);
  AddItem(model, kPageMenuSavePage, Label("file.saveAs"));
  AddItem(model, MENU_ID_PRINT, Label("print.menu"));
  AddItem(model, kPageMenuCopyPageUrl, Label("page.copyUrl"));
  SeparatorWhenNeeded(model);
  AddItem(model, kPageMenuViewSource, Label("page.viewSource"));
}

// Runs `work` on the controller in a later UI task; nothing once the
// controller is gone.
void PostToController(std::function<void(BrowserController&)> work) { PostUiTask(OnController(std::move(work))); }

}  // namespace

// Walks the UTF-8 bytes and counts a character at each byte that starts one. "hello world, hello"
// has 18 characters and becomes "hello world, hel" plus an ellipsis.
std::string SelectionSnippet(const std::string& selection) {
  std::string snippet;
  size_t characters = 0;
  for (const char byte : selection) {
    const unsigned char c = static_cast<unsigned char>(byte);
    // Bytes 0x80 to 0xBF continue the character before them: an "é" is C3 A9 and counts once.
    const bool continuation = c >= 0x80 && c <= 0xBF;
    if (!continuation) {
      // Tested when the next character starts, so the sixteenth is copied with all its bytes and a
      // text of exactly sixteen gets no ellipsis.
      if (characters == kSnippetCharacters) return snippet + "\xE2\x80\xA6";
      ++characters;
    }
    // Tabs and line breaks become spaces one for one, which keeps the label on a single line.
    snippet += (byte == '\t' || byte == '\n' || byte == '\r') ? ' ' : byte;
  }
  return snippet;
}

void BrowserController::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                            CefRefPtr<CefMenuModel> menu) {
  CEF_REQUIRE_UI_THREAD();
  // Cleared before the early return, so ids from an earlier menu cannot resolve even when no new
  // menu is built.
  contextMenuTargets.clear();
  if (!menu || !params) return;
  menu->Clear();
  const TabContext context = ContextOf(*this, browser);
  const int typeFlags = params->GetTypeFlags();
  const cef_context_menu_media_type_t mediaType = params->GetMediaType();
  const std::string selection = params->GetSelectionText().ToString();
  const bool link = !params->GetLinkUrl().empty();
  const bool selected = (typeFlags & CM_TYPEFLAG_SELECTION) && !selection.empty();
  // All three media entries work on the source address, so media without one gets no block.
  const bool media = (typeFlags & CM_TYPEFLAG_MEDIA) && !params->GetSourceUrl().empty() &&
                     (mediaType == CM_MEDIATYPE_IMAGE || mediaType == CM_MEDIATYPE_VIDEO ||
                      mediaType == CM_MEDIATYPE_AUDIO);
  const bool editable = (typeFlags & CM_TYPEFLAG_EDITABLE) != 0;

  // Blocks can combine: an image inside a link gets the link block and then the media block. A
  // selection inside a field or on a link adds no block of its own, and the page block appears
  // only when nothing else applies.
  if (editable) AddEditableBlock(menu, params);
  if (link) AddLinkBlock(*this, menu, context);
  if (media) AddMediaBlock(menu, mediaType);
  if (selected && !editable && !link) AddSelectionBlock(*this, menu, selection);
  if (!link && !media && !selected && !editable) AddPageBlock(menu, browser);
  SeparatorWhenNeeded(menu);
  AddItem(menu, kPageMenuInspect, Label("devtools.inspect"));
}

// Returns true for a command carried out here and false to leave it to the engine, as with undo or
// reload. Work that is posted captures strings and ids, because the params object is valid only
// during this callback.
bool BrowserController::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                             int commandId) {
  CEF_REQUIRE_UI_THREAD();
  const std::string linkUrl = params ? params->GetLinkUrl().ToString() : std::string();
  const std::string sourceUrl = params ? params->GetSourceUrl().ToString() : std::string();
  const std::string pageUrl = params ? params->GetPageUrl().ToString() : std::string();
  const TabContext context = ContextOf(*this, browser);
  switch (commandId) {
    case MENU_ID_PRINT:
      // The engine has no print dialog of its own: the program's sheet.
      RequestPrint(*this, browser);
      return true;
    case kPageMenuOpenLinkNewTab:
      OnContentOpenUrlFromTab(browser, linkUrl, true);
      return true;
    case kPageMenuOpenLinkBackground:
      OnContentOpenUrlFromTab(browser, linkUrl, false);
      return true;
    case kPageMenuInspect: {
      CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
      if (host) {
        CefWindowInfo info;
        info.runtime_style = CEF_RUNTIME_STYLE_CHROME;
        const CefPoint at(params ? params->GetXCoord() : 0, params ? params->GetYCoord() : 0);
        host->ShowDevTools(info, nullptr, CefBrowserSettings(), at);
      }
      return true;
    }
    case kPageMenuBookmarkLink:
      AddBookmark(linkUrl, linkUrl, "");
      return true;
    case kPageMenuCopyLink:
      SetClipboardText(linkUrl);
      return true;
    case kPageMenuSaveLink:
      PostToController([browser, linkUrl](BrowserController& c) { c.StartDownload(browser, linkUrl); });
      return true;
    case kPageMenuOpenMedia:
      OnContentOpenUrlFromTab(browser, sourceUrl, true);
      return true;
    case kPageMenuSaveMedia:
      PostToController([browser, sourceUrl](BrowserController& c) { c.StartDownload(browser, sourceUrl); });
      return true;
    case kPageMenuCopyMediaUrl:
      SetClipboardText(sourceUrl);
      return true;
    case kPageMenuSearchSelection: {
      // Uses the whole selection, not the shortened text of the label.
      const std::string url =
          BuildSearchUrl(CurrentSearchUrl(), params ? params->GetSelectionText().ToString() : std::string());
      PostToController([context, url](BrowserController& c) { c.NewTab(context.spaceId, url, true, context.afterTabId, ""); });
      return true;
    }
    case kPageMenuSavePage:
      PostToController([browser, pageUrl](BrowserController& c) { c.StartDownload(browser, pageUrl); });
      return true;
    case kPageMenuViewSource:
      PostToController([context, pageUrl](BrowserController& c) {
        c.NewTab(context.spaceId, "view-source:" + pageUrl, true, context.afterTabId, "");
      });
      return true;
    case kPageMenuCopyPageUrl:
      SetClipboardText(pageUrl);
      return true;
    case kPageMenuNewAccountForLink:
      PostToController([context, linkUrl](BrowserController& c) {
        c.ShowSheet("folder", {{"kind", "account"}, {"openUrl", linkUrl}, {"spaceId", context.spaceId}});
      });
      return true;
    default:
      break;
  }
  // Undoes the numbering of AddLinkBlock: base + 2 is the third target. An id below the base or
  // past the end of the list is no target.
  const int index = commandId - kPageMenuOpenLinkInTarget;
  if (index < 0 || static_cast<size_t>(index) >= contextMenuTargets.size()) return false;
  // Copied because another menu may refill the list before the posted task runs.
  const std::string target = contextMenuTargets[static_cast<size_t>(index)];
  PostToController([target, linkUrl](BrowserController& c) {
    // A target is either an account's folder id or a workspace id. An account's tab also needs the
    // workspace that holds the folder; a workspace target gets no folder.
    if (const Folder* folder = c.model.FindFolder(target)) {
      const std::string spaceId = folder->space_id;
      c.NewTab(spaceId, linkUrl, true, "", target);
    } else {
      c.NewTab(target, linkUrl, true, "", "");
    }
  });
  return true;
}

}  // namespace quorl
