/*
 * Turns a request for the new-tab page into the text typed in its box, and opens that text in the
 * page's tab. NewTabBoxInput decides whether the address carries any text; OpenNewTabBoxInput
 * takes such a text and navigates in a later task.
 */
#include "browser/newtab_box.h"

#include "browser/browser_controller.h"
#include "browser/controller_tabs.h"
#include "browser/task_util.h"
#include "browser/text_util.h"
#include "engine/cef_parser.h"

namespace quorl {

std::optional<std::string> NewTabBoxInput(const std::string& url) {
  CefURLParts parts;
  if (!IsNewTabUrl(url) || !CefParseURL(url, parts)) return std::nullopt;
  const std::string path = parts.path.ToString();
  if (path != "/" && path != "/index.html") return std::nullopt;
  for (const std::string& pair : SplitString(parts.query.ToString(), '&')) {
    if (pair.rfind("q=", 0) != 0) continue;
    // Splitting comes before decoding, so an encoded "&" stays in the text: "q=a%26b+c" gives "a&b
    // c". The first "q" decides, even when it is blank.
    const std::string text = CefURIDecode(pair.substr(2), true,
                                          UU_SPACES | UU_PATH_SEPARATORS | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS |
                                              UU_REPLACE_PLUS_WITH_SPACE)
                                 .ToString();
    if (TrimWhitespace(text).empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

void OpenNewTabBoxInput(CefRefPtr<CefBrowser> browser, const std::string& input) {
  // After the engine has dropped the page's own request.
  PostUiTask([browser, input] {
    BrowserController* controller = BrowserController::Instance();
    if (!controller) return;
    if (const TabRuntime* runtime = controller->FindTabByBrowser(browser)) {
      controller->NavigateTab(input, runtime->tabId);
    }
  });
}

}  // namespace quorl
