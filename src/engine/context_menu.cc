#include "engine/context_menu.h"

#include <map>

#include "engine/browser_impl.h"
#include "engine/cef_client.h"
#include "engine/cef_window.h"
#include "engine/desktop_layers.h"
#include "engine/menu_choice.h"
#include "engine/scheme_mapping.h"
#include "engine/x11_desktop.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

CefRefPtr<CefContextMenuHandler> HandlerOf(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  CefRefPtr<CefClient> client = host ? host->GetClient() : nullptr;
  return client ? client->GetContextMenuHandler() : nullptr;
}

// Shown menus by browser id. UI thread only.
std::map<int, ShownContextMenu>& ShownMenus() {
  static std::map<int, ShownContextMenu> menus;
  return menus;
}

std::function<void(CefRefPtr<CefBrowser>)>& ShownObserver() {
  static std::function<void(CefRefPtr<CefBrowser>)> observer;
  return observer;
}

std::string TextOf(const json& facts, const char* key) {
  auto it = facts.find(key);
  return it != facts.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool FlagOf(const json& facts, const char* key) {
  auto it = facts.find(key);
  return it != facts.end() && it->is_boolean() && it->get<bool>();
}

int NumberOf(const json& facts, const char* key) {
  auto it = facts.find(key);
  if (it == facts.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  if (!(value > -1e6 && value < 1e6)) return 0;  // NaN and absurd values count as absent
  return static_cast<int>(value);
}

// The params record of a hook report. Every type and edit flag is derived
// here from the plain facts; the page's own opinion of them is not asked.
CefRefPtr<CefContextMenuParams> ParamsOf(CefRefPtr<CefBrowser> browser, const json& facts) {
  CefRefPtr<CefContextMenuParams> params = CefContextMenuParams::Create();
  params->x = NumberOf(facts, "x");
  params->y = NumberOf(facts, "y");
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  params->page_url = main ? main->GetURL() : CefString();
  params->frame_url = FromWireUrl(TextOf(facts, "frameUrl"));
  params->link_url = FromWireUrl(TextOf(facts, "link"));
  params->title_text = TextOf(facts, "title");
  params->selection_text = TextOf(facts, "selection");
  const int media = NumberOf(facts, "mediaType");
  const std::string source = FromWireUrl(TextOf(facts, "src"));
  if (media >= CM_MEDIATYPE_IMAGE && media <= CM_MEDIATYPE_AUDIO && !source.empty()) {
    params->media_type = static_cast<cef_context_menu_media_type_t>(media);
    params->source_url = source;
  }
  const bool editable = FlagOf(facts, "editable");
  int type = FlagOf(facts, "subframe") ? CM_TYPEFLAG_FRAME : CM_TYPEFLAG_PAGE;
  if (!params->link_url.empty()) type |= CM_TYPEFLAG_LINK;
  if (params->media_type != CM_MEDIATYPE_NONE) type |= CM_TYPEFLAG_MEDIA;
  if (!params->selection_text.empty()) type |= CM_TYPEFLAG_SELECTION;
  if (editable) type |= CM_TYPEFLAG_EDITABLE;
  params->type_flags = type;
  int edit = CM_EDITFLAG_NONE;
  const bool selected = !params->selection_text.empty();
  if (FlagOf(facts, "canUndo")) edit |= CM_EDITFLAG_CAN_UNDO;
  if (FlagOf(facts, "canRedo")) edit |= CM_EDITFLAG_CAN_REDO;
  if (selected) edit |= CM_EDITFLAG_CAN_COPY;
  if (editable && selected) edit |= CM_EDITFLAG_CAN_CUT | CM_EDITFLAG_CAN_DELETE;
  // The clipboard is not readable from here; an editable field may always
  // be pasted into, and an empty clipboard pastes nothing.
  if (editable) edit |= CM_EDITFLAG_CAN_PASTE;
  if (editable && FlagOf(facts, "hasText")) edit |= CM_EDITFLAG_CAN_SELECT_ALL;
  params->edit_state_flags = edit;
  // Spelling is not checked in this engine: no misspelled word, no
  // suggestions.
  return params;
}

// Hears the menu a desktop window draws: a chosen entry runs as
// ChooseContextMenuItem's would, and a menu closed without a choice (a click
// outside, Escape) is dismissed. Knows its browser by id only: a menu that
// outlives its browser does nothing.
class DrawnMenuDelegate : public CefMenuModelDelegate {
 public:
  explicit DrawnMenuDelegate(int browser_id) : browser_id_(browser_id) {}
  void ExecuteCommand(CefRefPtr<CefMenuModel>, int command_id, uint32_t) override {
    if (CefRefPtr<BrowserImpl> browser = FindBrowserById(browser_id_)) ChooseContextMenuItem(browser.get(), command_id);
  }
  void MenuClosed(CefRefPtr<CefMenuModel> menu) override {
    CefRefPtr<BrowserImpl> browser = FindBrowserById(browser_id_);
    if (browser && GetShownContextMenu(browser.get()).model == menu) DismissContextMenu(browser.get());
  }

 private:
  const int browser_id_;
  IMPLEMENT_REFCOUNTING(DrawnMenuDelegate);
};

// On a desktop, the window that shows the browser's page draws the menu as
// its popup, at the clicked point of the page.
void ShowOnDesktop(CefRefPtr<CefBrowser> browser, const ShownContextMenu& shown) {
  if (!DesktopWindowsActive()) return;
  for (const CefRefPtr<CefWindow>& window : OpenWindows()) {
    for (const ViewLayer& layer : CollectLayers(window)) {
      if (static_cast<CefBrowser*>(layer.browser.get()) != browser.get()) continue;
      const CefRect bounds = window->window_bounds();
      window->ShowMenu(shown.model,
                       CefPoint(bounds.x + layer.rect.x + shown.params->GetXCoord(),
                                bounds.y + layer.rect.y + shown.params->GetYCoord()),
                       CEF_MENU_ANCHOR_TOPLEFT);
      return;
    }
  }
}

// A window still drawing `menu` closes it.
void CloseOnDesktop(CefRefPtr<CefMenuModel> menu) {
  if (!menu) return;
  for (const CefRefPtr<CefWindow>& window : OpenWindows()) {
    if (window->shown_menu() == menu) window->CancelMenu();
  }
}

// The text goes where the person right-clicked: that field takes the focus
// first (the press that opened the menu need not have given it), then the
// frame pastes at its caret.
void PasteIntoClickedField(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params) {
  CefRefPtr<BrowserImpl> page = FindBrowserById(browser->GetIdentifier());
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  const bool in_main_frame = params && (params->GetTypeFlags() & CM_TYPEFLAG_FRAME) == 0;
  if (!page || !in_main_frame) {
    if (frame) frame->Paste();
    return;
  }
  const std::string focus =
      "(() => { const hit = document.elementFromPoint(" + std::to_string(params->GetXCoord()) + ", " +
      std::to_string(params->GetYCoord()) +
      "); const field = hit && hit.closest('input, textarea, [contenteditable]');"
      " if (field && document.activeElement !== field) field.focus(); return true; })()";
  page->Evaluate(focus, 0, [frame](bool, const json&) {
    if (frame && frame->IsValid()) frame->Paste();
  });
}

void AddStandardItem(CefRefPtr<CefMenuModel> model, int id, const char* label, bool enabled) {
  model->AddItem(id, label);
  model->SetEnabled(id, enabled);
}

}  // namespace

CefRefPtr<CefMenuModel> BuildContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params) {
  if (!browser || !browser->GetHost() || !params) return nullptr;
  CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(new DrawnMenuDelegate(browser->GetIdentifier()));
  const int flags = params->GetTypeFlags();
  const int edit = params->GetEditStateFlags();
  if (flags & CM_TYPEFLAG_EDITABLE) {
    AddStandardItem(model, MENU_ID_UNDO, "Undo", edit & CM_EDITFLAG_CAN_UNDO);
    AddStandardItem(model, MENU_ID_REDO, "Redo", edit & CM_EDITFLAG_CAN_REDO);
    model->AddSeparator();
    AddStandardItem(model, MENU_ID_CUT, "Cut", edit & CM_EDITFLAG_CAN_CUT);
    AddStandardItem(model, MENU_ID_COPY, "Copy", edit & CM_EDITFLAG_CAN_COPY);
    AddStandardItem(model, MENU_ID_PASTE, "Paste", edit & CM_EDITFLAG_CAN_PASTE);
    AddStandardItem(model, MENU_ID_DELETE, "Delete", edit & CM_EDITFLAG_CAN_DELETE);
    model->AddSeparator();
    AddStandardItem(model, MENU_ID_SELECT_ALL, "Select All", edit & CM_EDITFLAG_CAN_SELECT_ALL);
  } else if (flags & CM_TYPEFLAG_SELECTION) {
    model->AddItem(MENU_ID_COPY, "Copy");
  } else {
    AddStandardItem(model, MENU_ID_BACK, "Back", browser->CanGoBack());
    AddStandardItem(model, MENU_ID_FORWARD, "Forward", browser->CanGoForward());
    model->AddItem(MENU_ID_RELOAD, "Reload");
  }
  if (CefRefPtr<CefContextMenuHandler> handler = HandlerOf(browser)) {
    handler->OnBeforeContextMenu(browser, browser->GetMainFrame(), params, model);
  }
  return model;
}

void RunContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params, int command_id) {
  if (!browser || !browser->GetHost()) return;
  CefRefPtr<CefContextMenuHandler> handler = HandlerOf(browser);
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  const bool handled = handler && handler->OnContextMenuCommand(browser, frame, params, command_id, 0);
  if (!handled && frame) {
    switch (command_id) {
      case MENU_ID_BACK: browser->GoBack(); break;
      case MENU_ID_FORWARD: browser->GoForward(); break;
      case MENU_ID_RELOAD: browser->Reload(); break;
      case MENU_ID_RELOAD_NOCACHE: browser->ReloadIgnoreCache(); break;
      case MENU_ID_STOPLOAD: browser->StopLoad(); break;
      case MENU_ID_UNDO: frame->Undo(); break;
      case MENU_ID_REDO: frame->Redo(); break;
      case MENU_ID_CUT: frame->Cut(); break;
      case MENU_ID_COPY: frame->Copy(); break;
      // No style-free paste exists in the page's editing commands: a plain
      // paste is the nearest.
      case MENU_ID_PASTE:
      case MENU_ID_PASTE_MATCH_STYLE: PasteIntoClickedField(browser, params); break;
      case MENU_ID_SELECT_ALL: frame->SelectAll(); break;
      case MENU_ID_PRINT: browser->GetHost()->Print(); break;
      default: break;  // spelling ids: nothing is ever misspelled here
    }
  }
  DismissContextMenu(browser);
}

void DismissContextMenu(CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  auto shown = ShownMenus().find(browser->GetIdentifier());
  CefRefPtr<CefMenuModel> menu = shown == ShownMenus().end() ? nullptr : shown->second.model;
  ShownMenus().erase(browser->GetIdentifier());
  CloseOnDesktop(menu);
  if (CefRefPtr<CefContextMenuHandler> handler = HandlerOf(browser)) {
    handler->OnContextMenuDismissed(browser, browser->GetMainFrame());
  }
}

void OnPageContextMenu(CefRefPtr<CefBrowser> browser, const json& facts) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser || !browser->GetHost() || !facts.is_object()) return;
  if (ShownMenus().count(browser->GetIdentifier())) DismissContextMenu(browser);
  CefRefPtr<CefContextMenuParams> params = ParamsOf(browser, facts);
  CefRefPtr<CefMenuModel> model = BuildContextMenu(browser, params);
  if (!model || model->GetCount() == 0) return;
  ShownMenus()[browser->GetIdentifier()] = {model, params};
  ShowOnDesktop(browser, {model, params});
  if (ShownObserver()) ShownObserver()(browser);
}

ShownContextMenu GetShownContextMenu(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser) return {};
  auto it = ShownMenus().find(browser->GetIdentifier());
  return it == ShownMenus().end() ? ShownContextMenu{} : it->second;
}

bool ChooseContextMenuItem(CefRefPtr<CefBrowser> browser, int command_id) {
  CEF_REQUIRE_UI_THREAD();
  const ShownContextMenu shown = GetShownContextMenu(browser);
  if (!FindChoosableEntry(shown.model, command_id)) return false;
  ShownMenus().erase(browser->GetIdentifier());
  CloseOnDesktop(shown.model);  // its delegate finds no shown menu to dismiss
  RunContextMenuCommand(browser, shown.params, command_id);
  return true;
}

void SetContextMenuShownObserver(std::function<void(CefRefPtr<CefBrowser>)> observer) {
  CEF_REQUIRE_UI_THREAD();
  ShownObserver() = std::move(observer);
}

}  // namespace cef_engine
