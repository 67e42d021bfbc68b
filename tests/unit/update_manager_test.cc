/*
 * Runs an UpdateManager through check, download, hash and staging against a scripted HTTP service
 * and a temporary folder, then asserts on its state, its JSON, its files and its change callbacks.
 * Replies are set on the service before the step that asks for them, and update.json is written
 * before the manager is built, because it is loaded at construction. Check, Download and Cancel
 * change the state before they return; network and hash results arrive later, so tests pump the UI
 * loop until the awaited state shows. Tests of late results hold a reply or a hash halfway, cancel
 * or destroy the manager, let the work finish, then flush the thread that did it before asserting
 * that nothing changed.
 */
#include "browser/update_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "browser/file_util.h"
#include "browser/update_manifest.h"
#include "browser/update_schedule.h"
#include "browser/update_staging.h"
#include "support/scripted_update_service.h"
#include "support/temp_dir.h"
#include "support/engine_loop.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using Reply = test_support::ScriptedUpdateService::Reply;

constexpr char kCheckPath[] = "/api/update";
constexpr char kInstallerPath[] = "/files/ombrix-setup";
constexpr char kDigestPath[] = "/files/ombrix-setup.sha256";
constexpr char kNewVersion[] = "1.0.0";

// Hashes through a real file, the way an installer on disk is hashed. The unnamed ofstream dies at
// the end of its statement, so the bytes are flushed and closed before FileSha256Hex opens the
// file.
std::string Sha256Of(const std::string& bytes) {
  test_support::TempDir temp;
  std::ofstream(temp / "f", std::ios::binary) << bytes;
  return FileSha256Hex(temp / "f");
}

// Wall clock, not a steady clock: the value is written to update.json and compared with the clock
// by a manager built later.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Stands where the installer goes: a FIFO, so hashing on the file thread
// blocks until the test writes the bytes and closes it — a hash the test can
// hold in the middle.
class HeldInstaller {
 public:
  // Opening a FIFO for writing blocks until someone opens it for reading, so the open runs on its
  // own thread and its return is the signal that the hash has begun. The FIFO has to exist before
  // that thread starts, or the open would fail at once.
  explicit HeldInstaller(const fs::path& path) : path_(path) {
    fs::create_directories(path.parent_path());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    writer_ = std::thread([this] {
      fd_ = open(path_.c_str(), O_WRONLY);
      // Set after fd_, so a thread that sees true here also sees the valid descriptor.
      opened_ = true;
    });
  }
  // If no reader ever came, the writer thread is still stuck in open() and a plain join would
  // hang. A non-blocking read open succeeds without a writer and releases it; that descriptor
  // stays open until the join, so the writer finds a reader. fd_ is read only after the join, when
  // the thread can no longer change it.
  ~HeldInstaller() {
    if (!opened_) {
      const int unblock = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      writer_.join();
      if (unblock >= 0) close(unblock);
    } else {
      writer_.join();
    }
    if (fd_ >= 0) close(fd_);
  }
  // true once the hash has opened the file.
  bool hashing() const { return opened_; }
  // Call only once hashing() is true; before that fd_ may still be -1. One write() has to take all
  // the bytes, which suits small bodies such as the 12 bytes of "installer v1". A failed ASSERT
  // leaves only this method, not the calling test.
  void Write(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // Closing the only write end gives the reader its end of file, which lets the hash finish.
  // Resetting fd_ keeps the destructor from closing the same number again.
  void Close() {
    close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  std::atomic<bool> opened_{false};
  int fd_ = -1;
  std::thread writer_;
};

class UpdateManagerTest : public ::testing::Test {
 protected:
  // The endpoint override and the engine threads are both in place before a test builds a manager,
  // which needs them for its requests and its hashing.
  void SetUp() override {
    // A trailing "/" on the override is dropped before the query.
    setenv(kUpdateEndpointEnv, (service_.Url(kCheckPath) + "/").c_str(), 1);
    ASSERT_TRUE(cef_engine::StartThreads());
  }
  // Reverse order of SetUp: the manager goes while the engine threads still run. Tests that
  // already reset it are fine, since resetting an empty pointer does nothing.
  void TearDown() override {
    manager_.reset();
    cef_engine::StopThreads();
    unsetenv(kUpdateEndpointEnv);
  }

  // The new manager is fully built before manager_ takes it, and the change callback reads
  // manager_, so a notification from inside the constructor would reach a null or older manager.
  // Tests that simulate a restart reset manager_ first, so that the old one is gone before the new
  // one reads the folder.
  UpdateManager& Make() {
    manager_ = std::make_unique<UpdateManager>(
        temp_.path(),
        [this] {
          ++changes_;
          // One entry per notification, not per transition: progress reports during a download add
          // repeated kDownloading entries.
          states_.push_back(manager_->state());
        },
        [this] { return can_self_update_; });
    return *manager_;
  }

  // An empty download_url leaves out the "download" member, giving an offer with a release page
  // but nothing the manager can fetch itself.
  json Manifest(const std::string& version, const std::string& download_url) const {
    json manifest = {{"version", version},
                     {"date", "2026-05-01"},
                     {"page", "https://e.com/release/" + version},
                     {"notes", {{"en", {"Faster"}}}}};
    if (!download_url.empty()) {
      manifest["download"] = {{"url", download_url}, {"sha256Url", service_.Url(kDigestPath)}};
    }
    return manifest;
  }
  // The service offers `version` with `installer` and its digest. The
  // download URL carries a query and a fragment the file name must lose.
  void ServeRelease(const std::string& version, const std::string& installer = "installer v1") {
    // Kept so a test can put the very bytes on disk, or into a FIFO, that the served digest
    // matches.
    installer_ = installer;
    service_.Set(kCheckPath, {200, Manifest(version, service_.Url(kInstallerPath) + "?x=1#top").dump()});
    service_.Set(kInstallerPath, {200, installer});
    // Laid out as sha256sum prints it: 64 hex digits, two spaces, the file name. The manager has
    // to take the digits and ignore the rest.
    service_.Set(kDigestPath, {200, Sha256Of(installer) + "  ombrix-setup\n"});
  }
  // update.json as an earlier run left it.
  void StoreState(int64_t last_check, const json& latest) {
    // A null `latest` is left out rather than stored as null, like a run that checked but holds no
    // offer.
    json document = {{"lastCheck", last_check}};
    if (!latest.is_null()) document["latest"] = latest;
    ASSERT_TRUE(WriteFileAtomic(updates() / "update.json", document.dump(2)));
  }
  void StoreRelease(const std::string& version) {
    StoreState(NowSeconds(), Manifest(version, service_.Url(kInstallerPath) + "?x=1#top"));
  }

  // Returns at once if the state already holds, so call it after a step that has moved the state
  // away; Check and Download do so before they return.
  bool RunUntilState(UpdateManager::State state) {
    return test_support::RunUiUntil([&] { return manager_->state() == state; });
  }
  // From a fresh start: checked, and version 1.0.0 offered.
  void MakeAvailable() {
    // Leaves one finished request on the service, which later request counts have to include.
    ServeRelease(kNewVersion);
    Make().Check();
    ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
  }

  fs::path updates() const { return temp_ / "Updates"; }
  fs::path version_dir() const { return updates() / kNewVersion; }
  // The name is the last segment of kInstallerPath, because the manager names the file after the
  // download URL; the two have to change together.
  fs::path installer_file() const { return version_dir() / "ombrix-setup"; }
  // A missing file gives null and broken JSON gives a discarded value instead of an exception, so
  // a bad file shows up as a failed expectation.
  json StoredState() const {
    const std::optional<std::string> text = ReadFile(updates() / "update.json");
    return text ? json::parse(*text, nullptr, false) : json();
  }

  // Declared before manager_, so the service and the folder outlive it even if TearDown did not
  // run.
  test_support::ScriptedUpdateService service_;
  test_support::TempDir temp_;
  std::unique_ptr<UpdateManager> manager_;
  bool can_self_update_ = true;
  int changes_ = 0;
  std::vector<UpdateManager::State> states_;
  std::string installer_;
};

// --- Construction ---

TEST_F(UpdateManagerTest, FirstStartIsIdleAndSaysSo) {
  // With no update.json each field is still present with an empty value, and the page falls back
  // to the general download page. Construction itself sends no change notification.
  Make();
  EXPECT_EQ(manager_->StateJson(), json({{"state", "idle"},
                                         {"current", kAppVersion},
                                         {"latest", nullptr},
                                         {"direct", false},
                                         {"received", 0},
                                         {"total", 0},
                                         {"error", ""},
                                         {"lastCheck", 0}}));
  EXPECT_EQ(manager_->DownloadPageUrl(), std::string(kUpdateServiceBaseUrl) + "/download");
  EXPECT_EQ(changes_, 0);
}

TEST_F(UpdateManagerTest, StartUpKeepsOnlyTheHeldNewerVersionFolder) {
  json latest = Manifest(kNewVersion, service_.Url(kInstallerPath));
  // Written directly because StoreState takes an integer: 1234.9 checks that a fractional time is
  // read and cut to 1234.
  ASSERT_TRUE(WriteFileAtomic(updates() / "update.json",
                              json({{"lastCheck", 1234.9}, {"latest", latest}}).dump(2)));
  // Each folder gets a subfolder, so removing the stale ones has to be recursive. 1.0.0 is the
  // held offer; the others are older, current or no version at all.
  for (const char* folder : {kNewVersion, "0.3.7", "0.3.8", "junk"}) {
    fs::create_directories(updates() / folder / "inner");
  }
  // Plain files next to the version folders have to survive the sweep, which removes directories
  // only.
  std::ofstream(updates() / "notes.txt") << "kept";
  std::ofstream(updates() / "update.json.tmp") << "kept";

  Make();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  EXPECT_EQ(manager_->StateJson()["lastCheck"], 1234);
  EXPECT_TRUE(fs::exists(updates() / kNewVersion));
  for (const char* gone : {"0.3.7", "0.3.8", "junk"}) EXPECT_FALSE(fs::exists(updates() / gone)) << gone;
  EXPECT_TRUE(fs::exists(updates() / "notes.txt"));
  EXPECT_TRUE(fs::exists(updates() / "update.json.tmp"));
  EXPECT_EQ(manager_->StateJson()["latest"], UpdateManifestJson(*ParseUpdateManifest(latest), false));
  EXPECT_EQ(manager_->DownloadPageUrl(), "https://e.com/release/1.0.0");
  EXPECT_EQ(changes_, 0);
}

TEST_F(UpdateManagerTest, StagedInstallerComesUpReadyOnlyWhereItBelongs) {
  StoreRelease(kNewVersion);
  fs::create_directories(version_dir());
  std::ofstream(installer_file()) << "installer";
  ASSERT_TRUE(WriteStagedInstaller(version_dir(), installer_file(), Sha256Of("installer")));
  Make();
  // Hashed again before it is offered.
  EXPECT_EQ(manager_->state(), UpdateManager::State::kVerifying);
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
  EXPECT_EQ(manager_->installerPath(), installer_file());
  manager_.reset();

  // staged.txt naming a file outside the version folder is not trusted.
  std::ofstream(temp_ / "planted") << "x";
  // The offer in update.json is untouched, so the manager still comes up available. It does so
  // straight from construction, without passing through kVerifying: the path is refused before
  // anything is hashed.
  ASSERT_TRUE(WriteFileAtomic(version_dir() / kStagedFileName, (temp_ / "planted").string()));
  Make();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  EXPECT_TRUE(manager_->installerPath().empty());
}

// An installer that changed after it was checked would be refused at install
// time, and the browser would come back "ready" again after every restart:
// it is dropped at start, and the state says why.
TEST_F(UpdateManagerTest, StagedInstallerChangedSinceItsCheckIsDroppedAtStart) {
  StoreRelease(kNewVersion);
  fs::create_directories(version_dir());
  std::ofstream(installer_file()) << "installer";
  ASSERT_TRUE(WriteStagedInstaller(version_dir(), installer_file(), Sha256Of("installer")));
  // Appending after WriteStagedInstaller leaves the recorded digest describing the old bytes, so
  // the hash at start cannot match.
  std::ofstream(installer_file(), std::ios::app) << " and more";
  Make();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
  EXPECT_EQ(manager_->StateJson()["error"], "update.errStale");
  EXPECT_TRUE(manager_->installerPath().empty());
  EXPECT_FALSE(fs::exists(installer_file()));
  EXPECT_FALSE(fs::exists(version_dir() / kStagedFileName));
  // The error lives only in memory. The installer and its record are gone but update.json still
  // holds the offer, so the next manager starts as available with nothing to verify.
  manager_.reset();
  Make();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable) << "a later start offers the download again";
}

TEST_F(UpdateManagerTest, InstalledOrInvalidStoredVersionsAreDropped) {
  StoreRelease(kAppVersion);  // the version just installed
  fs::create_directories(updates() / kAppVersion);
  std::ofstream(updates() / kAppVersion / "ombrix-setup") << "old installer";
  Make();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kIdle);
  EXPECT_FALSE(fs::exists(updates() / kAppVersion));
  // Start-up drops the offer from memory without rewriting update.json.
  EXPECT_EQ(StoredState()["latest"]["version"], kAppVersion) << "kept until the next check";
  manager_.reset();

  json bad = Manifest("2.0.0", "");
  // The version is newer, but a page address that is refused makes the whole stored manifest
  // unusable, so no partial offer is shown.
  bad["page"] = "http://evil.example/";
  StoreState(5, bad);
  Make();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kIdle);
  EXPECT_TRUE(manager_->StateJson()["latest"].is_null());
}

// --- Check ---

TEST_F(UpdateManagerTest, CheckFindsANewerVersion) {
  ServeRelease(kNewVersion);
  Make().Check();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kChecking);
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
  // Exactly two notifications: one as the check starts, one with its result.
  EXPECT_EQ(states_, (std::vector<UpdateManager::State>{UpdateManager::State::kChecking, UpdateManager::State::kAvailable}));
  ASSERT_EQ(service_.requests().size(), 1u);
  // The query directly follows the path, which shows that the slash added in SetUp was dropped.
  EXPECT_EQ(service_.requests()[0].target, std::string(kCheckPath) + "?platform=linux-x64&v=0.3.8");

  const json stored = StoredState();
  EXPECT_NEAR(stored["lastCheck"].get<double>(), static_cast<double>(NowSeconds()), 5);
  // The file keeps the download URL whole, with query and fragment, since a later run needs it.
  // The JSON for the UI leaves the download out and only says through "direct" that one is
  // possible.
  EXPECT_EQ(stored["latest"]["download"]["url"], service_.Url(kInstallerPath) + "?x=1#top");
  const json state = manager_->StateJson();
  EXPECT_EQ(state["state"], "available");
  EXPECT_EQ(state["latest"]["version"], kNewVersion);
  EXPECT_FALSE(state["latest"].contains("download"));
  EXPECT_TRUE(state["direct"]);
}

TEST_F(UpdateManagerTest, CheckFindingNothingNewerForgetsTheOffer) {
  StoreRelease(kNewVersion);
  Make();
  ASSERT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  // The service answers with the running version, which is not newer, so the held offer has to go
  // from memory and from update.json alike.
  service_.Set(kCheckPath, {200, Manifest(kAppVersion, "").dump()});
  manager_->Check();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kCurrent));
  EXPECT_TRUE(manager_->StateJson()["latest"].is_null());
  EXPECT_FALSE(StoredState().contains("latest"));
  EXPECT_GT(StoredState()["lastCheck"].get<int64_t>(), 5);
}

TEST_F(UpdateManagerTest, FailedChecksChangeNothingButTheState) {
  json bad_page = Manifest("2.0.0", "");
  bad_page["page"] = "http://localhost.example/";
  json oversized = Manifest("2.0.0", "");
  // push_back turns the missing member into an array; 2000 strings of 800 characters make
  // 1,600,000 bytes, well past 1 MiB (1,048,576).
  for (int i = 0; i < 2000; ++i) oversized["padding"].push_back(std::string(800, 'p'));
  const Reply replies[] = {
      {404, Manifest("2.0.0", "").dump()},
      {200, "not json"},
      {200, bad_page.dump()},
      {200, oversized.dump()},  // 1.6 MB: cut at 1 MiB, no longer JSON
      {200, Manifest("2.0.0", "").dump(), /*abortHalfway=*/true},
  };
  StoreState(77, Manifest(kNewVersion, service_.Url(kInstallerPath)));
  const json stored = StoredState();
  Make();
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.body.substr(0, 40));
    service_.Set(kCheckPath, reply);
    // From the second pass on the state is already kError, but Check moves it to kChecking before
    // returning, so the wait below is for this pass's result.
    manager_->Check();
    ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
    EXPECT_EQ(manager_->StateJson()["error"], "update.errNetwork");
    EXPECT_EQ(manager_->StateJson()["lastCheck"], 77);
    EXPECT_EQ(manager_->StateJson()["latest"]["version"], kNewVersion);
    EXPECT_EQ(StoredState(), stored);
  }
}

TEST_F(UpdateManagerTest, CheckIsIgnoredWhileBusyOrReady) {
  ServeRelease(kNewVersion);
  Make().Check();
  // The first check is still in flight, so this call must not send a second request; the count of
  // 1 below proves it.
  manager_->Check();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
  EXPECT_EQ(service_.Count(kCheckPath), 1);

  manager_->Download();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
  const int changes = changes_;
  manager_->Check();
  manager_->CheckIfDue();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kReady);
  EXPECT_EQ(changes_, changes);
  EXPECT_EQ(service_.Count(kCheckPath), 1);
}

TEST_F(UpdateManagerTest, CheckIfDueWaitsTwentyHours) {
  ServeRelease(kNewVersion);
  // Twenty hours are 72,000 seconds. 71,990 leaves ten seconds for a slow run before the check
  // would become due; exactly 72,000 already counts as due, and time passing can only push it
  // further.
  StoreState(NowSeconds() - 71990, nullptr);
  Make().CheckIfDue();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kIdle);
  manager_.reset();

  StoreState(NowSeconds() - 72000, nullptr);
  Make().CheckIfDue();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kChecking);
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
}

// A damaged update.json must never stop the checks: extreme times saturate
// on reading and a time in the future counts as due.
TEST_F(UpdateManagerTest, CheckIfDueSurvivesExtremeStoredTimes) {
  ServeRelease(kNewVersion);
  // Subtracting the smallest int64 from the current time would overflow, and 1e300 does not fit an
  // int64 at all. The last value is an hour ahead: its age of -3600 is below 72,000, so without a
  // rule for future times the check would wait.
  const json extremes[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), -1e300, 1e300,
                           NowSeconds() + 3600};
  for (const json& last_check : extremes) {
    SCOPED_TRACE(last_check.dump());
    // Each pass overwrites the file, since the successful check before it stored a valid time and
    // an offer.
    ASSERT_TRUE(WriteFileAtomic(updates() / "update.json", json({{"lastCheck", last_check}}).dump()));
    Make().CheckIfDue();
    EXPECT_EQ(manager_->state(), UpdateManager::State::kChecking);
    ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
    manager_.reset();
  }
}

// --- Download and verification ---

TEST_F(UpdateManagerTest, DownloadShowsProgressThenVerifiesAndStages) {
  MakeAvailable();
  const std::string installer(3 << 20, 'i');
  // 3 MiB, so half is 1,572,864 bytes. ServeRelease replaces the small installer and its digest
  // together; the offer already held points at the same URLs and needs no new check.
  ServeRelease(kNewVersion, installer);
  service_.Set(kInstallerPath, {200, installer, false, /*holdHalfway=*/true});
  manager_->Download();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kDownloading);
  ASSERT_TRUE(service_.WaitUntilHeld(10000));
  // Half the body has arrived: the UI can draw a bar.
  ASSERT_TRUE(test_support::RunUiUntil(
      [&] { return manager_->StateJson()["received"].get<int64_t>() >= static_cast<int64_t>(installer.size() / 2); }));
  json state = manager_->StateJson();
  EXPECT_EQ(state["state"], "downloading");
  EXPECT_EQ(state["total"], installer.size());
  EXPECT_TRUE(fs::exists(version_dir() / "ombrix-setup.part"));
  service_.Release();

  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
  EXPECT_EQ(manager_->installerPath(), installer_file());
  EXPECT_EQ(ReadFile(installer_file()), installer);
  // The record holds the path and nothing else, not even a line end.
  EXPECT_EQ(ReadFile(version_dir() / kStagedFileName), installer_file().string());
  EXPECT_TRUE(VerifyStagedInstaller(installer_file()));
  EXPECT_FALSE(fs::exists(version_dir() / "ombrix-setup.part"));
  EXPECT_EQ(manager_->StateJson()["state"], "ready");
  // Private like the rest of the data folder.
  EXPECT_EQ(fs::status(installer_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(version_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(updates()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The digest is fetched after the installer, so it is the last request.
  EXPECT_EQ(service_.requests().back().Path(), kDigestPath);
}

TEST_F(UpdateManagerTest, ProgressReachesTheUiAtMostOncePer120Ms) {
  MakeAvailable();
  ServeRelease(kNewVersion, std::string(8 << 20, 'i'));  // hundreds of chunks
  // Drops the entries left by the check, so that only notifications from this download are
  // counted.
  states_.clear();
  const auto start = std::chrono::steady_clock::now();
  manager_->Download();
  ASSERT_TRUE(test_support::RunUiUntil([&] { return manager_->state() != UpdateManager::State::kDownloading; }));
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const auto downloading = std::count(states_.begin(), states_.end(), UpdateManager::State::kDownloading);
  // The limit grows with the measured time, which keeps slow machines from failing: 600 ms allow 2
  // + 5 = 7 entries. One entry per chunk would go far beyond it.
  EXPECT_LE(downloading, 2 + elapsed_ms / 120) << "the state change plus throttled progress";
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
}

TEST_F(UpdateManagerTest, DownloadNeedsAnOfferADownloadAndASelfUpdatingCopy) {
  ServeRelease(kNewVersion);
  Make().Download();  // idle
  EXPECT_EQ(manager_->state(), UpdateManager::State::kIdle);

  service_.Set(kCheckPath, {200, Manifest(kAppVersion, "").dump()});
  manager_->Check();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kCurrent));
  manager_->Download();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kCurrent);

  // An offer without a download: the state is available, but "direct" is false and Download leaves
  // it alone.
  service_.Set(kCheckPath, {200, Manifest(kNewVersion, "").dump()});  // no download
  manager_->Check();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
  manager_->Download();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  EXPECT_FALSE(manager_->StateJson()["direct"]);

  ServeRelease(kNewVersion);
  // The manager asks through a callback, so flipping the flag affects the one already running. The
  // manifest now has a download, and still nothing may be fetched.
  can_self_update_ = false;
  manager_->Check();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
  EXPECT_FALSE(manager_->StateJson()["direct"]);
  manager_->Download();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  EXPECT_EQ(manager_->DownloadPageUrl(), "https://e.com/release/1.0.0");
  EXPECT_EQ(service_.Count(kInstallerPath), 0);
}

TEST_F(UpdateManagerTest, DownloadUrlWithoutAUsableFileNameIsANetworkError) {
  // Once the query is cut, the last segments are empty, the name of the staging record itself, and
  // "..", which would lead out of the version folder. None may become an installer name.
  const std::string urls[] = {
      service_.Url("/files/"),
      service_.Url("/files/staged.txt"),
      service_.Url("/files/..?x"),
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    manager_.reset();
    service_.Set(kCheckPath, {200, Manifest(kNewVersion, url).dump()});
    Make().Check();
    ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
    manager_->Download();
    // The error is set before Download returns, so no loop needs to run.
    EXPECT_EQ(manager_->state(), UpdateManager::State::kError);
    EXPECT_EQ(manager_->StateJson()["error"], "update.errNetwork");
  }
  // The query and the fragment are cut before the last slash is looked for; otherwise the slashes
  // inside them would give "w". Percent escapes stay as they are, and a backslash rejects the
  // name.
  EXPECT_EQ(UpdateManager::FileNameFromUrl("https://e.com/a/setup%20x.bin?q=/y#z/w"), "setup%20x.bin");
  EXPECT_EQ(UpdateManager::FileNameFromUrl("https://e.com/a\\b"), "");
  EXPECT_EQ(UpdateManager::FileNameFromUrl("no-slash"), "");
}

TEST_F(UpdateManagerTest, InstallerAlreadyOnDiskIsVerifiedNotFetched) {
  MakeAvailable();
  fs::create_directories(version_dir());
  std::ofstream(installer_file(), std::ios::binary) << installer_;
  manager_->Download();
  // A file already at the final path skips the download state. Its bytes are still checked against
  // the served digest before it becomes ready.
  EXPECT_EQ(manager_->state(), UpdateManager::State::kVerifying);
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
  EXPECT_EQ(service_.Count(kInstallerPath), 0);
}

TEST_F(UpdateManagerTest, FailedDownloadsDeleteThePartAndCanBeRetried) {
  MakeAvailable();
  // One failure by status and one by a connection cut in the middle of the body; neither may leave
  // a partial or a finished file.
  const Reply failures[] = {
      {404, "no such installer"},
      {200, std::string(1 << 20, 'x'), /*abortHalfway=*/true},
  };
  for (const Reply& reply : failures) {
    service_.Set(kInstallerPath, reply);
    manager_->Download();
    ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
    EXPECT_EQ(manager_->StateJson()["error"], "update.errDownload");
    EXPECT_FALSE(fs::exists(version_dir() / "ombrix-setup.part"));
    EXPECT_FALSE(fs::exists(installer_file()));
  }
  ServeRelease(kNewVersion);
  manager_->Download();  // from the error state
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
}

TEST_F(UpdateManagerTest, FullDiskDuringDownloadFailsWithoutStaging) {
  MakeAvailable();
  service_.Set(kInstallerPath, {200, std::string(4 << 20, 'i')});
  fs::create_directories(version_dir());
  // Opening /dev/full works but each write fails with "no space left", so the link makes the
  // download hit a full disk partway through.
  fs::create_symlink("/dev/full", version_dir() / "ombrix-setup.part");
  manager_->Download();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
  EXPECT_EQ(manager_->StateJson()["error"], "update.errDownload");
  // symlink_status looks at the link itself, so this asks whether the part entry is gone, not
  // whether the device exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(version_dir() / "ombrix-setup.part")));
  EXPECT_FALSE(fs::exists(installer_file()));
  EXPECT_FALSE(fs::exists(version_dir() / kStagedFileName));
}

TEST_F(UpdateManagerTest, UnmovablePartFileIsADiskError) {
  MakeAvailable();
  // A file where the version folder should be: no folder, no sink, no rename.
  std::ofstream(version_dir()) << "in the way";
  // The service delivers the body without error; only the local file fails, which is why the
  // message is the disk error and not the download error.
  manager_->Download();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
  EXPECT_EQ(manager_->StateJson()["error"], "update.errDisk");
}

TEST_F(UpdateManagerTest, DigestThatCannotBeHadIsADownloadError) {
  MakeAvailable();
  // A well-formed digest behind a 404, one digit too few, and text ahead of the digits: each
  // counts as having no digest, not as a mismatch.
  const Reply digests[] = {
      {404, std::string(64, 'a')},
      {200, std::string(63, 'a') + " ombrix-setup"},
      {200, "sha256:" + std::string(64, 'a')},
  };
  for (const Reply& digest : digests) {
    SCOPED_TRACE(digest.body);
    service_.Set(kDigestPath, digest);
    manager_->Download();
    ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
    EXPECT_EQ(manager_->StateJson()["error"], "update.errDownload");
    // The bytes were never shown to be wrong, so they stay, and the next pass starts with the
    // installer already on disk.
    EXPECT_TRUE(fs::exists(installer_file())) << "kept for the next attempt";
  }
}

TEST_F(UpdateManagerTest, DigestMismatchDeletesTheInstallerAndNeverStages) {
  MakeAvailable();
  // A valid digest of other bytes. Unlike a digest that cannot be had, this condemns the installer
  // itself, so it is deleted and the retry has to fetch it again.
  service_.Set(kDigestPath, {200, Sha256Of("something else")});
  manager_->Download();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
  EXPECT_EQ(manager_->StateJson()["error"], "update.errChecksum");
  EXPECT_FALSE(fs::exists(installer_file()));
  EXPECT_FALSE(fs::exists(version_dir() / kStagedFileName));
  EXPECT_TRUE(manager_->installerPath().empty());

  ServeRelease(kNewVersion);
  manager_->Download();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
  EXPECT_EQ(service_.Count(kInstallerPath), 2) << "fetched again";
}

TEST_F(UpdateManagerTest, InstallerGoneAfterHashingIsAnInstallError) {
  MakeAvailable();
  // The FIFO sits at the final path, so Download finds an installer there and starts hashing
  // without fetching.
  HeldInstaller held(installer_file());
  manager_->Download();
  ASSERT_TRUE(test_support::RunUiUntil([&] { return held.hashing(); }));
  held.Write(installer_);
  // Removing the name does not disturb the open FIFO: the hash still ends with the matching
  // digest, and only the step after it finds no file.
  fs::remove(installer_file());
  held.Close();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kError));
  EXPECT_EQ(manager_->StateJson()["error"], "update.errInstall");
}

// --- Cancel ---

TEST_F(UpdateManagerTest, CancelledCheckIgnoresItsLateReply) {
  ServeRelease(kNewVersion);
  service_.Set(kCheckPath, {200, Manifest(kNewVersion, "").dump(), false, /*holdHalfway=*/true});
  Make().Check();
  ASSERT_TRUE(service_.WaitUntilHeld(10000));
  manager_->Cancel();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kIdle);
  service_.Release();
  ASSERT_TRUE(service_.WaitUntilDone(1, 10000));
  // The service being done does not mean the client has handled the reply. Flushing the IO thread
  // through the UI gives a late result its turn before the assertions.
  ASSERT_TRUE(test_support::FlushThroughUi(TID_IO));
  EXPECT_EQ(manager_->state(), UpdateManager::State::kIdle);
  // A cancelled check does not count as one: no time is stored, so the next check is not put off.
  EXPECT_FALSE(fs::exists(updates() / "update.json"));
  EXPECT_EQ(states_, (std::vector<UpdateManager::State>{UpdateManager::State::kChecking, UpdateManager::State::kIdle}));
}

TEST_F(UpdateManagerTest, CancelledDownloadReturnsToAvailableWithoutItsPart) {
  MakeAvailable();
  service_.Set(kInstallerPath, {200, std::string(1 << 20, 'i'), false, /*holdHalfway=*/true});
  manager_->Download();
  ASSERT_TRUE(service_.WaitUntilHeld(10000));
  // Waits for the part file to exist, so that its absence after Cancel shows a deletion and not a
  // download that had not begun writing.
  ASSERT_TRUE(test_support::RunUiUntil([&] { return fs::exists(version_dir() / "ombrix-setup.part"); }));
  manager_->Cancel();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  EXPECT_FALSE(fs::exists(version_dir() / "ombrix-setup.part"));
  service_.Release();
  // Two requests: the check in MakeAvailable and the installer.
  ASSERT_TRUE(service_.WaitUntilDone(2, 10000));
  ASSERT_TRUE(test_support::FlushThroughUi(TID_IO));
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  EXPECT_FALSE(fs::exists(installer_file()));
}

TEST_F(UpdateManagerTest, CancelWhileHashingIgnoresTheHashResult) {
  MakeAvailable();
  HeldInstaller held(installer_file());
  manager_->Download();
  ASSERT_TRUE(test_support::RunUiUntil([&] { return held.hashing(); }));
  // The hash is blocked on the FIFO here, so Cancel has to return without waiting for it and its
  // result has to be discarded later.
  manager_->Cancel();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  held.Write(installer_);  // a matching digest: staging it now would be wrong
  held.Close();
  // Hashing runs on this thread, so once it is flushed through the UI the stale result has been
  // delivered and ignored.
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING));
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  EXPECT_FALSE(fs::exists(version_dir() / kStagedFileName));
  EXPECT_TRUE(manager_->installerPath().empty());
}

TEST_F(UpdateManagerTest, CancelOutsideAStepDoesNothing) {
  Make().Cancel();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kIdle);
  manager_.reset();
  MakeAvailable();
  const int changes = changes_;
  manager_->Cancel();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kAvailable);
  manager_->Download();
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kReady));
  // Ready is a resting state, not a running step, so Cancel must not throw away the verified
  // installer.
  manager_->Cancel();
  EXPECT_EQ(manager_->state(), UpdateManager::State::kReady);
  EXPECT_TRUE(fs::exists(installer_file()));
  EXPECT_GT(changes_, changes);
}

// --- Destruction ---

TEST_F(UpdateManagerTest, RepliesAfterDestructionAreDropped) {
  service_.Set(kCheckPath, {200, Manifest(kNewVersion, "").dump(), false, /*holdHalfway=*/true});
  Make().Check();
  ASSERT_TRUE(service_.WaitUntilHeld(10000));
  // The change callback reads manager_, which is null from here on, so a late notification would
  // dereference null as well as change the count.
  manager_.reset();
  const int changes = changes_;
  service_.Release();
  ASSERT_TRUE(service_.WaitUntilDone(1, 10000));
  ASSERT_TRUE(test_support::FlushThroughUi(TID_IO));
  EXPECT_EQ(changes_, changes);

  MakeAvailable();
  HeldInstaller held(installer_file());
  manager_->Download();
  ASSERT_TRUE(test_support::RunUiUntil([&] { return held.hashing(); }));
  // The hash cannot end before the bytes are written below, so destruction must not wait for it.
  manager_.reset();
  const int later = changes_;
  held.Write(installer_);
  held.Close();
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING));
  EXPECT_EQ(changes_, later);
  EXPECT_FALSE(fs::exists(version_dir() / kStagedFileName));
}

// --- The timer ---

TEST_F(UpdateManagerTest, TimerTicksFollowTheSettingAndEndWithTheOwner) {
  ServeRelease(kNewVersion);
  Make();
  int ticks = 0;
  int lookups = 0;
  bool owner_alive = true;
  // The callbacks capture locals by reference, so the ticks have to end before the test returns; a
  // null owner is what ends them.
  ScheduleUpdateTicks(
      [&]() -> UpdateManager* {
        ++lookups;
        return owner_alive ? manager_.get() : nullptr;
      },
      [&] {
        // Off for two ticks, then on; the owner goes after the third.
        ++ticks;
        // The owner disappears while the setting is being read, yet the third tick still checks:
        // its manager was looked up before the setting. The next lookup gets null.
        if (ticks == 3) owner_alive = false;
        return ticks >= 3;
      },
      1, 1);
  ASSERT_TRUE(test_support::RunUiUntil([&] { return ticks == 3; }));
  EXPECT_EQ(manager_->state(), UpdateManager::State::kChecking) << "the third tick checked: lastCheck was 0";
  ASSERT_TRUE(RunUntilState(UpdateManager::State::kAvailable));
  // By now the lookup that returned null has been made. An unchanged count after the flush shows
  // that no further tick is queued.
  const int settled = lookups;
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING));
  EXPECT_EQ(lookups, settled);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(service_.Count(kCheckPath), 1);
}

}  // namespace
}  // namespace quorl
