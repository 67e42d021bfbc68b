// Shell helpers: the scheme check, desktop entries, the real xdg-mime over
// temporary XDG folders, and the clipboard and default-browser helpers
// against stand-in tools on PATH (so a tool's failure must show as false).
#include "browser/shell_util.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "browser/app_paths.h"
#include "browser/file_util.h"
#include "platform/command_output.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders as needed, so callers can name a nested path in an empty temporary
// folder. With executable set, the file can be run as a tool found on PATH.
void Write(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  // The unnamed stream is closed at the end of this statement, so the text is on file before the
  // mode changes or a tool is started.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

TEST(ShellUtilTest, ValidUrlScheme) {
  // An empty second column means that no valid scheme was found. The scheme is returned as
  // written, without the colon.
  const std::pair<const char*, const char*> rows[] = {
      {"mailto:a@b.test", "mailto"},
      {"web+coffee:order", "web+coffee"},
      {"x-a.b-1:z", "x-a.b-1"},
      {"MAILTO:x", "MAILTO"},  // no case change
      {"no colon here", ""},
      {":starts-with-colon", ""},
      {"1abc:x", ""},                    // must start with a letter
      {"a b:x", ""},                     // blank inside
      {"../../etc/passwd:x", ""},        // no path games through the MIME type
      {"x-scheme-handler/a:b", ""},
  };
  for (const auto& [url, scheme] : rows) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ValidUrlScheme(url), scheme);
  }
}

TEST(ShellUtilTest, HandlerNameFromDesktopEntry) {
  // The running test binary plays the part of the browser, which gives the own-entry check a real
  // path to compare with.
  const fs::path own = GetExePath();
  struct Row {
    const char* probe;
    std::string entry;
    std::string expected;
  };
  // There are three outcomes: the entry's name, the scheme as a substitute when there is a command
  // but no name, and empty when there is no command or the command is this program. The row with
  // two groups yields "mailto" because the Name outside [Desktop Entry] does not count.
  const Row rows[] = {
      {"friendly name", "[Desktop Entry]\nName=Mail Test\nName[de]=Post\nExec=/bin/true %u\n", "Mail Test"},
      {"no name but a command", "[Desktop Entry]\nExec=/bin/true %u\n", "mailto"},
      {"nothing usable", "[Desktop Entry]\nType=Application\n", ""},
      {"keys of other groups ignored", "[Desktop Action x]\nName=Other\n[Desktop Entry]\nExec=/bin/true\n", "mailto"},
      {"this browser itself", "[Desktop Entry]\nName=Ombrix\nExec=\"" + own.string() + "\" %u\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probe);
    EXPECT_EQ(HandlerNameFromDesktopEntry(row.entry, "mailto", own), row.expected);
  }
  // This browser named by its file name, found on PATH.
  test_support::ScopedEnv env;
  // The Exec line below holds a bare file name, so it can be recognised only by a search that
  // passes the missing first folder and finds the binary in the second.
  env.Set("PATH", "/nonexistent:" + own.parent_path().string());
  EXPECT_EQ(HandlerNameFromDesktopEntry("[Desktop Entry]\nName=Ombrix\nExec=" + own.filename().string() + " %u\n",
                                        "mailto", own),
            "");
}

TEST(ShellUtilTest, FileUriKeepsNoQuoteOrBlank) {
  // The blank becomes %20, the quote %27, and the two UTF-8 bytes of the accented letter are
  // escaped one by one as %C3%A9, while the slashes stay.
  EXPECT_EQ(FileUriFromPath("/tmp/a b/it's/\xC3\xA9.txt"), "file:///tmp/a%20b/it%27s/%C3%A9.txt");
}

class ShellToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The xdg tools pick a desktop-specific branch from the session variables; without them they
    // take the generic one. The two display variables matter to the clipboard test, which begins
    // with no display.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "WAYLAND_DISPLAY", "DISPLAY"}) {
      env_.Unset(name);
    }
    env_.Set("HOME", (temp_ / "home").string());
    env_.Set("XDG_CONFIG_HOME", (temp_ / "config").string());
    // Nothing creates the "none" folder, so system-wide defaults and applications stay out of
    // sight.
    env_.Set("XDG_CONFIG_DIRS", (temp_ / "none").string());
    env_.Set("XDG_DATA_HOME", (temp_ / "data").string());
    env_.Set("XDG_DATA_DIRS", (temp_ / "none").string());
  }

  // Puts a stand-in tool first on PATH.
  void FakeTool(const std::string& name, const std::string& script) {
    Write(temp_ / "bin" / name, "#!/bin/sh\n" + script, true);
    // The system folders stay on PATH because the scripts themselves call cat. A second call with
    // the same name overwrites the earlier script.
    env_.Set("PATH", (temp_ / "bin").string() + ":/usr/bin:/bin");
  }

  // Declared before env_ and therefore destroyed after it, so the folder outlasts the object that
  // handles the variables pointing into it.
  test_support::TempDir temp_;
  test_support::ScopedEnv env_;
};

TEST_F(ShellToolsTest, ProtocolHandlerThroughXdgMime) {
  if (!platform::HasProgram("xdg-mime")) GTEST_SKIP() << "xdg-mime is not installed";
  // Two schemes get a default application; "unregistered" is left out on purpose, for the lookups
  // that must find nothing.
  Write(temp_ / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/mailto=mail-test.desktop\nx-scheme-handler/web+own=own.desktop\n");
  Write(temp_ / "data" / "applications" / "mail-test.desktop",
        "[Desktop Entry]\nType=Application\nName=Mail Test\nExec=/bin/true %u\n");
  // Its command is the test binary, so the lookup finds a handler but reports no name: the browser
  // must not offer to hand a link to itself.
  Write(temp_ / "data" / "applications" / "own.desktop",
        "[Desktop Entry]\nType=Application\nName=Ombrix\nExec=" + GetExePath().string() + " %u\n");

  EXPECT_EQ(GetExternalProtocolHandlerName("mailto:someone@example.test"), "Mail Test");
  EXPECT_EQ(GetExternalProtocolHandlerName("web+own:thing"), "");
  EXPECT_EQ(GetExternalProtocolHandlerName("unregistered:thing"), "");
  EXPECT_FALSE(OpenExternalUrl("unregistered:thing"));
  EXPECT_FALSE(OpenExternalUrl("no colon"));
  EXPECT_FALSE(OpenExternalUrl(":x"));
}

TEST_F(ShellToolsTest, ClipboardReportsTheToolsResult) {
  EXPECT_FALSE(SetClipboardText("no display, no tool"));

  env_.Set("DISPLAY", ":99");
  FakeTool("xclip", "cat > \"" + (temp_ / "clip").string() + "\"\n");
  EXPECT_TRUE(SetClipboardText("hello \xE2\x9C\x93"));
  EXPECT_EQ(ReadFile(temp_ / "clip").value_or(""), "hello \xE2\x9C\x93");

  // Reads all the input before failing, so the false result comes from the exit status and not
  // from a pipe closed early.
  FakeTool("xclip", "cat > /dev/null; exit 1\n");  // e.g. cannot open the display
  EXPECT_FALSE(SetClipboardText("lost"));
}

TEST_F(ShellToolsTest, DefaultBrowserComparesTheDesktopIdExactly) {
  // The last row prints the right id but exits with 2, so matching output is not enough. The first
  // row also shows that the newline added by echo does not spoil the match.
  const std::pair<const char*, bool> rows[] = {
      {"echo ombrix.desktop", true},
      {"echo Ombrix.desktop", false},
      {"echo other-browser.desktop", false},
      {"echo ombrix.desktop; exit 2", false},
  };
  for (const auto& [script, expected] : rows) {
    SCOPED_TRACE(script);
    FakeTool("xdg-settings", std::string(script) + "\n");
    EXPECT_EQ(IsDefaultBrowser(), expected);
  }
}

}  // namespace
}  // namespace quorl
