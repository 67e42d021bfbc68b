#include "engine/x11_page_stream.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "engine/cef_log.h"
#include "engine/cef_parser.h"
#include "engine/closure_task.h"
#include "engine/context_host.h"
#include "engine/devtools_connection.h"
#include "engine/devtools_methods.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

// The largest frame asked for: beyond any screen this runs on, so frames
// come at the page's own size.
constexpr int kMaxFrameSide = 8192;
constexpr int kJpegQuality = 85;
// A refused screencast is asked for again up to this often, this far apart.
constexpr int kScreencastAttempts = 50;
constexpr int64_t kScreencastRetryMs = 100;
// After a view took a new size, its picture is asked for until one of that
// size comes, this often at most and for this long: a busy page can take
// seconds to lay itself out again, and a count of quick answers of the old
// size says nothing about when it will.
constexpr int64_t kSizeQuestionGapMs = 100;
constexpr auto kSizeFollowTime = std::chrono::seconds(20);
// Chromium can leave a picture question unanswered for good (under load,
// about one desktop start in five lost the first questions of all its
// pages): after this long the next question goes out without waiting for
// it. An answer that comes later is still taken when no screencast frame
// came meanwhile.
constexpr int64_t kPictureAnswerWaitMs = 3000;
// Chromium sends a screencast frame only while fewer than two are waiting
// for their acknowledgement, and never sends one it skipped: when the
// acknowledgements travel slowly (a loaded machine, a busy UI thread), the
// last pictures of a burst of changes are lost, and the view would keep an
// older one until the page changes again (a link followed under load kept
// the previous page on screen). A burst of two or more frames followed by
// this long without one asks for the page's picture once.
constexpr int64_t kQuietAfterBurstMs = 300;

double WallNowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

}  // namespace

bool DecodeJpegToBgrx(const std::string& jpeg, BgrxFrame* frame) {
  if (jpeg.size() < 4) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  error.manager.output_message = [](j_common_ptr) {};
  // Decoded in place: the caller's buffer is reused when it is large enough.
  BgrxFrame& decoded = *frame;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_EXT_BGRX;
  // The fast integer transform and plain upsampling: the frame is shown at
  // its own size, where the difference does not show, and decodes faster.
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  info.do_block_smoothing = FALSE;
  jpeg_start_decompress(&info);
  decoded.width = static_cast<int>(info.output_width);
  decoded.height = static_cast<int>(info.output_height);
  decoded.pixels.resize(static_cast<size_t>(decoded.width) * decoded.height * 4);
  while (info.output_scanline < info.output_height) {
    unsigned char* row = &decoded.pixels[static_cast<size_t>(info.output_scanline) * decoded.width * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

RowBand ChangedRows(const BgrxFrame& before, const BgrxFrame& after) {
  if (before.width != after.width || before.height != after.height ||
      before.pixels.size() != after.pixels.size()) {
    return {0, after.height};
  }
  const size_t row_bytes = static_cast<size_t>(after.width) * 4;
  const auto same = [&](int row) {
    const size_t at = static_cast<size_t>(row) * row_bytes;
    return std::memcmp(&before.pixels[at], &after.pixels[at], row_bytes) == 0;
  };
  int top = 0;
  while (top < after.height && same(top)) ++top;
  if (top == after.height) return {};
  int bottom = after.height;
  while (bottom > top && same(bottom - 1)) --bottom;
  return {top, bottom - top};
}

PageStream::PageStream(CefRefPtr<BrowserImpl> browser, std::function<void()> on_frame, SelectOpened on_select)
    : browser_(browser),
      page_generation_(browser->page_generation()),
      on_frame_(std::move(on_frame)),
      on_select_(std::move(on_select)) {
  if (!browser_->live()) return;
  DevToolsConnection* connection = browser_->host()->connection();
  connection->Send(
      "", dt::kTargetAttachToTarget, {{"targetId", browser_->target_id()}, {"flatten", true}},
      [weak = weak_factory_.GetWeakPtr()](bool ok, const json& result) {
        PageStream* self = weak.get();
        if (!self) {
          // The stream went before its session came: leave the page alone.
          return;
        }
        if (!ok || !self->browser_->live()) {
          LOG(WARNING) << "the desktop window cannot show a page: " << result.dump();
          return;
        }
        self->session_id_ = result.value("sessionId", "");
        DevToolsConnection* connection = self->browser_->host()->connection();
        connection->SetEventHandler(self->session_id_,
                                    [weak](const std::string& method, const json& params) {
                                      if (PageStream* stream = weak.get()) stream->OnEvent(method, params);
                                    });
        if (self->on_select_) {
          // The binding exists only in the watcher's world; bindings reach a
          // session whose Runtime domain is on.
          connection->Send(self->session_id_, "Runtime.enable", json::object());
          connection->Send(self->session_id_, "Runtime.addBinding",
                           {{"name", kSelectBindingName}, {"executionContextName", kSelectWorldName}});
          connection->Send(self->session_id_, "Page.addScriptToEvaluateOnNewDocument",
                           {{"source", SelectWatcherScript()}, {"worldName", kSelectWorldName}, {"runImmediately", true}},
                           [](bool ok, const json& result) {
                             if (!ok) LOG(WARNING) << "no select lists on the desktop window: " << result.dump();
                           });
        }
        self->StartScreencast(kScreencastAttempts);
        // An idle page sends no screencast frame: its picture now.
        self->RequestPicture();
      });
}

void PageStream::StartScreencast(int attempts_left) {
  if (session_id_.empty() || !browser_->live()) return;
  DevToolsConnection* connection = browser_->host()->connection();
  connection->Send(session_id_, "Page.startScreencast",
                   {{"format", "jpeg"},
                    {"quality", kJpegQuality},
                    {"maxWidth", kMaxFrameSide},
                    {"maxHeight", kMaxFrameSide},
                    {"everyNthFrame", 1}},
                   [weak = weak_factory_.GetWeakPtr(), attempts_left](bool ok, const json& result) {
                     if (ok || !weak.get()) return;
                     // A page that is still being swapped in refuses the
                     // screencast ("Not attached to an active page"): ask
                     // again shortly rather than leave the window blank.
                     if (attempts_left > 1) {
                       PostUi(
                           [weak, attempts_left] {
                             if (PageStream* self = weak.get()) self->StartScreencast(attempts_left - 1);
                           },
                           kScreencastRetryMs);
                       return;
                     }
                     LOG(WARNING) << "no screencast for the desktop window: " << result.dump();
                   });
}

void PageStream::RequestPicture() {
  if (session_id_.empty() || !browser_->live()) return;
  if (picture_question_ != 0) {
    picture_again_ = true;
    return;
  }
  const uint64_t question = ++questions_asked_;
  picture_question_ = question;
  const uint64_t screencast_frames_before = screencast_frames_;
  // The answer shows the page as it is after this moment.
  const double asked_at_ms = WallNowMs();
  browser_->host()->connection()->Send(
      session_id_, "Page.captureScreenshot",
      {{"format", "jpeg"}, {"quality", kJpegQuality}, {"optimizeForSpeed", true}},
      [weak = weak_factory_.GetWeakPtr(), question, screencast_frames_before, asked_at_ms](bool ok,
                                                                                           const json& result) {
        PageStream* self = weak.get();
        if (!self) return;
        const bool current = self->picture_question_ == question;
        if (current) self->picture_question_ = 0;
        CefRefPtr<CefBinaryValue> bytes = ok ? CefBase64Decode(result.value("data", "")) : nullptr;
        // A screencast frame that came after the question is newer.
        if (bytes && self->screencast_frames_ == screencast_frames_before) {
          BgrxFrame frame = std::move(self->spare_);
          if (DecodeJpegToBgrx(std::string(static_cast<const char*>(bytes->GetRawData()), bytes->GetSize()), &frame)) {
            self->frame_arrived_at_ = std::chrono::steady_clock::now();
            self->TakeFrame(frame, asked_at_ms);
            if (self->on_frame_) self->on_frame_();
          } else {
            self->spare_ = std::move(frame);
          }
        }
        // A question given up on: the one asked after it follows up.
        if (current) self->AfterPictureQuestion();
      });
  PostUi(
      [weak = weak_factory_.GetWeakPtr(), question] {
        PageStream* self = weak.get();
        if (!self || self->picture_question_ != question) return;
        self->picture_question_ = 0;
        self->AfterPictureQuestion();
      },
      kPictureAnswerWaitMs);
}

void PageStream::AfterPictureQuestion() {
  if (picture_again_) {
    picture_again_ = false;
    RequestPicture();
    return;
  }
  // An answer still of the old size asks again. It may redraw nothing (the
  // same picture as before), so no repaint would come to ask.
  FollowViewSize(wanted_width_, wanted_height_);
}

void PageStream::FollowViewSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (width != wanted_width_ || height != wanted_height_) {
    wanted_width_ = width;
    wanted_height_ = height;
    size_follow_until_ = now + kSizeFollowTime;
    next_size_question_ = now;
  }
  if (frame_.width == width && frame_.height == height) return;
  // The page may take a while to follow its new size: each answer of the
  // old size asks again, spaced out, until the time is up.
  if (picture_question_ != 0 || now > size_follow_until_ || size_question_waiting_) return;
  if (now < next_size_question_) {
    size_question_waiting_ = true;
    const int64_t wait_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_size_question_ - now).count() + 1;
    PostUi(
        [weak = weak_factory_.GetWeakPtr()] {
          PageStream* self = weak.get();
          if (!self) return;
          self->size_question_waiting_ = false;
          self->FollowViewSize(self->wanted_width_, self->wanted_height_);
        },
        wait_ms);
    return;
  }
  next_size_question_ = now + std::chrono::milliseconds(kSizeQuestionGapMs);
  RequestPicture();
}

PageStream::~PageStream() {
  weak_factory_.InvalidateWeakPtrs();
  if (session_id_.empty() || !browser_->live()) return;
  DevToolsConnection* connection = browser_->host()->connection();
  connection->RemoveEventHandler(session_id_);
  connection->Send(session_id_, "Page.stopScreencast", json::object());
  connection->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session_id_}});
}

void PageStream::CarryFrame(const PageStream& previous) {
  if (frames_received_ > 0) return;
  frame_ = previous.frame_;
  frame_made_at_ms_ = previous.frame_made_at_ms_;
  frame_arrived_at_ = previous.frame_arrived_at_;
}

void PageStream::ChooseSelectOption(int world, int index) {
  if (session_id_.empty() || !browser_->live()) return;
  browser_->host()->connection()->Send(session_id_, "Runtime.evaluate",
                                       {{"expression", ChooseSelectOptionExpression(index)},
                                        {"contextId", world},
                                        {"returnByValue", true}});
}

void PageStream::OnEvent(const std::string& method, const json& params) {
  if (method == "Runtime.bindingCalled") {
    if (params.value("name", "") != kSelectBindingName || !on_select_) return;
    const json payload = params.value("payload", json());
    std::optional<SelectPopup> popup = payload.is_string() ? ParseSelectPopup(payload.get<std::string>()) : std::nullopt;
    if (!popup) {
      LOG(WARNING) << "a select list report could not be read";
      return;
    }
    on_select_(*popup, params.value("executionContextId", 0));
    return;
  }
  if (method != "Page.screencastFrame") return;
  const auto arrived = std::chrono::steady_clock::now();
  // The acknowledgement lets Chromium send the next frame; it goes first so
  // the page renders on while this one is decoded.
  browser_->host()->connection()->Send(session_id_, "Page.screencastFrameAck",
                                       {{"sessionId", params.value("sessionId", 0)}});
  CefRefPtr<CefBinaryValue> bytes = CefBase64Decode(params.value("data", ""));
  if (!bytes) return;
  const std::string jpeg(static_cast<const char*>(bytes->GetRawData()), bytes->GetSize());
  BgrxFrame frame = std::move(spare_);
  if (!DecodeJpegToBgrx(jpeg, &frame)) {
    LOG(WARNING) << "a screencast frame could not be decoded";
    return;
  }
  frame_arrived_at_ = arrived;
  ++screencast_frames_;
  NoteScreencastFrame();
  // The frame's own time (seconds); a frame without one counts from now.
  const double made_at_s = params.value("metadata", json::object()).value("timestamp", 0.0);
  TakeFrame(frame, made_at_s > 0 ? made_at_s * 1000.0 : WallNowMs());
  if (on_frame_) on_frame_();
}

void PageStream::NoteScreencastFrame() {
  ++burst_frames_;
  PostUi(
      [weak = weak_factory_.GetWeakPtr(), seen = screencast_frames_] {
        PageStream* self = weak.get();
        if (!self || self->screencast_frames_ != seen) return;
        const bool burst = self->burst_frames_ >= 2;
        self->burst_frames_ = 0;
        if (burst) self->RequestPicture();
      },
      kQuietAfterBurstMs);
}

void PageStream::TakeFrame(BgrxFrame& decoded, double made_at_ms) {
  changed_rows_ = ChangedRows(frame_, decoded);
  previous_frame_made_at_ms_ = frame_made_at_ms_;
  frame_made_at_ms_ = made_at_ms;
  // The spare buffer is decoded into next time: no allocation per frame.
  std::swap(frame_, decoded);
  spare_ = std::move(decoded);
  ++frames_received_;
}

}  // namespace cef_engine
