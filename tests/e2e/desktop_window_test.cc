// The executable on a desktop, used as a person would: under a private Xvfb
// the browser shows a real window; a click in the omnibox, a typed loopback
// URL and Enter load the page in the content view; a click on a link follows
// it; the page's context menu opens a link in a new tab and pastes the
// desktop clipboard's text into a field; a shortcut reaches the keyboard
// handler; the sidebar's new-tab button
// adds a tab; the spaces sheet opens over the content; a resize is followed
// by the layout; the window's close button ends the program with its
// session saved; the main menu hangs from its button's right edge, and the
// button, its menu closed with Escape, looks hovered only if the pointer is
// still on it; the window works again after the Chromium of the program's
// own pages was killed. Screenshots of every step stay in
// build/artifacts/xwindow/.
// In this process, the engine's window model and its X window follow each
// other: title, icon, frameless hints, sizes both ways, the shown menu.
// Skipped, with the reason, where Xvfb or xdotool is not installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
// After gtest: X's headers define None.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "browser/file_util.h"
#include "browser/workspace_store.h"
#include "e2e/desktop_window_fixture.h"
#include "engine/cef_browser_view.h"
#include "engine/cef_request_context.h"
#include "engine/chromium_launcher.h"
#include "engine/cef_window.h"
#include "engine/page_frame_gate.h"
#include "engine/window_picture.h"
#include "engine/x11_desktop.h"
#include "engine/x11_select_popup.h"
#include "engine/x11_text.h"
#include "engine/x11_window.h"
#include "platform/command_output.h"
#include "platform/process.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/poll.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/workspace_fixture.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using desktop_test::DesktopWindowFixture;
using desktop_test::MappedPopup;
using desktop_test::WaitUntil;

std::vector<long> LongProperty(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success && data && format == 32) {
    values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  }
  if (data) XFree(data);
  return values;
}

std::string TextProperty(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success && data && format == 8) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

// Every popup menu of the program on the screen (a submenu opens its own),
// in stacking order.
std::vector<XRectangle> MappedPopups(Display* display) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<XRectangle> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
        attributes.map_state == IsViewable) {
      found.push_back({static_cast<short>(attributes.x), static_cast<short>(attributes.y),
                       static_cast<unsigned short>(attributes.width), static_cast<unsigned short>(attributes.height)});
    }
  }
  if (children) XFree(children);
  return found;
}

// WM_NAME as a taskbar reads it: whatever its encoding, as UTF-8.
std::string WmName(Display* display, Window window) {
  XTextProperty property{};
  if (!XGetWMName(display, window, &property)) return "";
  char** list = nullptr;
  int count = 0;
  std::string text;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0) text = list[0];
  if (list) XFreeStringList(list);
  XFree(property.value);
  return text;
}

// The program in its window, as a person uses it.
class DesktopWindowTest : public DesktopWindowFixture {};

TEST_F(DesktopWindowTest, APersonBrowsesResizesAndClosesTheWindow) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    if (request.Path() == "/first") {
      connection.Respond(200,
                         "<title>First page</title><body style='margin:0'>"
                         "<a href='/second' style='display:block;height:600px;background:#2a6'>to the second page</a>",
                         "text/html");
    } else if (request.Path() == "/second") {
      connection.Respond(200, "<title>Second page</title><body style='background:#a26'>second", "text/html");
    } else {
      connection.Respond(404, "");
    }
  });
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  Start();

  // The window comes up, as the model places it on a 1600x1000 screen.
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display_, window_, &attributes));
  EXPECT_EQ(attributes.width, 1360);
  EXPECT_EQ(attributes.height, 900);
  // The icon drawn for the program, from beside the executable.
  ASSERT_TRUE(WaitUntil([&] { return LongProperty(display_, window_, "_NET_WM_ICON").size() > 2; })) << Log();
  EXPECT_EQ(LongProperty(display_, window_, "_NET_WM_ICON")[0], 128);
  // The toolbar and the sidebar pages are drawn.
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200 && InkIn(0, 44, 240, 400) > 200; })) << Log();
  Screenshot("01-started");

  // Omnibox: a click in the middle of the toolbar, a typed URL, Enter.
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server.Url("/first"), "First page"));
  // The page's green link fills the content view's top.
  ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();
  Screenshot("02-first-page");

  // The toolbar's "–" with no window manager to take the window away: the
  // window stays, and stays drawn.
  const size_t first_page = PictureOf(400, 100, 50, 50);
  Click(1280, 22);

  // A click on the link follows it, and the second page is drawn.
  Click(500, 200);
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Second page", 0) == 0; })) << Title() << "\n" << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return InkIn(400, 100, 50, 50) == 2500 && PictureOf(400, 100, 50, 50) != first_page;
  }, 30)) << Log();
  Screenshot("03-second-page");

  // A shortcut goes to the keyboard handler before the page: Ctrl+T opens a
  // new tab, which becomes the shown one.
  Xdotool({"key", "ctrl+t"});
  ASSERT_TRUE(WaitUntil([&] { return Log().find("key 84 (modifiers 4) to the keyboard handler") != std::string::npos; }))
      << Log();
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Second page", 0) != 0; })) << Title() << "\n" << Log();
  Screenshot("04-shortcut-new-tab");

  // The spaces sheet opens over the content.
  const size_t before_sheet = PictureOf(400, 200, 600, 400);
  Click(222, 44 + 18);
  ASSERT_TRUE(WaitUntil([&] { return PictureOf(400, 200, 600, 400) != before_sheet; }, 30)) << Log();
  Screenshot("06-sheet");
  Xdotool({"key", "Escape"});

  // A resize: the window and its layout follow; the toolbar spans the new width.
  Xdotool({"windowsize", std::to_string(window_), "1000", "700"});
  ASSERT_TRUE(WaitUntil([&] {
    XWindowAttributes now;
    return XGetWindowAttributes(display_, window_, &now) && now.width == 1000 && now.height == 700;
  })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(900, 0, 100, 44) > 50; })) << Log();
  Screenshot("07-resized");

  // The close button of the window: the program saves and exits.
  SendCloseRequest();
  int status = 0;
  ASSERT_TRUE(platform::WaitForExit(pid_, 30000, &status)) << Log();
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  const std::string saved = quorl::ReadFile(temp_.path() / "data" / "workspace.json").value_or("");
  EXPECT_NE(saved.find(server.Url("/second")), std::string::npos) << saved;
}

// The page's context menu, as a person uses it: a right-click on a link
// shows the window's own menu at the pointer, and its first entry opens the
// link in a new tab that comes to the front once loaded.
TEST_F(DesktopWindowTest, ThePageContextMenuOpensALinkInANewTab) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    if (request.Path() == "/links") {
      connection.Respond(200,
                         "<title>Links</title><body style='margin:0'>"
                         "<a href='/linked' style='display:block;height:200px;background:#2a6'>linked page</a>",
                         "text/html");
    } else if (request.Path() == "/linked") {
      connection.Respond(200, "<title>Linked page</title><body>linked", "text/html");
    } else {
      connection.Respond(404, "");
    }
  });
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  // The sidebar's empty parts move the window, like the toolbar's: a drag
  // region below the toolbar, left of the content.
  EXPECT_TRUE(WaitUntil([&] {
    std::istringstream lines(Log());
    for (std::string line; std::getline(lines, line);) {
      int x = -1;
      int y = -1;
      const size_t at = line.find("drag region drag ");
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "drag region drag %d,%d", &x, &y) == 2 &&
          x < 240 && y >= 44) {
        return true;
      }
    }
    return false;
  }, 30)) << Log();
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server.Url("/links"), "Links"));
  ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();

  // Right-click on the link: the menu maps at the pointer.
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display_, window_, &attributes));
  Window child = 0;
  int origin_x = 0;
  int origin_y = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &origin_x, &origin_y, &child);
  Xdotool({"mousemove", "--window", std::to_string(window_), "500", "150"});
  Xdotool({"click", "3"});
  XRectangle popup{};
  ASSERT_TRUE(WaitUntil([&] { return (popup = MappedPopup(display_)).width > 0; }, 30)) << Log();
  EXPECT_NEAR(popup.x, origin_x + 500, 2);
  EXPECT_NEAR(popup.y, origin_y + 150, 2);
  Screenshot("10-link-context-menu");
  // Its first row: open the link in a new tab.
  Xdotool({"mousemove", std::to_string(popup.x + 40), std::to_string(popup.y + 4 + 12)});
  Xdotool({"click", "1"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width == 0; }, 30)) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Linked page", 0) == 0; })) << Title() << "\n" << Log();
  Screenshot("11-link-opened-in-new-tab");

}

// Paste from the page's context menu, as a person does it: text another
// program put on the desktop's clipboard goes into the right-clicked field
// at its caret, with the page told as by a typed paste.
TEST_F(DesktopWindowTest, PasteFromThePageContextMenuInsertsTheClipboardText) {
  if (!platform::HasProgram("xclip")) GTEST_SKIP() << "xclip is not installed (scripts/setup.sh installs it)";
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    connection.Respond(200,
                       "<title>Form</title><body style='margin:0;background:#2a6'>"
                       "<input id=f value='Hi ' style='position:absolute;left:100px;top:100px;width:300px;"
                       "height:40px;font-size:20px'>"
                       "<script>f.addEventListener('input', e => {"
                       " if (e.inputType === 'insertFromPaste' && f.value === 'Hi there \\u00e9')"
                       " document.body.style.background = '#2255aa'; });</script>",
                       "text/html");
  });
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  // Another program's copy: xclip keeps serving it from the background
  // until the display goes.
  const std::optional<platform::CommandResult> copied =
      platform::RunCommand({"xclip", "-selection", "clipboard", "-in"}, "there \xC3\xA9", 15000);
  ASSERT_TRUE(copied && copied->exit_code == 0);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server.Url("/form"), "Form"));

  // The field sits at (100, 100) of the page; the page's left edge is the
  // first column right of the sidebar that shows the page's green.
  int page_x = -1;
  ASSERT_TRUE(WaitUntil([&] {
    XImage* image = GrabImage(0, 300, 800, 1);
    if (!image) return false;
    for (int x = 0; x < 800 && page_x < 0; ++x) {
      const unsigned long pixel = XGetPixel(image, x, 0);
      // The page's picture is a JPEG frame: near the green, not exactly it.
      const bool green = std::abs(static_cast<int>((pixel >> 16) & 0xFF) - 0x22) < 24 &&
                         std::abs(static_cast<int>((pixel >> 8) & 0xFF) - 0xAA) < 24 &&
                         std::abs(static_cast<int>(pixel & 0xFF) - 0x66) < 24;
      if (green) page_x = x;
    }
    XDestroyImage(image);
    return page_x >= 0;
  })) << Log();
  Xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(page_x + 250), "164"});
  Xdotool({"click", "3"});
  XRectangle popup{};
  ASSERT_TRUE(WaitUntil([&] { return (popup = MappedPopup(display_)).width > 0; }, 30)) << Log();
  Screenshot("12-field-context-menu");
  // Undo, Redo, a separator, Cut, Copy, then Paste.
  const int paste_row_y = popup.y + 4 + 24 * 2 + 9 + 24 * 2 + 12;
  Xdotool({"mousemove", std::to_string(popup.x + 40), std::to_string(paste_row_y)});
  Xdotool({"click", "1"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width == 0; }, 30)) << Log();
  // The page turns blue once its field holds "Hi there é" from a paste.
  EXPECT_TRUE(WaitUntil([&] {
    XImage* image = GrabImage(page_x + 600, 500, 1, 1);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return (pixel & 0xFF) > 0x80 && ((pixel >> 16) & 0xFF) < 0x60;
  }, 30)) << Log();
  Screenshot("13-pasted-into-field");
}

// A person starts typing an address while the first tab's profile is still
// starting (slow here on purpose): when the tab's page comes up, the rest of
// what they type still goes into the omnibox, and Enter opens the address.
TEST_F(DesktopWindowTest, TypingInTheOmniboxKeepsTheKeyboardWhenTheTabsPageComesLate) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest&, test_support::HttpConnection& c) {
    c.Respond(200, "<title>Typed page</title><body style='margin:0;background:#2a6'>", "text/html");
  });
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  // Chromium for the account's profile starts 8 s late; the UI's at once.
  const fs::path slow_chromium = temp_.path() / "slow-chromium";
  std::ofstream(slow_chromium) << "#!/bin/sh\ncase \"$*\" in *\"" << (temp_.path() / "data" / "Account-").string()
                               << "\"*) sleep 8;; esac\nexec " << cef_engine::FindChromiumExecutable() << " \"$@\"\n";
  fs::permissions(slow_chromium, fs::perms::owner_all);
  Start({"QUORL_CHROMIUM=" + slow_chromium.string()});
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  // A new tab's start puts the keyboard in the omnibox.
  ASSERT_TRUE(WaitUntil([&] { return OmniboxTakesKeys(); })) << Log();
  const std::string url = server.Url("/typed");
  const size_t half = url.size() / 2;
  // The new-tab page shows its heading and its search field's ring in blue.
  auto new_tab_page_shown = [&] {
    XImage* image = GrabImage(240, 44, 1120, 400);
    if (!image) return false;
    int blue = 0;
    for (int row = 0; row < 400; row += 2) {
      for (int column = 0; column < 1120; column += 2) {
        const unsigned long pixel = XGetPixel(image, column, row);
        blue += (pixel & 0xFF) > ((pixel >> 16) & 0xFF) + 60;
      }
    }
    XDestroyImage(image);
    return blue > 200;
  };
  Xdotool({"type", "--delay", "15", url.substr(0, half)});
  Screenshot("17-typing-before-the-tab-page");
  ASSERT_FALSE(new_tab_page_shown()) << "the tab's page came before the typing started";
  // The account's profile starts, and its tab's page is made and shown.
  ASSERT_TRUE(WaitUntil(new_tab_page_shown)) << Log();
  Screenshot("18-tab-page-came-while-typing");
  Xdotool({"type", "--delay", "15", url.substr(half)});
  Xdotool({"key", "Return"});
  EXPECT_TRUE(WaitUntil([&] { return Title().rfind("Typed page", 0) == 0; })) << Title() << "\n" << Log();
  Screenshot("19-typed-address-opened");
}

// A toolbar button's menu closed with Escape, as a person does it: the
// button looks hovered exactly when the pointer is on it. Moved away while
// the menu was open, the button shows no hover; left on the button, the
// hover look is back at once, though the pointer did not move.
TEST_F(DesktopWindowTest, AMenuButtonHoversOnlyWhereThePointerIsAfterEscape) {
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();

  // The ⋮ button of the 1360-wide window's toolbar, and a strip of it left
  // of its glyph: the toolbar's light grey, a few steps darker when hovered.
  const int button_x = 1242;
  const int button_y = 22;
  auto strip_brightness = [&] {
    XImage* image = GrabImage(button_x - 11, button_y - 10, 6, 20);
    if (!image) return -1;
    long sum = 0;
    for (int row = 0; row < 20; ++row) {
      for (int column = 0; column < 6; ++column) sum += XGetPixel(image, column, row) & 0xFF;
    }
    XDestroyImage(image);
    return static_cast<int>(sum / (6 * 20));
  };
  auto hovered = [&] { const int b = strip_brightness(); return b >= 0 && b < 238; };
  auto plain = [&] { return strip_brightness() > 242; };
  ASSERT_TRUE(WaitUntil(plain)) << strip_brightness();
  const std::string window = std::to_string(window_);
  // The pointer comes to the button while another program holds it, so the
  // window hears of no move before the click (the press alone makes the page
  // hover the button); it goes down over the page while the menu holds it;
  // Escape: the button is plain.
  XGrabPointer(display_, DefaultRootWindow(display_), False, PointerMotionMask, GrabModeAsync, GrabModeAsync, None,
               None, CurrentTime);
  XSync(display_, False);
  Xdotool({"mousemove", "--window", window, std::to_string(button_x), std::to_string(button_y)});
  XUngrabPointer(display_, CurrentTime);
  XSync(display_, False);
  ASSERT_TRUE(ClickUntilAMenuShows()) << Log();
  Screenshot("14-main-menu");
  // The main menu hangs from the button's right edge (x 1256), inside the
  // window, not out past the window's right side.
  Window child = 0;
  int origin_x = 0;
  int origin_y = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &origin_x, &origin_y, &child);
  const XRectangle menu = MappedPopup(display_);
  EXPECT_NEAR(menu.x + menu.width + 2, origin_x + 1256, 3) << menu.x << "+" << menu.width;
  Xdotool({"mousemove", "--window", window, "700", "400"});
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width == 0; }, 30)) << Log();
  EXPECT_TRUE(WaitUntil(plain, 30)) << strip_brightness();
  Screenshot("15-menu-closed-pointer-away");

  // On the button, open, Escape: the pointer never moved off the button, and
  // it hovers as after a move there.
  Xdotool({"mousemove", "--window", window, std::to_string(button_x), std::to_string(button_y)});
  ASSERT_TRUE(WaitUntil(hovered)) << strip_brightness();
  ASSERT_TRUE(ClickUntilAMenuShows()) << Log();
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width == 0; }, 30)) << Log();
  EXPECT_TRUE(WaitUntil(hovered, 30)) << strip_brightness();
  Screenshot("16-menu-closed-pointer-on-button");
}

// Double clicks on the toolbar's controls, as a quick hand makes them: on
// the omnibox (selecting a word), on ⋮ (pressed twice), and ⋮ clicked
// again at once after Escape closed its menu. Each belongs to its control;
// none maximises the window, which only a double click on the bar itself does.
TEST_F(DesktopWindowTest, DoubleClicksOnTheToolbarsControlsLeaveTheWindowAsItWas) {
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  const std::string window = std::to_string(window_);
  auto width = [&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window_, &attributes) ? attributes.width : 0;
  };
  ASSERT_EQ(width(), 1360);
  // Escape until no menu has shown for a second: a click the busy page took
  // late may open the menu again after the first one closed.
  auto escape_any_menu = [&] {
    int quiet_polls = 0;
    return WaitUntil([&] {
      if (MappedPopup(display_).width == 0) return ++quiet_polls >= 20;
      quiet_polls = 0;
      Xdotool({"key", "Escape"});
      return false;
    }, 30);
  };
  // ⋮ clicked until its menu shows; it sits 118 px from the window's right
  // edge at any width. The menu is asked for by the toolbar's page after any
  // request of an earlier double click, so once it shows, such a request has
  // reached the window.
  const std::string menu_x = "1242";
  auto open_menu = [&] {
    Xdotool({"mousemove", "--window", window, std::to_string(width() - 118), "22"});
    return ClickUntilAMenuShows();
  };
  ASSERT_TRUE(open_menu()) << Log();
  ASSERT_TRUE(escape_any_menu());

  Xdotool({"mousemove", "--window", window, "600", "22"});
  Xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(open_menu()) << Log();
  EXPECT_EQ(width(), 1360) << "a double click in the omnibox";
  ASSERT_TRUE(escape_any_menu());

  Xdotool({"mousemove", "--window", window, menu_x, "22"});
  Xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(escape_any_menu());
  ASSERT_TRUE(open_menu()) << Log();
  EXPECT_EQ(width(), 1360) << "a double click on the menu button";
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width == 0; }, 30));
  Xdotool({"click", "1"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width > 0; })) << Log();
  Screenshot("25-menu-after-quick-clicks");
  EXPECT_EQ(width(), 1360) << "the menu button clicked again at once after Escape";
  Xdotool({"key", "Escape"});
}

// The key chords Chromium's own window acts on (closing, opening or
// reloading pages, quitting, fullscreen), pressed with the keyboard in every
// place a person types: the page, the omnibox, the sidebar, a sheet and the
// shortcut recorder. The program binds none of them here. No page goes or
// comes behind the program's back: the keys never reach Chromium's window
// (the page's scripts still hear them), the program lives through all of
// them, the toolbar, sheets and pages still work, and the session is saved.
TEST_F(DesktopWindowTest, ChromiumsOwnChordsLeaveEveryPageInPlaceWhereverTheFocusIs) {
  const auto keys =
      KeysServer("(e.ctrlKey || e.altKey || e.key === 'F11') && !['Control', 'Alt', 'Shift'].includes(e.key)");
  const test_support::LoopbackHttpServer& server = *keys;
  // Only the program's own bindings of these chords are taken away.
  ASSERT_NO_FATAL_FAILURE(
      StartOnTheKeysPage(server, R"({"tab.new":[],"tab.close":[],"tab.reopen":[],"space.new":[]})"));

  // Ctrl+T last: the recorder leaves it bound to "New tab" at the end.
  const std::vector<std::string> chords = {"ctrl+w", "ctrl+shift+w", "ctrl+n",      "ctrl+shift+n", "ctrl+shift+q",
                                           "ctrl+shift+t", "ctrl+q",   "alt+F4",      "F11",          "ctrl+t"};
  auto alive = [&] { return ::waitpid(pid_, nullptr, WNOHANG) == 0; };
  // The settings sheet is up: a blank corner of its dialog, left of the
  // content, is white where the page is green.
  auto settings_shown = [&] { return NearWhiteIn(290, 730, 20, 20) == 400; };
  auto settings_gone = [&] { return NearWhiteIn(290, 730, 20, 20) == 0; };
  struct Place {
    const char* name;
    std::function<void()> focus;  // puts the keyboard there, before each chord
  };
  const Place places[] = {
      {"page", [&] { Click(800, 500); }},
      {"omnibox", [&] {
         Click(680, 22);
         ASSERT_TRUE(WaitUntil([&] { return OmniboxTakesKeys(); })) << Log();
       }},
      // The active workspace's button at the sidebar's foot (a click on a
      // tab would hand the keyboard to the tab's page).
      {"sidebar", [&] { Click(19, 878); }},
      {"sheet", [&] {
         if (!settings_shown()) Xdotool({"key", "ctrl+comma"});
         ASSERT_TRUE(WaitUntil(settings_shown, 30)) << Log();
       }},
      // Settings → Shortcuts → "Change" of "New tab": the recorder takes the
      // next chord as the new shortcut.
      {"recorder", [&] {
         if (!settings_shown()) Xdotool({"key", "ctrl+comma"});
         ASSERT_TRUE(WaitUntil(settings_shown, 30)) << Log();
         Click(275, 417);
         Click(1009, 237);
       }},
  };
  for (const Place& place : places) {
    for (const std::string& chord : chords) {
      SCOPED_TRACE(std::string(place.name) + " " + chord);
      ASSERT_NO_FATAL_FAILURE(place.focus());
      Xdotool({"key", chord});
      ASSERT_TRUE(alive()) << Log();
      if (chord == chords.front()) Screenshot(std::string("20-first-chord-in-") + place.name);
    }
    Screenshot(std::string("20-chords-in-") + place.name);
    // The page heard each chord it had the keyboard for.
    if (std::string(place.name) == "page") {
      EXPECT_TRUE(WaitUntil([&] { return Title().rfind("Keys 10", 0) == 0; }, 30)) << Title();
    }
    // The sheet still answers its keys.
    if (std::string(place.name) == "sheet" || std::string(place.name) == "recorder") {
      Xdotool({"key", "Escape"});
      ASSERT_TRUE(WaitUntil(settings_gone, 30)) << place.name << "\n" << Log();
    }
    ASSERT_TRUE(alive()) << Log();
  }
  const std::string log = Log();
  EXPECT_EQ(log.find("by itself"), std::string::npos) << log;
  EXPECT_NE(log.find("to the page's scripts only"), std::string::npos) << log;

  // The toolbar still works, and the chord the recorder took opens a tab.
  Xdotool({"key", "ctrl+t"});
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Keys", 0) != 0; })) << Title() << "\n" << Log();
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server.Url("/second"), "Second page"));
  Screenshot("21-after-the-chords");
  SendCloseRequest();
  int status = 0;
  ASSERT_TRUE(platform::WaitForExit(pid_, 30000, &status)) << Log();
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  const std::string saved = quorl::ReadFile(temp_.path() / "data" / "workspace.json").value_or("");
  EXPECT_NE(saved.find(server.Url("/keys")), std::string::npos) << saved;
  EXPECT_NE(saved.find(server.Url("/second")), std::string::npos) << saved;
}

// Every function key pressed in a page, as a person presses it: the page
// hears each one, and none makes Chromium open a page by itself (F1 made it
// open its help site as a new tab of the workspace, through the
// workspace's exit). The program's own F5 and F12 are unbound here, so
// every key goes to the page. A page a key made is first a page target
// Chromium creates at an address of its own, among the DevTools events in
// the program's log (it seldom became a tab, and then often too late for
// the session): they are read once the page has heard a plain key after
// the function keys and another page has loaded since.
TEST_F(DesktopWindowTest, FunctionKeysInAPageOpenNothing) {
  const auto keys = KeysServer("/^(F[0-9]+|k)$/.test(e.key)");
  const test_support::LoopbackHttpServer& server = *keys;
  ASSERT_NO_FATAL_FAILURE(StartOnTheKeysPage(server, R"({"nav.reload":[],"devtools":[]})"));
  // The log carries the DevTools events, so what is read there is not blind.
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Target.targetCreated") != std::string::npos; })) << Log();

  Click(800, 500);
  for (int key = 1; key <= 12; ++key) Xdotool({"key", "F" + std::to_string(key)});
  Xdotool({"key", "k"});
  // The page stays in front and hears all thirteen.
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Keys 13", 0) == 0; }, 30)) << Title() << "\n" << Log();
  Screenshot("26-after-the-function-keys");
  EXPECT_NO_FATAL_FAILURE(OpenFromOmnibox(server.Url("/second"), "Second page"));
  const std::vector<std::string> made = PagesChromiumMade();
  EXPECT_TRUE(made.empty()) << made.front();

  // Nor did one become a tab of the session.
  SendCloseRequest();
  int status = 0;
  ASSERT_TRUE(platform::WaitForExit(pid_, 30000, &status)) << Log();
  pid_ = -1;
  const std::string saved = quorl::ReadFile(temp_.path() / "data" / "workspace.json").value_or("");
  EXPECT_NE(saved.find(server.Url("/keys")), std::string::npos) << saved;
  EXPECT_EQ(saved.find("support.google.com"), std::string::npos) << saved;
}

// A workspace of forty tabs and one of three, used with the mouse. The long
// list scrolls inside its own area: the wheel over it brings its last tab
// into view, just above the workspace bar, where a click activates it; the
// bar stays whole at the sidebar's foot and its buttons take clicks. In the
// short list, a tab dragged onto the free space below the list (which moves
// the window) moves to the list's end.
TEST_F(DesktopWindowTest, ALongTabListScrollsInItsOwnAreaAndTheWorkspaceBarStaysAtTheFoot) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    const std::string name = request.Path().substr(1);
    connection.Respond(200, "<title>" + name + "</title><body style='margin:0;background:#2a6'>" + name, "text/html");
  });
  quorl::WorkspaceDocument document;
  quorl::Space home = test_support::MakeSpace("home");
  quorl::Space work = test_support::MakeSpace("work");
  home.active_tab_id = "h0";
  work.active_tab_id = "w1";
  document.spaces = {home, work};
  for (int i = 0; i < 40; ++i) {
    quorl::Tab tab = test_support::MakeTab("h" + std::to_string(i), "home");
    tab.url = server.Url("/Home" + std::to_string(i));
    tab.title = "Home" + std::to_string(i);
    document.tabs.push_back(tab);
  }
  for (int i = 0; i < 3; ++i) {
    quorl::Tab tab = test_support::MakeTab("w" + std::to_string(i), "work");
    tab.url = server.Url("/Work" + std::to_string(i));
    tab.title = "Work" + std::to_string(i);
    document.tabs.push_back(tab);
  }
  document.active_space_id = "home";
  document.settings.onboarded = true;
  std::ofstream(temp_.path() / "data" / "workspace.json") << quorl::WorkspaceToJson(quorl::Workspace(std::move(document)));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Home0", 0) == 0; })) << Title() << "\n" << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(400, 100, 50, 50) == 2500; })) << Log();
  Screenshot("27-forty-tabs");

  // The workspace bar: [home] [work] [+], 28 pixels each, 6 from the
  // sidebar's left and bottom edges.
  const int bar_y = 900 - 6 - 14;
  // The wheel over the list scrolls it to its end; the last tab's row sits
  // above the list's drop space (24 pixels), the gap and the bar (45).
  Xdotool({"mousemove", "--window", std::to_string(window_), "120", "400"});
  for (int turn = 0; turn < 40; ++turn) Xdotool({"click", "5"});
  Screenshot("28-forty-tabs-scrolled");
  Click(120, 900 - 45 - 24 - 15);
  EXPECT_TRUE(WaitUntil([&] { return Title().rfind("Home39", 0) == 0; }, 30)) << Title() << "\n" << Log();

  // The bar's second button shows the other workspace.
  Click(6 + 28 + 4 + 14, bar_y);
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Work1", 0) == 0; }, 30)) << Title() << "\n" << Log();
  Screenshot("29-three-tabs");

  // The first of its three rows (30 pixels each, the first centred 86
  // pixels below the sidebar's top) dragged onto the free space below them.
  const std::string window = std::to_string(window_);
  Xdotool({"mousemove", "--window", window, "120", std::to_string(44 + 86)});
  Xdotool({"mousedown", "1"});
  for (int y = 44 + 90; y <= 600; y += 40) Xdotool({"mousemove", "--window", window, "120", std::to_string(y)});
  Xdotool({"mouseup", "1"});
  Screenshot("30-tab-dropped-below-the-list");

  SendCloseRequest();
  int status = 0;
  ASSERT_TRUE(platform::WaitForExit(pid_, 30000, &status)) << Log();
  pid_ = -1;
  const std::string saved = quorl::ReadFile(temp_.path() / "data" / "workspace.json").value_or("");
  const size_t first = saved.find(server.Url("/Work0"));
  const size_t last = saved.find(server.Url("/Work2"));
  ASSERT_NE(first, std::string::npos) << saved;
  ASSERT_NE(last, std::string::npos) << saved;
  EXPECT_GT(first, last) << "the dropped tab is last";
}

// A select list of a sheet opens with the mouse after the UI pages' renderers
// were killed and the pages came back.
TEST_F(DesktopWindowTest, ASheetsSelectListOpensAfterItsRendererWasKilled) {
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  // A blank corner of the settings dialog, left of the content, is white;
  // the new-tab page there is not.
  auto settings_shown = [&] { return NearWhiteIn(290, 730, 20, 20) == 400; };
  auto settings_gone = [&] { return NearWhiteIn(290, 730, 20, 20) == 0; };
  // Settings → General → "On start-up": its list opens as the window's menu.
  auto open_startup_list = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!settings_shown()) Xdotool({"key", "ctrl+comma"});
      if (!WaitUntil(settings_shown, 5)) continue;
      Click(876, 198);
      if (WaitUntil([&] { return MappedPopup(display_).width > 0; }, 3)) return true;
    }
    return false;
  };
  ASSERT_TRUE(open_startup_list()) << Log();
  Screenshot("22-sheet-select-open");
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return MappedPopup(display_).width == 0; }, 30)) << Log();
  Xdotool({"key", "Escape"});
  ASSERT_TRUE(WaitUntil(settings_gone, 30)) << Log();

  // The renderers of the program's own pages (the engine's temporary
  // profile), among this program's descendants, are killed.
  // The renderers of the program's own pages, and how many seconds each
  // has run.
  auto ui_renderers = [&] {
    std::vector<std::pair<pid_t, double>> found;
    std::istringstream uptime_text(quorl::ReadFile("/proc/uptime").value_or("0"));
    double uptime = 0;
    uptime_text >> uptime;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmdline = quorl::ReadFile(entry.path() / "cmdline").value_or("");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline.find("--type=renderer") == std::string::npos || cmdline.find("/ombrix-engine-") == std::string::npos) {
        continue;
      }
      const pid_t pid = std::stoi(name);
      if (!DescendsFromProgram(pid)) continue;
      // Field 22 of the stat line: the start time, in clock ticks since boot.
      const std::string stat = quorl::ReadFile(entry.path() / "stat").value_or("");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string field;
      unsigned long long started = 0;
      for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) started = std::stoull(field);
      }
      found.emplace_back(pid, uptime - static_cast<double>(started) / static_cast<double>(sysconf(_SC_CLK_TCK)));
    }
    return found;
  };
  // Killed once none of them is still starting. In a clean-clone run the
  // kill came while the engine of the program's pages was opening a page,
  // and that engine itself ended a moment later (it is started again, as
  // the headless start tests show); what is tried here is the pages'
  // renderers ending.
  std::vector<std::pair<pid_t, double>> renderers;
  ASSERT_TRUE(WaitUntil([&] {
    renderers = ui_renderers();
    return !renderers.empty() &&
           std::all_of(renderers.begin(), renderers.end(), [](const auto& renderer) { return renderer.second >= 3; });
  })) << Log();
  int killed = 0;
  for (const auto& [pid, age] : renderers) killed += ::kill(pid, SIGKILL) == 0;
  ASSERT_GT(killed, 0) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Log().find("UI page 2 lost its render process") != std::string::npos; })) << Log();
  // The pages come back, and the list opens again.
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  ASSERT_TRUE(open_startup_list()) << (Log().find("engine process of") != std::string::npos
                                           ? "a Chromium of the program ended\n"
                                           : "")
                                   << Log();
  // The sheet is drawn whole under its open list.
  EXPECT_TRUE(WaitUntil(settings_shown, 30)) << Log();
  Screenshot("23-sheet-select-open-after-crash");
  Xdotool({"key", "Escape"});
}

// The Chromium of the program's own pages ends (killed here): the engine
// starts it again and the window works as before. The toolbar takes an
// address and opens it in the tab, and the settings sheet opens.
TEST_F(DesktopWindowTest, TheWindowWorksAgainAfterTheChromiumOfItsPagesWasKilled) {
  test_support::LoopbackHttpServer server([](const test_support::HttpRequest& request,
                                              test_support::HttpConnection& connection) {
    const std::string title = request.Path() == "/first" ? "First page" : "Second page";
    connection.Respond(200, "<title>" + title + "</title><body style='background:#2a6'>" + title, "text/html");
  });
  std::ofstream(temp_.path() / "data" / "workspace.json")
      << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
  Start();
  ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  OpenFromOmnibox(server.Url("/first"), "First page");
  if (HasFatalFailure()) return;

  // The toolbar reports its omnibox's place each time its page loads.
  auto toolbar_loads = [&] {
    const std::string log = Log();
    int loads = 0;
    for (size_t at = log.find("ui.omniboxRect"); at != std::string::npos; at = log.find("ui.omniboxRect", at + 1)) {
      ++loads;
    }
    return loads;
  };
  const int loads_before = toolbar_loads();
  pid_t chromium = 0;
  ASSERT_TRUE(WaitUntil([&] { return (chromium = UiPagesChromium()) != 0; })) << Log();
  ASSERT_EQ(::kill(chromium, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ended unexpectedly; it is started again") != std::string::npos; }))
      << Log();
  ASSERT_TRUE(WaitUntil([&] {
    const pid_t next = UiPagesChromium();
    return next != 0 && next != chromium;
  })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return toolbar_loads() > loads_before; })) << Log();

  // Typed at once and slowly, over the moment a reload asked when the
  // pages went would come: the toolbar made again keeps what is typed.
  OpenFromOmnibox(server.Url("/second"), "Second page", 90);
  if (HasFatalFailure()) return;
  Screenshot("24-pages-engine-started-again");
  // A blank corner of the settings dialog, left of the content, is white.
  auto settings_shown = [&] { return NearWhiteIn(290, 730, 20, 20) == 400; };
  ASSERT_TRUE(WaitUntil([&] {
    if (!settings_shown()) Xdotool({"key", "ctrl+comma"});
    return WaitUntil(settings_shown, 5);
  })) << Log();
  Xdotool({"key", "Escape"});
}

// The engine's side of a desktop window, in this process: what the model
// says (title, icon, frameless, size, a shown menu) reaches the X window,
// and the X window's size and menu clicks reach the model.
class MenuRecorder : public CefMenuModelDelegate {
 public:
  void ExecuteCommand(CefRefPtr<CefMenuModel>, int command_id, uint32_t) override { commands.push_back(command_id); }
  void MenuClosed(CefRefPtr<CefMenuModel>) override { ++closed; }
  std::vector<int> commands;
  int closed = 0;
  IMPLEMENT_REFCOUNTING(MenuRecorder);
};

class FramelessWindow : public CefWindowDelegate {
 public:
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return CefRect(100, 100, 800, 600); }
  bool IsFrameless(CefRefPtr<CefWindow>) override { return true; }
  IMPLEMENT_REFCOUNTING(FramelessWindow);
};

TEST(DesktopWindowModelTest, TheModelAndTheXWindowFollowEachOther) {
  test_support::XvfbDisplay xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << xvfb.why();
  if (!platform::HasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
  test_support::ScopedEnv env;
  env.Set("DISPLAY", xvfb.name());
  ASSERT_TRUE(test_support::StartEngine({"window"}));
  ASSERT_TRUE(cef_engine::DesktopWindowsActive());
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  const size_t gate_observers = cef_engine::PageFrameGateObserverCount();

  CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(new FramelessWindow());
  window->SetBackgroundColor(0xFF3366CC);
  window->Show();
  const Window xid = reinterpret_cast<Window>(window->GetWindowHandle());
  ASSERT_NE(xid, 0u);
  ASSERT_TRUE(test_support::RunUntil([&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, xid, &attributes) && attributes.map_state == IsViewable;
  }));
  // Frameless: no decorations asked of a window manager.
  const std::vector<long> motif = LongProperty(display, xid, "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[0], 2);
  EXPECT_EQ(motif[2], 0);

  window->SetTitle("Pages \xE2\x80\x94 Work");
  cef_engine::RgbaImage pixels;
  pixels.width = 2;
  pixels.height = 3;
  pixels.pixels.assign(2 * 3 * 4, 0xFF);
  const std::string png = cef_engine::EncodePng(pixels);
  CefRefPtr<CefImage> icon = CefImage::CreateImage();
  ASSERT_TRUE(icon->AddPng(1.0f, png.data(), png.size()));
  window->SetWindowIcon(icon);
  ASSERT_TRUE(test_support::RunUntil([&] { return TextProperty(display, xid, "_NET_WM_NAME") == "Pages \xE2\x80\x94 Work"; }));
  // WM_NAME, for taskbars that read only it, decodes to the same text.
  EXPECT_EQ(WmName(display, xid), "Pages \xE2\x80\x94 Work");
  window->SetTitle("Caf\xC3\xA9");
  ASSERT_TRUE(test_support::RunUntil([&] { return TextProperty(display, xid, "_NET_WM_NAME") == "Caf\xC3\xA9"; }));
  EXPECT_EQ(WmName(display, xid), "Caf\xC3\xA9");
  const std::vector<long> icon_data = LongProperty(display, xid, "_NET_WM_ICON");
  ASSERT_EQ(icon_data.size(), 2u + 6u);
  EXPECT_EQ(icon_data[0], 2);
  EXPECT_EQ(icon_data[1], 3);
  EXPECT_EQ(static_cast<unsigned long>(icon_data[2]) & 0xFFFFFFFFul, 0xFFFFFFFFul);

  // The window's background colour is painted.
  ASSERT_TRUE(test_support::RunUntil([&] {
    XImage* image = XGetImage(display, xid, 10, 10, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image) XDestroyImage(image);
    return pixel == 0x3366CC;
  }));

  // A size from the X side (a window manager, a person) becomes the model's.
  XResizeWindow(display, xid, 900, 650);
  XFlush(display);
  ASSERT_TRUE(test_support::RunUntil([&] { return window->GetBounds().width == 900 && window->GetBounds().height == 650; }));
  // The model's own size change goes the other way.
  window->SetBounds(CefRect(100, 100, 700, 500));
  ASSERT_TRUE(test_support::RunUntil([&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, xid, &attributes) && attributes.width == 700 && attributes.height == 500;
  }));

  // A window manager's maximise, fullscreen and restore (its title bar, a
  // shortcut) reach the model through _NET_WM_STATE, as one would set it.
  const auto set_wm_state = [&](std::vector<const char*> names) {
    std::vector<Atom> atoms;
    for (const char* name : names) atoms.push_back(XInternAtom(display, name, False));
    XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XFlush(display);
  };
  set_wm_state({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  if (!test_support::RunUntil([&] { return window->IsMaximized(); })) {
    // Rare, and only in full runs so far: say which side lost it. A title
    // change is traffic of the window's own; if the maximise follows it,
    // the state change sat unread on the window's connection.
    const size_t server_atoms = LongProperty(display, xid, "_NET_WM_STATE").size();
    window->SetTitle("after a lost state change");
    const bool after_own_traffic = test_support::RunUntil([&] { return window->IsMaximized(); }, 5000);
    FAIL() << "the window manager's maximise never reached the model; the server holds " << server_atoms
           << " state atoms; "
           << (after_own_traffic ? "it arrived after the window's own traffic"
                                 : "it did not arrive after the window's own traffic either");
  }
  set_wm_state({"_NET_WM_STATE_FULLSCREEN"});
  ASSERT_TRUE(test_support::RunUntil([&] { return window->IsFullscreen(); }));
  set_wm_state({});
  ASSERT_TRUE(test_support::RunUntil([&] { return !window->IsFullscreen() && !window->IsMaximized(); }));
  ASSERT_TRUE(test_support::RunUntil([&] { return window->GetBounds() == CefRect(100, 100, 700, 500); }))
      << "restored to the size before";

  // The shown menu: a click on its third row runs that command and closes it;
  // the disabled row does nothing; a click outside closes without a command.
  CefRefPtr<MenuRecorder> recorder = new MenuRecorder();
  CefRefPtr<CefMenuModel> menu = CefMenuModel::CreateMenuModel(recorder);
  menu->AddItem(11, "&First");
  menu->AddSeparator();
  menu->AddItem(12, "Second");
  menu->SetEnabled(12, false);
  menu->AddItem(13, "Third");
  auto click_at = [&](int x, int y) {
    platform::RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, "", 15000);
  };
  window->ShowMenu(menu, CefPoint(300, 300), CEF_MENU_ANCHOR_TOPLEFT);
  test_support::RunFor(300);
  click_at(340, 300 + 37 + 12);  // Second: disabled
  test_support::RunFor(300);
  EXPECT_TRUE(recorder->commands.empty());
  click_at(340, 300 + 61 + 12);  // Third
  ASSERT_TRUE(test_support::RunUntil([&] { return !recorder->commands.empty(); }));
  EXPECT_EQ(recorder->commands, std::vector<int>{13});
  EXPECT_EQ(recorder->closed, 1);
  EXPECT_EQ(window->shown_menu(), nullptr);
  window->ShowMenu(menu, CefPoint(300, 300), CEF_MENU_ANCHOR_TOPLEFT);
  test_support::RunFor(300);
  click_at(20, 20);
  ASSERT_TRUE(test_support::RunUntil([&] { return recorder->closed == 2; }));
  EXPECT_EQ(recorder->commands.size(), 1u);
  EXPECT_EQ(window->shown_menu(), nullptr);

  // A submenu opens beside its row as the pointer rests there, its parent
  // still open, without a separator at its top; its check mark is a tick.
  // The same by keys: ↓ to the row, → opens it on its first row, Enter.
  CefRefPtr<CefMenuModel> nested = CefMenuModel::CreateMenuModel(recorder);
  nested->AddItem(31, "Alpha");
  CefRefPtr<CefMenuModel> more = nested->AddSubMenu(32, "More");
  more->AddSeparator();
  more->AddItem(21, "Inner");
  more->AddCheckItem(22, "Checked");
  more->SetChecked(22, true);
  const size_t commands_before = recorder->commands.size();
  window->ShowMenu(nested, CefPoint(300, 300), CEF_MENU_ANCHOR_TOPLEFT);
  test_support::RunFor(300);
  platform::RunCommand({"xdotool", "mousemove", "340", std::to_string(300 + 28 + 12)}, "", 15000);
  std::vector<XRectangle> popups;
  ASSERT_TRUE(test_support::RunUntil([&] {
    popups = MappedPopups(display);
    return popups.size() == 2;
  })) << popups.size() << " popups";
  const XRectangle parent = popups[0].x == 300 ? popups[0] : popups[1];
  const XRectangle child = popups[0].x == 300 ? popups[1] : popups[0];
  EXPECT_EQ(parent.y, 300);
  EXPECT_GE(child.x, parent.x + parent.width) << "beside its parent";
  EXPECT_EQ(child.y, 300 + 28 - 4) << "its first row level with the parent's row";
  EXPECT_EQ(child.height, 4 + 24 + 24 + 4) << "no separator at its top";
  // The tick of the checked row (its second): ink where a tick's strokes
  // run, on the short stroke and high on the long one.
  const int checked_middle = child.y + 1 + 4 + 24 + 12;
  auto root_pixel = [&](int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xFFFFFF;
    if (image) XDestroyImage(image);
    return pixel;
  };
  EXPECT_TRUE(test_support::RunUntil([&] {
    return root_pixel(child.x + 1 + 9, checked_middle + 1) < 0x808080 &&
           root_pixel(child.x + 1 + 16, checked_middle - 3) < 0x808080;
  })) << std::hex << root_pixel(child.x + 1 + 9, checked_middle + 1) << " "
      << root_pixel(child.x + 1 + 16, checked_middle - 3);
  platform::RunCommand({"xdotool", "mousemove", std::to_string(child.x + 40), std::to_string(child.y + 1 + 8),
                        "click", "1"}, "", 15000);
  ASSERT_TRUE(test_support::RunUntil([&] { return recorder->commands.size() == commands_before + 1; }));
  EXPECT_EQ(recorder->commands.back(), 21);
  EXPECT_EQ(window->shown_menu(), nullptr);

  platform::RunCommand({"xdotool", "mousemove", "20", "20"}, "", 15000);
  window->ShowMenu(nested, CefPoint(300, 300), CEF_MENU_ANCHOR_TOPLEFT);
  test_support::RunFor(300);
  platform::RunCommand({"xdotool", "key", "Down", "Down", "Right"}, "", 15000);
  ASSERT_TRUE(test_support::RunUntil([&] { return MappedPopups(display).size() == 2; }));
  platform::RunCommand({"xdotool", "key", "Return"}, "", 15000);
  ASSERT_TRUE(test_support::RunUntil([&] { return recorder->commands.size() == commands_before + 2; }));
  EXPECT_EQ(recorder->commands.back(), 21);
  EXPECT_EQ(window->shown_menu(), nullptr);

  // The application's dark chrome scheme draws the menu dark.
  auto menu_background = [&] {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 300 + 4, 300 + 2, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image) XDestroyImage(image);
    return pixel;
  };
  for (const cef_color_variant_t variant : {CEF_COLOR_VARIANT_DARK, CEF_COLOR_VARIANT_LIGHT}) {
    CefRequestContext::GetGlobalContext()->SetChromeColorScheme(variant, 0);
    window->ShowMenu(menu, CefPoint(300, 300), CEF_MENU_ANCHOR_TOPLEFT);
    const bool dark = variant == CEF_COLOR_VARIANT_DARK;
    EXPECT_TRUE(test_support::RunUntil([&] {
      const unsigned long pixel = menu_background();
      return dark ? (pixel & 0xFF) < 0x60 : pixel == 0xFFFFFF;
    })) << std::hex << menu_background();
    window->CancelMenu();
  }
  CefRequestContext::GetGlobalContext()->SetChromeColorScheme(CEF_COLOR_VARIANT_SYSTEM, 0);

  // A closed window leaves nothing behind that is told of page pictures.
  EXPECT_EQ(cef_engine::PageFrameGateObserverCount(), gate_observers + 1);
  window->Close();
  EXPECT_TRUE(test_support::RunUntil([&] { return cef_engine::PageFrameGateObserverCount() == gate_observers; }));
  XCloseDisplay(display);
  test_support::StopEngine();
}

// Menu labels in scripts X's core font lacks draw from a font that has
// them (the setup script installs one with Chinese).
TEST(DesktopWindowTextTest, MenuLabelsDrawInAnyInstalledScript) {
  test_support::XvfbDisplay xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << xvfb.why();
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  {
    cef_engine::X11Text text(display, DefaultScreen(display));
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(text.Covers("Open \xE2\x80\x94 caf\xC3\xA9"));
    EXPECT_TRUE(text.Covers("\xE4\xB8\xAD\xE6\x96\x87 \xE6\x89\x93\xE5\xBC\x80"));  // Chinese
    EXPECT_GT(text.Width("\xE4\xB8\xAD\xE6\x96\x87"), text.Width("ab"));
    EXPECT_FALSE(text.Covers("\xEE\x80\x80")) << "a private-use character no font has";
  }
  XCloseDisplay(display);
}

class PlainWindow : public CefWindowDelegate {
 public:
  CefRect GetInitialBounds(CefRefPtr<CefWindow>) override { return CefRect(0, 0, 700, 500); }
  IMPLEMENT_REFCOUNTING(PlainWindow);
};

// A painted pixel (-1 for none) within 16 of `rgb` (0xRRGGBB) in each
// channel: page pictures are JPEG frames, near their colours, not exactly.
bool NearRgb(long pixel, long rgb) {
  for (int shift : {0, 8, 16}) {
    if (pixel < 0 || std::abs(((pixel >> shift) & 0xFF) - ((rgb >> shift) & 0xFF)) > 16) return false;
  }
  return true;
}

// A page of the engine in a plain window on a private X server: each test
// serves its page (MakePage), places its view in window_ and shows it; the
// window and the engine are closed after the test, also after a failure.
class DesktopWindowPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.Available()) GTEST_SKIP() << xvfb_.why();
    env_.Set("DISPLAY", xvfb_.name());
    ASSERT_TRUE(test_support::StartEngine({"window"}));
    engine_started_ = true;
    ASSERT_TRUE(cef_engine::DesktopWindowsActive());
  }
  void TearDown() override {
    if (window_) window_->Close();
    view_ = nullptr;
    if (client_) test_support::RunUntil([&] { return client_->closed; }, 10000);
    if (engine_started_) test_support::StopEngine();
  }

  // Serves `html` at "/" and makes its browser view and the window, not
  // shown yet.
  void MakePage(const std::string& html) {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [html](const test_support::HttpRequest&, test_support::HttpConnection& c) { c.Respond(200, html, "text/html"); });
    client_ = new test_support::RecordingClient();
    view_ = CefBrowserView::CreateBrowserView(client_, server_->Url("/"), CefBrowserSettings(), nullptr, nullptr,
                                              nullptr);
    window_ = CefWindow::CreateTopLevelWindow(new PlainWindow());
  }
  cef_engine::X11Window* Native() const { return static_cast<cef_engine::X11Window*>(window_->native_peer()); }

  test_support::XvfbDisplay xvfb_;
  test_support::ScopedEnv env_;
  bool engine_started_ = false;
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  CefRefPtr<test_support::RecordingClient> client_;
  CefRefPtr<CefBrowserView> view_;
  CefRefPtr<CefWindow> window_;
};

// A page's select, opened by a real click: headless Chromium draws no list
// of its own, so the window shows the options as its popup; the option
// clicked there becomes the select's value, with the page's change event.
TEST_F(DesktopWindowPageTest, ASelectListOpensAndTakesAClickedOption) {
  if (!platform::HasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
  MakePage("<body style='margin:0;background:#33aa77'>"
           "<select id=s style='position:absolute;left:50px;top:40px;width:200px;height:30px'>"
           "<option>Apple<option selected>Banana"
           "<optgroup label=More><option>Cherry<option disabled>Date</optgroup></select>"
           "<script>window.changes = []; s.addEventListener('change', () => changes.push(s.value));</script>");
  window_->SetToFillLayout();
  window_->AddChildView(view_);
  window_->Show();
  window_->Activate();
  cef_engine::X11Window* native = Native();
  ASSERT_NE(native, nullptr);
  // The page is on the window. Its stream installed the select watcher
  // before it asked for frames, so a painted page already has it.
  ASSERT_TRUE(test_support::RunUntil([&] {
    const long pixel = native->PaintedPixel(20, 20);
    return client_->loads > 0 && pixel >= 0 && std::abs(((pixel >> 8) & 0xFF) - 0xAA) < 16 &&
           std::abs((pixel & 0xFF) - 0x77) < 16;
  }, 60000));

  const std::string xid = std::to_string(native->xid());
  platform::RunCommand({"xdotool", "mousemove", "--window", xid, "120", "55", "click", "1"}, "", 15000);
  ASSERT_TRUE(test_support::RunUntil([&] { return window_->shown_menu() != nullptr; }, 30000));
  CefRefPtr<CefMenuModel> menu = window_->shown_menu();
  // Apple, Banana (checked), the group's label, Cherry, Date (disabled).
  ASSERT_EQ(menu->GetCount(), 5u);
  EXPECT_TRUE(menu->IsChecked(cef_engine::kSelectCommandBase + 1));
  EXPECT_FALSE(menu->IsEnabledAt(2));
  EXPECT_FALSE(menu->IsEnabled(cef_engine::kSelectCommandBase + 3));
  // The list opens below the select, at its left edge.
  EXPECT_EQ(window_->shown_menu_point().x, 50);
  EXPECT_EQ(window_->shown_menu_point().y, 70);

  // Cherry: the fourth row of the popup.
  platform::RunCommand({"xdotool", "mousemove", "90", std::to_string(70 + 4 + 3 * 24 + 12), "click", "1"}, "", 15000);
  ASSERT_TRUE(test_support::RunUntil([&] {
    return test_support::EvaluateInPage(view_->GetBrowser(), "changes.join()") == "Cherry";
  }, 30000));
  EXPECT_EQ(window_->shown_menu(), nullptr);
}

// A burst of changes while the program is too busy to acknowledge the
// screencast's frames: Chromium skips the frames it cannot send and never
// sends them later, so the window asks for the page's picture once the
// burst is over, and shows the page as it ended, not a picture from the
// middle of the burst.
TEST_F(DesktopWindowPageTest, TheLastPictureOfABurstIsShownWhenFramesWereAcknowledgedLate) {
  MakePage("<body style='margin:0;background:#ffffff'><script>"
           "function burst() { ['#202020', '#404040', '#606060', '#808080', '#2266aa'].forEach((colour, i) =>"
           " setTimeout(() => { document.body.style.background = colour; }, 60 + 25 * i)); }</script>");
  window_->SetToFillLayout();
  window_->AddChildView(view_);
  window_->Show();
  cef_engine::X11Window* native = Native();
  ASSERT_NE(native, nullptr);
  ASSERT_TRUE(test_support::RunUntil([&] {
    return client_->loads > 0 && NearRgb(native->PaintedPixel(20, 20), 0xffffff);
  }, 60000));
  // Give the first pictures' question time to be answered and the page to go quiet.
  test_support::RunUntil([] { return false; }, 1000);

  ASSERT_EQ(test_support::EvaluateInPage(view_->GetBrowser(), "burst(); true"), true);
  // The UI thread is busy while the page changes: no acknowledgement goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(test_support::RunUntil([&] { return NearRgb(native->PaintedPixel(20, 20), 0x2266aa); }, 15000))
      << std::hex << native->PaintedPixel(20, 20);
}

// An overlay page being redrawn for new content (a sheet's next open) has
// its pictures held: the window leaves it out, and once the page's new
// content is drawn it shows only pictures made from then on, never the
// last one from before, even when that is all it has.
TEST_F(DesktopWindowPageTest, AHeldPageShowsOnlyPicturesMadeOnceItsNewContentIsDrawn) {
  MakePage("<body style='margin:0;background:#22aa66'>");
  window_->SetBackgroundColor(0xFF3366CC);
  window_->SetToFillLayout();
  window_->AddChildView(view_);
  window_->Show();
  cef_engine::X11Window* native = Native();
  ASSERT_NE(native, nullptr);
  const auto shows = [&](long rgb) { return NearRgb(native->PaintedPixel(100, 100), rgb); };
  ASSERT_TRUE(test_support::RunUntil([&] { return client_->loads > 0 && shows(0x22AA66); }, 60000));
  CefRefPtr<CefBrowser> browser = view_->GetBrowser();

  // Held: the window's own background shows where the page was.
  cef_engine::HoldPageFrames(browser);
  ASSERT_TRUE(test_support::RunUntil([&] { return shows(0x3366CC); }, 30000));
  // The first content is drawn over while held (two frames of the page
  // later it is gone from every picture Chromium makes), so a picture made
  // after the moment below can only show what came after it.
  test_support::EvaluateInPage(browser,
                               "document.body.style.background = '#ddcc11';"
                               "new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))");

  // Let through from a moment after the page's last picture: that picture
  // stays out, though it is the only one there is.
  const double now_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const uint64_t paints = native->paints();
  cef_engine::ShowPageFramesFrom(browser, now_ms);
  ASSERT_TRUE(test_support::RunUntil([&] { return native->paints() > paints; }, 30000));
  EXPECT_TRUE(shows(0x3366CC));

  // New content, drawn after that moment, shows; the old picture never
  // comes back on the way.
  test_support::EvaluateInPage(browser, "document.body.style.background = '#aa3377'");
  bool old_picture_seen = false;
  ASSERT_TRUE(test_support::RunUntil([&] {
    old_picture_seen = old_picture_seen || shows(0x22AA66);
    return shows(0xAA3377);
  }, 60000));
  EXPECT_FALSE(old_picture_seen);
}

// Views over a page keep their look while only the page repaints: a
// half-transparent one shows the page's current picture darkened through
// it, an opaque one stays itself, and the page shows around them.
TEST_F(DesktopWindowPageTest, ViewsOverAPageKeepTheirLookAsThePageRepaints) {
  MakePage("<body style='margin:0;background:#22aa66'>");
  window_->SetBackgroundColor(0xFF3366CC);
  window_->SetToFillLayout();
  window_->AddChildView(view_);
  CefRefPtr<CefPanel> shade = CefPanel::CreatePanel(nullptr);
  shade->SetBackgroundColor(0x80000000);
  window_->AddOverlayView(shade, CEF_DOCKING_MODE_CUSTOM, false)->SetBounds(CefRect(50, 50, 100, 100));
  CefRefPtr<CefPanel> card = CefPanel::CreatePanel(nullptr);
  card->SetBackgroundColor(0xFFCC2211);
  window_->AddOverlayView(card, CEF_DOCKING_MODE_CUSTOM, false)->SetBounds(CefRect(200, 50, 100, 100));
  window_->Show();
  cef_engine::X11Window* native = Native();
  ASSERT_NE(native, nullptr);
  // Black at half strength over a colour: each channel about halved.
  const auto shaded = [](long rgb) { return ((rgb >> 1) & 0x7F7F7F); };
  const auto shows = [&](long page) {
    return NearRgb(native->PaintedPixel(20, 20), page) && NearRgb(native->PaintedPixel(100, 100), shaded(page)) &&
           NearRgb(native->PaintedPixel(250, 100), 0xCC2211);
  };
  ASSERT_TRUE(test_support::RunUntil([&] { return client_->loads > 0 && shows(0x22AA66); }, 60000));

  // Each new picture of the page repaints the page's rectangle only; the
  // views over it come out the same on every one of them.
  CefRefPtr<CefBrowser> browser = view_->GetBrowser();
  for (const char* colour : {"#aa3377", "#2266dd", "#aa3377"}) {
    const uint64_t paints = native->paints();
    test_support::EvaluateInPage(browser, std::string("document.body.style.background = '") + colour + "'");
    const long rgb = std::strtol(colour + 1, nullptr, 16);
    ASSERT_TRUE(test_support::RunUntil([&] { return native->paints() > paints && shows(rgb); }, 60000)) << colour;
  }
  // A picture cut from inside one of the views (an overlay's backdrop) is
  // composed the same way.
  const struct {
    CefRect rect;
    long rgb;
  } cuts[] = {{CefRect(60, 60, 20, 20), shaded(0xAA3377)}, {CefRect(210, 60, 20, 20), 0xCC2211},
              {CefRect(400, 300, 20, 20), 0xAA3377}};
  for (const auto& cut : cuts) {
    cef_engine::BgrxFrame picture;
    ASSERT_TRUE(native->ComposePicture(cut.rect, nullptr, &picture));
    const uint8_t* middle = &picture.pixels[(10 * 20 + 10) * 4];
    EXPECT_TRUE(NearRgb((long{middle[2]} << 16) | (long{middle[1]} << 8) | middle[0], cut.rgb)) << cut.rect.x;
  }
}

// A page that changes one band of itself (a status line) is redrawn there,
// at its own place in the window, and stays whole above and below it.
TEST_F(DesktopWindowPageTest, APageThatChangesABandOfItselfIsRedrawnThereAndStaysWhole) {
  MakePage("<body style='margin:0;background:#22aa66'>"
           "<div id=line style='position:absolute;left:0;right:0;top:100px;height:20px;background:#cc2211'></div>");
  window_->SetBackgroundColor(0xFF3366CC);
  window_->Show();
  // The page away from the window's corner: its rows are not the window's.
  window_->AddOverlayView(view_, CEF_DOCKING_MODE_CUSTOM, false)->SetBounds(CefRect(150, 80, 300, 250));
  cef_engine::X11Window* native = Native();
  ASSERT_NE(native, nullptr);
  // Above the line, on it, below it (window points), and beside the page.
  const auto shows = [&](long line) {
    return NearRgb(native->PaintedPixel(300, 120), 0x22AA66) && NearRgb(native->PaintedPixel(300, 190), line) &&
           NearRgb(native->PaintedPixel(300, 300), 0x22AA66) && NearRgb(native->PaintedPixel(100, 190), 0x3366CC);
  };
  ASSERT_TRUE(test_support::RunUntil([&] { return client_->loads > 0 && shows(0xCC2211); }, 60000));

  CefRefPtr<CefBrowser> browser = view_->GetBrowser();
  for (const char* colour : {"#2266dd", "#aa3377", "#cc2211"}) {
    test_support::EvaluateInPage(browser, std::string("line.style.background = '") + colour + "'");
    const long rgb = std::strtol(colour + 1, nullptr, 16);
    ASSERT_TRUE(test_support::RunUntil([&] { return shows(rgb); }, 60000)) << colour;
  }
}

}  // namespace
