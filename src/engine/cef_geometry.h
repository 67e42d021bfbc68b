// Plain geometry and colour records shared by browsers and views: CefRect,
// CefSize, CefPoint, CefInsets, CefDraggableRegion and cef_color_t (ARGB).
#pragma once

#include <cstdint>

// Alpha sits in the top byte and blue in the lowest, so 0x80FF0000 is half-transparent red.
typedef uint32_t cef_color_t;

#define CefColorGetA(color) (((color) >> 24) & 0xFF)
#define CefColorGetR(color) (((color) >> 16) & 0xFF)
#define CefColorGetG(color) (((color) >> 8) & 0xFF)
#define CefColorGetB(color) (((color) >> 0) & 0xFF)
// Each part is made unsigned before the shift, since an alpha of 128 or more would otherwise reach
// the sign bit of an int. Parts are not masked, so they must lie in 0 to 255: a blue of 256 would
// set the lowest bit of green.
#define CefColorSetARGB(a, r, g, b)                                                                   \
  static_cast<cef_color_t>((static_cast<unsigned>(a) << 24) | (static_cast<unsigned>(r) << 16) | \
                           (static_cast<unsigned>(g) << 8) | (static_cast<unsigned>(b) << 0))

struct CefPoint {
  CefPoint() = default;
  CefPoint(int x_in, int y_in) : x(x_in), y(y_in) {}
  int x = 0;
  int y = 0;
  void Set(int x_in, int y_in) {
    x = x_in;
    y = y_in;
  }
  bool operator==(const CefPoint& o) const { return x == o.x && y == o.y; }
};

struct CefSize {
  CefSize() = default;
  CefSize(int w, int h) : width(w), height(h) {}
  int width = 0;
  int height = 0;
  // Negative sizes count as empty too.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  void Set(int w, int h) {
    width = w;
    height = h;
  }
  bool operator==(const CefSize& o) const { return width == o.width && height == o.height; }
};

struct CefRect {
  CefRect() = default;
  CefRect(int x_in, int y_in, int w, int h) : x(x_in), y(y_in), width(w), height(h) {}
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  void Set(int x_in, int y_in, int w, int h) {
    x = x_in;
    y = y_in;
    width = w;
    height = h;
  }
  // The right and bottom edges are outside: x 10 with width 5 covers 10 to 14. An empty rectangle
  // contains no point.
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  bool operator==(const CefRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  // Defined through operator== so that the two cannot disagree.
  bool operator!=(const CefRect& o) const { return !(*this == o); }
};

struct CefInsets {
  CefInsets() = default;
  // The order is top, left, bottom, right, which differs from the CSS order; Set takes the same
  // one.
  CefInsets(int t, int l, int b, int r) : top(t), left(l), bottom(b), right(r) {}
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  void Set(int t, int l, int b, int r) {
    top = t;
    left = l;
    bottom = b;
    right = r;
  }
};

struct CefDraggableRegion {
  CefDraggableRegion() = default;
  CefDraggableRegion(const CefRect& bounds_in, bool draggable_in) : bounds(bounds_in), draggable(draggable_in) {}
  CefRect bounds;
  bool draggable = false;
};
