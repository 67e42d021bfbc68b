// A browser's page worlds: the execution contexts Chromium reports, told to
// the render-process handler as V8 contexts once their frame has a document;
// the page bindings (Runtime.addBinding plus a script for every new
// document) that carry messages from pages; the engine's own hooks for page
// events DevTools does not report; and console messages.
#include <cmath>
#include <cstdio>
#include <random>

#include "engine/browser_impl.h"
#include "engine/context_menu.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/devtools_methods.h"
#include "engine/scheme_mapping.h"
#include "platform/json_reader.h"
#include "platform/steady_clock.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// Names pages cannot guess, for the engine hooks' bindings.
std::string RandomBindingName(const char* prefix) {
  std::random_device random;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  return std::string(prefix) + suffix;
}

const std::string& EngineHookBindingName() {
  static const std::string name = RandomBindingName("__engineHook_");
  return name;
}

const std::string& EngineCloseBindingName() {
  static const std::string name = RandomBindingName("__engineClose_");
  return name;
}

}  // namespace

// ---- execution contexts ----

CefRefPtr<FrameImpl> BrowserImpl::FrameOfContext(int context_id) const {
  auto it = contexts_.find(context_id);
  return it == contexts_.end() ? nullptr : FindFrame(it->second.frame_id);
}

void BrowserImpl::OnContextCreatedEvent(const std::string&, const json& params) {
  if (!params.contains("context")) return;
  const json& context = params["context"];
  const int id = context.value("id", 0);
  const json& aux = context.contains("auxData") ? context["auxData"] : json::object();
  ContextRecord record;
  record.frame_id = aux.value("frameId", "");
  record.is_default = aux.value("isDefault", false);
  contexts_[id] = record;
  if (!record.is_default) return;
  if (CefRefPtr<FrameImpl> frame = FindFrame(record.frame_id)) frame->context_id = id;
  if (live()) AnnounceContext(id);
}

void BrowserImpl::OnContextDestroyedEvent(const std::string&, const json& params) {
  OnContextDestroyed(params.value("executionContextId", 0));
}

void BrowserImpl::OnContextsClearedEvent(const std::string&, const json&) { DestroyAllContexts(); }

void BrowserImpl::DestroyAllContexts() {
  std::vector<int> ids;
  for (const auto& [id, record] : contexts_) ids.push_back(id);
  for (int id : ids) OnContextDestroyed(id);
}

void BrowserImpl::AnnounceContext(int context_id) {
  auto it = contexts_.find(context_id);
  if (it == contexts_.end() || it->second.announced) return;
  CefRefPtr<FrameImpl> frame = FindFrame(it->second.frame_id);
  // The blank document a page starts with is not the browser's first page.
  if (!frame || (frame->IsMain() && !has_document_)) return;
  it->second.announced = true;
  it->second.v8 = new V8ContextImpl(this, frame, context_id);
  if (CefRefPtr<CefRenderProcessHandler> handler = CurrentRenderProcessHandler()) {
    handler->OnContextCreated(this, frame.get(), it->second.v8.get());
  }
}

void BrowserImpl::OnContextDestroyed(int context_id) {
  auto it = contexts_.find(context_id);
  if (it == contexts_.end()) return;
  ContextRecord record = it->second;
  contexts_.erase(it);
  if (CefRefPtr<FrameImpl> frame = FindFrame(record.frame_id)) {
    if (frame->context_id == context_id) frame->context_id = 0;
  }
  if (!record.announced || !record.v8) return;
  record.v8->Invalidate();
  if (CefRefPtr<CefRenderProcessHandler> handler = CurrentRenderProcessHandler()) {
    handler->OnContextReleased(this, record.v8->GetFrame(), record.v8.get());
  }
}

// ---- bindings ----

void BrowserImpl::InstallPageBinding(const std::string& binding_name, const std::string& document_script,
                                     std::function<void(int context_id, const std::string& payload)> on_call,
                                     const std::string& world_name) {
  CEF_REQUIRE_UI_THREAD();
  if (bindings_.count(binding_name)) return;
  bindings_[binding_name] = PageBinding{document_script, std::move(on_call), world_name};
  json binding = {{"name", binding_name}};
  json script = {{"source", document_script}};
  if (!world_name.empty()) {
    binding["executionContextName"] = world_name;
    script["worldName"] = world_name;
  }
  SendToPage(dt::kRuntimeAddBinding, std::move(binding));
  // The first navigation, sent before the answer, can commit its document
  // without the script. Only the blank page a browser starts with is waited
  // for: it runs no script of its own, so it always answers, where a shown
  // page busy in a script could hold a navigation away from it.
  if (has_document_) {
    SendToPage(dt::kPageAddScriptToEvaluateOnNewDocument, std::move(script));
    return;
  }
  ++page_setup_in_flight_;
  SendToPage(dt::kPageAddScriptToEvaluateOnNewDocument, std::move(script),
             WhileOpen([](BrowserImpl* self, bool, const json&) { self->OnPageSetupAnswered(); }));
}

void BrowserImpl::OnBindingCalledEvent(const std::string&, const json& params) {
  auto it = bindings_.find(params.value("name", ""));
  if (it == bindings_.end()) return;
  auto handler = it->second.on_call;  // the handler may remove its own binding
  handler(params.value("executionContextId", 0), params.value("payload", ""));
}

void BrowserImpl::DeliverToBrowserSide(CefRefPtr<FrameImpl> frame, CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  if (!live() || !client_) return;
  client_->OnProcessMessageReceived(this, frame.get(), PID_RENDERER, message);
}

// ---- the engine's own hooks ----

namespace {

// The isolated world every frame of a page gets for the engine's hooks. The
// page's scripts cannot reach it: they see neither its binding nor its
// globals, and what they do to their own prototypes, JSON or document
// (a property defined over document.fullscreenElement) stays in their world.
constexpr char kEngineWorld[] = "engine-hooks";

// The facts of a person's right-click, sent once the event has run through
// the page: a page that cancels it keeps its own menu, as in any browser,
// and a script's synthetic event opens nothing.
constexpr char kContextMenuHookScript[] =
    "  const textField = /^(|text|search|url|tel|email|password|number)$/i;\n"
    "  document.addEventListener('contextmenu', (e) => {\n"
    "    if (!e.isTrusted) return;\n"
    "    const node = e.target instanceof Element ? e.target : (e.target && e.target.parentElement);\n"
    "    const near = (selector) => (node && node.closest ? node.closest(selector) : null);\n"
    "    const link = near('a[href], area[href]');\n"
    "    const media = near('img, video, audio');\n"
    "    const field = near('input, textarea, [contenteditable]');\n"
    "    let editable = false, selection = '', hasText = false;\n"
    "    if (field && (field.tagName === 'INPUT' || field.tagName === 'TEXTAREA')) {\n"
    "      editable = !field.readOnly && !field.disabled &&\n"
    "                 (field.tagName === 'TEXTAREA' || textField.test(field.getAttribute('type') || ''));\n"
    "      try { selection = field.value.substring(field.selectionStart, field.selectionEnd); } catch (x) {}\n"
    "      hasText = field.value.length > 0;\n"
    "    } else if (field) {\n"
    "      editable = field.isContentEditable;\n"
    "      hasText = (field.textContent || '').length > 0;\n"
    "    }\n"
    "    if (!selection) selection = String(window.getSelection() || '');\n"
    "    const can = (name) => { try { return document.queryCommandEnabled(name); } catch (x) { return false; } };\n"
    "    const facts = {type: 'contextmenu', x: e.clientX, y: e.clientY, subframe: window.top !== window,\n"
    "      frameUrl: location.href, link: link ? String(link.href) : '',\n"
    "      title: (link && link.title) || (media && media.title) || '',\n"
    "      mediaType: media ? ({IMG: 1, VIDEO: 2, AUDIO: 3})[media.tagName] : 0,\n"
    "      src: media ? String(media.currentSrc || media.src || '') : '',\n"
    "      selection, editable, hasText, canUndo: editable && can('undo'), canRedo: editable && can('redo')};\n"
    "    setTimeout(() => { if (!e.defaultPrevented) post(facts); }, 0);\n"
    "  }, true);\n";

// window.close() is the one hook that must live in the page's own world:
// the client's DoClose decides a page's close, so the call is taken before
// Chromium sees it. Forging it gains a page nothing (it may call close()
// itself). The replacement is a proxy of the native function, and
// Function.prototype.toString shows the native source for both, so the
// page sees the functions it would see in any browser.
std::string CloseHookScript(const std::string& binding) {
  return "(() => {\n"
         "  const send = globalThis[" + binding + "];\n"
         "  if (typeof send !== 'function') return;\n"
         "  try { delete globalThis[" + binding + "]; } catch (e) {}\n"
         "  if (window.top !== window) return;\n"
         "  const apply = Reflect.apply;\n"
         "  const maskOf = WeakMap.prototype.get;\n"
         "  const masks = new WeakMap();\n"
         "  const nativeClose = window.close;\n"
         "  const nativeToString = Function.prototype.toString;\n"
         "  const close = new Proxy(nativeClose, {__proto__: null, apply() { send('close'); }});\n"
         "  const toString = new Proxy(nativeToString, {__proto__: null, apply(target, self, args) {\n"
         "    const native = apply(maskOf, masks, [self]);\n"
         "    return apply(target, native === undefined ? self : native, args);\n"
         "  }});\n"
         "  masks.set(close, nativeClose);\n"
         "  masks.set(toString, nativeToString);\n"
         "  window.close = close;\n"
         "  Function.prototype.toString = toString;\n"
         "})()";
}

}  // namespace

void BrowserImpl::InstallEngineHooks() {
  const std::string binding = json(EngineHookBindingName()).dump();
  // The areas the page marks with app-region (for a frameless window's
  // dragging), reported when they change; only for clients that listen, as
  // the walk over the page's elements has a cost. The region is inherited:
  // only an element whose region differs from its parent's starts an area,
  // in page order so that an inner area overrides an outer one. Measuring
  // every element instead (a thousand rows under a "no-drag" list) forced
  // the layout of rows out of view, which the page skips, and held a large
  // page's renderer for seconds after each change.
  const bool wants_regions = client_ && client_->GetDragHandler();
  const std::string regions_script =
      !wants_regions ? std::string()
                     : "  if (window.top === window) {\n"
                       "    let last = '[]';\n"
                       "    let timer = 0;\n"
                       "    const report = () => {\n"
                       "      timer = 0;\n"
                       "      const regions = [];\n"
                       "      const visit = (el, outer) => {\n"
                       "        const style = getComputedStyle(el);\n"
                       "        const region = style.appRegion || style.webkitAppRegion;\n"
                       "        if ((region === 'drag' || region === 'no-drag') && region !== outer) {\n"
                       "          const r = el.getBoundingClientRect();\n"
                       "          if (r.width > 0 && r.height > 0) regions.push([Math.round(r.left), Math.round(r.top),\n"
                       "              Math.round(r.width), Math.round(r.height), region === 'drag']);\n"
                       "        }\n"
                       "        for (let child = el.firstElementChild; child; child = child.nextElementSibling) {\n"
                       "          visit(child, region);\n"
                       "        }\n"
                       "      };\n"
                       "      if (document.documentElement) visit(document.documentElement, '');\n"
                       "      const text = JSON.stringify(regions);\n"
                       "      if (text !== last) { last = text; post({type: 'regions', regions}); }\n"
                       "    };\n"
                       "    const soon = () => { if (!timer) timer = setTimeout(report, 50); };\n"
                       "    addEventListener('resize', soon);\n"
                       "    addEventListener('load', soon);\n"
                       "    document.addEventListener('DOMContentLoaded', () => {\n"
                       "      new MutationObserver(soon).observe(document.documentElement,\n"
                       "          {subtree: true, childList: true, attributes: true});\n"
                       "      soon();\n"
                       "    });\n"
                       "  }\n";
  // Page events Chromium does not report over DevTools, heard in the
  // engine's own world: the document's title once it is parsed and once it
  // has loaded (so the title is known by the load's end, which Chromium's
  // own title report may follow), a title the page's scripts set later (a
  // mutation of the head), the hovered link (status text), fullscreen
  // changes and right-clicks (the context menu; see context_menu.h). Only
  // events Blink itself fired count: a page's dispatchEvent makes untrusted
  // ones.
  const std::string script =
      "(() => {\n"
      "  const send = globalThis[" + binding + "];\n"
      "  if (typeof send !== 'function') return;\n"
      "  try { delete globalThis[" + binding + "]; } catch (e) {}\n"
      "  const post = (message) => { try { send(JSON.stringify(message)); } catch (e) {} };\n"
      "  if (window.top === window) {\n"
      "    document.addEventListener('fullscreenchange', (e) => {\n"
      "      if (e.isTrusted) post({type: 'fullscreen', on: !!document.fullscreenElement});\n"
      "    }, true);\n"
      "    let title = null;\n"
      "    const titleChanged = () => {\n"
      "      const text = document.title;\n"
      "      if (text !== title) { title = text; post({type: 'title', text}); }\n"
      "    };\n"
      "    document.addEventListener('DOMContentLoaded', () => {\n"
      "      titleChanged();\n"
      "      new MutationObserver(titleChanged).observe(document.head || document.documentElement,\n"
      "          {subtree: true, childList: true, characterData: true});\n"
      "    });\n"
      "    addEventListener('load', titleChanged);\n"
      "  }\n"
      "  let hovered = '';\n"
      "  document.addEventListener('mouseover', (e) => {\n"
      "    if (!e.isTrusted) return;\n"
      "    const link = e.target && e.target.closest ? e.target.closest('a[href]') : null;\n"
      "    const href = link ? link.href : '';\n"
      "    if (href !== hovered) { hovered = href; post({type: 'status', text: href}); }\n"
      "  }, true);\n" +
      regions_script + std::string(kContextMenuHookScript) +
      "})()";
  InstallPageBinding(EngineHookBindingName(), script,
                     WhileOpen([](BrowserImpl* self, int context_id, const std::string& payload) {
                       self->OnEngineHook(context_id, payload);
                     }),
                     kEngineWorld);
  InstallPageBinding(EngineCloseBindingName(), CloseHookScript(json(EngineCloseBindingName()).dump()),
                     WhileOpen([](BrowserImpl* self, int context_id, const std::string& payload) {
                       if (payload == "close") self->OnEngineHookClose(context_id);
                     }));
}

void BrowserImpl::OnEngineHook(int context_id, const std::string& payload) {
  if (!live()) return;
  json message = platform::ParseJsonText(payload);
  if (!message.is_object()) return;
  const json type = message.value("type", json());
  const json text = message.value("text", json());
  const json on = message.value("on", json());
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (type == "title" && text.is_string()) {
    // An emptied title keeps the last one shown, as the check after a load does.
    if (!text.get_ref<const std::string&>().empty()) ReportTitle(text.get<std::string>());
  } else if (type == "status" && text.is_string()) {
    if (display) display->OnStatusMessage(this, FromWireUrl(text.get<std::string>()));
  } else if (type == "fullscreen" && on.is_boolean()) {
    // The main frame's world reports it; an iframe's element full-screen is
    // its page's fullscreen too, and is reported there by Blink.
    CefRefPtr<FrameImpl> frame = FrameOfContext(context_id);
    if (frame && frame->IsMain()) ReportFullscreen(on.get<bool>());
  } else if (type == "regions") {
    OnEngineHookRegions(message.value("regions", json()));
  } else if (type == "contextmenu") {
    OnEngineHookContextMenu(std::move(message));
  }
}

void BrowserImpl::OnEngineHookContextMenu(json facts) {
  const auto number = [&facts](const char* key) {
    auto it = facts.find(key);
    return it != facts.end() && it->is_number() ? it->get<double>() : std::nan("");
  };
  const double x = number("x");
  const double y = number("y");
  auto subframe = facts.find("subframe");
  const bool in_subframe = subframe != facts.end() && subframe->is_boolean() && subframe->get<bool>();
  const double zoom = std::pow(1.2, zoom_level_);
  const std::optional<ContextMenuInputs::Delivery> delivery =
      menu_inputs_.Take(x, y, in_subframe, zoom, platform::SteadyNowMs());
  if (!delivery) {
    LOG(INFO) << "browser " << id_ << ": a context menu no right-click or menu key of ours asked for is not shown";
    return;
  }
  // The menu shows where the press was; a key's menu where Blink put it.
  facts["x"] = delivery->key ? (std::isfinite(x) ? std::lround(x * zoom) : 0L) : long{delivery->x};
  facts["y"] = delivery->key ? (std::isfinite(y) ? std::lround(y * zoom) : 0L) : long{delivery->y};
  OnPageContextMenu(this, facts);
}

void BrowserImpl::NoteDeliveredInput(std::string_view method, const json& params) {
  menu_inputs_.Note(method, params, platform::SteadyNowMs());
}

void BrowserImpl::ReportFullscreen(bool on) {
  if (on == page_fullscreen_) return;
  page_fullscreen_ = on;
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (display && live()) display->OnFullscreenModeChange(this, on);
}

void BrowserImpl::ExitFullscreen() {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  // Asked in the engine's world, where the page's scripts cannot replace
  // exitFullscreen or hide the element.
  SendToPage(dt::kPageCreateIsolatedWorld, {{"frameId", target_id_}, {"worldName", kEngineWorld}},
             WhileOpen([](BrowserImpl* self, bool ok, const json& world) {
               const int context_id = ok ? world.value("executionContextId", 0) : 0;
               if (context_id == 0) return;
               self->SendToPage(dt::kRuntimeEvaluate,
                                {{"expression", "document.fullscreenElement && document.exitFullscreen().catch(() => {})"},
                                 {"contextId", context_id}});
             }));
  ReportFullscreen(false);
}

void BrowserImpl::OnEngineHookRegions(const json& list) {
  CefRefPtr<CefDragHandler> drag = client_ ? client_->GetDragHandler() : nullptr;
  if (!drag || !list.is_array()) return;
  // Whatever the page sent: well-formed entries only, and a bounded number.
  constexpr size_t kMaxRegions = 512;
  std::vector<CefDraggableRegion> regions;
  for (const json& entry : list) {
    if (regions.size() == kMaxRegions) break;
    if (!entry.is_array() || entry.size() != 5 || !entry[4].is_boolean()) continue;
    int numbers[4];
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      valid = valid && entry[i].is_number_integer() && entry[i].get<int64_t>() > -100000 &&
              entry[i].get<int64_t>() < 100000;
      if (valid) numbers[i] = static_cast<int>(entry[i].get<int64_t>());
    }
    if (!valid) continue;
    regions.emplace_back(CefRect(numbers[0], numbers[1], numbers[2], numbers[3]), entry[4].get<bool>());
  }
  drag->OnDraggableRegionsChanged(this, GetMainFrame(), regions);
}

// ---- console ----

void BrowserImpl::OnConsoleEvent(const std::string&, const json& params) {
  CefRefPtr<CefDisplayHandler> display = client_ ? client_->GetDisplayHandler() : nullptr;
  if (!display || !live()) return;
  const std::string type = params.value("type", "log");
  cef_console_log_severity_t level = LOGSEVERITY_CONSOLE_INFO;
  if (type == "debug") level = LOGSEVERITY_CONSOLE_VERBOSE;
  if (type == "warning") level = LOGSEVERITY_CONSOLE_WARNING;
  if (type == "error" || type == "assert") level = LOGSEVERITY_CONSOLE_ERROR;
  std::string text;
  if (params.contains("args") && params["args"].is_array()) {
    for (const auto& arg : params["args"]) {
      if (!text.empty()) text += " ";
      if (arg.contains("value")) {
        text += arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
      } else {
        text += arg.value("description", arg.value("type", ""));
      }
    }
  }
  std::string source;
  int line = 0;
  if (params.contains("stackTrace") && params["stackTrace"].contains("callFrames") &&
      !params["stackTrace"]["callFrames"].empty()) {
    const json& top = params["stackTrace"]["callFrames"][0];
    source = FromWireUrl(top.value("url", ""));
    line = top.value("lineNumber", 0) + 1;
  }
  display->OnConsoleMessage(this, level, text, source, line);
}

}  // namespace cef_engine
