#include "browser/mcp_page_scripts.h"

#include <algorithm>
#include <cstdio>

#include "browser/json_util.h"

namespace quorl {
namespace {

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string Fixed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return buffer;
}

// Blank text matches nothing: a needle of blanks would otherwise match the
// first element without text.
// The elements a snapshot numbered never appear in the page (where its own
// scripts would see them): the browser holds them, and hands them in as
// `this[1]` when a script runs on them (refs of a page since left are gone).
constexpr char kFindTargetPrelude[] = R"JS(  const findTarget = (ref, sel, txt) => {
    if (ref > 0) {
      const refs = Array.isArray(this) && Array.isArray(this[1]) ? this[1] : null;
      const byRef = refs ? refs[ref - 1] : null;
      if (byRef && byRef.isConnected) return byRef;
    }
    if (sel) {
      try {
        const bySel = document.querySelector(sel);
        if (bySel) return bySel;
      } catch (e) {}
    }
    const needle = String(txt || '').trim().toLowerCase();
    if (!needle) return null;
    const norm = (s) => String(s || '').replace(/\s+/g, ' ').trim().toLowerCase();
    const pick = (el) => (el.tagName === 'LABEL' && el.control) ? el.control : el;
    let fallback = null;
    const candidates = document.querySelectorAll('a,button,input,textarea,select,label,span,div,' +
      '[role=button],[role=link],[role=tab],[role=menuitem],[contenteditable=true]');
    for (const el of candidates) {
      const r = el.getBoundingClientRect();
      if (r.width <= 1 || r.height <= 1) continue;
      const text = norm(el.innerText || el.textContent || '');
      const label = norm(el.getAttribute('aria-label') || el.placeholder || el.getAttribute('title') ||
        (typeof el.value === 'string' ? el.value : '') || '');
      if (text === needle || label === needle) return pick(el);
      if (!fallback && ((text && text.includes(needle) && text.length < needle.length + 60) ||
          (label && label.includes(needle)))) {
        fallback = pick(el);
      }
    }
    return fallback;
  };
)JS";

// The snapshot's text lists every numbered element on a line of its own,
// "[N] role "name"", where it stands in the page text, so an agent reads the
// page and its targets in one compact pass.
constexpr char kSnapshotBody[] = R"JS(  const root = (rootSel && document.querySelector(rootSel)) || document.body || document.documentElement;
  const clean = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  // The box of a visible element, else null. checkVisibility reads the
  // style the page already has, where getComputedStyle would build a
  // declaration object per element.
  const visibleBox = (el) => {
    if (!(el instanceof Element)) return null;
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return null;
    const r = el.getBoundingClientRect();
    return r.width > 1 && r.height > 1 ? r : null;
  };
  // An element without a box of its own (display: contents) still shows
  // its children; one hidden by display or visibility does not.
  const shown = (el) => el.checkVisibility({ visibilityProperty: true }) ||
    getComputedStyle(el).display === 'contents';
  const numbered = [];
  const roleOf = (el, tag) => {
    const role = el.getAttribute('role');
    if (role) return role;
    if (tag === 'a') return 'link';
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'select') return 'combobox';
    if (tag === 'textarea') return 'textbox';
    if (tag === 'input') {
      const t = (el.type || 'text').toLowerCase();
      if (t === 'checkbox' || t === 'radio') return t;
      if (t === 'button' || t === 'submit' || t === 'reset' || t === 'image') return 'button';
      if (t === 'range') return 'slider';
      return 'textbox';
    }
    if (el.isContentEditable) return 'textbox';
    return tag;
  };
  const elements = [];
  const lines = new Map();
  const candidates = root.querySelectorAll('a[href],button,input,textarea,select,summary,' +
    '[role=button],[role=link],[role=tab],[role=menuitem],[role=checkbox],[role=switch],[role=combobox],' +
    '[contenteditable=true],[onclick]');
  let moreElements = false;
  for (const el of candidates) {
    const r = visibleBox(el);
    if (!r) continue;
    if (elements.length >= maxEl) {
      moreElements = true;  // one more visible element is enough to say so
      break;
    }
    const ref = elements.length + 1;
    numbered.push(el);
    const tag = el.tagName.toLowerCase();
    const entry = { ref, tag, rect: { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } };
    const type = typeof el.type === 'string' ? el.type.toLowerCase() : '';
    if (type) entry.type = type;
    const role = el.getAttribute('role');
    if (role) entry.role = role;
    // Text alone in an element reads the same either way; textContent
    // spares the rendered-text walk.
    const text = clean(el.childElementCount === 0 ? el.textContent : (el.innerText || el.textContent)).slice(0, 120);
    if (text) entry.text = text;
    const firstLabel = el.labels && el.labels.length ? el.labels[0].innerText : '';
    const label = clean(el.getAttribute('aria-label') || el.getAttribute('title') || firstLabel).slice(0, 100);
    if (label && label !== text) entry.label = label;
    const placeholder = typeof el.placeholder === 'string' ? el.placeholder.slice(0, 100) : '';
    if (placeholder) entry.placeholder = placeholder;
    const hasValue = el.value !== undefined && el.value !== '' && tag !== 'button';
    if (hasValue) entry.value = String(el.value).slice(0, 120);
    if (typeof el.href === 'string' && el.href) entry.href = el.href.slice(0, 240);
    if (typeof el.checked === 'boolean' && (type === 'checkbox' || type === 'radio')) entry.checked = el.checked;
    if (el.disabled === true) entry.disabled = true;
    elements.push(entry);
    let line = '[' + ref + '] ' + roleOf(el, tag);
    const name = (label || text || placeholder || (tag === 'input' && hasValue ? entry.value : '')).slice(0, 80);
    if (name) line += ' ' + JSON.stringify(name);
    if (hasValue && name !== entry.value && tag !== 'a') line += ' value=' + JSON.stringify(entry.value.slice(0, 80));
    if (entry.checked) line += ' checked';
    if (entry.disabled) line += ' disabled';
    lines.set(el, line);
  }
  const parts = [];
  const skip = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'SVG', 'PATH', 'TEMPLATE']);
  const leaves = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA']);
  const blocks = new Set(['P', 'DIV', 'SECTION', 'ARTICLE', 'LI', 'TR', 'BR']);
  const walk = (node) => {
    if (node.nodeType === 3) {
      const t = clean(node.nodeValue);
      if (t) parts.push(t);
      return;
    }
    if (node.nodeType !== 1) return;
    const tagName = node.tagName.toUpperCase();
    if (skip.has(tagName)) return;
    if (!shown(node)) return;
    const level = /^H([1-6])$/.exec(tagName);
    if (level) {
      const t = clean(node.innerText);
      if (t) parts.push('\n' + '#'.repeat(Number(level[1])) + ' ' + t + '\n');
      return;
    }
    const line = lines.get(node);
    if (line) {
      parts.push('\n' + line + '\n');
      if (leaves.has(tagName)) return;
    }
    for (const child of node.childNodes) walk(child);
    if (blocks.has(tagName)) parts.push('\n');
  };
  walk(root);
  const fullContent = parts.join(' ').replace(/ *\n */g, '\n').replace(/\n{3,}/g, '\n\n').trim();
  const content = fullContent.slice(0, maxLen);
  const docEl = document.documentElement;
  const result = {
    title: document.title || '',
    url: location.href,
    readyState: document.readyState,
    scrollY: Math.round(window.scrollY || 0),
    scrollHeight: Math.round(docEl ? docEl.scrollHeight : 0),
    viewportWidth: window.innerWidth,
    viewportHeight: window.innerHeight,
    elementCount: elements.length,
    elements,
    content,
    // What the limits left out, so a reader never takes a part for the whole.
    moreElements,
    moreText: fullContent.length > content.length,
    contentLength: fullContent.length,
    truncated: moreElements || fullContent.length > content.length,
  };
  return keepRefs ? [result, numbered] : result;
})()
)JS";

constexpr char kClickBody[] = R"JS(  if (hasXY) {
    const at = document.elementFromPoint(x, y);
    return { ok: true, x, y, tag: at ? at.tagName.toLowerCase() : '' };
  }
  const el = findTarget(ref, sel, txt);
  if (!el) return { ok: false, error: 'Target element not found on page' };
  el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  const r = el.getBoundingClientRect();
  const cx = Math.round(r.left + r.width / 2);
  const cy = Math.round(r.top + r.height / 2);
  if (typeof el.focus === 'function') el.focus({ preventScroll: true });
  if (clickInPage) el.click();
  const label = String(el.innerText || el.value || el.getAttribute('aria-label') || '').replace(/\s+/g, ' ').trim();
  return { ok: true, x: cx, y: cy, alreadyClicked: clickInPage, tag: el.tagName.toLowerCase(),
           text: label.slice(0, 80), href: typeof el.href === 'string' ? el.href : '' };
})()
)JS";

constexpr char kSubmitForm[] = R"JS(    if (el.form) {
      if (typeof el.form.requestSubmit === 'function') el.form.requestSubmit(); else el.form.submit();
    }
)JS";

// Text goes only where a user could type it. Without a target the focused
// element is taken, and a page with no field focused has the body there:
// writing into it would report a fill that no field received.
constexpr char kFillTarget[] = R"JS(  const editable = (e) => !!e && (e.isContentEditable || e.tagName === 'TEXTAREA' || e.tagName === 'SELECT' ||
    (e.tagName === 'INPUT' && !['button', 'submit', 'reset', 'image', 'checkbox', 'radio', 'file', 'hidden']
      .includes(String(e.type || 'text').toLowerCase())));
  if (!el && ref <= 0 && !sel && !txt) {
    el = document.activeElement;
    if (!editable(el)) {
      return { ok: false, error: 'No target given and no input field has focus: pass ref, selector or text' };
    }
  }
  if (!el) return { ok: false, error: 'Input element not found' };
  if (!editable(el)) return { ok: false, error: 'Target is not an input field: <' + el.tagName.toLowerCase() + '>' };
)JS";

constexpr char kFillBody[] = R"JS(  el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  if (typeof el.focus === 'function') el.focus();
  if (el.isContentEditable) {
    el.textContent = clear ? value : (el.textContent || '') + value;
    el.dispatchEvent(new InputEvent('input', { bubbles: true, data: value, inputType: 'insertText' }));
  } else {
    const next = clear ? value : (el.value == null ? '' : String(el.value)) + value;
    const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    const desc = Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set && el instanceof (el.tagName === 'TEXTAREA' ? HTMLTextAreaElement : HTMLInputElement)) {
      desc.set.call(el, next);
    } else {
      el.value = next;
    }
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }
  if (pressEnter) {
    const opts = { key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true, cancelable: true };
    for (const type of ['keydown', 'keypress', 'keyup']) el.dispatchEvent(new KeyboardEvent(type, opts));
)JS";

constexpr char kActionBody[] = R"JS(  if (act === 'scroll') {
    if (el) {
      el.scrollIntoView({ block: 'center', behavior: 'instant' });
    } else if (direction === 'top') {
      window.scrollTo(0, 0);
    } else if (direction === 'bottom') {
      window.scrollTo(0, document.documentElement.scrollHeight);
    } else {
      window.scrollBy(0, direction === 'up' ? -amount : amount);
    }
    return { ok: true, scrollY: Math.round(window.scrollY || 0) };
  }
  if (act === 'press_key') {
    const target = el || document.activeElement || document.body;
    if (typeof target.focus === 'function') target.focus();
    const opts = { key, code: key, bubbles: true, cancelable: true };
    target.dispatchEvent(new KeyboardEvent('keydown', opts));
    target.dispatchEvent(new KeyboardEvent('keyup', opts));
    if (key === 'Enter' && target.form) {
      if (typeof target.form.requestSubmit === 'function') target.form.requestSubmit(); else target.form.submit();
    }
    return { ok: true, key };
  }
  if (!el) return { ok: false, error: 'Target element not found' };
  if (act === 'select_option') {
    const options = el.options ? Array.from(el.options) : [];
    const option = options.find((o) => o.value === want || o.text.trim() === want || o.text.includes(want));
    if (!option) return { ok: false, error: 'Option not found: ' + want };
    el.value = option.value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return { ok: true, selectedValue: el.value, selectedText: option.text };
  }
  if (act === 'hover' || act === 'focus') {
    el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    if (typeof el.focus === 'function') el.focus();
    el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    el.dispatchEvent(new MouseEvent('mouseenter', { bubbles: false }));
    return { ok: true, action: act, tag: el.tagName.toLowerCase() };
  }
  return { ok: false, error: 'Unknown page action: ' + act };
})()
)JS";

constexpr char kWaitBody[] = R"JS(  if (urlIncludes && !location.href.includes(urlIncludes)) return { ready: false };
  if (sel) {
    const el = document.querySelector(sel);
    if (!el) return { ready: false };
    const r = el.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) return { ready: false };
  }
  if (txt && !(document.body ? document.body.innerText : '').includes(txt)) return { ready: false };
  // An address is reached once its page has loaded: the address changes
  // as soon as the new page commits, long before it can be read or used.
  if ((urlIncludes || (!sel && !txt)) && document.readyState !== 'complete') return { ready: false };
  return { ready: true, url: location.href, title: document.title, readyState: document.readyState };
})()
)JS";

}  // namespace

std::string JsQuote(const std::string& text) { return JsonDump(json(text)); }

const char* FindTargetPrelude() { return kFindTargetPrelude; }

namespace {

std::string SnapshotScript(const std::string& rootSelector, int maxElements, int maxLength, bool keepRefs) {
  const int maxLen = std::clamp(maxLength, 500, 100000);
  const int maxEl = std::clamp(maxElements, 10, 500);
  return "(() => {\n  const rootSel = " + JsQuote(rootSelector) + ";\n  const maxEl = " + std::to_string(maxEl) +
         ";\n  const maxLen = " + std::to_string(maxLen) + ";\n  const keepRefs = " + Bool(keepRefs) + ";\n" +
         kSnapshotBody;
}

}  // namespace

std::string BuildSnapshotScript(const std::string& rootSelector, int maxElements, int maxLength) {
  return SnapshotScript(rootSelector, maxElements, maxLength, false);
}

std::string BuildSnapshotScriptKeepingRefs(const std::string& rootSelector, int maxElements, int maxLength) {
  return SnapshotScript(rootSelector, maxElements, maxLength, true);
}

std::string ScriptOnRefs(const std::string& script) { return "function() { return " + script + "; }"; }

std::string BuildClickScript(const ClickScriptArgs& args) {
  return std::string("(() => {\n") + kFindTargetPrelude + "  const hasXY = " + Bool(args.hasXY) +
         ";\n  const x = " + Fixed(args.x) + ";\n  const y = " + Fixed(args.y) + ";\n  const ref = " +
         std::to_string(args.ref) + ";\n  const sel = " + JsQuote(args.selector) + ";\n  const txt = " +
         JsQuote(args.text) + ";\n  const clickInPage = " + Bool(args.clickInPage) + ";\n" + kClickBody;
}

std::string BuildFillScript(const FillScriptArgs& args) {
  return std::string("(() => {\n") + kFindTargetPrelude + "  const ref = " + std::to_string(args.ref) +
         ";\n  const sel = " + JsQuote(args.selector) + ";\n  const txt = " + JsQuote(args.text) +
         ";\n  const value = " + JsQuote(args.value) + ";\n  const clear = " + Bool(args.clear) +
         ";\n  const pressEnter = " + Bool(args.pressEnter) +
         ";\n  let el = findTarget(ref, sel, txt);\n" + kFillTarget +
         kFillBody + kSubmitForm +
         "  }\n"
         "  const shown = el.value !== undefined && el.value !== null ? el.value\n"
         "      : (el.textContent !== undefined && el.textContent !== null ? el.textContent : '');\n"
         "  return { ok: true, tag: el.tagName.toLowerCase(), value: String(shown) };\n"
         "})()\n";
}

std::string BuildActionScript(const ActionScriptArgs& args) {
  return std::string("(() => {\n") + kFindTargetPrelude + "  const act = " + JsQuote(args.action) +
         ";\n  const el = findTarget(" + std::to_string(args.ref) + ", " + JsQuote(args.selector) + ", " +
         JsQuote(args.text) + ");\n  const direction = " + JsQuote(args.direction) + ";\n  const amount = " +
         std::to_string(args.amount) + ";\n  const key = " + JsQuote(args.key) + ";\n  const want = " +
         JsQuote(args.want) + ";\n" + kActionBody;
}

std::string BuildWaitScript(const std::string& selector, const std::string& text, const std::string& urlIncludes) {
  return "(() => {\n  const sel = " + JsQuote(selector) + ";\n  const txt = " + JsQuote(text) +
         ";\n  const urlIncludes = " + JsQuote(urlIncludes) + ";\n" + kWaitBody;
}

}  // namespace quorl
