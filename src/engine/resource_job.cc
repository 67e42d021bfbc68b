/*
 * Drives a handler through its response on the IO thread, gathering the body in memory, and posts
 * the finished result to the UI thread. Control runs from Start through Headers and ReadLoop to
 * Finish; where the handler answers later, the chain returns and a callback posts the next step
 * back to the IO thread. The job's state needs no lock because those steps run there alone. A job
 * ends only in Finish, which reports once and lets the job go.
 */
#include "engine/resource_job.h"

#include <atomic>
#include <memory>

#include "engine/closure_task.h"
#include "platform/strings.h"
#include "platform/weak_ptr.h"

namespace cef_engine {
namespace {

constexpr int kReadChunk = 64 * 1024;

// Lives on the IO thread. It keeps itself alive until it finishes, while the
// handler may still call back; the handler's callbacks reach it through weak
// pointers, followed on the IO thread only.
class Job : public std::enable_shared_from_this<Job> {
 public:
  Job(CefRefPtr<CefResourceHandler> handler, CefRefPtr<CefRequest> request, std::function<void(ResourceResult)> done)
      : handler_(handler), request_(request), done_(std::move(done)), buffer_(kReadChunk) {}

  void Start();

 private:
  class OpenCallback : public CefCallback {
   public:
    explicit OpenCallback(platform::WeakPtr<Job> job) : job_(std::move(job)) {}
    void Continue() override { Post(true); }
    void Cancel() override { Post(false); }

   private:
    void Post(bool go) {
      // The first Continue or Cancel counts; the flag is atomic because the handler may call from
      // another thread, even both at once.
      if (used_.exchange(true)) return;
      PostFunction(TID_IO, [job = job_, go] {
        if (job) go ? job->Headers() : job->Finish(false);
      });
    }
    platform::WeakPtr<Job> job_;
    std::atomic<bool> used_{false};
    IMPLEMENT_REFCOUNTING(OpenCallback);
  };

  class ReadCallback : public CefResourceReadCallback {
   public:
    explicit ReadCallback(platform::WeakPtr<Job> job) : job_(std::move(job)) {}
    void Continue(int bytes_read) override {
      PostFunction(TID_IO, [job = job_, bytes_read] {
        if (job) job->AfterRead(bytes_read);
      });
    }

   private:
    platform::WeakPtr<Job> job_;
    IMPLEMENT_REFCOUNTING(ReadCallback);
  };

  void Headers();
  void ReadLoop();
  void AfterRead(int bytes_read);
  void Finish(bool ok);

  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<CefRequest> request_;
  std::function<void(ResourceResult)> done_;
  ResourceResult result_;
  int64_t expected_length_ = -1;
  bool legacy_read_ = false;
  bool finished_ = false;
  std::vector<char> buffer_;
  std::shared_ptr<Job> keep_alive_;  // until Finish
  // Being last, it is destroyed first, so no weak pointer reaches a job whose other members are
  // gone.
  platform::WeakPtrFactory<Job> weak_factory_{this};  // last
};

void Job::Start() {
  // RunResourceJob holds the job by a temporary pointer only, so without this it would die while a
  // callback is still awaited.
  keep_alive_ = shared_from_this();
  bool handle_request = false;
  CefRefPtr<CefCallback> callback = new OpenCallback(weak_factory_.GetWeakPtr());
  if (handler_->Open(request_, handle_request, callback)) {
    if (handle_request) Headers();
    return;  // else the callback continues
  }
  // Open returning false with handle_request set is a refusal; with it still false the older
  // ProcessRequest gets its turn, with the same callback.
  if (handle_request) return Finish(false);
  if (!handler_->ProcessRequest(request_, callback)) Finish(false);
}

void Job::Headers() {
  if (finished_) return;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  CefString redirect;
  handler_->GetResponseHeaders(response, expected_length_, redirect);
  if (response->GetError() != ERR_NONE) return Finish(false);
  result_.status = response->GetStatus() > 0 ? response->GetStatus() : 200;
  result_.status_text = response->GetStatusText().ToString();
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    const std::string lower = platform::ToLowerAscii(name.ToString());
    if (lower == "content-type") has_type = true;
    // The handler's own figure is dropped, since the body is handed over whole and may differ in
    // size.
    if (lower == "content-length") continue;
    result_.headers.emplace_back(name.ToString(), value.ToString());
  }
  const std::string mime = response->GetMimeType().ToString();
  // A content type among the headers wins; otherwise text/html with charset utf-8 gives
  // "text/html; charset=utf-8".
  if (!has_type && !mime.empty()) {
    const std::string charset = response->GetCharset().ToString();
    result_.headers.emplace_back("Content-Type", charset.empty() ? mime : mime + "; charset=" + charset);
  }
  if (!redirect.empty()) {
    result_.redirect_url = redirect.ToString();
    return Finish(true);
  }
  ReadLoop();
}

void Job::ReadLoop() {
  while (!finished_) {
    // A known length ends the job without another read: with 70000 expected, reads of 65536 and
    // 4464 bytes finish it, and 0 needs no read at all.
    if (expected_length_ >= 0 && static_cast<int64_t>(result_.body.size()) >= expected_length_) return Finish(true);
    int bytes_read = 0;
    if (!legacy_read_) {
      CefRefPtr<CefResourceReadCallback> callback = new ReadCallback(weak_factory_.GetWeakPtr());
      const bool more = handler_->Read(buffer_.data(), kReadChunk, bytes_read, callback);
      if (more) {
        // True without bytes means the handler fills buffer_ later and passes the count to
        // AfterRead, so the buffer must stay untouched until then.
        if (bytes_read <= 0) return;  // the callback continues
        result_.body.append(buffer_.data(), static_cast<size_t>(bytes_read));
        continue;
      }
      // False with -1 marks a handler without this method; the loop goes round again through
      // ReadResponse. Otherwise 0 is the end and other values are failures.
      if (bytes_read == -1) {
        legacy_read_ = true;
        continue;
      }
      return Finish(bytes_read == 0);
    }
    struct LegacyContinue : public CefCallback {
      explicit LegacyContinue(platform::WeakPtr<Job> job) : job(std::move(job)) {}
      void Continue() override {
        PostFunction(TID_IO, [job = job] {
          if (job) job->ReadLoop();
        });
      }
      void Cancel() override {
        PostFunction(TID_IO, [job = job] {
          if (job) job->Finish(false);
        });
      }
      platform::WeakPtr<Job> job;
      IMPLEMENT_REFCOUNTING(LegacyContinue);
    };
    CefRefPtr<CefCallback> callback = new LegacyContinue(weak_factory_.GetWeakPtr());
    if (!handler_->ReadResponse(buffer_.data(), kReadChunk, bytes_read, callback)) return Finish(true);
    // This Continue carries no count: ReadLoop runs again and asks ReadResponse for the data,
    // whereas ReadCallback's bytes already lie in buffer_.
    if (bytes_read <= 0) return;  // the callback continues
    result_.body.append(buffer_.data(), static_cast<size_t>(bytes_read));
  }
}

void Job::AfterRead(int bytes_read) {
  if (finished_) return;
  if (bytes_read < 0) return Finish(false);
  if (bytes_read == 0) return Finish(true);
  // The count comes from the handler, so it is capped at the buffer's size: 70000 would add 65536
  // bytes.
  result_.body.append(buffer_.data(), static_cast<size_t>(std::min(bytes_read, kReadChunk)));
  ReadLoop();
}

void Job::Finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  result_.ok = ok;
  if (!ok) handler_->Cancel();
  PostUi([done = std::move(done_), result = std::move(result_)]() mutable { done(std::move(result)); });
  handler_ = nullptr;
  // Dropped last: this may delete the job.
  auto keep = std::move(keep_alive_);
}

}  // namespace

void RunResourceJob(CefRefPtr<CefSchemeHandlerFactory> factory, CefRefPtr<CefResourceHandler> handler,
                    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const std::string& scheme,
                    CefRefPtr<CefRequest> request, std::function<void(ResourceResult)> done,
                    std::function<void()> no_handler) {
  PostFunction(TID_IO, [=]() mutable {
    CefRefPtr<CefResourceHandler> chosen = handler;
    // A handler passed in wins; the factory is asked only without one.
    if (!chosen && factory) chosen = factory->Create(browser, frame, scheme, request);
    // Browsers and frames belong to the UI thread: the last reference is
    // dropped there.
    PostUi([browser = std::move(browser), frame = std::move(frame)] {});
    if (!chosen) {
      PostUi(no_handler);
      return;
    }
    std::make_shared<Job>(chosen, request, done)->Start();
  });
}

}  // namespace cef_engine
