// FrameImpl and V8ContextImpl: what a frame does is ask its browser (a
// navigation, a script in its page world, a message to either side); a
// detached frame does nothing.
#include "engine/browser_frame.h"

#include <optional>

#include "engine/browser_impl.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/devtools_methods.h"
#include "engine/scheme_mapping.h"
#include "platform/clipboard.h"

namespace cef_engine {

FrameImpl::FrameImpl(BrowserImpl* browser, std::string id, std::string parent_id)
    : browser_(browser), id_(std::move(id)), parent_id_(std::move(parent_id)) {}

bool FrameImpl::IsValid() { return browser_ && browser_->live(); }
bool FrameImpl::IsMain() { return browser_ ? id_ == browser_->target_id() : parent_id_.empty(); }
bool FrameImpl::IsFocused() { return IsMain(); }

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  CEF_REQUIRE_UI_THREAD();
  if (!browser_ || parent_id_.empty()) return nullptr;
  return browser_->FindFrame(parent_id_);
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }

void FrameImpl::LoadURL(const CefString& url) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser_ || !browser_->live()) return;
  if (IsMain()) {
    browser_->Navigate(url.ToString());
    return;
  }
  browser_->SendToPage(devtools::kPageNavigate, {{"url", ToWireUrl(url.ToString())}, {"frameId", id_}});
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser_ || !browser_->live()) return;
  // A script of megabytes (a UI page's state) is not copied once more.
  if (script_url.empty()) {
    browser_->Evaluate(code.ToString(), IsMain() ? 0 : context_id);
    return;
  }
  browser_->Evaluate(code.ToString() + "\n//# sourceURL=" + script_url.ToString(), IsMain() ? 0 : context_id);
}

void FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (!browser_ || !message) return;
  // The browser is held until the message is delivered: the delivery is the
  // browser's to refuse once it has closed.
  CefRefPtr<BrowserImpl> browser = browser_;
  CefRefPtr<FrameImpl> self = this;
  if (target_process == PID_RENDERER) {
    PostUi([browser, self, message] {
      if (!browser->live()) return;
      if (CefRefPtr<CefRenderProcessHandler> handler = CurrentRenderProcessHandler()) {
        handler->OnProcessMessageReceived(browser.get(), self.get(), PID_BROWSER, message);
      }
    });
  } else {
    PostUi([browser, self, message] { browser->DeliverToBrowserSide(self, message); });
  }
}

void FrameImpl::EditCommand(const char* command) {
  ExecuteJavaScript(std::string("document.execCommand('") + command + "')", "", 0);
}

namespace {

using json = nlohmann::json;

// A text field's selection when one has the focus (the document's selection
// does not include it), else the document's.
constexpr char kSelectedTextScript[] =
    "(() => { const a = document.activeElement;"
    " if (a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA') && typeof a.selectionStart === 'number')"
    " return a.value.substring(a.selectionStart, a.selectionEnd);"
    " return String(getSelection()); })()";

// A text field takes the text at its selection even while the page is not
// the focused one (the editing commands then find no caret); other editable
// content takes it as typed text.
constexpr char kInsertTextScript[] =
    "((text) => { const a = document.activeElement;"
    " if (a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA') && typeof a.selectionStart === 'number') {"
    " a.setRangeText(text, a.selectionStart, a.selectionEnd, 'end');"
    " a.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste', data: text}));"
    " return true; }"
    " return document.execCommand('insertText', false, text); })";

}  // namespace

void FrameImpl::CopySelection(bool cut) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser_ || !browser_->live()) return;
  CefRefPtr<FrameImpl> self = this;
  browser_->Evaluate(kSelectedTextScript, IsMain() ? 0 : context_id, [self, cut](bool ok, const json& result) {
    if (!self->browser_ || !self->browser_->live()) return;
    const json value = ok && result.contains("result") && result["result"].is_object()
                           ? result["result"].value("value", json())
                           : json();
    // The page's answer is only ever text put on the clipboard.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return;
    if (!platform::WriteClipboardText(value.get<std::string>())) {
      self->EditCommand(cut ? "cut" : "copy");
      return;
    }
    if (cut) self->EditCommand("delete");
  });
}

void FrameImpl::Paste() {
  CEF_REQUIRE_UI_THREAD();
  if (!browser_ || !browser_->live()) return;
  const std::optional<std::string> text = platform::ReadClipboardText();
  if (!text) {
    EditCommand("paste");
    return;
  }
  // Inserted at the caret of the frame's focused field as typed text (with
  // its input events), as a person's paste would be. The page's own paste
  // command would read the engine's clipboard; the text is a string literal
  // here, never code.
  if (text->empty()) return;
  const std::string literal = json(*text).dump(-1, ' ', false, json::error_handler_t::replace);
  ExecuteJavaScript(std::string(kInsertTextScript) + "(" + literal + ")", "", 0);
}

V8ContextImpl::V8ContextImpl(CefRefPtr<BrowserImpl> browser, CefRefPtr<FrameImpl> frame, int context_id)
    : browser_(browser), frame_(frame), context_id_(context_id) {}

CefRefPtr<CefBrowser> V8ContextImpl::GetBrowser() { return browser_.get(); }

}  // namespace cef_engine
