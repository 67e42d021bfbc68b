// The application's own DevTools session on a browser's page. It is opened
// on the first ExecuteDevToolsMethod (calls made meanwhile wait for it);
// results and events go to the registered observers as whole messages and,
// unless an observer takes the raw message, as results and events. Calls
// still pending when the browser closes fail with an error result.
#include "engine/browser_impl.h"

#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"
#include "platform/json_numbers.h"
#include "platform/json_reader.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// Removes its observer when released; the browser is looked up again by id,
// since the registration may outlive it or be released on another thread.
class ObserverRegistration : public CefRegistration {
 public:
  ObserverRegistration(int browser_id, CefDevToolsMessageObserver* observer)
      : browser_id_(browser_id), observer_(observer) {}
  ~ObserverRegistration() override {
    const int id = browser_id_;
    CefDevToolsMessageObserver* observer = observer_;
    auto remove = [id, observer] {
      if (CefRefPtr<BrowserImpl> browser = FindBrowserById(id)) browser->RemoveObserver(observer);
    };
    if (CefCurrentlyOn(TID_UI)) {
      remove();
    } else {
      PostUi(remove);
    }
  }

 private:
  int browser_id_;
  CefDevToolsMessageObserver* observer_;
  IMPLEMENT_REFCOUNTING(ObserverRegistration);
};

}  // namespace

void BrowserImpl::EnsureProgramSession() {
  if (program_session_requested_ || !live()) return;
  program_session_requested_ = true;
  host_->connection()->Send(
      "", dt::kTargetAttachToTarget, {{"targetId", target_id_}, {"flatten", true}},
      WhileOpen([](BrowserImpl* self, bool ok, const json& result) {
        if (!ok) {
          LOG(WARNING) << "could not open a DevTools session on a page: " << result.dump();
          self->program_session_requested_ = false;
          self->FailProgramCalls();
          return;
        }
        self->program_session_ = result.value("sessionId", "");
        self->host_->connection()->SetEventHandler(
            self->program_session_, self->WhileOpen([](BrowserImpl* self, const std::string& method,
                                                       const json& params) {
              self->DispatchToObservers({{"method", method}, {"params", params}});
            }));
        for (auto& observer : self->observer_refs_) observer->OnDevToolsAgentAttached(self);
        auto queue = std::move(self->program_queue_);
        self->program_queue_.clear();
        for (auto& send : queue) send();
      }));
}

int BrowserImpl::ExecuteDevToolsMethod(int message_id, const CefString& method, CefRefPtr<CefDictionaryValue> params) {
  CEF_REQUIRE_UI_THREAD();
  if (!live() || method.empty()) return 0;
  const int id = message_id != 0 ? message_id : next_program_id_++;
  json wire_params = params ? ToJson(params) : json::object();
  // The program's own input counts as delivered when it is asked for: the
  // page's report of a right-click can come back before the answer does.
  if (method.ToString().rfind("Input.", 0) == 0) NoteDeliveredInput(method.ToString(), wire_params);
  program_pending_.insert(id);
  auto send = WhileOpen([id, method = method.ToString(), wire_params](BrowserImpl* self) {
    // A capture keeps the page drawing until it is answered, also when the
    // page is behind another tab (browser_capture.cc).
    const bool capture = method == dt::kPageCaptureScreenshot;
    if (capture) self->HoldDrawingForCapture();
    // The result goes on to the observers as the text Chromium wrote: a
    // large one (a screenshot) is neither parsed nor written out again here.
    self->host_->connection()->SendRaw(
        self->program_session_, method, wire_params,
        self->WhileOpen([id, capture](BrowserImpl* self, bool ok, std::string_view value) {
          if (capture) self->ReleaseDrawingForCapture();
          if (!self->program_pending_.erase(id)) return;
          std::string text = "{\"id\":" + std::to_string(id) + (ok ? ",\"result\":" : ",\"error\":");
          text.append(value);
          text += '}';
          auto observers = self->observer_refs_;
          for (auto& observer : observers) {
            if (observer->OnDevToolsMessage(self, text.data(), text.size())) continue;
            observer->OnDevToolsMethodResult(self, id, ok, value.data(), value.size());
          }
        }));
  });
  if (program_session_.empty()) {
    program_queue_.push_back(send);
    EnsureProgramSession();
  } else {
    send();
  }
  return id;
}

bool BrowserImpl::SendDevToolsMessage(const void* message, size_t message_size) {
  CEF_REQUIRE_UI_THREAD();
  if (!message || !message_size) return false;
  json parsed = platform::ParseJsonText(std::string_view(static_cast<const char*>(message), message_size),
                                        platform::kDevToolsJsonDepthLimit);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_integer() ||
      !parsed.contains("method") || !parsed["method"].is_string()) {
    return false;
  }
  const json params = parsed.value("params", json::object());
  return ExecuteDevToolsMethod(platform::JsonNumberAs<int>(parsed["id"], 0), parsed["method"].get<std::string>(),
                               params.is_object() ? DictionaryFromJson(params) : nullptr) != 0;
}

CefRefPtr<CefRegistration> BrowserImpl::AddDevToolsMessageObserver(CefRefPtr<CefDevToolsMessageObserver> observer) {
  CEF_REQUIRE_UI_THREAD();
  if (!observer) return nullptr;
  observers_.push_back(observer.get());
  observer_refs_.push_back(observer);
  if (!program_session_.empty()) observer->OnDevToolsAgentAttached(this);
  return new ObserverRegistration(id_, observer.get());
}

void BrowserImpl::RemoveObserver(CefDevToolsMessageObserver* observer) {
  CEF_REQUIRE_UI_THREAD();
  for (size_t i = 0; i < observers_.size(); ++i) {
    if (observers_[i] == observer) {
      observers_.erase(observers_.begin() + static_cast<std::ptrdiff_t>(i));
      observer_refs_.erase(observer_refs_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void BrowserImpl::DispatchToObservers(const json& message) {
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  auto observers = observer_refs_;
  for (auto& observer : observers) {
    if (observer->OnDevToolsMessage(this, text.data(), text.size())) continue;
    if (message.contains("id")) {
      const bool success = !message.contains("error");
      const std::string payload =
          (success ? message["result"] : message["error"]).dump(-1, ' ', false, json::error_handler_t::replace);
      observer->OnDevToolsMethodResult(this, message["id"].get<int>(), success, payload.data(), payload.size());
    } else {
      const std::string params =
          message.value("params", json::object()).dump(-1, ' ', false, json::error_handler_t::replace);
      observer->OnDevToolsEvent(this, message.value("method", ""), params.data(), params.size());
    }
  }
}

void BrowserImpl::FailProgramCalls() {
  auto pending = std::move(program_pending_);
  program_pending_.clear();
  program_queue_.clear();
  for (int id : pending) {
    DispatchToObservers({{"id", id}, {"error", {{"code", -32000}, {"message", "the browser closed"}}}});
  }
}

}  // namespace cef_engine
