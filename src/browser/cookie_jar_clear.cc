#include "browser/cookie_jar_clear.h"

#include <memory>
#include <utility>

#include "browser/task_util.h"
#include "engine/cef_cookie.h"

namespace quorl {
namespace {

using Report = std::shared_ptr<std::function<void(bool)>>;

// Answers once; a later answer (or the release of an unanswered callback)
// is dropped. Always posted, so the caller never hears back inside its call.
void Answer(const Report& report, bool ok) {
  if (!*report) return;
  PostUiTask([done = std::exchange(*report, nullptr), ok] { done(ok); });
}

// Counts the jar; a visitor released without finishing counts as unread.
class JarCounter : public CefCookieVisitor {
 public:
  explicit JarCounter(Report report) : report(std::move(report)) {}
  ~JarCounter() override { Answer(report, false); }
  // CefCookieVisitor methods:
  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override {
    ++seen;
    return true;
  }
  void OnVisitComplete(bool success) override { Answer(report, success && seen == 0); }

 private:
  Report report;
  int seen = 0;
  IMPLEMENT_REFCOUNTING(JarCounter);
};

class DeleteDone : public CefDeleteCookiesCallback {
 public:
  DeleteDone(CefRefPtr<CefCookieManager> manager, Report report)
      : manager(std::move(manager)), report(std::move(report)) {}
  ~DeleteDone() override {
    if (!completed) Answer(report, false);
  }
  // CefDeleteCookiesCallback methods:
  void OnComplete(int num_deleted) override {
    if (std::exchange(completed, true)) return;
    CefRefPtr<JarCounter> counter = new JarCounter(report);
    if (!manager->VisitAllCookies(counter)) Answer(report, false);
  }

 private:
  CefRefPtr<CefCookieManager> manager;
  Report report;
  bool completed = false;
  IMPLEMENT_REFCOUNTING(DeleteDone);
};

}  // namespace

void EmptyCookieJar(CefRefPtr<CefRequestContext> context, std::function<void(bool emptied)> done) {
  Report report = std::make_shared<std::function<void(bool)>>(std::move(done));
  CefRefPtr<CefCookieManager> manager = context ? context->GetCookieManager(nullptr) : nullptr;
  if (!manager) return Answer(report, false);
  CefRefPtr<DeleteDone> deleted = new DeleteDone(manager, report);
  if (!manager->DeleteCookies("", "", deleted)) Answer(report, false);
}

}  // namespace quorl
