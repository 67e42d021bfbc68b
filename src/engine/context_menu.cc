#include "engine/context_menu.h"

#include "engine/cef_client.h"

namespace cef_engine {
namespace {

CefRefPtr<CefContextMenuHandler> HandlerOf(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  CefRefPtr<CefClient> client = host ? host->GetClient() : nullptr;
  return client ? client->GetContextMenuHandler() : nullptr;
}

}  // namespace

CefRefPtr<CefMenuModel> BuildContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params) {
  if (!browser || !browser->GetHost() || !params) return nullptr;
  CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
  const int flags = params->GetTypeFlags();
  if (flags & CM_TYPEFLAG_EDITABLE) {
    model->AddItem(MENU_ID_UNDO, "Undo");
    model->AddItem(MENU_ID_REDO, "Redo");
    model->AddSeparator();
    model->AddItem(MENU_ID_CUT, "Cut");
    model->AddItem(MENU_ID_COPY, "Copy");
    model->AddItem(MENU_ID_PASTE, "Paste");
    model->AddItem(MENU_ID_DELETE, "Delete");
    model->AddSeparator();
    model->AddItem(MENU_ID_SELECT_ALL, "Select All");
  } else if (flags & CM_TYPEFLAG_SELECTION) {
    model->AddItem(MENU_ID_COPY, "Copy");
  } else {
    model->AddItem(MENU_ID_BACK, "Back");
    model->SetEnabled(MENU_ID_BACK, browser->CanGoBack());
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->SetEnabled(MENU_ID_FORWARD, browser->CanGoForward());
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
      case MENU_ID_PASTE: frame->Paste(); break;
      case MENU_ID_SELECT_ALL: frame->SelectAll(); break;
      case MENU_ID_PRINT: browser->GetHost()->Print(); break;
      default: break;
    }
  }
  DismissContextMenu(browser);
}

void DismissContextMenu(CefRefPtr<CefBrowser> browser) {
  if (CefRefPtr<CefContextMenuHandler> handler = HandlerOf(browser)) {
    handler->OnContextMenuDismissed(browser, browser->GetMainFrame());
  }
}

}  // namespace cef_engine
