/*
 * Exchanges NUL-terminated messages with Chromium over one socket. Send writes on the caller's
 * thread, while a reader thread blocks in poll on the socket and on a wake pipe, cuts the bytes
 * into messages and hands them to the callback. Close sets closing_, writes to the wake pipe and
 * joins the reader before shutting the socket down; the descriptors stay open until the
 * destructor.
 */
#include "engine/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace cef_engine {

PipeTransport::PipeTransport(int fd) : fd_(fd) {
  // With the wake pipe at -1 Start refuses to run, since nothing could then get the reader out of
  // poll.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

PipeTransport::~PipeTransport() {
  Close();
  if (fd_ >= 0) ::close(fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

bool PipeTransport::MakeSocketPair(int* ours, int* theirs) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  *ours = fds[0];
  *theirs = fds[1];
  return true;
}

bool PipeTransport::Start(MessageCallback on_message, ClosedCallback on_closed) {
  if (started_.exchange(true) || fd_ < 0 || wake_[0] < 0) return false;
  on_message_ = std::move(on_message);
  on_closed_ = std::move(on_closed);
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

bool PipeTransport::Send(const std::string& message) {
  if (closing_.load() || fd_ < 0) return false;
  // One lock for the whole frame: send may take only part of it, and another thread's bytes must
  // not land in between.
  std::lock_guard<std::mutex> lock(write_mutex_);
  std::string frame = message;
  frame.push_back('\0');
  size_t offset = 0;
  while (offset < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += static_cast<size_t>(n);
  }
  return true;
}

void PipeTransport::Close() {
  if (closing_.exchange(true)) {
    // A second caller waits for the reader too, unless it is the reader itself, which cannot join
    // its own thread.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    return;
  }
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void PipeTransport::ReadLoop() {
  std::string pending;
  // A screenshot's result is one message of a megabyte and more: it is read
  // in large parts, and each part is searched for the message's end once.
  std::vector<char> buffer(256 * 1024);
  while (!closing_.load()) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before the socket, so closing wins over unread data and does not run on_closed_.
    if (fds[1].revents) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of stream or a read error: an unfinished message in pending is dropped.
    if (n <= 0) {
      if (!closing_.load() && on_closed_) on_closed_();
      return;
    }
    // With "ab" pending and "c\0d" read, the search starts at 2 and finds the NUL at 3; "abc" is
    // delivered, start becomes 4 and "d" stays for the next read.
    const size_t searched = pending.size();  // holds no message end
    pending.append(buffer.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nul = pending.find('\0', searched); nul != std::string::npos; nul = pending.find('\0', start)) {
      if (closing_.load()) return;
      if (on_message_) on_message_(pending.substr(start, nul - start));
      start = nul + 1;
    }
    pending.erase(0, start);
  }
}

}  // namespace cef_engine
