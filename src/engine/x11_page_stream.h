// The pixels of one page on the desktop window, as the page renders them.
// A stream opens a DevTools session of its own on the browser's page target (the browser's own session and the application's
// stay untouched) and runs Page.startScreencast on it: Chromium sends a
// JPEG frame only when the page's picture changed, each acknowledged as it
// arrives so the next is on its way while this one is decoded into X's 32-bit
// BGRX layout. The same session installs the select watcher
// (x11_select_popup.h) and hears its reports.
//
// Owned by the native window that shows the page (x11_window.cc); made when
// the page's view is drawn, destroyed when it no longer is. UI thread. Every
// reply goes through a weak pointer, so nothing arrives after the stream or
// its browser is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/browser_impl.h"
#include "engine/window_picture.h"
#include "engine/x11_select_popup.h"
#include "platform/weak_ptr.h"

namespace cef_engine {

// false for bytes that are not a JPEG image; *frame is then unusable.
bool DecodeJpegToBgrx(const std::string& jpeg, BgrxFrame* frame);

// Rows `top` to `top + height` of a picture.
struct RowBand {
  int top = 0;
  int height = 0;
};
// The band of rows in which `after` differs from `before`: every row when
// the sizes differ, none when the pictures are the same.
RowBand ChangedRows(const BgrxFrame& before, const BgrxFrame& after);

class PageStream {
 public:
  // `on_frame` runs on the UI thread after each new frame is decoded;
  // `on_select` when a person pressed on a select of the page, with the
  // watcher's world to answer in.
  using SelectOpened = std::function<void(const SelectPopup& popup, int world)>;
  PageStream(CefRefPtr<BrowserImpl> browser, std::function<void()> on_frame, SelectOpened on_select = nullptr);
  ~PageStream();
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;

  BrowserImpl* browser() const { return browser_.get(); }
  // The browser's page this stream watches (BrowserImpl::page_generation):
  // a page made again, or one whose renderer ended and came back, needs a
  // new stream, as its session's select watcher went with the old page.
  int page_generation() const { return page_generation_; }
  // The last frame; empty until the first arrives.
  const BgrxFrame& frame() const { return frame_; }
  uint64_t frames_received() const { return frames_received_; }
  // When the last frame's message was taken off the connection.
  std::chrono::steady_clock::time_point frame_arrived_at() const { return frame_arrived_at_; }
  // When the page made the last frame, in wall-clock milliseconds since the
  // epoch: a screencast frame's own time, or when its picture was asked for.
  double frame_made_at_ms() const { return frame_made_at_ms_; }
  // The rows in which the last frame differs from the one before it, made
  // at `previous_frame_made_at_ms`: a page that changes a line of itself
  // sends a whole new picture, of which the window redraws only that line.
  RowBand changed_rows() const { return changed_rows_; }
  double previous_frame_made_at_ms() const { return previous_frame_made_at_ms_; }
  // Keeps showing the last picture of `previous` (a stream of the same view
  // whose page went) until this page sends its own.
  void CarryFrame(const PageStream& previous);
  // Chooses option `index` of the select last reported from `world`.
  void ChooseSelectOption(int world, int index);
  // Asks the page for its picture now, at the size it renders at: a
  // screencast sends frames only when the picture changes, so a stream just
  // started over an idle page, or a view just resized, would otherwise keep
  // no frame or one of the old size. The answer becomes the frame unless a
  // screencast frame came after the question. One question at a time; a
  // question asked meanwhile is asked again after the answer (or after a
  // few seconds without one: Chromium can leave a question unanswered).
  void RequestPicture();
  // The page's view is width x height: when the last frame has another
  // size (a resize the screencast has not followed), the picture is asked
  // for, a tenth of a second apart at most, until one of that size comes
  // (for twenty seconds at most per size).
  void FollowViewSize(int width, int height);

 private:
  void OnEvent(const std::string& method, const nlohmann::json& params);
  // Asks for frames; a refusal is retried a few times, a short while apart.
  void StartScreencast(int attempts_left);
  // `decoded`, made at `made_at_ms`, becomes the frame; the frame before
  // becomes its buffer for the next decode.
  void TakeFrame(BgrxFrame& decoded, double made_at_ms);
  // What follows an answered or given-up picture question: the question
  // asked meanwhile, or the next one for a view of another size.
  void AfterPictureQuestion();
  // Counts a screencast frame into the burst it belongs to; a burst that
  // goes quiet asks for the page's picture once (see kQuietAfterBurstMs).
  void NoteScreencastFrame();

  CefRefPtr<BrowserImpl> browser_;
  const int page_generation_;
  std::function<void()> on_frame_;
  SelectOpened on_select_;
  std::string session_id_;
  BgrxFrame frame_;
  BgrxFrame spare_;
  uint64_t frames_received_ = 0;
  uint64_t screencast_frames_ = 0;
  // Screencast frames since the page last went quiet.
  int burst_frames_ = 0;
  // The picture question waited for (0: none), numbered from 1.
  uint64_t picture_question_ = 0;
  uint64_t questions_asked_ = 0;
  bool picture_again_ = false;
  int wanted_width_ = 0;
  int wanted_height_ = 0;
  std::chrono::steady_clock::time_point size_follow_until_;
  std::chrono::steady_clock::time_point next_size_question_;
  bool size_question_waiting_ = false;
  std::chrono::steady_clock::time_point frame_arrived_at_;
  double frame_made_at_ms_ = 0;
  double previous_frame_made_at_ms_ = 0;
  RowBand changed_rows_;
  platform::WeakPtrFactory<PageStream> weak_factory_{this};  // last
};

}  // namespace cef_engine
