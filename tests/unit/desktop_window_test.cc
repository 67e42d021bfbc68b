// The desktop window's pure parts: the layers a window of the model shows
// and their order, where a press drags or resizes the window, X keys in the
// terms pages and the keyboard handler read, and frames that fail to decode.
#include <gtest/gtest.h>
// After gtest: X's headers define None.
#include <X11/X.h>
#include <X11/keysym.h>

#include <initializer_list>

#include "engine/cef_keyboard_handler.h"
#include "engine/desktop_layers.h"
#include "engine/x11_keys.h"
#include "engine/x11_page_stream.h"
#include "support/engine_loop.h"

namespace {

using cef_engine::DesktopKeyFor;

class FixedBounds : public CefWindowDelegate {
 public:
  // The content panel fills the window, so this size comes back as the rectangle of the bottom
  // layer.
  CefRect GetInitialBounds(CefRefPtr<CefWindow> window) override { return CefRect(0, 0, 800, 600); }
  IMPLEMENT_REFCOUNTING(FixedBounds);
};

class DesktopLayersTest : public ::testing::Test {
 protected:
  // As a fixture member it outlives everything a test body creates, including the window
  // references.
  test_support::EngineThreads threads_;
};

TEST_F(DesktopLayersTest, DrawnViewsStackInTreeOrderWithVisibleOverlaysOnTop) {
  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new FixedBounds());
  window->SetToFillLayout();
  CefRefPtr<CefPanel> content = CefPanel::CreatePanel(nullptr);
  // Each panel gets its own opaque colour, by which the test recognises its layer later.
  content->SetBackgroundColor(0xFF112233);
  window->AddChildView(content);
  CefRefPtr<CefPanel> sheet = CefPanel::CreatePanel(nullptr);
  sheet->SetBackgroundColor(0xFF445566);
  CefRefPtr<CefOverlayController> sheet_overlay = window->AddOverlayView(sheet, CEF_DOCKING_MODE_CUSTOM, true);
  sheet_overlay->SetBounds(CefRect(100, 50, 300, 200));
  CefRefPtr<CefPanel> hidden = CefPanel::CreatePanel(nullptr);
  hidden->SetBackgroundColor(0xFF778899);
  // This overlay stays attached but invisible, so it must add no layer even while the window is
  // shown.
  window->AddOverlayView(hidden, CEF_DOCKING_MODE_CUSTOM, false)->SetVisible(false);

  // Nothing is shown before the window is.
  EXPECT_TRUE(cef_engine::CollectLayers(window).empty());
  window->Show();
  std::vector<cef_engine::ViewLayer> layers = cef_engine::CollectLayers(window);
  // Three panels but two layers, as the hidden overlay is left out. This is an ASSERT because the
  // indexing below needs both entries.
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].color, 0xFF112233u);
  EXPECT_EQ(layers[0].rect, CefRect(0, 0, 800, 600));
  EXPECT_EQ(layers[1].color, 0xFF445566u);
  EXPECT_EQ(layers[1].rect, CefRect(100, 50, 300, 200));
  // Without pages nothing takes the pointer.
  EXPECT_EQ(cef_engine::PageLayerAt(layers, CefPoint(150, 100)), nullptr);

  // The window itself is still shown here, so the empty result comes from the visibility of the
  // views alone.
  sheet_overlay->SetVisible(false);
  content->SetVisible(false);
  EXPECT_TRUE(cef_engine::CollectLayers(window).empty());
  window->Close();
}

TEST(DesktopWindowInput, LaterDraggableRegionsOverrideEarlierOnes) {
  // A toolbar that drags the window except where the omnibox sits.
  const std::vector<CefDraggableRegion> regions = {CefDraggableRegion(CefRect(0, 0, 400, 44), true),
                                                   CefDraggableRegion(CefRect(100, 6, 200, 32), false)};
  // The point (150,20) lies in both regions and the later one forbids dragging. A region includes
  // its top left corner, so (100,6) does not drag, but not its far edge: a height of 44 covers
  // rows 0 to 43, so (5,44) is outside.
  const struct {
    CefPoint point;
    bool drags;
  } cases[] = {{{5, 5}, true}, {{150, 20}, false}, {{350, 20}, true}, {{5, 44}, false}, {{100, 6}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(cef_engine::InDraggableRegion(regions, c.point), c.drags) << c.point.x << "," << c.point.y;
  }
  // With no regions nothing drags, so a window without them cannot be moved by pressing its
  // content.
  EXPECT_FALSE(cef_engine::InDraggableRegion({}, CefPoint(1, 1)));
}

TEST(DesktopWindowInput, EdgesAndCornersResizeInTheWindowManagersDirections) {
  const CefSize size(800, 600);
  // Directions run clockwise from 0 at the top left corner to 7 at the left edge, the numbering of
  // _NET_WM_MOVERESIZE; -1 means no resize. With a border of 5, x=4 still resizes and x=5 does
  // not, while on the right the border starts at 795. A corner wins over the two edges that meet
  // there.
  const struct {
    CefPoint point;
    int direction;
  } cases[] = {{{0, 0}, 0},   {{400, 2}, 1},   {{799, 0}, 2},   {{797, 300}, 3}, {{799, 599}, 4},
               {{400, 598}, 5}, {{1, 599}, 6}, {{4, 300}, 7},   {{5, 300}, -1},  {{400, 300}, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(cef_engine::ResizeDirectionAt(size, c.point, 5), c.direction) << c.point.x << "," << c.point.y;
  }
}

TEST(DesktopWindowInput, KeysCarryWindowsCodesDomNamesAndTypedText) {
  const struct {
    unsigned long keysym;
    // The symbol the same key gives without Shift. It identifies the key, while keysym says what
    // was typed: exclam over 1 yields code Digit1 and 0x31, but key and text "!".
    unsigned long unshifted;
    // Zero when the character has no Windows code in this mapping, as for the u with diaeresis;
    // key and text still carry it as UTF-8. The keysym 0x010020AC is X's form for a Unicode
    // character, 0x01000000 plus the code point U+20AC.
    int windows_key_code;
    const char* key;
    const char* code;
    // Empty for keys that type nothing, such as arrows and Backspace. Enter does type, as a
    // carriage return.
    const char* text;
  } cases[] = {
      {XK_a, XK_a, 0x41, "a", "KeyA", "a"},
      {XK_T, XK_t, 0x54, "T", "KeyT", "T"},
      {XK_exclam, XK_1, 0x31, "!", "Digit1", "!"},
      {XK_Return, XK_Return, 0x0D, "Enter", "Enter", "\r"},
      {XK_BackSpace, XK_BackSpace, 0x08, "Backspace", "Backspace", ""},
      {XK_Left, XK_Left, 0x25, "ArrowLeft", "ArrowLeft", ""},
      {XK_F5, XK_F5, 0x74, "F5", "F5", ""},
      {XK_space, XK_space, 0x20, " ", "Space", " "},
      {XK_colon, XK_semicolon, 0xBA, ":", "Semicolon", ":"},
      {XK_udiaeresis, XK_udiaeresis, 0, "\xC3\xBC", "", "\xC3\xBC"},
      {0x010020AC, 0x010020AC, 0, "\xE2\x82\xAC", "", "\xE2\x82\xAC"},
      {XK_Control_L, XK_Control_L, 0x11, "Control", "ControlLeft", ""},
  };
  for (const auto& c : cases) {
    const cef_engine::DesktopKey key = DesktopKeyFor(c.keysym, c.unshifted);
    EXPECT_EQ(key.windows_key_code, c.windows_key_code) << c.keysym;
    EXPECT_EQ(key.key, c.key) << c.keysym;
    EXPECT_EQ(key.code, c.code) << c.keysym;
    EXPECT_EQ(key.text, c.text) << c.keysym;
  }
}

TEST(DesktopWindowInput, ModifierStateBecomesEventFlagsAndDevToolsBits) {
  const uint32_t flags = cef_engine::EventFlagsForXState(ControlMask | ShiftMask | Button1Mask);
  EXPECT_EQ(flags, static_cast<uint32_t>(EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN | EVENTFLAG_LEFT_MOUSE_BUTTON));
  // DevTools counts Alt as 1, Control as 2, Meta as 4 and Shift as 8. The mouse button in flags
  // must not leak into this sum.
  EXPECT_EQ(cef_engine::DevToolsModifiers(flags), 2 | 8);
  EXPECT_EQ(cef_engine::DevToolsModifiers(cef_engine::EventFlagsForXState(Mod1Mask | Mod4Mask)), 1 | 4);
}

TEST(DesktopWindowFrames, BytesThatAreNotAWholeJpegAreRefused) {
  cef_engine::BgrxFrame frame;
  // A marker value: a decoder that wrote to the frame before failing would change it.
  frame.width = 3;
  EXPECT_FALSE(cef_engine::DecodeJpegToBgrx("", &frame));
  EXPECT_FALSE(cef_engine::DecodeJpegToBgrx("not a picture at all", &frame));
  // A JPEG start marker and then garbage: the decoder's error path.
  EXPECT_FALSE(cef_engine::DecodeJpegToBgrx(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00garbage", 17), &frame));
  EXPECT_EQ(frame.width, 3);  // a failed decode leaves the last frame alone
}

TEST(DesktopWindowFrames, OnlyTheBandOfRowsThatChangedIsRedrawn) {
  const auto picture = [](int width, int height, std::initializer_list<int> marked_rows) {
    cef_engine::BgrxFrame frame;
    frame.width = width;
    frame.height = height;
    // Four bytes per pixel. The cast comes first so that the product is computed in size_t rather
    // than int.
    frame.pixels.assign(static_cast<size_t>(width) * height * 4, 0xFF);
    // One pixel at the row's far end: a change anywhere in a row counts.
    for (int row : marked_rows) frame.pixels[(static_cast<size_t>(row) * width + width - 1) * 4 + 1] = 0x10;
    return frame;
  };
  const cef_engine::BgrxFrame before = picture(4, 10, {});
  const struct {
    const char* what;
    cef_engine::BgrxFrame after;
    // The band runs from the first changed row through the last, both included: rows 3 and 6 give
    // top 3 and height 4. An unchanged picture gives height 0. If either dimension differs, rows
    // cannot be compared and the band is the whole new frame.
    int top;
    int height;
  } cases[] = {
      {"the same picture", picture(4, 10, {}), 0, 0},
      {"the first row", picture(4, 10, {0}), 0, 1},
      {"the last row", picture(4, 10, {9}), 9, 1},
      {"two rows apart, and all between", picture(4, 10, {3, 6}), 3, 4},
      {"another width", picture(5, 10, {}), 0, 10},
      {"another height", picture(4, 12, {}), 0, 12},
  };
  for (const auto& c : cases) {
    const cef_engine::RowBand band = cef_engine::ChangedRows(before, c.after);
    EXPECT_EQ(band.top, c.top) << c.what;
    EXPECT_EQ(band.height, c.height) << c.what;
  }
  // Nothing before the first frame: all of it.
  EXPECT_EQ(cef_engine::ChangedRows(cef_engine::BgrxFrame(), before).height, 10);
}

}  // namespace
