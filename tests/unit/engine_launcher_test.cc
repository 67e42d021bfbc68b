// The launch of a context's Chromium process as far as it can be checked
// without starting one: the switches it gets (feature lists merged with the
// application's, since Chromium keeps only the last of each), the folder its
// crash reports go to, and the sweep of temporary profiles a killed run left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/chromium_launcher.h"
#include "engine/chromium_user_agent.h"
#include "engine/external_launch_guard.h"
#include "engine/temporary_profiles.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace cef_engine {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> WithPrefix(const std::vector<std::string>& argv, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& arg : argv) {
    if (arg.rfind(prefix, 0) == 0) found.push_back(arg);
  }
  return found;
}

TEST(ChromiumLauncherTest, FeatureListsAreMergedIntoOneSwitchEach) {
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> disable;
    std::vector<std::string> enable;
  };
  const Case cases[] = {
      {{}, {"--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup"}, {}},
      {{"--disable-features=Foo,Bar", "--enable-features=Baz", "--lang=de"},
       {"--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,Foo,Bar"},
       {"--enable-features=Baz"}},
      {{"--disable-features=A", "--disable-features=B", "--enable-features="},
       {"--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,A,B"},
       {}},
  };
  for (const auto& c : cases) {
    EngineLaunchOptions options;
    options.user_data_dir = "/tmp/profile";
    options.extra_switches = c.extra;
    const auto argv = ChromiumArguments(options);
    EXPECT_EQ(WithPrefix(argv, "--disable-features"), c.disable);
    EXPECT_EQ(WithPrefix(argv, "--enable-features"), c.enable);
    // Other switches pass through; the start page stays last.
    if (std::find(c.extra.begin(), c.extra.end(), "--lang=de") != c.extra.end()) {
      EXPECT_NE(std::find(argv.begin(), argv.end(), "--lang=de"), argv.end());
    }
    EXPECT_EQ(argv.back(), "about:blank");
  }
}

// Pages see a desktop Chrome of the engine's major version, never headless
// Chromium's own name, and no automation flag.
TEST(ChromiumLauncherTest, PagesSeeADesktopBrowser) {
  const std::string chrome156 =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
  EXPECT_EQ(BrowserUserAgent("Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n"), chrome156);
  EXPECT_EQ(BrowserUserAgent("Chromium 156.0.8078.149 \n"), chrome156);
  EXPECT_EQ(BrowserUserAgent("Google Chrome 157.0.1.2"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/157.0.0.0 Safari/537.36");
  for (const char* unknown : {"", "Chromium", "156", "Chromium 156", "Chromium x156.0"}) {
    EXPECT_EQ(BrowserUserAgent(unknown), "") << unknown;
  }

  EngineLaunchOptions options;
  options.user_data_dir = "/tmp/profile";
  const auto argv = ChromiumArguments(options);
  EXPECT_EQ(WithPrefix(argv, "--disable-blink-features"),
            std::vector<std::string>{"--disable-blink-features=AutomationControlled"});
  for (const std::string& agent : WithPrefix(argv, "--user-agent")) {
    EXPECT_EQ(agent.find("Headless"), std::string::npos) << agent;
  }
}

// The version is asked of the executable once, when the engine starts: the
// launches take that answer; another executable is asked when it is
// launched; one that tells no version gives no user agent.
TEST(ChromiumLauncherTest, TheUserAgentIsAskedOncePerEngine) {
  test_support::TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  };
  const fs::path asked = dir / "asked";
  const std::string counted = script("counted", "echo x >> '" + asked.string() + "'; echo 'Chromium 157.0.1.2'");
  const std::string other = script("other", "echo 'Chromium 158.0.1.2 built on Debian'");
  const std::string silent = script("silent", "exit 3");
  const std::string chrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/";
  {
    ChromiumUserAgent user_agent(counted);
    for (int launch = 0; launch < 3; ++launch) {
      EXPECT_EQ(user_agent.For(counted), chrome + "157.0.0.0 Safari/537.36");
    }
    EXPECT_EQ(user_agent.For(other), chrome + "158.0.0.0 Safari/537.36");
    EXPECT_EQ(user_agent.For(silent), "");
  }
  std::ifstream lines(asked);
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n'), 1);
}

TEST(ChromiumLauncherTest, CrashReportsAndLaunchStandInsStayInsideTheProfile) {
  EngineLaunchOptions options;
  options.user_data_dir = "/tmp/profile";
  const std::vector<std::string> env = ChromiumEnvironment(options);
  // A third entry is the temporary folder, given only where ours is too long.
  ASSERT_GE(env.size(), 2u);
  if (env.size() == 3) EXPECT_EQ(env[2], "TMPDIR=/tmp");
  EXPECT_EQ(env[0], "CHROME_CONFIG_HOME=/tmp/profile/" + std::string(kEngineConfigFolder));
  // The stand-ins come first; the rest of the search path is ours.
  const std::string guard = ExternalLaunchGuardDir(options.user_data_dir);
  EXPECT_EQ(guard.rfind("/tmp/profile/" + std::string(kEngineConfigFolder) + "/", 0), 0u);
  const char* inherited = std::getenv("PATH");
  EXPECT_EQ(env[1], "PATH=" + guard + ":" + (inherited && *inherited ? inherited : "/usr/local/bin:/usr/bin:/bin"));
}

// Chromium will not start where its instance socket's path does not fit a
// socket address: "<temp>/org.chromium.Chromium.XXXXXX/SingletonSocket".
TEST(ChromiumLauncherTest, ATemporaryFolderTooLongForChromiumsSocketFallsBackToTheSystems) {
  const std::string longest_that_fits = "/" + std::string(61, 'a');  // 62 + 45 = 107 bytes
  const struct {
    std::string temp_dir;
    std::string given;
  } cases[] = {
      {"/tmp", "/tmp"},
      {"/run/user/1000/sandbox/tmp", "/run/user/1000/sandbox/tmp"},
      {longest_that_fits, longest_that_fits},
      {longest_that_fits + "b", "/tmp"},
      {"/home/someone/" + std::string(200, 'x'), "/tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(TempDirForChromium(c.temp_dir), c.given) << c.temp_dir;
}

// The stand-ins are written before every Chromium start: one already in
// place is kept (no write on the way to the first page), one that differs in
// its text or its mode is replaced, a missing one is made.
TEST(ChromiumLauncherTest, LaunchStandInsAreWrittenOnlyWhereNotInPlace) {
  test_support::TempDir root;
  const fs::path dir = root / "guard";
  std::string error;
  ASSERT_TRUE(WriteExternalLaunchGuard(dir.string(), &error)) << error;
  const char* names[] = {"xdg-settings", "xdg-open", "xdg-email"};
  auto inode = [&](const char* name) {
    struct stat st {};
    return ::stat((dir / name).c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  auto text = [&](const char* name) {
    std::ifstream in(dir / name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const char* name : names) {
    EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_all) << name;
    EXPECT_EQ(text(name).rfind("#!/bin/sh\n", 0), 0u) << name;
  }
  const std::string open_text = text("xdg-open");
  const ino_t settings_before = inode("xdg-settings");
  std::ofstream(dir / "xdg-open", std::ios::trunc) << "#!/bin/sh\nexec real-xdg-open \"$@\"\n";
  fs::permissions(dir / "xdg-email", fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  ASSERT_TRUE(WriteExternalLaunchGuard(dir.string(), &error)) << error;
  EXPECT_EQ(inode("xdg-settings"), settings_before) << "a stand-in in place is not written again";
  EXPECT_EQ(text("xdg-open"), open_text) << "a changed stand-in is put back";
  EXPECT_EQ(fs::status(dir / "xdg-email").permissions(), fs::perms::owner_all);
  fs::remove(dir / "xdg-settings");
  ASSERT_TRUE(WriteExternalLaunchGuard(dir.string(), &error)) << error;
  EXPECT_TRUE(fs::exists(dir / "xdg-settings"));
}

// A pid that is certainly gone: a child that ran and was reaped.
pid_t DeadPid() {
  platform::SpawnOptions spawn;
  spawn.argv = {"true"};
  const auto pid = platform::Spawn(spawn);
  EXPECT_TRUE(pid.has_value());
  platform::WaitForExit(*pid, 5000);
  return *pid;
}

TEST(TemporaryProfilesTest, SweepRemovesOnlyProfilesWhoseOwnerIsGone) {
  test_support::TempDir root;
  auto make = [&](const std::string& name) {
    fs::create_directories(root / name / "Default");
    std::ofstream(root / name / "Default" / "Cookies") << "x";
    return (root / name).string();
  };
  const std::string ours = make("ombrix-engine-ours");
  ASSERT_TRUE(MarkTemporaryProfileOwner(ours));
  const std::string dead = make("ombrix-engine-dead");
  std::ofstream(fs::path(dead) / kTemporaryProfileOwnerFile) << DeadPid() << " 1\n";
  // Our pid, but another start time: a reused pid is not the owner.
  const std::string reused = make("ombrix-engine-reused");
  std::ofstream(fs::path(reused) / kTemporaryProfileOwnerFile) << ::getpid() << " 1\n";
  const std::string old_unmarked = make("ombrix-engine-old");
  fs::last_write_time(old_unmarked, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::string fresh_unmarked = make("ombrix-engine-fresh");
  // A mark being written reads empty: a young folder is someone's new one,
  // an old one is left behind.
  const std::string fresh_marking = make("ombrix-engine-marking");
  std::ofstream(fs::path(fresh_marking) / kTemporaryProfileOwnerFile);
  const std::string old_empty_mark = make("ombrix-engine-old-empty-mark");
  std::ofstream(fs::path(old_empty_mark) / kTemporaryProfileOwnerFile);
  fs::last_write_time(old_empty_mark, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::string unrelated = make("someone-else");
  fs::last_write_time(unrelated, fs::file_time_type::clock::now() - std::chrono::hours(2));

  EXPECT_EQ(SweepStaleTemporaryProfiles(root.path().string()), 4);
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_FALSE(fs::exists(old_unmarked));
  EXPECT_TRUE(fs::exists(fresh_unmarked));
  EXPECT_TRUE(fs::exists(fresh_marking));
  EXPECT_FALSE(fs::exists(old_empty_mark));
  EXPECT_TRUE(fs::exists(unrelated));
}

}  // namespace
}  // namespace cef_engine
