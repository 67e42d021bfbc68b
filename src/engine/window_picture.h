// The window picture: what a person would see of a window of the layout
// model, as one PNG. Visible views are drawn in tree order (overlays last,
// in the order they were added): background colours as flat fills, browser
// views as screenshots of their pages at their bounds. UI thread; the PNG
// arrives later on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cef_window.h"

namespace cef_engine {

// ok false when the window has no size or a page could not be captured.
void CaptureWindowPicture(CefRefPtr<CefWindow> window, std::function<void(bool ok, std::string png)> done);

// One picture in X's 32-bit layout: width x height pixels, 4 bytes each
// (B, G, R, unused), row by row.
struct BgrxFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};
// JPEG bytes of `picture` at `quality` (1..100); "" for an empty picture.
std::string EncodeBgrxToJpeg(const BgrxFrame& picture, int quality);

// What a window on the desktop shows now of `rect` (window coordinates),
// cut from the pixels it composes itself, without the views `skip` names
// (an overlay whose backdrop this is), as JPEG bytes: no page is asked, so
// it takes about a millisecond however busy Chromium is. "" for a window
// that is only a model (no desktop: nobody sees it) or that shows nothing
// there yet. UI thread.
std::string CutWindowPictureJpeg(CefRefPtr<CefWindow> window, const CefRect& rect,
                                 const std::function<bool(CefView* view)>& skip, int quality);

// RGBA pixels, 4 bytes each, row by row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};
bool DecodePng(const std::string& png, RgbaImage* image);
std::string EncodePng(const RgbaImage& image);

}  // namespace cef_engine
