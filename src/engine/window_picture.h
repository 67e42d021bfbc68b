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

// RGBA pixels, 4 bytes each, row by row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};
bool DecodePng(const std::string& png, RgbaImage* image);
std::string EncodePng(const RgbaImage& image);

}  // namespace cef_engine
