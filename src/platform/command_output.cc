/*
 * Runs a child process with redirected standard streams and moves data both ways in one loop until
 * the child exits or the deadline passes. RunCommand hands the child its ends through Spawn, then
 * alternates waitpid with a short poll that triggers DrainAvailable for output and send for input.
 * The PATH search in FindProgram is separate, and RunCommand does not call it.
 */
#include "platform/command_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/file_descriptor.h"
#include "platform/process.h"

namespace platform {
namespace {

using Fd = UniqueFd;

// Reads whatever is available without blocking; false at end of stream.
bool DrainAvailable(int fd, std::string* out) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // Would-block means the stream is open but has nothing now; another error is reported like end
    // of stream, so the caller stops polling it.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::optional<CommandResult> RunCommand(const std::vector<std::string>& argv, const std::string& input,
                                        int timeout_ms, const std::vector<std::string>& extra_env) {
  if (argv.empty()) return std::nullopt;
  // Input goes through a socket pair so that a helper which quits without
  // reading gives EPIPE on send (MSG_NOSIGNAL), never a SIGPIPE.
  int in_pipe[2];
  int out_pipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pipe) != 0) return std::nullopt;
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.get() < 0) return std::nullopt;

  SpawnOptions options;
  options.argv = argv;
  options.extra_env = extra_env;
  options.fd_map = {{0, in_read.get()}, {1, out_write.get()}, {2, null_fd.get()}};
  const std::optional<pid_t> pid = Spawn(options);
  // The parent must drop its copies of the child's ends: with out_write open here, out_read would
  // never reach end of stream, and with in_read open, send would not fail after the child quit.
  in_read.Reset();
  out_write.Reset();
  null_fd.Reset();
  if (!pid) return std::nullopt;

  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // Closing the socket is what tells the child its input has ended, so with nothing to send it
  // happens at once.
  if (input.empty()) in_write.Reset();

  CommandResult result;
  bool output_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      // Output written just before the exit may still sit in the pipe. The descriptor is
      // non-blocking, so an idle background child holding the other end cannot stall this read.
      if (output_open) DrainAvailable(out_read.get(), &result.output);
      result.exit_code = ExitCodeOf(status);
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (done < 0 && errno != EINTR)) break;

    pollfd fds[2];
    nfds_t count = 0;
    if (output_open) fds[count++] = {out_read.get(), POLLIN, 0};
    if (in_write.get() >= 0) fds[count++] = {in_write.get(), POLLOUT, 0};
    // Short slices: the helper's exit is noticed through waitpid, not poll.
    ::poll(fds, count, 10);
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd == out_read.get() && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        output_open = DrainAvailable(out_read.get(), &result.output);
      } else if (fds[i].fd == in_write.get() && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t n =
            ::send(in_write.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) written += static_cast<size_t>(n);
        // A partial send keeps the socket open: if 4000 of 10000 bytes were taken, the next round
        // goes on from offset 4000. A lasting error such as EPIPE only ends the input; the command
        // can still succeed.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_write.Reset();
      }
    }
  }
  StopProcess(*pid, 200);
  return std::nullopt;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return "";
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty PATH entries are skipped: "/usr/bin::/bin" yields "/usr/bin", "" and "/bin", and the
    // middle one does not stand for the current folder.
    if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

bool HasProgram(const std::string& name) { return !FindProgram(name).empty(); }

}  // namespace platform
