// "tabs.sendMessage", "tabs.inject" and "tabs.capture" (see
// extension_api_page.h). The first two evaluate in the tab through
// EvalInPage; the third asks the tab's browser for a screenshot.
#include "browser/extension_api_page.h"

#include <filesystem>
#include <system_error>

#include "browser/browser_controller.h"
#include "browser/extension_registry.h"
#include "browser/extension_shim.h"
#include "browser/file_util.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"

namespace quorl {
namespace {

constexpr char kNoReceiver[] = "Could not establish connection. Receiving end does not exist.";
constexpr char kNoHostAccess[] =
    "Cannot access contents of the page. Extension manifest must request permission to access the respective host.";

json Error(const std::string& text) { return json{{"error", text}}; }

// The file stays inside the extension's folder, also through links.
bool InsideFolder(const std::filesystem::path& folder, const std::filesystem::path& file) {
  // With an error_code passed in, a path that cannot be resolved makes the answer false instead of
  // throwing.
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
  if (error) return false;
  auto b = base.begin(), t = target.begin();
  // Compares whole path components, not text: for the folder /x/ab the file /x/abc/f.js fails at
  // "ab" against "abc", where a string prefix test would let it pass.
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return false;
  }
  // At least one component must be left over, so the folder itself does not count as inside.
  return t != target.end();
}

}  // namespace

// 64-bit FNV-1a; the multiplication wraps modulo 2^64 and empty input gives the starting value.
// Bytes are read as unsigned, so non-ASCII text hashes the same whether or not char is signed.
uint64_t Fnv1a64(const std::string& data) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Builds one expression that hands the message to the page's __ombrixDeliver, evaluates it, and
// turns the object it returns into the single reply.
void ExtSendMessage(BrowserController& controller, const std::string& profileId, const std::string& extensionId,
                    const json& args, std::function<void(json)> reply) {
  std::string error;
  const Tab* tab = controller.ResolveExtTab(profileId, args, &error);
  if (!tab) return reply(Error(error));
  const std::string origin = "chrome-extension://" + extensionId;
  const json sender = {{"id", extensionId}, {"origin", origin}, {"url", origin + "/"}};
  const json message = args.contains("message") ? args["message"] : json();
  // The extension's own page open in the tab takes the message in its own
  // world, where the shim keeps the page's listeners; a web page takes it
  // in the content scripts' world. The page's origin is checked in the page
  // itself: the tab may have left the extension's page meanwhile.
  const bool ownPage = tab->url.rfind(origin + "/", 0) == 0;
  const std::string receiver = ownPage ? "location.origin === " + JsonDump(origin) + " && globalThis.__ombrixDeliver"
                                       : "globalThis.__ombrixDeliver";
  // The message and sender go in as JSON text, so quotes in them cannot end the expression early.
  // A page without a receiver yields the same shape of object, which the callback then reads as
  // nobody listening.
  const std::string expression = "(" + receiver + ") ? globalThis.__ombrixDeliver(" + JsonDump(message) + ", " +
                                 JsonDump(sender) + ") : {has: false, n: 0}";
  controller.EvalInPage(tab->id, extensionId, ownPage ? "MAIN" : "ISOLATED", false, expression, false,
                        [reply = std::move(reply)](json results, std::string error) {
                          if (error.empty() && results.is_array() && !results.empty()) {
                            const json& r = JsonGetObject(results[0], "result");
                            // {has: true, r: 5} answers 5, and a missing r answers null. {has:
                            // false, n: 2} answers null as well, while n of 0 or a failed
                            // evaluation falls through to the no-receiver error.
                            if (r.contains("has") && r["has"].is_boolean() && r["has"].get<bool>()) {
                              return reply(json{{"ok", r.contains("r") ? r["r"] : json()}});
                            }
                            if (r.contains("n") && r["n"].is_number() && JsonGetInt(r, "n", 0) != 0) {
                              return reply(json{{"ok", nullptr}});
                            }
                          }
                          reply(Error(kNoReceiver));
                        });
}

// Permission and page access are settled before any file is read. The text is then gathered in
// full, so one bad file fails the call with nothing injected.
void ExtInject(BrowserController& controller, const std::string& profileId, const ExtensionRecord& record,
               const json& args, bool fromGesture, std::function<void(json)> reply) {
  std::string error;
  const Tab* tab = controller.ResolveExtTab(profileId, args, &error);
  if (!tab) return reply(Error(error));
  // What Chrome asks of an extension before it may run script or add style
  // in a page.
  if (!controller.ExtPermissionsOf(record.id).scripting) {
    return reply(Error("The \"scripting\" permission is required to inject into a page."));
  }
  if (!controller.ExtHasPageAccess(record.id, *tab)) return reply(Error(kNoHostAccess));

  const std::string kind = JsonGetString(args, "kind", "js");
  // Inline text comes first and the files follow in the order listed; any kind other than "js"
  // takes its text from "css".
  std::string code = JsonGetString(args, kind == "js" ? "code" : "css", "");
  for (const json& entry : JsonGetArray(args, "files")) {
    if (!entry.is_string()) continue;
    const std::string name = StripLeadingSlashes(entry.get<std::string>());
    // Leading slashes had to go first: joining an absolute path would replace the extension's
    // folder instead of extending it.
    const std::filesystem::path file = std::filesystem::path(record.dir) / name;
    if (!IsSafeRelativePath(name) || !InsideFolder(record.dir, file)) return reply(Error("Invalid file: " + name));
    std::optional<std::string> content = ReadFile(file);
    if (!content) return reply(Error("Could not load file: '" + name + "'."));
    // The newline ends a trailing // comment and the semicolon an unfinished statement; otherwise
    // a script starting with "(" could be parsed as a call on the end of the one before.
    if (!code.empty()) code += "\n;\n";
    code += *content;
  }
  if (code.empty()) return reply(Error("Nothing to inject"));

  std::string expression = code;
  if (kind != "js") {
    // The id comes from the text alone, so nothing is remembered between calls: a removal finds
    // its style only when given the same text, with files in the same order.
    const std::string id = std::to_string(Fnv1a64(code));
    if (kind == "css") {
      // dataset.ombrixCss is written as the attribute data-ombrix-css, which the removal below
      // selects by. The root element stands in when the document has no head yet.
      expression = "(() => { const s = document.createElement('style'); s.dataset.ombrixCss = " + JsonDump(id) +
                   "; s.textContent = " + JsonDump(code) +
                   "; (document.head || document.documentElement).appendChild(s); })()";
    } else {
      // Takes out every copy, so a style inserted twice is gone after one removal; when none
      // matches, nothing happens.
      expression = "document.querySelectorAll('style[data-ombrix-css=\"" + id + "\"]').forEach((s) => s.remove())";
    }
  }
  // Only scripts choose a world. Styles are elements of the DOM, which the worlds share, so
  // insertion and removal can both run in the isolated one.
  const std::string world = kind == "js" ? JsonGetString(args, "world", "ISOLATED") : "ISOLATED";
  // Each frame on its own URL: a frame of an origin the extension may not
  // touch is left out, as Chrome leaves it out.
  controller.EvalInPage(
      tab->id, record.id, world, JsonGetBool(args, "allFrames", false), expression, fromGesture,
      [reply = std::move(reply)](json results, std::string error) {
        if (!error.empty()) return reply(Error(error));
        reply(json{{"ok", std::move(results)}});
      },
      controller.ExtFrameAccess(record.id, *tab));
}

// The tab is resolved from an empty object, so a "tabId" among the arguments has no effect here.
void ExtCapture(BrowserController& controller, const std::string& profileId, const std::string& extensionId,
                const json& args, std::function<void(json)> reply) {
  std::string error;
  const Tab* tab = controller.ResolveExtTab(profileId, json::object(), &error);
  const TabRuntime* runtime = tab ? controller.FindTabRuntime(tab->id) : nullptr;
  // A runtime is looked up only for a resolved tab, so past this line the tab is not null either.
  // The resolver's own error wins; the fixed text covers a tab that has no browser.
  if (!runtime || !runtime->browser) return reply(Error(error.empty() ? "No active tab" : error));
  if (!controller.ExtHasPageAccess(extensionId, *tab)) {
    return reply(Error("Either the '<all_urls>' or 'activeTab' permission is required."));
  }
  // Anything but "png", absent included, becomes "jpeg"; quality is sent for jpeg alone.
  const std::string format = JsonGetString(args, "format", "") == "png" ? "png" : "jpeg";
  json params = {{"format", format}};
  if (format == "jpeg") params["quality"] = JsonGetInt(args, "quality", 92);
  controller.SendDevToolsMethod(
      runtime->browser, "Page.captureScreenshot", cef_engine::DictionaryFromJson(params),
      [format, reply = std::move(reply)](bool ok, const json& result) {
        const std::string data = JsonGetString(result, "data", "");
        if (!ok || data.empty()) return reply(Error("Failed to capture tab"));
        // The DevTools result is already base64, so it only needs the data URL prefix, with the
        // format that was requested.
        reply(json{{"ok", "data:image/" + format + ";base64," + data}});
      },
      DevToolsCaller::kOutside);
}

}  // namespace quorl
