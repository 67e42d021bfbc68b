/*
 * Lets one process own a data folder through an flock on a file in it, and lets later processes
 * hand their command line to that owner over a Unix stream socket. Acquire alternates between
 * TryLock and Notify until one of them succeeds or time runs out. The owner's StartListening binds
 * the socket and then records its path in the lock file, where Notify in the other process looks
 * it up. ListenLoop then runs on its own thread and gives each accepted connection to
 * ServeConnection. ProcessSingletonHook ties the object's life to engine start and shutdown.
 */
#include "engine/process_singleton.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "platform/atomic_file.h"

namespace cef_engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first field of each message. ServeConnection drops a message that starts with another value
// and sends no reply, so both processes must be built with the same text.
constexpr char kMagic[] = "OMBRIX-RELAUNCH-1";
constexpr char kAck[] = "ACK";
constexpr size_t kMaxMessageBytes = 1 << 20;
constexpr int kServeTimeoutMs = 2000;
// The wait starts after the message is sent. It is longer than kServeTimeoutMs, so it outlasts the
// owner's longest read of this connection.
constexpr int kReplyTimeoutMs = 3000;

// 64-bit FNV-1a: a short, stable name for a folder path.
std::string PathHash(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Highest four bits first, from shift 60 down to 0, so the name has 16 digits with leading zeros
  // kept.
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 15];
  return out;
}

// A folder only this user can enter, for the socket: the runtime folder when
// the session has one, else one of our own under /tmp. Empty when the folder
// exists but is not safely ours.
fs::path PrivateSocketFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative runtime folder falls back to /tmp, where the uid in the name keeps
  // different users apart.
  const fs::path folder = runtime && runtime[0] == '/' ? fs::path(runtime) / "ombrix"
                                                       : fs::path("/tmp") / ("ombrix-" + std::to_string(::getuid()));
  ::mkdir(folder.c_str(), 0700);
  struct stat st;
  // The result of mkdir is ignored because the folder may already exist; this test decides. lstat
  // looks at the name itself, so a symlink fails S_ISDIR even when it points to a folder. Mode
  // 0700 passes, while 0750 leaves 050 under the mask and is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    LOG(WARNING) << "not using " << folder << " for the instance socket: it is not a private folder of this user";
    return {};
  }
  return folder;
}

// The size test leaves room for a closing NUL in the zeroed struct. An empty path is refused too,
// which is how Notify gives up when the lock file holds no complete record.
bool FillAddress(const fs::path& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, text.data(), text.size());
  return true;
}

// The kernel supplies these credentials, so they do not depend on anything the peer sends.
bool PeerIsThisUser(int fd) {
  ucred cred;
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

// Clamped at 0 because poll takes a negative timeout as "wait forever"; with 0 it still reports
// data that is already there.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the peer closes its side, the limit or the deadline.
bool ReadAll(int fd, size_t limit, Clock::time_point deadline, std::string* out) {
  char buffer[4096];
  while (true) {
    pollfd p = {fd, POLLIN, 0};
    // The timeout is worked out again on each round, so a peer sending one byte at a time does not
    // extend the deadline.
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of stream is the one way to succeed: messages carry no length, so the sender has to shut
    // down or close its side.
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > limit) return false;
  }
}

// Repeats after a partial send. MSG_NOSIGNAL makes a closed peer an error return here, where a
// plain send would raise SIGPIPE and by default end the process.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The socket path the owner wrote into the lock file, or empty.
fs::path ReadSocketPath(int lock_fd) {
  char buffer[512];
  // Zero bytes means a new lock file or one emptied by an owner that shut down; both read as "no
  // socket yet".
  const ssize_t n = ::pread(lock_fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<size_t>(n));
  const size_t end = text.find('\n');
  if (end == std::string::npos) return {};  // still being written
  return fs::path(text.substr(0, end));
}

// Carries a relaunch to the UI thread. It owns its strings because Execute runs after the posting
// callback has given them up.
class RelaunchTask : public CefTask {
 public:
  RelaunchTask(std::vector<std::string> argv, std::string current_directory)
      : argv_(std::move(argv)), current_directory_(std::move(current_directory)) {}

  void Execute() override {
    CefRefPtr<CefApp> app = CurrentApp();
    CefRefPtr<CefBrowserProcessHandler> handler = app ? app->GetBrowserProcessHandler() : nullptr;
    std::vector<const char*> raw;
    // These pointers refer to argv_, which stays unchanged until InitFromArgv has returned.
    for (const auto& arg : argv_) raw.push_back(arg.c_str());
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromArgv(static_cast<int>(raw.size()), raw.data());
    if (!handler || !handler->OnAlreadyRunningAppRelaunch(command_line, current_directory_)) {
      LOG(WARNING) << "a second launch was not handled: " << command_line->GetCommandLineString().ToString();
    }
  }

 private:
  std::vector<std::string> argv_;
  std::string current_directory_;
  IMPLEMENT_REFCOUNTING(RelaunchTask);
};

}  // namespace

ProcessSingleton::ProcessSingleton(fs::path user_data_dir) : user_data_dir_(std::move(user_data_dir)) {}

// The order matters. The listener is joined before the descriptors it polls are closed, and the
// socket file is removed before the lock is released; otherwise a new owner could bind the same
// path and lose its socket to this unlink.
ProcessSingleton::~ProcessSingleton() {
  if (listener_.joinable()) {
    // The byte is not read by anyone: a readable pipe is enough to end ListenLoop. If a connection
    // is being served, join waits until that is done.
    const char wake = 1;
    (void)!::write(wake_fds_[1], &wake, 1);
    listener_.join();
  }
  for (int fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
  // listen_fd_ is set after bind, listen and pipe2 have all succeeded, so it also tells that the
  // file at socket_path_ belongs to this object.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    // No later process should try a socket that is gone.
    if (listen_fd_ >= 0) (void)!::ftruncate(lock_fd_, 0);
    ::close(lock_fd_);  // releases the lock
  }
}

ProcessSingleton::Outcome ProcessSingleton::Acquire(const std::vector<std::string>& argv,
                                                    const std::string& current_directory,
                                                    RelaunchHandler on_relaunch, int timeout_ms) {
  // Set before StartListening creates the thread, because ServeConnection reads it without a lock.
  on_relaunch_ = std::move(on_relaunch);
  platform::MakePrivateFolders(user_data_dir_);
  // No O_TRUNC here: the file may hold the path of a running owner's socket, which Notify is about
  // to read.
  lock_fd_ = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    LOG(WARNING) << "cannot open " << lock_path() << " (" << std::strerror(errno)
                 << "); a second launch on this folder will not be noticed";
    return Outcome::kOwner;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The lock is tried again on each round, so a waiting process becomes the owner if the old one
  // exits meanwhile. The deadline is checked after both attempts, so even a timeout of 0 makes one
  // full try.
  while (true) {
    if (TryLock()) {
      if (!StartListening()) LOG(WARNING) << "a second launch on " << user_data_dir_ << " cannot reach this process";
      return Outcome::kOwner;
    }
    // The owner may still be starting: no socket yet, or not listening yet.
    if (Notify(argv, current_directory)) return Outcome::kNotified;
    if (Clock::now() >= deadline) return Outcome::kFailed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool ProcessSingleton::TryLock() {
  while (true) {
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ProcessSingleton::StartListening() {
  const fs::path folder = PrivateSocketFolder();
  if (folder.empty()) return false;
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(user_data_dir_, ec);
  // The hash keeps the socket path short however long the data folder's path is: with uid 1000
  // under /tmp it takes 38 characters, far below the limit FillAddress checks.
  const fs::path path = folder / (PathHash((ec ? user_data_dir_ : canonical).string()) + ".sock");
  sockaddr_un address;
  if (!FillAddress(path, &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // We hold the lock, so a socket file left at this path is a dead owner's.
  ::unlink(path.c_str());
  // pipe2 comes last, so when one of the three calls fails there is no pipe to clean up and the
  // members stay unset.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  socket_path_ = path;
  // Written after listen, so a process that reads a path can connect even before the thread runs;
  // the connection waits in the backlog. The newline marks the record complete, and ftruncate
  // removes what a crashed owner left.
  const std::string record = path.string() + "\n";
  if (::ftruncate(lock_fd_, 0) != 0 ||
      ::pwrite(lock_fd_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    LOG(WARNING) << "cannot write " << lock_path();
  }
  listener_ = std::thread([this] { ListenLoop(); });
  return true;
}

bool ProcessSingleton::Notify(const std::vector<std::string>& argv, const std::string& current_directory) {
  const fs::path path = ReadSocketPath(lock_fd_);
  sockaddr_un address;
  if (!FillAddress(path, &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool acknowledged = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsThisUser(fd)) {
    // Each '\0' is appended as a character, since a literal would end at it. For argv {"app",
    // "--x"} in /home the message is the magic, "/home", "app" and "--x", each followed by a NUL.
    std::string message = std::string(kMagic) + '\0' + current_directory + '\0';
    for (const auto& arg : argv) message += arg + '\0';
    std::string reply;
    // SHUT_WR is what lets the owner's ReadAll finish, while this side can still receive. The
    // reply in turn ends when ListenLoop closes the connection.
    acknowledged = SendAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0 &&
                   ReadAll(fd, 16, Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs), &reply) &&
                   reply == kAck;
  }
  ::close(fd);
  return acknowledged;
}

void ProcessSingleton::ListenLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so shutdown wins over connections still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServeConnection(fd);
    ::close(fd);
  }
}

void ProcessSingleton::ServeConnection(int fd) {
  if (!PeerIsThisUser(fd)) return;
  std::string message;
  if (!ReadAll(fd, kMaxMessageBytes, Clock::now() + std::chrono::milliseconds(kServeTimeoutMs), &message)) return;
  // magic \0 current folder \0 argv[0] \0 ... argv[n-1] \0
  std::vector<std::string> fields;
  size_t start = 0;
  // Empty fields are kept, so an empty current folder or argument holds its place in the message.
  while (start < message.size()) {
    const size_t end = message.find('\0', start);
    if (end == std::string::npos) return;  // unterminated: not ours
    fields.push_back(message.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 3 || fields[0] != kMagic) return;
  std::string current_directory = std::move(fields[1]);
  std::vector<std::string> argv(std::make_move_iterator(fields.begin() + 2), std::make_move_iterator(fields.end()));
  // Called before the acknowledgement, because the other process ends its launch once it reads
  // that. A failed reply afterwards does not undo the relaunch.
  if (on_relaunch_) on_relaunch_(std::move(argv), std::move(current_directory));
  SendAll(fd, kAck);
}

ScopedFolderLock::ScopedFolderLock(const std::filesystem::path& folder) {
  const fs::path lock = folder / "SingletonLock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // LOCK_NB returns at once when another holder exists, so the loop repeats only after a signal.
  // On failure fd_ stays -1 and held() is false.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

ScopedFolderLock::~ScopedFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

LifecycleHook ProcessSingletonHook() {
  // Shared by both callbacks: on_initialize fills it for an owner, and on_shutdown destroys the
  // object there. With the other outcomes it stays empty and the local singleton closes its
  // descriptor on return.
  auto holder = std::make_shared<std::unique_ptr<ProcessSingleton>>();
  LifecycleHook hook;
  hook.on_initialize = [holder] {
    const std::string folder = CurrentSettings().root_cache_path.ToString();
    if (folder.empty()) return true;
    std::vector<CefString> args;
    CefCommandLine::GetGlobalCommandLine()->GetArgv(args);
    std::vector<std::string> argv(args.begin(), args.end());
    char cwd[4096];
    const std::string current_directory = ::getcwd(cwd, sizeof cwd) ? cwd : "";

    auto singleton = std::make_unique<ProcessSingleton>(folder);
    const ProcessSingleton::Outcome outcome =
        singleton->Acquire(argv, current_directory, [](std::vector<std::string> argv, std::string directory) {
          CefPostTask(TID_UI, new RelaunchTask(std::move(argv), std::move(directory)));
        });
    switch (outcome) {
      case ProcessSingleton::Outcome::kOwner:
        *holder = std::move(singleton);
        return true;
      case ProcessSingleton::Outcome::kNotified:
        SetExitCode(0);
        return false;
      case ProcessSingleton::Outcome::kFailed:
        LOG(ERROR) << "another process is using the data folder " << folder << " and does not answer";
        SetExitCode(1);
        return false;
    }
    return false;
  };
  hook.on_shutdown = [holder] { holder->reset(); };
  return hook;
}

}  // namespace cef_engine
