// DialogNavigationWatch: whether a page that asks questions while the
// program sends its main frame elsewhere keeps that navigation from
// happening. Chromium commits a navigation to the same site in the page's
// own renderer, which a script asking dialog after dialog never lets run
// anything else; answering the dialogs only lets it ask again. Such a page
// is replaced by a new one (BrowserImpl::ReplaceAskingPage). One question a
// page asks while its next page loads is no such hold: it is asked, and its
// answer reaches it.
//
// The watch starts with a navigation the program asks for (a load, a
// reload) and ends with anything that settles it: the main frame's commit,
// a navigation within the document, a refused navigation or a download, the
// page going, or kWatchMs passing. While it runs, the page holds the
// navigation once it asks again after a question it had open then or asked
// since, or when the watch reaches its end with a question seen and nothing
// committed: the question open when the navigation was asked is answered Cancel
// by the browser, as a tab's navigation dismisses it. A page that starts
// its loop only after the commit (a timer it set as it was left) is no
// longer watched here: Chromium drops its questions, and the new document
// that answers nothing is seen to instead
// (BrowserImpl::WatchCommittedDocument).
//
// A value owned by its BrowserImpl; UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace cef_engine {

class DialogNavigationWatch {
 public:
  static constexpr int64_t kWatchMs = 5000;

  // The program sends the main frame to `url` at `now_ms`; `question_open`:
  // the page has a question open, which is dismissed.
  void Start(std::string url, int64_t now_ms, bool question_open) {
    until_ms_ = now_ms + kWatchMs;
    url_ = std::move(url);
    questions_ = question_open ? 1 : 0;
  }
  // The navigation settled, or the page went.
  void End() {
    until_ms_ = 0;
    questions_ = 0;
  }
  // The page asks a question at `now_ms`: true when it keeps the watched
  // navigation from happening (the watch then ends), false when the
  // question is to be asked as any other.
  bool HoldsNavigation(int64_t now_ms) {
    if (now_ms >= until_ms_) return false;
    if (++questions_ < 2) return false;
    End();
    return true;
  }
  // The address the watched navigation goes to.
  const std::string& url() const { return url_; }
  // When the running watch ends; 0 when none runs.
  int64_t until_ms() const { return until_ms_; }
  // True when the watch that was to end at `until_ms` is still running at
  // its end and the page asked a question during it: the navigation never
  // committed, as when Chromium dismissed a question for it but the page's
  // renderer stays held in that question's script.
  bool HeldToItsEnd(int64_t until_ms) const { return until_ms_ == until_ms && until_ms_ != 0 && questions_ > 0; }

 private:
  int64_t until_ms_ = 0;
  std::string url_;
  // Questions of the page seen since the watch began, the one open then
  // included.
  int questions_ = 0;
};

}  // namespace cef_engine
