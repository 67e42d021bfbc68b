// The page scripts of the MCP page tools: each is one expression,
// "(() => {" ... "})()", built here on the native side with the tool's
// arguments spliced in as literals (strings through JsQuote, numbers in
// decimal or "%f" form, booleans as words), run by Runtime.evaluate in a
// script world of the tools' own in the tab's main frame (where the page's
// globals and replaced built-ins are not seen) and answering a plain object
// by value. Every text they answer is well-formed (a lone surrogate the page
// wrote becomes U+FFFD) and cut by code point, a cut text ending in "…". Nothing is
// installed in the page between calls, and nothing is written into it: the
// click, fill and action scripts carry the target-lookup prelude
// (`findTarget`) themselves, and the elements a snapshot numbers stay out of
// the page (an attribute or a global would be there for the page's own
// scripts to find): the browser keeps them as a remote object and runs a
// script that needs them as a function on that object (ScriptOnRefs).
//
// Pure functions; any thread. Tests run the scripts on their own in a page.
#pragma once

#include <string>

namespace quorl {

// A JavaScript string literal with the same text: the JSON serialisation of
// `text`, non-ASCII copied as UTF-8, invalid UTF-8 replaced by U+FFFD.
std::string JsQuote(const std::string& text);

// Defines `findTarget(ref, sel, txt)`: the element of a snapshot number
// (from `this[1]`, the numbered elements when the script runs through
// ScriptOnRefs; an element since removed from the page counts as none), else
// of a selector (a selector that does not parse is skipped), else of a
// visible text or label (a label yields its control; an element hidden or
// out of the page's scrollable area is never found by text); null when
// none. Preceded by the text and visibility helpers every script starts
// with.
std::string FindTargetPrelude();

// Reads the page (or the root of `rootSelector`) as compact text and numbers
// its visible interactive elements (shown, and inside the page's scrollable
// area). The page's own text is escaped so that it never reads as the
// snapshot's marks ("\[" for "[", "\\" for "\", "\#" for a leading "#").
// Limits are clamped: 10..500 elements,
// 500..100000 characters. The answer says what the limits left out:
// "moreElements" (visible interactive elements beyond the limit),
// "moreText" (text beyond the limit), "contentLength" (the whole text's
// length) and "truncated" (either).
std::string BuildSnapshotScript(const std::string& rootSelector, int maxElements, int maxLength);
// The same, answering [the snapshot object, the numbered elements] for the
// browser to keep by reference.
std::string BuildSnapshotScriptKeepingRefs(const std::string& rootSelector, int maxElements, int maxLength);
// A function declaration for Runtime.callFunctionOn on the kept pair that
// runs a click, fill or action `script` with the snapshot's elements.
std::string ScriptOnRefs(const std::string& script);

struct ClickScriptArgs {
  bool hasXY = false;
  double x = 0;
  double y = 0;
  int ref = 0;
  std::string selector;
  std::string text;
  bool clickInPage = true;  // the page calls click() itself
};
std::string BuildClickScript(const ClickScriptArgs& args);

struct FillScriptArgs {
  int ref = 0;
  std::string selector;
  std::string text;
  std::string value;
  bool clear = true;
  bool pressEnter = false;
};
std::string BuildFillScript(const FillScriptArgs& args);

struct ActionScriptArgs {
  std::string action;
  int ref = 0;
  std::string selector;
  std::string text;
  std::string direction = "down";
  std::string key = "Enter";
  std::string want;  // the option for select_option
  int amount = 550;
};
std::string BuildActionScript(const ActionScriptArgs& args);

// Answers {ready: false} until every given condition holds (address
// fragment on a document that has loaded, rendered element, rendered text;
// none given: the document is complete), then {ready: true, url, title,
// readyState}.
std::string BuildWaitScript(const std::string& selector, const std::string& text, const std::string& urlIncludes);

}  // namespace quorl
