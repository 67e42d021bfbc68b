/*
 * Splits UTF-8 text into runs that one font draws, then measures or draws them. Runs decodes the
 * characters and asks FontFor about each, which tries the primary font, the fallbacks already open
 * and then fontconfig. Covers, Width and Draw all go through Runs, so the measured width is the
 * sum of the same advances Draw steps by. Without a primary font Runs gives nothing, so FontFor
 * can count on primary_.
 */
#include "engine/x11_text.h"

namespace cef_engine {

X11Text::X11Text(Display* display, int screen, const char* pattern) : display_(display), screen_(screen) {
  pattern_ = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  primary_ = XftFontOpenName(display_, screen_, pattern);
}

X11Text::~X11Text() {
  for (XftFont* font : fallbacks_) XftFontClose(display_, font);
  if (primary_) XftFontClose(display_, primary_);
  if (pattern_) FcPatternDestroy(pattern_);
}

XftFont* X11Text::FontFor(FcChar32 c) {
  if (XftCharExists(display_, primary_, c)) return primary_;
  for (XftFont* font : fallbacks_) {
    if (XftCharExists(display_, font, c)) return font;
  }
  // The same family and size asked for, with a charset holding `c`.
  if (!pattern_) return primary_;
  // A copy, so that pattern_ stays free of this charset for the next search.
  FcPattern* wanted = FcPatternDuplicate(pattern_);
  FcCharSet* charset = FcCharSetCreate();
  FcCharSetAddChar(charset, c);
  FcPatternAddCharSet(wanted, FC_CHARSET, charset);
  FcCharSetDestroy(charset);
  FcResult result = FcResultNoMatch;
  FcPattern* match = XftFontMatch(display_, screen_, wanted, &result);
  FcPatternDestroy(wanted);
  if (!match) return primary_;
  XftFont* font = XftFontOpenPattern(display_, match);  // takes `match`
  if (!font) {
    FcPatternDestroy(match);
    return primary_;
  }
  if (!XftCharExists(display_, font, c)) {
    // No installed font has it: the primary's box it is.
    XftFontClose(display_, font);
    return primary_;
  }
  fallbacks_.push_back(font);
  return font;
}

std::vector<X11Text::Run> X11Text::Runs(const std::string& utf8) {
  std::vector<Run> runs;
  if (!primary_) return runs;
  const auto* bytes = reinterpret_cast<const FcChar8*>(utf8.data());
  int left = static_cast<int>(utf8.size());
  while (left > 0) {
    FcChar32 c = 0;
    // Gives the number of bytes used, or zero or less for bad input. One byte is then skipped, so
    // the loop still ends: the bytes 41 FF 42 become A, U+FFFD, B.
    int used = FcUtf8ToUcs4(bytes, &c, left);
    if (used <= 0) {
      c = 0xFFFD;  // a broken byte shows as the replacement character
      used = 1;
    }
    bytes += used;
    left -= used;
    XftFont* font = FontFor(c);
    // A run ends where the font changes, which keeps the text's order: if only the third of four
    // characters needs a fallback, there are three runs.
    if (runs.empty() || runs.back().font != font) runs.push_back({font, {}});
    runs.back().chars.push_back(c);
  }
  return runs;
}

bool X11Text::Covers(const std::string& utf8) {
  if (!primary_) return false;
  // FontFor hands back the primary even when no font has the character, so each one is checked
  // again. Empty text counts as covered.
  for (const Run& run : Runs(utf8)) {
    for (FcChar32 c : run.chars) {
      if (!XftCharExists(display_, run.font, c)) return false;
    }
  }
  return true;
}

int X11Text::Width(const std::string& utf8) {
  int width = 0;
  for (const Run& run : Runs(utf8)) {
    XGlyphInfo extents;
    XftTextExtents32(display_, run.font, run.chars.data(), static_cast<int>(run.chars.size()), &extents);
    // xOff is the pen's advance, not the inked width, so trailing spaces count.
    width += extents.xOff;
  }
  return width;
}

void X11Text::Draw(XftDraw* draw, unsigned long color, int x, int y, const std::string& utf8) {
  XRenderColor render;
  // Times 257 spreads 8 bits over 16: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
  render.red = static_cast<unsigned short>(((color >> 16) & 0xFF) * 257);
  render.green = static_cast<unsigned short>(((color >> 8) & 0xFF) * 257);
  render.blue = static_cast<unsigned short>((color & 0xFF) * 257);
  render.alpha = 0xFFFF;
  XftColor xft_color;
  if (!XftColorAllocValue(display_, DefaultVisual(display_, screen_), DefaultColormap(display_, screen_), &render,
                          &xft_color)) {
    return;
  }
  for (const Run& run : Runs(utf8)) {
    XftDrawString32(draw, &xft_color, run.font, x, y, run.chars.data(), static_cast<int>(run.chars.size()));
    XGlyphInfo extents;
    XftTextExtents32(display_, run.font, run.chars.data(), static_cast<int>(run.chars.size()), &extents);
    x += extents.xOff;
  }
  XftColorFree(display_, DefaultVisual(display_, screen_), DefaultColormap(display_, screen_), &xft_color);
}

}  // namespace cef_engine
