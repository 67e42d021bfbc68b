// Find in page. Chromium has no find command over DevTools, so the search
// runs as a script in the page's main frame: it walks the rendered text
// nodes, joins the ones of one block (a match may cross inline elements but
// not blocks), folds case and collapses white space the way the rendered
// text reads, and counts every match. The matches are painted with the
// page's highlight registry (all of them, the active one apart) and the
// active one is scrolled into view; a later call with find_next steps to the
// next or previous match, wrapping. The count, the active ordinal and the
// active match's rectangle (CSS pixels in the viewport) are exact for the
// main frame's document; text inside iframes, form fields and closed shadow
// roots is not searched. The result reaches the client's find handler once,
// as a final update, unless the browser closed first. Every search is a
// fresh scan, so a page that changed since the last one is counted anew.
#include <algorithm>

#include "engine/browser_impl.h"

#include "engine/cef_task.h"
#include "platform/json_numbers.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;

// Called with (text, forward, matchCase, findNext); returns {count, active,
// x, y, width, height}. The state between calls lives on the window under a
// name the page is unlikely to use.
constexpr char kFindScript[] = R"JS(
(text, forward, matchCase, findNext) => {
  const st = window.__engineFind || (window.__engineFind = {text: '', active: -1, ranges: [], styled: false});
  const isSpace = (c) => c === ' ' || c === '\n' || c === '\t' || c === '\r' || c === '\f' || c === '\u00a0';
  const fold = (c) => { if (matchCase) return c; const l = c.toLowerCase(); return l.length === 1 ? l : c; };
  const normalise = (s) => {
    let out = '';
    for (const c of s) { const f = isSpace(c) ? ' ' : fold(c); if (f === ' ' && out.endsWith(' ')) continue; out += f; }
    return out;
  };
  const needle = normalise(text);
  const blockOf = new Map();
  const block = (el) => {
    for (let e = el; e; e = e.parentElement) {
      if (blockOf.has(e)) return blockOf.get(e);
      const d = getComputedStyle(e).display;
      if (!d.startsWith('inline') && d !== 'contents') { blockOf.set(e, e); return e; }
    }
    return document.body;
  };
  const visible = (el) => !el.checkVisibility || el.checkVisibility({visibilityProperty: true, checkVisibilityCSS: true});
  const skip = /^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE|TEXTAREA|SELECT|OPTION|TITLE)$/;
  const ranges = [];
  const scan = (chars, where) => {
    const hay = chars.join('');
    if (!needle) return;
    for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) {
      const a = where[i], b = where[i + needle.length - 1];
      const r = document.createRange();
      r.setStart(a[0], a[1]);
      r.setEnd(b[0], b[1] + b[2]);
      ranges.push(r);
    }
  };
  if (document.body && needle) {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => { const p = n.parentElement;
        return p && !skip.test(p.tagName) && visible(p) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT; }});
    let chars = [], where = [], current = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const b = block(n.parentElement);
      if (b !== current) { scan(chars, where); chars = []; where = []; current = b; }
      const data = n.data;
      for (let i = 0; i < data.length;) {
        const cp = data.codePointAt(i), c = String.fromCodePoint(cp), w = c.length;
        const f = isSpace(c) ? ' ' : fold(c);
        if (!(f === ' ' && (chars.length === 0 || chars[chars.length - 1] === ' '))) { chars.push(f); where.push([n, i, w]); }
        i += w;
      }
    }
    scan(chars, where);
  }
  const count = ranges.length;
  if (count === 0) st.active = -1;
  else if (findNext && st.text === text && st.active >= 0) st.active = (st.active + (forward ? 1 : -1) + count) % count;
  else st.active = forward ? 0 : count - 1;
  st.text = text;
  st.ranges = ranges;
  if (typeof Highlight !== 'undefined' && CSS.highlights) {
    if (!st.styled) {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync('::highlight(engine-find){background-color:#ffff00;color:#000}' +
                        '::highlight(engine-find-active){background-color:#ff9632;color:#000}');
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      st.styled = true;
    }
    CSS.highlights.set('engine-find', new Highlight(...ranges));
    const active = new Highlight(...(st.active >= 0 ? [ranges[st.active]] : []));
    active.priority = 1;
    CSS.highlights.set('engine-find-active', active);
  }
  let rect = {x: 0, y: 0, width: 0, height: 0};
  if (st.active >= 0) {
    const r = ranges[st.active];
    const el = r.startContainer.parentElement;
    let box = r.getBoundingClientRect();
    if (el && (box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth)) {
      el.scrollIntoView({block: 'center', inline: 'nearest'});
      box = r.getBoundingClientRect();
    }
    rect = {x: box.x, y: box.y, width: box.width, height: box.height};
  }
  return {count, active: st.active + 1, x: rect.x, y: rect.y, width: rect.width, height: rect.height};
}
)JS";

// Ends the search: highlights go; without clear_selection the active match
// stays selected, as after a search in the browser's own find bar.
constexpr char kStopScript[] = R"JS(
(clearSelection) => {
  const st = window.__engineFind;
  if (!st) return;
  if (CSS.highlights) { CSS.highlights.delete('engine-find'); CSS.highlights.delete('engine-find-active'); }
  const r = st.active >= 0 ? st.ranges[st.active] : null;
  if (!clearSelection && r) { const s = getSelection(); s.removeAllRanges(); s.addRange(r); }
  st.text = ''; st.active = -1; st.ranges = [];
}
)JS";

int IntMember(const json& value, const char* key) {
  return platform::JsonNumberAs<int>(value.value(key, json())).value_or(0);
}

}  // namespace

void BrowserImpl::Find(const CefString& search_text, bool forward, bool match_case, bool find_next) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  CefRefPtr<CefFindHandler> handler = client_ ? client_->GetFindHandler() : nullptr;
  const json args = {search_text.ToString(), forward, match_case, find_next};
  std::string call = "(" + std::string(kFindScript) + ")(";
  for (size_t i = 0; i < args.size(); ++i) call += (i ? "," : "") + args[i].dump();
  call += ")";
  Evaluate(call, 0, WhileOpen([handler](BrowserImpl* self, bool ok, const json& result) {
             if (!handler) return;
             // A page that fails the script (or replaces what it calls) finds
             // nothing; the page could reach the values, so numbers only.
             json value = ok && result.contains("result") && result["result"].is_object()
                              ? result["result"].value("value", json::object())
                              : json::object();
             if (!value.is_object()) value = json::object();
             const int count = std::max(0, IntMember(value, "count"));
             const int active = std::clamp(IntMember(value, "active"), 0, count);
             const CefRect rect(IntMember(value, "x"), IntMember(value, "y"), IntMember(value, "width"),
                                IntMember(value, "height"));
             handler->OnFindResult(self, 1, count, rect, active, true);
           }));
}

void BrowserImpl::StopFinding(bool clear_selection) {
  CEF_REQUIRE_UI_THREAD();
  if (!live()) return;
  Evaluate("(" + std::string(kStopScript) + ")(" + (clear_selection ? "true" : "false") + ")", 0);
}

}  // namespace cef_engine
