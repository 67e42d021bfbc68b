// The pixels of a desktop window as the client composes them, in X's 32-bit
// BGRX layout, and the way they reach the window. Where the X server shares
// memory with this process (MIT-SHM: a local display), the canvas lives in a
// shared segment and a put copies nothing through the socket; elsewhere (a
// remote display, a server without the extension) it is ordinary memory sent
// with XPutImage. Each put waits until the server has read the pixels, so
// the next composition never changes what is still being copied.
//
// Owned by X11Window; UI thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <vector>

#include "engine/cef_geometry.h"

namespace cef_engine {

class X11Canvas {
 public:
  explicit X11Canvas(Display* display, int screen);
  ~X11Canvas();
  X11Canvas(const X11Canvas&) = delete;
  X11Canvas& operator=(const X11Canvas&) = delete;

  // Makes the canvas width x height; its pixels are then undefined.
  void Resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Row-major pixels, width() * 4 bytes a row; null while empty.
  uint8_t* pixels() { return pixels_; }
  const uint8_t* pixels() const { return pixels_; }
  // Sends `rect` of the canvas to the same place of `drawable`.
  void Put(Drawable drawable, GC gc, const CefRect& rect);
  bool shared() const { return shm_image_ != nullptr; }

 private:
  void Release();
  bool CreateShared(int width, int height);

  Display* display_;
  int screen_;
  bool shm_usable_;
  int width_ = 0;
  int height_ = 0;
  uint8_t* pixels_ = nullptr;
  XShmSegmentInfo segment_{};
  XImage* shm_image_ = nullptr;
  std::vector<uint8_t> plain_;
};

}  // namespace cef_engine
