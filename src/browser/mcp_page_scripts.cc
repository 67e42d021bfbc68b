/*
 * Builds the JavaScript sources that the page tools run in a tab. A builder joins shared helpers,
 * the caller's arguments written as JavaScript literals, and a fixed body into one self-calling
 * arrow function whose return value is the tool's answer. The bodies read the arguments by name,
 * so a builder and its body have to agree on the names. A snapshot numbers the visible elements
 * from 1; the click, fill and action scripts find their target by such a number, then by selector,
 * then by text. The numbers resolve only when the script is wrapped as a function and called on
 * the kept snapshot pair.
 */
#include "browser/mcp_page_scripts.h"

#include <algorithm>
#include <cstdio>

#include "browser/json_util.h"

namespace quorl {
namespace {

std::string Bool(bool value) { return value ? "true" : "false"; }

// Writes a number with six decimals and never an exponent: 12.5 becomes 12.500000. snprintf ends
// the text within the 64 bytes, so at most 63 characters are kept, far more than a page coordinate
// takes.
std::string Fixed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return buffer;
}

// What every tool script starts with. The scripts run in a script world of
// the tools' own, where the page's globals and prototypes are not seen, so
// what they read (boxes, styles, text) is the engine's answer.
// - `well` makes text the engine can always carry back: a half of a
//   surrogate pair the page wrote alone becomes U+FFFD.
// - `cut` keeps the first `n` code points, never half of a pair; `cutMarked`
//   ends a cut text with "…" so it is never taken for the whole.
// - `visible`: the element is shown (display, visibility, opacity, a box of
//   more than 1 px) and lies in the page's scrollable area, where a person
//   could scroll to it; a box at left:-5000px is out of reach.
constexpr char kPagePrelude[] = R"JS(  const well = (s) => String(s == null ? '' : s).toWellFormed();
  const cut = (s, n) => {
    s = well(s);
    if (s.length <= n) return s;
    let i = 0;
    for (let k = 0; i < s.length && k < n; ++k) {
      const c = s.charCodeAt(i);
      i += c >= 0xD800 && c <= 0xDBFF ? 2 : 1;
    }
    return s.slice(0, i);
  };
  const cutMarked = (s, n) => {
    const whole = well(s);
    const part = cut(whole, n);
    return part.length < whole.length ? part + '\u2026' : part;
  };
  const scroller = document.scrollingElement || document.documentElement;
  const area = (() => {
    const width = Math.max(scroller ? scroller.scrollWidth : 0, window.innerWidth);
    const height = Math.max(scroller ? scroller.scrollHeight : 0, window.innerHeight);
    // A right-to-left page scrolls to negative offsets: its area starts
    // that far to the left.
    const rtl = document.documentElement && getComputedStyle(document.documentElement).direction === 'rtl';
    const left = -window.scrollX - (rtl ? width - window.innerWidth : 0);
    return { left, top: -window.scrollY, right: left + width, bottom: -window.scrollY + height };
  })();
  const reachable = (r) => r.right > area.left && r.bottom > area.top && r.left < area.right && r.top < area.bottom;
  // A transparent control (a styled checkbox) is still found by its text;
  // the snapshot lists only what shows.
  const visibleBox = (el, opacityCounts = true) => {
    if (!(el instanceof Element)) return null;
    if (!el.checkVisibility({ opacityProperty: opacityCounts, visibilityProperty: true })) return null;
    const r = el.getBoundingClientRect();
    return r.width > 1 && r.height > 1 && reachable(r) ? r : null;
  };
)JS";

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
      if (!visibleBox(el, false)) continue;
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
  const clean = (s) => well(s).replace(/\s+/g, ' ').trim();
  // Page text never reads as the snapshot's own marks: a "[" of the page is
  // written "\[" (only the snapshot's refs open a line with "[N]"), a "\"
  // "\\", and a "#" that could open a line "\#" (only headings do).
  const pageText = (s) => s.replace(/[\\[]/g, '\\$&').replace(/^#/, '\\#');
  // An element without a box of its own (display: contents) still shows
  // its children; one hidden by display or visibility does not.
  const shown = (el) => el.checkVisibility({ visibilityProperty: true }) ||
    getComputedStyle(el).display === 'contents';
  const numbered = [];
  const roleOf = (el, tag) => {
    // A role is the page's text: a word as it is, anything else quoted.
    const role = clean(el.getAttribute('role'));
    if (role) return /^[\w-]+$/.test(role) ? role : JSON.stringify(cutMarked(role, 40));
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
    const role = cutMarked(clean(el.getAttribute('role')), 100);
    if (role) entry.role = role;
    // Text alone in an element reads the same either way; textContent
    // spares the rendered-text walk.
    const text = cutMarked(clean(el.childElementCount === 0 ? el.textContent : (el.innerText || el.textContent)), 120);
    if (text) entry.text = text;
    const firstLabel = el.labels && el.labels.length ? el.labels[0].innerText : '';
    const label = cutMarked(clean(el.getAttribute('aria-label') || el.getAttribute('title') || firstLabel), 100);
    if (label && label !== text) entry.label = label;
    const placeholder = typeof el.placeholder === 'string' ? cutMarked(el.placeholder, 100) : '';
    if (placeholder) entry.placeholder = placeholder;
    const hasValue = el.value !== undefined && el.value !== '' && tag !== 'button';
    if (hasValue) entry.value = cutMarked(el.value, 120);
    if (typeof el.href === 'string' && el.href) entry.href = cutMarked(el.href, 240);
    if (typeof el.checked === 'boolean' && (type === 'checkbox' || type === 'radio')) entry.checked = el.checked;
    if (el.disabled === true) entry.disabled = true;
    elements.push(entry);
    let line = '[' + ref + '] ' + roleOf(el, tag);
    const name = cutMarked(label || text || placeholder || (tag === 'input' && hasValue ? entry.value : ''), 80);
    if (name) line += ' ' + JSON.stringify(name);
    if (hasValue && name !== entry.value && tag !== 'a') line += ' value=' + JSON.stringify(cutMarked(entry.value, 80));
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
      if (t) parts.push(pageText(t));
      return;
    }
    if (node.nodeType !== 1) return;
    const tagName = node.tagName.toUpperCase();
    if (skip.has(tagName)) return;
    if (!shown(node)) return;
    const level = /^H([1-6])$/.exec(tagName);
    if (level) {
      const t = clean(node.innerText);
      if (t) parts.push('\n' + '#'.repeat(Number(level[1])) + ' ' + pageText(t) + '\n');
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
  const content = cut(fullContent, maxLen);
  const docEl = document.documentElement;
  const result = {
    title: cutMarked(document.title, 500),
    url: well(location.href),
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

// With hasXY nothing is searched or clicked: the point comes back as given, with the tag found
// there. Otherwise the target is scrolled to the middle first, instantly, because its box is read
// on the next line and a smooth scroll would still be moving it. The centre is in viewport pixels:
// left 100 and width 51 give 125.5, rounded to 126. Focus is set with preventScroll so that the
// measured point stays on the element. `alreadyClicked` tells the caller whether el.click() ran
// here or the point is still to be clicked.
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
  const label = well(el.innerText || el.value || el.getAttribute('aria-label') || '').replace(/\s+/g, ' ').trim();
  return { ok: true, x: cx, y: cy, alreadyClicked: clickInPage, tag: el.tagName.toLowerCase(),
           text: cutMarked(label, 80), href: typeof el.href === 'string' ? well(el.href) : '' };
})()
)JS";

// Sits inside the `if (pressEnter) {` block that kFillBody leaves open. Key events made by a
// script have no default action, so Enter alone would not submit the form; this does it
// explicitly. requestSubmit runs validation and the submit event as a user's submit does, while
// submit() skips both and is only the fallback. An element without a form, such as a
// contenteditable one, submits nothing.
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

// Expects `el` to have passed kFillTarget. With `clear` the value replaces the content, otherwise
// it is appended: "ab" and "c" give "abc". Inputs and text areas are written through the
// prototype's own setter, which passes by any `value` property defined on the element itself; a
// select fails the instanceof test and takes the plain assignment. The input and change events
// follow the write because listeners read the new value from the element. The text stops inside
// `if (pressEnter) {`, so whatever is appended next belongs to that block until the builder closes
// it.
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

// Scroll and press_key come before the check for a missing target because both work without one:
// scroll then moves the window, and press_key keeps the current focus. An element wins over
// `direction`, and a direction other than top, bottom or up scrolls down, so amount 300 with "up"
// moves by -300. select_option takes the first option in list order whose value equals `want`,
// whose trimmed text equals it, or whose text contains it; an element without options ends in
// "Option not found". Hover and focus share one branch, so either one both focuses the element and
// sends the mouse events.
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
  // The key itself comes after, as real input to what has the focus: an
  // event made here would run the page's listeners but no default action.
  if (act === 'press_key') {
    const target = el || document.activeElement || document.body;
    if (target && typeof target.focus === 'function') target.focus();
    return { ok: true, key };
  }
  if (!el) return { ok: false, error: 'Target element not found' };
  if (act === 'select_option') {
    const options = el.options ? Array.from(el.options) : [];
    const option = options.find((o) => o.value === want || o.text.trim() === want || o.text.includes(want));
    if (!option) return { ok: false, error: 'Option not found: ' + cutMarked(want, 200) };
    el.value = option.value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return { ok: true, selectedValue: cutMarked(el.value, 2000), selectedText: cutMarked(option.text, 2000) };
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

// Checks the conditions once and returns at once; it does not wait itself. The given conditions
// must all hold, and an empty one is skipped. Only the first element matching the selector counts,
// and it fails when width and height are both zero, so a box of 0 by 20 still passes. The text is
// matched case-sensitively against the rendered text of the body. Load completion is asked for
// with an address, or when neither selector nor text is given; a wait for a selector alone can
// therefore succeed while the page is still loading.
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
  return { ready: true, url: well(location.href), title: cutMarked(document.title, 500), readyState: document.readyState };
})()
)JS";

}  // namespace

// Relies on a JSON string being a JavaScript string literal as well: a"b is written "a\"b", so
// quotes, backslashes and line breaks in an argument stay inside the literal. Text from a caller
// has to pass through here before it is joined into a script; pasted raw, a single quote mark
// could end the literal and change the code around it.
std::string JsQuote(const std::string& text) { return JsonDump(json(text)); }

// The two parts go together because findTarget calls visibleBox, which kPagePrelude defines. The
// result is a run of declarations without a function around it, so the caller wraps it, and
// findTarget takes its `this` from that surrounding code.
std::string FindTargetPrelude() { return std::string(kPagePrelude) + kFindTargetPrelude; }

namespace {

// Common to both snapshot builders; `keepRefs` changes only what the script returns, not what it
// collects. An empty root selector, or one that matches nothing, makes the body start from
// document.body. The findTarget helper is left out because a snapshot hands out the numbers and
// never looks one up.
std::string SnapshotScript(const std::string& rootSelector, int maxElements, int maxLength, bool keepRefs) {
  // Bounds the page text whatever the caller asks for: 0 becomes 500 and 1000000 becomes 100000.
  // The script reports in `moreText` when the limit cut something.
  const int maxLen = std::clamp(maxLength, 500, 100000);
  // The same for the numbered elements: 5 becomes 10 and 9999 becomes 500. Hitting the limit stops
  // the scan at the next visible element and sets `moreElements`.
  const int maxEl = std::clamp(maxElements, 10, 500);
  // The opening `(() => {` is written here, and kSnapshotBody brings the closing `})()`. The
  // arguments stand ahead of the body because a JavaScript const cannot be read before its
  // declaration has run.
  return "(() => {\n  const rootSel = " + JsQuote(rootSelector) + ";\n  const maxEl = " + std::to_string(maxEl) +
         ";\n  const maxLen = " + std::to_string(maxLen) + ";\n  const keepRefs = " + Bool(keepRefs) + ";\n" +
         kPagePrelude + kSnapshotBody;
}

}  // namespace

// The script returns the result object alone, which can be fetched by value. Its refs are then
// only numbers: no element list is handed back for a later script to look them up in.
std::string BuildSnapshotScript(const std::string& rootSelector, int maxElements, int maxLength) {
  return SnapshotScript(rootSelector, maxElements, maxLength, false);
}

// The script returns [result, numbered elements], and ref N is entry N - 1 of the second part. It
// has to be evaluated by reference, as SnapshotInTabMain does before reading `this[0]` by value,
// because DOM elements do not survive a by-value reply.
std::string BuildSnapshotScriptKeepingRefs(const std::string& rootSelector, int maxElements, int maxLength) {
  return SnapshotScript(rootSelector, maxElements, maxLength, true);
}

// Makes a plain function of the script so that Runtime.callFunctionOn can bind `this` to the kept
// snapshot pair. Arrow functions inherit `this`, so it reaches findTarget through the script's own
// wrapper, and ref 3 is read from this[1][2]. The script must be a single expression that starts
// right behind `return`: with a line break in front, JavaScript would end the statement there and
// return undefined. Run without this wrapper, the same script finds no list in `this` and goes on
// to its selector and text.
std::string ScriptOnRefs(const std::string& script) { return "function() { return " + script + "; }"; }

// A ref of 0 or less means that none was given, since findTarget looks only at numbers above 0.
// The coordinates are written out even when hasXY is false; the body then never reads them as the
// point to use.
std::string BuildClickScript(const ClickScriptArgs& args) {
  return std::string("(() => {\n") + kPagePrelude + kFindTargetPrelude + "  const hasXY = " + Bool(args.hasXY) +
         ";\n  const x = " + Fixed(args.x) + ";\n  const y = " + Fixed(args.y) + ";\n  const ref = " +
         std::to_string(args.ref) + ";\n  const sel = " + JsQuote(args.selector) + ";\n  const txt = " +
         JsQuote(args.text) + ";\n  const clickInPage = " + Bool(args.clickInPage) + ";\n" + kClickBody;
}

// The target is held in `let el` because kFillTarget may replace it with the focused element,
// which it does only when no ref, selector or text was given. A target that was named but not
// found ends in an error instead of landing in whatever field has the focus.
std::string BuildFillScript(const FillScriptArgs& args) {
  // The order of the pieces is fixed by their braces: kFillBody opens the pressEnter block,
  // kSubmitForm fills it, and the lone "  }" closes it. Without pressEnter the whole block is
  // skipped. The value reported at the end is read back from the element after the events have
  // run, so it shows what the page's listeners made of the input, cut to 2000 characters.
  return std::string("(() => {\n") + kPagePrelude + kFindTargetPrelude + "  const ref = " + std::to_string(args.ref) +
         ";\n  const sel = " + JsQuote(args.selector) + ";\n  const txt = " + JsQuote(args.text) +
         ";\n  const value = " + JsQuote(args.value) + ";\n  const clear = " + Bool(args.clear) +
         ";\n  const pressEnter = " + Bool(args.pressEnter) +
         ";\n  let el = findTarget(ref, sel, txt);\n" + kFillTarget +
         kFillBody + kSubmitForm +
         "  }\n"
         "  const shown = el.value !== undefined && el.value !== null ? el.value\n"
         "      : (el.textContent !== undefined && el.textContent !== null ? el.textContent : '');\n"
         "  return { ok: true, tag: el.tagName.toLowerCase(), value: cutMarked(shown, 2000) };\n"
         "})()\n";
}

// The target is looked up once, ahead of the branches on the action, and the body sees only `el`.
// When ref, selector and text are all empty, findTarget returns null, which scroll and press_key
// accept and the other actions report as an error.
std::string BuildActionScript(const ActionScriptArgs& args) {
  return std::string("(() => {\n") + kPagePrelude + kFindTargetPrelude + "  const act = " + JsQuote(args.action) +
         ";\n  const el = findTarget(" + std::to_string(args.ref) + ", " + JsQuote(args.selector) + ", " +
         JsQuote(args.text) + ");\n  const direction = " + JsQuote(args.direction) + ";\n  const amount = " +
         std::to_string(args.amount) + ";\n  const key = " + JsQuote(args.key) + ";\n  const want = " +
         JsQuote(args.want) + ";\n" + kActionBody;
}

// Takes no ref and leaves out findTarget: the selector goes straight to querySelector, and the
// text may stand anywhere in the page instead of naming a control. A malformed selector makes
// querySelector throw, so the evaluation ends in an error and not in `ready: false`. One run is
// one check; waiting means running the script again until it answers `ready: true`.
std::string BuildWaitScript(const std::string& selector, const std::string& text, const std::string& urlIncludes) {
  return "(() => {\n" + std::string(kPagePrelude) + "  const sel = " + JsQuote(selector) + ";\n  const txt = " + JsQuote(text) +
         ";\n  const urlIncludes = " + JsQuote(urlIncludes) + ";\n" + kWaitBody;
}

}  // namespace quorl
