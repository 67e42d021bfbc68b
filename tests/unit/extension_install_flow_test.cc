// The controller's install flows over the fake engine: packages named by
// path, the store page's install request, and the adoption of an extension
// the engine installed into an account's profile while its store page showed.
#include <gtest/gtest.h>

#include <optional>

#include "browser/browser_controller.h"
#include "browser/extension_id.h"
#include "browser/extension_install_reply.h"
#include "browser/extensions_manager.h"
#include "browser/file_util.h"
#include "browser/i18n.h"
#include "browser/text_util.h"
#include "browser/workspace_store.h"
#include "platform/file_dialog.h"
#include "support/controller_test_base.h"
#include "support/crx_builder.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quorl::BrowserController;
using test_support::RunUntil;

// One workspace "home" with an account "acct"; its one tab, in the account,
// shows `url`.
quorl::WorkspaceDocument Document(const std::string& url) {
  quorl::WorkspaceDocument document;
  document.active_space_id = "home";
  quorl::Space home;
  home.id = "home";
  home.name = "Home";
  home.color = "#6E7BF2";
  home.active_tab_id = "t0";
  document.spaces = {home};
  quorl::Folder account;
  account.id = "acct";
  account.space_id = "home";
  account.name = "Account";
  account.isolated = true;
  document.folders = {account};
  quorl::Tab tab;
  tab.id = "t0";
  tab.space_id = "home";
  tab.folder_id = "acct";
  tab.url = url;
  document.tabs = {tab};
  document.settings.startup = "restore";
  document.settings.onboarded = true;
  return document;
}

class InstallFlowTest : public test_support::ControllerTestBase {
 protected:
  static void SetUpTestSuite() { key_ = new test_support::TestSigningKey(test_support::TestSigningKey::Ec()); }
  static void TearDownTestSuite() { delete key_; }
  void TearDown() override {
    ControllerTestBase::TearDown();
    quorl::I18n::ResetForTesting();  // the suites after this one start without texts
  }

  BrowserController& Start(const std::string& url) {
    WriteWorkspace(quorl::WorkspaceToJson(quorl::Workspace{Document(url)}));
    StartController();
    EXPECT_TRUE(RunUntil([&] { return controller_->uiReady[quorl::kUiSheet]; }));
    return *controller_;
  }
  static std::string Id() { return quorl::ExtensionIdFromKey(key_->PublicKeyDer()); }
  static std::string StorePage() { return "https://chromewebstore.google.com/detail/marker/" + Id(); }

  json Reply(const std::function<void(std::function<void(json)>)>& start) {
    std::optional<json> reply;
    start([&](json r) { reply = std::move(r); });
    EXPECT_TRUE(RunUntil([&] { return reply.has_value(); }));
    return reply.value_or(json());
  }

  static test_support::TestSigningKey* key_;
};
test_support::TestSigningKey* InstallFlowTest::key_ = nullptr;

TEST_F(InstallFlowTest, PackagePathsByExtension) {
  BrowserController& controller = Start("https://site.test/");
  const std::string zip =
      test_support::MakeZip(data_ / "scratch", {{"manifest.json", R"({"name": "Zipped", "version": "1"})"}});
  ASSERT_TRUE(quorl::WriteFileAtomic(data_ / "upper.ZIP", zip));
  ASSERT_TRUE(quorl::WriteFileAtomic(data_ / "lower.zip", zip));
  ASSERT_TRUE(quorl::WriteFileAtomic(data_ / "signed.CRX", test_support::SignedCrx3({key_}, *key_, zip)));

  // ".zip" only as written; any other name is refused untouched. (A folder
  // registers in place.)
  for (const std::string& path : {(data_ / "upper.ZIP").string(), std::string("x.txt")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Reply([&](auto reply) { controller.InstallExtensionFile(path, reply); }),
              (json{{"code", "extensions.invalidPackage"}, {"ok", false}}));
  }
  EXPECT_TRUE(controller.extensions->records().empty());

  const json crx = Reply([&](auto reply) { controller.InstallExtensionFile((data_ / "signed.CRX").string(), reply); });
  EXPECT_EQ(crx["ok"], true) << crx.dump();
  EXPECT_EQ(crx["code"], "extensions.added");
  EXPECT_EQ(crx["params"]["name"], "Zipped");
  const json lower = Reply([&](auto reply) { controller.InstallExtensionFile((data_ / "lower.zip").string(), reply); });
  EXPECT_EQ(lower["ok"], true) << lower.dump();
  EXPECT_EQ(controller.extensions->records().size(), 2u);
  EXPECT_TRUE(controller.extensions->RestartNeeded());

  EXPECT_TRUE(quorl::HasCrxExtension("/d/a.Crx"));
  EXPECT_FALSE(quorl::HasCrxExtension("/d.crx/a"));
  EXPECT_FALSE(quorl::HasCrxExtension("/d/a.crx.zip"));
}

TEST_F(InstallFlowTest, StorePageRequestNamesTheStoreByThePage) {
  BrowserController& controller = Start(StorePage());
  const CefRefPtr<CefBrowser> browser = controller.ActiveTabBrowser();
  ASSERT_TRUE(RunUntil([&] {
    return browser && browser->GetMainFrame() && browser->GetMainFrame()->GetURL().ToString() == StorePage();
  }));
  // Each sheet opens after its backdrop; a newer request replaces one still
  // waiting, so each waits for its own "open".
  controller.OnWebStoreInstallRequest(browser, Id());
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() >= 1; }));
  controller.OnWebStoreInstallRequest(nullptr, Id());  // no page to look at
  controller.OnWebStoreInstallRequest(browser, "");    // ignored
  ASSERT_TRUE(RunUntil([&] { return SheetOpens().size() >= 2; }));
  EXPECT_TRUE(fake_.Drain());
  const std::vector<json> opens = SheetOpens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0]["mode"], "extension");
  EXPECT_EQ(opens[0]["action"], "store");
  EXPECT_EQ(opens[0]["url"], StorePage());
  EXPECT_EQ(opens[1]["url"], Id());
}

TEST_F(InstallFlowTest, EngineInstallIntoTheAccountIsAdoptedOnce) {
  BrowserController& controller = Start(StorePage());
  // What the engine leaves in the account's profile: a version folder with
  // the manifest and its key (an older version without one lists first).
  const fs::path versions = controller.profiles->ProfileDir("acct") / "Extensions" / Id();
  fs::create_directories(versions / "0.9_0");
  ASSERT_TRUE(quorl::WriteFileAtomic(
      versions / "1.0_0" / "manifest.json",
      R"({"name": "Adopted", "version": "1.0", "key": ")" + quorl::Base64Encode(key_->PublicKeyDer()) + "\"}"));

  controller.PushState();  // arms the watch
  ASSERT_TRUE(RunUntil([&] { return !SheetOpens().empty(); }));
  const json open = SheetOpens().back();
  EXPECT_EQ(open["action"], "adopted");
  EXPECT_EQ(open["result"]["ok"], true) << open.dump();
  EXPECT_EQ(open["result"]["name"], "Adopted");
  ASSERT_NE(controller.extensions->registry().Find(Id()), nullptr);
  EXPECT_TRUE(controller.adoptedStoreIds.count(Id()));

  // Installed now: the page no longer offers it, and no second adoption runs.
  controller.PushState();
  EXPECT_TRUE(fake_.Drain());
  EXPECT_FALSE(controller.storeWatchPending);
  EXPECT_EQ(SheetOpens().size(), 1u);
}

TEST_F(InstallFlowTest, PickingWithoutAFileDialogSaysSo) {
  BrowserController& controller = Start("https://site.test/");
  env_.Unset("DISPLAY");
  env_.Unset("WAYLAND_DISPLAY");
  const json reply = Reply([&](auto r) { controller.PickExtensionFile(false, r); });
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["code"], "extensions.noFileDialog");
  EXPECT_NE(reply["message"], "extensions.noFileDialog");  // a text the user can read
}

TEST(FileDialogArgvTest, ProgramsGetTheirOwnArguments) {
  platform::FileDialogRequest file{false, "Pick", {".crx", ".zip"}};
  platform::FileDialogRequest folder{true, "Folder", {}};
  EXPECT_EQ(platform::FileDialogArgv("zenity", file),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Pick", "--file-filter=*.crx *.zip"}));
  EXPECT_EQ(platform::FileDialogArgv("zenity", folder),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Folder", "--directory"}));
  EXPECT_EQ(platform::FileDialogArgv("kdialog", file),
            (std::vector<std::string>{"kdialog", "--title", "Pick", "--getopenfilename", ".", "*.crx *.zip"}));
  EXPECT_EQ(platform::FileDialogArgv("kdialog", folder),
            (std::vector<std::string>{"kdialog", "--title", "Folder", "--getexistingdirectory", "."}));
}

}  // namespace
