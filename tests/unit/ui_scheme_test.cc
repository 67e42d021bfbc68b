// The UI host's resources: which paths the file server gives out (and the
// symlinks it refuses), the generated localisation script, extension icons
// kept inside their folders, the backdrop store's limit, MIME types and the
// headers every answer carries.
#include <gtest/gtest.h>

#include <fstream>

#include "browser/app_paths.h"
#include "browser/ui_scheme.h"
#include "engine/cef_request.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;

// Runs the UI resource handlers directly, with no browser or network, and compares what they
// return as plain values. Fetch drives one handler from opening to its last byte and packs the
// result into an Answer; a null handler becomes an Answer whose served stays false, which is how
// the tests recognise a refusal. UiFolderTest lays out real files and symlinks in a temporary
// folder, and UiSchemeFactoryTest adds the environment, the app paths and a factory on top. Icons
// and backdrops are registered through free functions and fetched back by URL, so that state lives
// outside the factory object.
struct Answer {
  bool served = false;
  int status = 0;
  std::string mime;
  CefResponse::HeaderMap headers;
  std::string body;
};

Answer Fetch(CefRefPtr<CefResourceHandler> handler) {
  Answer answer;
  if (!handler) return answer;
  answer.served = true;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = 0;
  CefString redirect;
  bool handle = false;
  // The handler is opened before its headers or body are asked for. No callback is passed here or
  // to Read, so only a handler that finishes its work at once can be driven this way.
  handler->Open(CefRequest::Create(), handle, nullptr);
  handler->GetResponseHeaders(response, length, redirect);
  answer.status = response->GetStatus();
  answer.mime = response->GetMimeType().ToString();
  response->GetHeaderMap(answer.headers);
  char buffer[4096];
  // Read sets the byte count on each round and returns false at the end. Appending by that count
  // gathers bodies longer than the buffer and keeps any zero bytes.
  int read = 0;
  while (handler->Read(buffer, sizeof buffer, read, nullptr)) answer.body.append(buffer, read);
  return answer;
}

// Parent folders come first because an ofstream does not create them. The stream is a temporary,
// so the file is flushed and closed when the statement ends and can be read straight away.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A UI folder with a few files, and outside it a secret and a folder of its
// own that links point to.
class UiFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(ui() / "sidebar.html", "sidebar");
    Write(ui() / "toolbar.html", "toolbar");
    Write(ui() / "shared/ui.css", "css");
    Write(ui() / "a-b_C.v2.js", "js");
    // This file and the next really exist, so their refusal must come from the characters in the
    // name and not from a missing file.
    Write(ui() / "my file.html", "blank");
    Write(ui() / "x%2e.html", "escaped");
    Write(temp_ / "outside/secret.txt", "secret");
    // The link's own name is plain and lies inside the folder, so only looking at where it leads
    // can refuse it.
    fs::create_symlink(temp_ / "outside/secret.txt", ui() / "leak.html");
    fs::create_symlink(temp_ / "outside", ui() / "linked");
    fs::create_symlink(ui() / "sidebar.html", ui() / "alias.html");
  }
  fs::path ui() const { return temp_ / "ui"; }

  test_support::TempDir temp_;
};

TEST_F(UiFolderTest, FileServerGivesOutOnlyPlainPathsInsideTheFolder) {
  struct Row {
    const char* path;
    const char* body;  // null: refused
  };
  const Row rows[] = {
      {"sidebar.html", "sidebar"},
      {"shared/ui.css", "css"},
      {"a-b_C.v2.js", "js"},
      {"alias.html", "sidebar"},         // a link that stays inside
      {"", nullptr},                     // nothing named
      {"/sidebar.html", nullptr},        // leading slash
      {"shared/../sidebar.html", nullptr},
      {"..", nullptr},
      {"a..b.html", nullptr},            // ".." anywhere, even inside a name
      {"my file.html", nullptr},         // blank
      {"x%2e.html", nullptr},            // percent escape
      {"shared\\ui.css", nullptr},       // backslash
      {"c:sidebar.html", nullptr},       // colon
      {"sid\xc3\xa9.html", nullptr},     // non-ASCII
      {"leak.html", nullptr},            // symlink to a file outside
      {"linked/secret.txt", nullptr},    // through a symlinked folder
      {"shared", nullptr},               // a folder, not a file
      {"missing.html", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Answer answer = Fetch(ServeFileUnder(ui(), row.path));
    // ASSERT ends the whole test at the first wrong row, and the trace names the path that failed.
    ASSERT_EQ(answer.served, row.body != nullptr);
    if (row.body) {
      EXPECT_EQ(answer.body, row.body);
    }
  }
}

TEST(UiMimeTypeTest, TableFirstThenEngineThenOctetStream) {
  struct Row {
    const char* path;
    const char* mime;
  };
  // Only the names matter, as none of these files is created. In "dir.d/file" a search for the
  // last dot across the whole path would wrongly yield "d/file" as the extension.
  const Row rows[] = {
      {"a.html", "text/html"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"shared/a.css", "text/css"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.json", "application/json"},
      {"fonts/a.woff2", "font/woff2"},
      {"a.jpg", "image/jpeg"},                     // the engine's table
      {"noextension", "application/octet-stream"},
      {"a.unknownext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},  // a dot in a folder is no extension
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(UiMimeType(row.path), row.mime);
  }
}

// The factory reads the UI folder fixed at start.
class UiSchemeFactoryTest : public UiFolderTest {
 protected:
  // The order matters: the base creates the folder, the variables point to it, InitAppPaths reads
  // them, and the factory is made last.
  void SetUp() override {
    UiFolderTest::SetUp();
    env_.Set("QUORL_USER_DATA_DIR", (temp_ / "data").string());
    env_.Set("QUORL_UI_DIR", ui().string());
    InitAppPaths();
    factory_ = MakeUiSchemeHandlerFactory();
  }
  // The icon table outlives the factory, so it is emptied to keep one test's entries from the
  // next.
  void TearDown() override { SetExtensionIcons({}); }

  Answer Get(const std::string& url) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return Fetch(factory_->Create(nullptr, nullptr, "ombrix", request));
  }

  test_support::ScopedEnv env_;
  CefRefPtr<CefSchemeHandlerFactory> factory_;
};

TEST_F(UiSchemeFactoryTest, PagesAndGeneratedScriptCarryTheUiHeaders) {
  struct Row {
    const char* url;
    const char* body;  // null: not served; "" : generated, checked below
  };
  // A bare host, with or without the slash, gives the sidebar, and a query or fragment does not
  // affect which file is picked.
  const Row rows[] = {
      {"ombrix://ui/", "sidebar"},
      {"ombrix://ui", "sidebar"},
      {"ombrix://ui/sidebar.html#peek", "sidebar"},
      {"ombrix://ui/toolbar.html?x=1", "toolbar"},
      {"ombrix://ui/shared/ui.css", "css"},
      {"ombrix://ui/leak.html", nullptr},
      {"ombrix://ui/my%20file.html", nullptr},
      {"not a url", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Answer answer = Get(row.url);
    ASSERT_EQ(answer.served, row.body != nullptr);
    if (!row.body) continue;
    EXPECT_EQ(answer.body, row.body);
    EXPECT_EQ(answer.status, 200);
    // The whole map is compared, so an extra header fails as well as a missing one.
    EXPECT_EQ(answer.headers, UiResponseHeaders());
  }
  // The loop compares against this same function, so the literal values are pinned here once.
  EXPECT_EQ(UiResponseHeaders(),
            (CefResponse::HeaderMap{{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}));

  // SetUp writes no such file into the shared folder, so a served answer has to be generated.
  Answer script = Get("ombrix://ui/shared/localization.js");
  ASSERT_TRUE(script.served);
  EXPECT_EQ(script.mime, "text/javascript");
  EXPECT_EQ(script.headers, UiResponseHeaders());
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(script.body.rfind("window.__QUORL_LOCALIZATION__=", 0), 0u);
  EXPECT_EQ(script.body.back(), ';');
}

TEST_F(UiSchemeFactoryTest, ExtensionIconsStayInsideTheirExtensionFolder) {
  const fs::path ext = temp_ / "ext";
  Write(ext / "icons/48.png", "png");
  fs::create_symlink(temp_ / "outside/secret.txt", ext / "icons/link.png");
  // The climbing, absolute and linked entries all lead to the secret file, which exists, so a
  // missing file cannot explain their refusal. Joining a folder with an absolute path yields the
  // absolute path alone, so joining by itself confines nothing.
  SetExtensionIcons({
      {"good", {ext, "icons/48.png"}},
      {"climbs", {ext, "../outside/secret.txt"}},
      {"absolute", {ext, (temp_ / "outside/secret.txt").string()}},
      {"linked", {ext, "icons/link.png"}},
      {"noicon", {ext, ""}},
  });
  Answer good = Get("ombrix://ui/ext-icon/good");
  ASSERT_TRUE(good.served);
  EXPECT_EQ(good.body, "png");
  EXPECT_EQ(good.mime, "image/png");
  EXPECT_EQ(good.headers, UiResponseHeaders());
  for (const char* id : {"climbs", "absolute", "linked", "noicon", "unknown"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(Get(std::string("ombrix://ui/ext-icon/") + id).served);
  }
}

TEST_F(UiSchemeFactoryTest, BackdropStoreKeepsTheSixteenNewest) {
  // Seventeen images go into a store of sixteen, so b1 drops out and b2 to b17 remain. Filling it
  // past the limit also makes the result independent of images left by earlier tests.
  for (int i = 1; i <= 17; ++i) PutBackdropImage("b" + std::to_string(i) + ".jpg", "jpeg" + std::to_string(i));
  EXPECT_FALSE(Get("ombrix://ui/backdrop/b1.jpg").served);
  for (int i = 2; i <= 17; ++i) {
    Answer answer = Get("ombrix://ui/backdrop/b" + std::to_string(i) + ".jpg");
    ASSERT_TRUE(answer.served) << i;
    EXPECT_EQ(answer.body, "jpeg" + std::to_string(i));
    EXPECT_EQ(answer.mime, "image/jpeg");
  }
}

}  // namespace
}  // namespace quorl
