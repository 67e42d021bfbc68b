#include "engine/chromium_launcher.h"

#include <dirent.h>
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef_app.h"
#include "engine/chromium_user_agent.h"
#include "engine/devtools_pipe.h"
#include "engine/external_launch_guard.h"
#include "engine/process_stat.h"
#include "platform/process.h"

namespace cef_engine {
namespace {

constexpr char kDisableFeaturesSwitch[] = "--disable-features=";
constexpr char kEnableFeaturesSwitch[] = "--enable-features=";
// The omnibox popups are WebUI renderers headless Chromium preloads and never
// shows (about 95 MB per process).
constexpr char kDisabledFeatures[] = "WebUIOmniboxPopup,WebUIOmniboxAimPopup";
// The network service and the GPU work keep their own processes: with both
// inside the browser process a context's Chromium was seen to end on its
// own at start-up under load, which costs that profile every page. (The GPU
// work alone inside made a page's PNG capture no faster in the tools' own
// sequence of calls, and their navigation a little slower.) The spare
// renderer stays: without it every new page waits for a renderer to start.
// How long a stop waits for the helpers of the process group to be gone
// after the SIGKILL.
constexpr int kGroupGoneWaitMs = 2000;

std::string JoinFeatureLists(const std::vector<std::string>& lists) {
  std::string joined;
  for (const auto& list : lists) {
    if (list.empty()) continue;
    joined += (joined.empty() ? "" : ",") + list;
  }
  return joined;
}

// Whether a process of group `pgid` still runs. A zombie does not: it has
// ended and only waits to be reaped, and a helper whose parent died waits
// for init, which may take its time.
bool GroupRuns(pid_t pgid) {
  if (::kill(-pgid, 0) != 0 && errno != EPERM) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool runs = false;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    // Fields from "state" on: the state, the parent, the process group.
    const std::vector<std::string> fields = ProcessStatFields(std::strtol(name, nullptr, 10));
    if (fields.size() < 3 || fields[2] != std::to_string(pgid)) continue;
    if (fields[0] != "Z" && fields[0] != "X") {
      runs = true;
      break;
    }
  }
  ::closedir(proc);
  return runs;
}

// Waits until no process of the group runs.
bool WaitForGroupGone(pid_t pgid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (GroupRuns(pgid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::mutex& FactoryMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

EngineProcessFactory& Factory() {
  static EngineProcessFactory* factory = new EngineProcessFactory();
  return *factory;
}

class ChromiumProcess : public EngineProcess {
 public:
  ChromiumProcess(pid_t pid, std::unique_ptr<PipeTransport> transport)
      : pid_(pid), transport_(std::move(transport)) {}
  ~ChromiumProcess() override { Stop(0); }

  DevToolsTransport* transport() override { return transport_.get(); }

  void Stop(int grace_ms) override {
    if (pid_ <= 0) return;
    // With a grace, the process was asked to close and saves its profile on
    // the way out; without one there is nothing to wait for, and the whole
    // group ends at once.
    if (grace_ms > 0 && !platform::WaitForExit(pid_, grace_ms)) platform::StopProcess(pid_, 2000);
    // Helpers left in the browser's process group (zygote, renderers); the
    // stop is over once they are gone, so none outlives the program.
    ::kill(-pid_, SIGKILL);
    platform::WaitForExit(pid_, kGroupGoneWaitMs);
    WaitForGroupGone(pid_, kGroupGoneWaitMs);
    pid_ = 0;
    transport_->Close();
  }

  pid_t pid() const override { return pid_; }

 private:
  pid_t pid_;
  std::unique_ptr<PipeTransport> transport_;
};

std::unique_ptr<EngineProcess> LaunchChromium(const EngineLaunchOptions& options, std::string* error) {
  std::string guard_error;
  if (!WriteExternalLaunchGuard(ExternalLaunchGuardDir(options.user_data_dir), &guard_error)) {
    if (error) *error = "cannot keep the engine from starting other applications: " + guard_error;
    return nullptr;
  }
  int ours = -1;
  int theirs = -1;
  if (!PipeTransport::MakeSocketPair(&ours, &theirs)) {
    if (error) *error = "cannot create the DevTools pipe";
    return nullptr;
  }
  platform::SpawnOptions spawn;
  spawn.argv = ChromiumArguments(options);
  spawn.extra_env = ChromiumEnvironment(options);
  spawn.fd_map = {{3, theirs}, {4, theirs}};
  spawn.die_with_parent = true;
  spawn.new_process_group = true;
  spawn.quiet = std::getenv("QUORL_DEBUG_VIEWS") == nullptr;
  std::string spawn_error;
  std::optional<pid_t> pid = platform::Spawn(spawn, &spawn_error);
  ::close(theirs);
  if (!pid) {
    ::close(ours);
    if (error) *error = spawn_error;
    return nullptr;
  }
  return std::make_unique<ChromiumProcess>(*pid, std::make_unique<PipeTransport>(ours));
}

}  // namespace

std::string FindChromiumExecutable() {
  if (const char* path = std::getenv("QUORL_CHROMIUM"); path && *path) return path;
  if (::access("/usr/lib/chromium/chromium", X_OK) == 0) return "/usr/lib/chromium/chromium";
  return "chromium";
}

std::string BrowserUserAgent(const std::string& version_output) {
  // "Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)"
  const size_t digits = version_output.find_first_of("0123456789");
  if (digits == std::string::npos || digits == 0 || version_output[digits - 1] != ' ') return "";
  const size_t dot = version_output.find('.', digits);
  if (dot == std::string::npos || version_output.find_first_not_of("0123456789", digits) != dot) return "";
  // Only the major version shows, as in every desktop Chrome's.
  return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
         version_output.substr(digits, dot - digits) + ".0.0.0 Safari/537.36";
}

std::vector<std::string> ChromiumArguments(const EngineLaunchOptions& options) {
  std::vector<std::string> argv = {FindChromiumExecutable()};
  const char* headful = std::getenv("OMBRIX_HEADFUL");
  if (!headful || !*headful) argv.push_back("--headless");
  for (const char* flag : {"--disable-gpu", "--no-first-run", "--no-default-browser-check",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--password-store=basic", "--disable-background-timer-throttling",
                           "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
                           "--remote-debugging-pipe"}) {
    argv.push_back(flag);
  }
  // Lets the engine load its helper extension over the pipe when a profile
  // first needs it (only the pipe's holder can ask).
  argv.push_back("--enable-unsafe-extension-debugging");
  // Pages, the pages they open and their workers see a desktop browser: its
  // user agent (the client hints keep the engine's own brands and version),
  // and navigator.webdriver false, which the DevTools pipe would turn true.
  if (const std::string user_agent = EngineUserAgent(argv.front()); !user_agent.empty()) {
    argv.push_back("--user-agent=" + user_agent);
  }
  argv.push_back("--disable-blink-features=AutomationControlled");
  // Chromium's sandbox needs an unprivileged user.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("--user-data-dir=" + options.user_data_dir);
  // --accept-lang gives both the Accept-Language header and the pages'
  // navigator.languages; --lang is the interface language.
  if (!options.locale.empty()) argv.push_back("--lang=" + options.locale);
  if (!options.accept_language.empty()) argv.push_back("--accept-lang=" + options.accept_language);
  if (!options.extension_dirs.empty()) {
    std::string list;
    for (const auto& dir : options.extension_dirs) list += (list.empty() ? "" : ",") + dir;
    argv.push_back("--load-extension=" + list);
  }
  // Feature lists are merged with the application's own: Chromium reads only
  // the last --disable-features (or --enable-features), so a second switch
  // would silently drop ours.
  std::vector<std::string> disabled = {kDisabledFeatures};
  std::vector<std::string> enabled;
  for (const auto& extra : options.extra_switches) {
    if (extra.rfind(kDisableFeaturesSwitch, 0) == 0) {
      disabled.push_back(extra.substr(sizeof(kDisableFeaturesSwitch) - 1));
    } else if (extra.rfind(kEnableFeaturesSwitch, 0) == 0) {
      enabled.push_back(extra.substr(sizeof(kEnableFeaturesSwitch) - 1));
    } else {
      argv.push_back(extra);
    }
  }
  if (std::string list = JoinFeatureLists(disabled); !list.empty()) argv.push_back(kDisableFeaturesSwitch + list);
  if (std::string list = JoinFeatureLists(enabled); !list.empty()) argv.push_back(kEnableFeaturesSwitch + list);
  // The first page stays open for the process's life: with no page left,
  // Chromium ends the profile's session (and its session cookies).
  argv.push_back("about:blank");
  return argv;
}

std::vector<std::string> ChromiumEnvironment(const EngineLaunchOptions& options) {
  // Chromium's crash handler keeps its reports under the configuration
  // folder (~/.config/chromium/Crash Reports): point that folder into the
  // profile, so a context writes nothing outside its own folder. The search
  // path starts with the stand-ins that keep Chromium from starting other
  // applications by itself.
  const char* inherited = std::getenv("PATH");
  std::vector<std::string> env = {
      "CHROME_CONFIG_HOME=" + (std::filesystem::path(options.user_data_dir) / kEngineConfigFolder).string(),
      "PATH=" + GuardedSearchPath(ExternalLaunchGuardDir(options.user_data_dir), inherited ? inherited : "")};
  std::error_code ec;
  const std::string temp_dir = std::filesystem::temp_directory_path(ec).string();
  const std::string chromium_temp_dir = TempDirForChromium(temp_dir);
  if (!ec && chromium_temp_dir != temp_dir) env.push_back("TMPDIR=" + chromium_temp_dir);
  return env;
}

std::string TempDirForChromium(const std::string& temp_dir) {
  // Chromium makes its instance socket at
  // "<temp>/org.chromium.Chromium.XXXXXX/SingletonSocket" and will not start
  // when that path does not fit a socket address (107 bytes): a long
  // temporary folder (some sandboxes and CI runners have one) falls back to
  // the system's.
  constexpr size_t kSocketPathLimit = sizeof(sockaddr_un::sun_path) - 1;
  constexpr size_t kSocketPathBeyondTemp = sizeof("/org.chromium.Chromium.XXXXXX/SingletonSocket") - 1;
  return temp_dir.size() + kSocketPathBeyondTemp <= kSocketPathLimit ? temp_dir : "/tmp";
}

std::unique_ptr<EngineProcess> LaunchEngineProcess(const EngineLaunchOptions& requested, std::string* error) {
  // As with CEF: the application's locale is the interface language, and a
  // context without its own language list takes the application's, else the
  // locale.
  EngineLaunchOptions options = requested;
  const CefSettings& app_settings = CurrentSettings();
  if (options.locale.empty()) options.locale = app_settings.locale.ToString();
  if (options.accept_language.empty()) options.accept_language = app_settings.accept_language_list.ToString();
  if (options.accept_language.empty()) options.accept_language = options.locale;
  EngineProcessFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  return factory ? factory(options, error) : LaunchChromium(options, error);
}

void SetEngineProcessFactory(EngineProcessFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

}  // namespace cef_engine
