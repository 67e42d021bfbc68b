// CefContextMenuHandler and CefContextMenuParams. Chromium shows no native
// context menu here: the handler hears of a menu when the page hook reports
// a person's right-click, or when one is asked for through cef_engine::
// BuildContextMenu (see context_menu.h); it may edit the model, and whoever
// shows the menu reports the chosen command. UI thread.
#pragma once

#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_browser.h"
#include "engine/cef_menu_model.h"
#include "engine/cef_string.h"

typedef enum {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
} cef_context_menu_type_flags_t;

typedef enum {
  CM_MEDIATYPE_NONE = 0,
  CM_MEDIATYPE_IMAGE,
  CM_MEDIATYPE_VIDEO,
  CM_MEDIATYPE_AUDIO,
} cef_context_menu_media_type_t;

typedef enum {
  CM_EDITFLAG_NONE = 0,
  CM_EDITFLAG_CAN_UNDO = 1 << 0,
  CM_EDITFLAG_CAN_REDO = 1 << 1,
  CM_EDITFLAG_CAN_CUT = 1 << 2,
  CM_EDITFLAG_CAN_COPY = 1 << 3,
  CM_EDITFLAG_CAN_PASTE = 1 << 4,
  CM_EDITFLAG_CAN_DELETE = 1 << 5,
  CM_EDITFLAG_CAN_SELECT_ALL = 1 << 6,
} cef_context_menu_edit_state_flags_t;

enum {
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_RELOAD_NOCACHE = 103,
  MENU_ID_STOPLOAD = 104,
  MENU_ID_UNDO = 110,
  MENU_ID_REDO = 111,
  MENU_ID_CUT = 112,
  MENU_ID_COPY = 113,
  MENU_ID_PASTE = 114,
  MENU_ID_PASTE_MATCH_STYLE = 115,
  MENU_ID_DELETE = 116,
  MENU_ID_SELECT_ALL = 117,
  MENU_ID_FIND = 130,
  MENU_ID_PRINT = 131,
  MENU_ID_VIEW_SOURCE = 132,
  MENU_ID_SPELLCHECK_SUGGESTION_0 = 200,
  MENU_ID_SPELLCHECK_SUGGESTION_1 = 201,
  MENU_ID_SPELLCHECK_SUGGESTION_2 = 202,
  MENU_ID_SPELLCHECK_SUGGESTION_3 = 203,
  MENU_ID_SPELLCHECK_SUGGESTION_4 = 204,
  MENU_ID_SPELLCHECK_SUGGESTION_LAST = 204,
  MENU_ID_NO_SPELLING_SUGGESTIONS = 205,
  MENU_ID_ADD_TO_DICTIONARY = 206,
  MENU_ID_USER_FIRST = 26500,
  MENU_ID_USER_LAST = 28500,
};

// The facts about the spot a menu was asked for; a plain record here.
class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefContextMenuParams> Create();

  int GetXCoord() { return x; }
  int GetYCoord() { return y; }
  int GetTypeFlags() { return type_flags; }
  CefString GetLinkUrl() { return link_url; }
  CefString GetUnfilteredLinkUrl() { return link_url; }
  CefString GetSourceUrl() { return source_url; }
  bool HasImageContents() { return media_type == CM_MEDIATYPE_IMAGE; }
  CefString GetTitleText() { return title_text; }
  CefString GetPageUrl() { return page_url; }
  CefString GetFrameUrl() { return frame_url; }
  cef_context_menu_media_type_t GetMediaType() { return media_type; }
  CefString GetSelectionText() { return selection_text; }
  CefString GetMisspelledWord() { return misspelled_word; }
  bool GetDictionarySuggestions(std::vector<CefString>& suggestions) {
    suggestions = dictionary_suggestions;
    return !suggestions.empty();
  }
  bool IsEditable() { return (type_flags & CM_TYPEFLAG_EDITABLE) != 0; }
  int GetEditStateFlags() { return edit_state_flags; }

  int x = 0;
  int y = 0;
  int type_flags = CM_TYPEFLAG_PAGE;
  CefString link_url;
  CefString source_url;
  CefString title_text;
  CefString page_url;
  CefString frame_url;
  cef_context_menu_media_type_t media_type = CM_MEDIATYPE_NONE;
  CefString selection_text;
  CefString misspelled_word;
  std::vector<CefString> dictionary_suggestions;
  int edit_state_flags = CM_EDITFLAG_NONE;

 private:
  IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {}
  // true: handled; false lets the engine run a standard command itself.
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefContextMenuParams> params, int command_id, uint32_t event_flags) {
    return false;
  }
  virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {}
};
