// A browser that sizes itself to its document (SetAutoResizeEnabled), as an
// extension's action popup does. Chromium does not report a document's
// preferred size over DevTools, so a script in the page measures it and
// sends it through a binding of its own: the width is the document's
// min-content width and the height its height at that width, the two
// figures Chromium's own auto-resize takes. The page measures again when its
// content changes (a DOM mutation) or a box changes size, and reports only a
// new size; the browser clamps it to the bounds it was given and tells the
// display handler (OnAutoResize) when the clamped size changed. The view
// holder then resizes the view, which resizes the page.
//
// UI thread only. A report after the browser closed, or while auto-resize is
// off, is dropped.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "engine/auto_resize_script.h"
#include "engine/browser_impl.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/json_reader.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

// A name pages cannot guess, for the size binding.
std::string AutoResizeBindingName() {
  static const std::string name = [] {
    std::random_device random;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    return std::string("__engineSize_") + suffix;
  }();
  return name;
}

// A dimension as the page reported it; -1 when it is not a sane number.
int ReportedDimension(const json& value) {
  if (!value.is_number()) return -1;
  const double number = value.get<double>();
  if (!std::isfinite(number) || number < 0 || number > 100000) return -1;
  return static_cast<int>(number);
}

}  // namespace

// The measuring script, for the top frame only. While measuring, a
// constructed style sheet (invisible to the page's mutation observers, and
// gone before the page's own code runs again) lays the root out at its
// min-content width, then at that width for its height.
std::string AutoResizeScript() {
  const std::string binding = json(AutoResizeBindingName()).dump();
  return "(() => {\n"
         "  const send = globalThis[" + binding + "];\n"
         "  if (typeof send !== 'function') return;\n"
         "  try { delete globalThis[" + binding + "]; } catch (e) {}\n"
         "  if (window.top !== window) return;\n"
         "  const sheet = new CSSStyleSheet();\n"
         "  const fixed = 'min-width:0!important;max-width:none!important;height:auto!important}';\n"
         "  let last = '';\n"
         "  let timer = 0;\n"
         "  const measure = () => {\n"
         "    timer = 0;\n"
         "    const root = document.documentElement;\n"
         "    if (!root || !document.body) return;\n"
         "    const own = document.adoptedStyleSheets;\n"
         "    let width = 0, height = 0;\n"
         "    try {\n"
         "      sheet.replaceSync('html{width:min-content!important;' + fixed);\n"
         "      document.adoptedStyleSheets = [...own, sheet];\n"
         "      width = Math.ceil(root.getBoundingClientRect().width);\n"
         "      sheet.replaceSync('html{width:' + width + 'px!important;' + fixed);\n"
         "      height = Math.ceil(root.getBoundingClientRect().height);\n"
         "    } finally {\n"
         "      document.adoptedStyleSheets = own;\n"
         "    }\n"
         "    const text = JSON.stringify({width, height});\n"
         "    if (text !== last) { last = text; try { send(text); } catch (e) {} }\n"
         "  };\n"
         "  const soon = () => { if (!timer) timer = setTimeout(measure, 0); };\n"
         "  const sizes = new ResizeObserver(soon);\n"
         "  const watch = () => {\n"
         "    sizes.observe(document.documentElement);\n"
         "    if (document.body) sizes.observe(document.body);\n"
         "    new MutationObserver(soon).observe(document.documentElement,\n"
         "        {subtree: true, childList: true, attributes: true, characterData: true});\n"
         "    soon();\n"
         "  };\n"
         "  if (document.readyState === 'loading') {\n"
         "    document.addEventListener('DOMContentLoaded', watch, {once: true});\n"
         "  } else {\n"
         "    watch();\n"
         "  }\n"
         "  addEventListener('load', soon);\n"
         "})()";
}

void BrowserImpl::SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) {
  CEF_REQUIRE_UI_THREAD();
  auto_resize_ = enabled;
  if (!enabled) return;
  auto_resize_min_ = min_size;
  auto_resize_max_ = CefSize(std::max(min_size.width, max_size.width), std::max(min_size.height, max_size.height));
  auto_resize_last_ = CefSize();
  // Before the page exists the hook goes in when it attaches.
  if (!session_id_.empty()) InstallAutoResizeHook();
}

void BrowserImpl::InstallAutoResizeHook() {
  if (HasPageBinding(AutoResizeBindingName())) return;
  const std::string script = AutoResizeScript();
  InstallPageBinding(AutoResizeBindingName(), script,
                     WhileOpen([](BrowserImpl* self, int, const std::string& payload) {
                       self->OnAutoResizeReport(payload);
                     }));
  // The script runs in every later document; a document already shown
  // (not the blank one a page starts with) gets it now.
  if (has_document_) Evaluate(script, 0);
}

void BrowserImpl::OnAutoResizeReport(const std::string& payload) {
  if (!auto_resize_ || !live()) return;
  const json message = platform::ParseJsonText(payload);
  if (!message.is_object()) return;
  const int width = ReportedDimension(message.value("width", json()));
  const int height = ReportedDimension(message.value("height", json()));
  if (width < 0 || height < 0) return;
  const CefSize size(std::clamp(width, auto_resize_min_.width, auto_resize_max_.width),
                     std::clamp(height, auto_resize_min_.height, auto_resize_max_.height));
  if (size == auto_resize_last_) return;
  auto_resize_last_ = size;
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (!display || !display->OnAutoResize(this, size)) {
    LOG(WARNING) << "a page sized itself to " << size.width << "x" << size.height
                 << " but its client does not resize its view";
  }
}

}  // namespace cef_engine
