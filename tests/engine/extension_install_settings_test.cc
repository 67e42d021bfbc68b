// Settings → Extensions in the browser's own sheet page over real Chromium,
// as a person uses it: each install's answer said with its names, a ZIP
// that carries an installed ZIP's key refused where nobody can be asked and
// put as a question (keeping the installed one by default) where someone
// can, and a registered folder that was moved listed as not found, pointed
// at its new place and removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/app_paths.h"
#include "browser/browser_controller.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/main_window.h"
#include "browser/renderer_app.h"
#include "browser/text_util.h"
#include "browser/ui_surface.h"
#include "browser/workspace_store.h"
#include "support/crx_builder.h"
#include "support/engine_test_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::EvaluateInPage;
using test_support::RunUntil;

class ExtensionSettingsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer_ = new RendererApp();
    cef_engine::SetRendererApp(renderer_);
    env_.Set("QUORL_USER_DATA_DIR", DataDir().string());
    env_.Set("QUORL_UI_DIR", std::string(OMBRIX_SOURCE_DIR) + "/ui");
    InitAppPaths();
    WorkspaceDocument document;
    Space space;
    space.id = "home";
    space.name = "Home";
    space.color = "#6E7BF2";
    document.spaces.push_back(space);
    document.active_space_id = "home";
    document.settings.onboarded = true;
    fs::create_directories(DataDir());
    std::ofstream(DataDir() / "workspace.json") << WorkspaceToJson(Workspace(std::move(document)));
  }
  void TearDown() override {
    controller_.reset();
    cef_engine::SetRendererApp(nullptr);
    renderer_ = nullptr;
  }

  fs::path DataDir() { return root_.path() / "data"; }

  // A started browser with its settings sheet open at Extensions.
  BrowserController& StartWithSettings() {
    controller_ = std::make_unique<BrowserController>();
    controller_->Start();
    controller_->StartUiPages();
    EXPECT_TRUE(RunUntil([&] { return controller_->readyForUrls && controller_->uiReady[kUiSheet]; }, 60000));
    controller_->ShowSheet("settings", {{"section", "extensions"}});
    EXPECT_TRUE(RunUntil([&] { return controller_->mainWindow->IsSheetVisible() && Page("!!document.querySelector('.inline input')") == true; }, 30000));
    return *controller_;
  }

  json Page(const std::string& script) { return EvaluateInPage(controller_->uiBrowsers[kUiSheet], script); }
  std::string PageText() {
    const json text = Page("document.body.innerText");
    return text.is_string() ? text.get<std::string>() : "";
  }
  std::string Status() {
    const json text = Page("(document.querySelector('p.status') || {}).textContent || ''");
    return text.is_string() ? text.get<std::string>() : "";
  }

  // Types `text` into the field and presses the button named `button`, in
  // one step: a state push redraws the section with an empty field.
  void Enter(const std::string& text, const std::string& button) { Press(button, text); }
  void Press(const std::string& button, const std::string& typed = "") {
    const std::string press =
        "(() => { const input = document.querySelector('.inline input');"
        " const b = [...document.querySelectorAll('button')].find(b => b.textContent === " + json(button).dump() + ");"
        " if (!b || !input) return false; input.value = " + json(typed).dump() + "; b.click(); return true; })()";
    EXPECT_TRUE(RunUntil([&] { return Page(press) == true; }, 20000)) << "no button " << button << " in\n" << PageText();
  }
  // The page's status line once it says `expected`.
  void ExpectStatus(const std::string& expected) {
    EXPECT_TRUE(RunUntil([&] { return Status() == expected; }, 60000))
        << "the page says: " << Status() << "\n" << PageText();
  }

  std::string Zip(const std::vector<test_support::ZipEntry>& entries) {
    return test_support::MakeZip(root_.path() / "scratch.zip", entries);
  }
  fs::path File(const std::string& name, const std::string& bytes) {
    const fs::path path = root_.path() / name;
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    return path;
  }

  test_support::TempDir root_;
  test_support::ScopedEnv env_;
  CefRefPtr<RendererApp> renderer_;
  std::unique_ptr<BrowserController> controller_;
};

TEST_F(ExtensionSettingsEngineTest, InstallAnswersNameBothExtensionsAndAReplacementIsAskedFor) {
  // Installed: a ZIP ("Notes", whose key sits in its manifest) and a CRX.
  const std::string notesKey = Base64Encode("the notes extension's key");
  auto notes = [&](const std::string& name) {
    return Zip({{"manifest.json", "{\"manifest_version\": 3, \"name\": \"" + name +
                                      "\", \"version\": \"1\", \"key\": \"" + notesKey + "\"}"}});
  };
  const test_support::TestSigningKey signer = test_support::TestSigningKey::Ec();
  BrowserController& controller = StartWithSettings();
  Enter(File("notes.zip", notes("Notes")).string(), "Add extension");
  ExpectStatus("“Notes” was added");
  Enter(File("signed.crx", test_support::SignedCrx3({&signer}, signer,
                                                    Zip({{"manifest.json", R"({"name": "Signed", "version": "1"})"}})))
            .string(),
        "Add extension");
  ExpectStatus("“Signed” was added");
  ASSERT_EQ(controller.extensions->records().size(), 2u);
  const ExtensionRecord installed = controller.extensions->records()[0];

  // Nobody sees this browser: a package claiming Notes's key is refused by
  // name, as is one claiming the CRX's; a damaged archive and texts the
  // engine cannot read are said as such.
  controller.personPresent = [] { return false; };
  const fs::path thief = File("thief.zip", notes("Thief"));
  const std::string damaged =
      Zip({{"manifest.json", R"({"name": "Cut", "version": "1"})"}, {"a.js", std::string(5000, 'a'), false}});
  struct Row {
    fs::path file;
    std::string said;
  } rows[] = {
      {thief, "“Thief” was not added: it would replace the installed extension “Notes” and see its data. Remove "
              "“Notes” first to add it"},
      {File("claim.zip", Zip({{"manifest.json", "{\"name\": \"Claim\", \"version\": \"1\", \"key\": \"" +
                                                    Base64Encode(signer.PublicKeyDer()) + "\"}"}})),
       "“Claim” was not added: it claims the identity of the installed extension “Signed”"},
      {File("damaged.zip", damaged.substr(0, damaged.size() / 2)), "The package is damaged and could not be unpacked"},
      {File("texts.zip", Zip({{"manifest.json", R"({"name": "__MSG_n__", "version": "1", "default_locale": "en"})"},
                              {"_locales/en/messages.json", std::string(200000, '[') + std::string(200000, ']')}})),
       "The extension's texts for its default language (its _locales messages.json) are missing or damaged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file.filename().string());
    Enter(row.file.string(), "Add extension");
    ExpectStatus(row.said);
  }
  ASSERT_EQ(controller.extensions->records().size(), 2u);
  EXPECT_EQ(controller.extensions->records()[0].name, "Notes");

  // Someone sees it: the page asks, with keeping Notes the default.
  controller.personPresent = [] { return true; };
  const std::string question =
      "“Thief” carries the identity of the installed extension “Notes”: it would replace it and see everything "
      "“Notes” has stored. Replace “Notes”?";
  Enter(thief.string(), "Add extension");
  EXPECT_TRUE(RunUntil([&] { return PageText().find(question) != std::string::npos; }, 60000)) << PageText();
  EXPECT_TRUE(RunUntil([&] { return Page("document.activeElement && document.activeElement.textContent") == "Keep “Notes”"; }))
      << Page("document.activeElement && document.activeElement.outerHTML");
  Press("Keep “Notes”");
  ExpectStatus("“Thief” was not added; “Notes” stays as it was");
  EXPECT_EQ(controller.extensions->records()[0].name, "Notes");

  Enter(thief.string(), "Add extension");
  EXPECT_TRUE(RunUntil([&] { return PageText().find(question) != std::string::npos; }, 60000)) << PageText();
  Press("Replace");
  ExpectStatus("“Thief” was added");
  ASSERT_EQ(controller.extensions->records().size(), 2u);
  EXPECT_EQ(controller.extensions->records()[0].name, "Thief");
  EXPECT_EQ(controller.extensions->records()[0].id, installed.id);
}

TEST_F(ExtensionSettingsEngineTest, AMovedFolderIsListedAsNotFoundAndCanBeFoundAgain) {
  const fs::path folder = root_.path() / "dev" / "tool";
  ASSERT_TRUE(WriteFileAtomic(folder / "manifest.json", R"({"manifest_version": 3, "name": "Tool", "version": "1"})"));
  StartWithSettings();
  Enter(folder.string(), "Add extension");
  ExpectStatus("“Tool” was added");
  ASSERT_EQ(controller_->extensions->records().size(), 1u);
  const std::string id = controller_->extensions->records()[0].id;
  const fs::path shadow = controller_->extensions->registry().ShadowDir(id);
  controller_.reset();

  // The developer moves the folder; the next start still lists it.
  const fs::path moved = root_.path() / "projects" / "tool";
  fs::create_directories(moved.parent_path());
  fs::rename(folder, moved);
  StartWithSettings();
  EXPECT_TRUE(RunUntil([&] {
    return PageText().find("Folder not found: " + fs::canonical(root_.path()).string() + "/dev/tool") != std::string::npos;
  })) << PageText();
  Enter(moved.string(), "Locate folder…");
  ExpectStatus("“Tool” loads from its new folder after a restart");
  ASSERT_EQ(controller_->extensions->records().size(), 1u);
  EXPECT_EQ(controller_->extensions->records()[0].id, id);
  EXPECT_EQ(controller_->extensions->records()[0].dir, fs::canonical(moved).string());
  EXPECT_TRUE(RunUntil([&] { return PageText().find("Folder not found") == std::string::npos; })) << PageText();
  controller_.reset();

  // Gone for good: removing it removes the browser's copy too.
  fs::remove_all(moved);
  StartWithSettings();
  EXPECT_TRUE(RunUntil([&] { return PageText().find("Folder not found") != std::string::npos; })) << PageText();
  Press("Remove");
  EXPECT_TRUE(RunUntil([&] { return controller_->extensions->records().empty() && !fs::exists(shadow); }, 30000));
}

}  // namespace
}  // namespace quorl
