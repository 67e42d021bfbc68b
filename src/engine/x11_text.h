// Text on the desktop window's own popups (menus, select lists), in UTF-8
// and in any script: drawn with Xft from the system's fonts. The chosen font
// draws what it has; a character it lacks is drawn with a font fontconfig
// finds for it, so a menu in Chinese or with an emoji shows its labels
// rather than boxes. Without any font that has a character, X's box shows.
//
// Owned by the popup that draws; fallback fonts are opened once and kept
// while it lives. UI thread.
#pragma once

#include <X11/Xft/Xft.h>

#include <string>
#include <vector>

namespace cef_engine {

class X11Text {
 public:
  X11Text(Display* display, int screen, const char* pattern = "sans-serif:pixelsize=13");
  ~X11Text();
  X11Text(const X11Text&) = delete;
  X11Text& operator=(const X11Text&) = delete;

  bool ok() const { return primary_ != nullptr; }
  int ascent() const { return primary_ ? primary_->ascent : 10; }
  int descent() const { return primary_ ? primary_->descent : 3; }
  // Whether some installed font has every character of `utf8`.
  bool Covers(const std::string& utf8);
  // Width in pixels of `utf8` as Draw draws it.
  int Width(const std::string& utf8);
  // Draws `utf8` with its baseline at y, in `color` (0xRRGGBB).
  void Draw(XftDraw* draw, unsigned long color, int x, int y, const std::string& utf8);

 private:
  struct Run {
    XftFont* font;
    std::vector<FcChar32> chars;
  };
  // The text as runs of characters that one font draws.
  std::vector<Run> Runs(const std::string& utf8);
  XftFont* FontFor(FcChar32 c);

  Display* display_;
  int screen_;
  XftFont* primary_ = nullptr;
  FcPattern* pattern_ = nullptr;
  std::vector<XftFont*> fallbacks_;
};

}  // namespace cef_engine
