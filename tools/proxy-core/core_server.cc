#include "core_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <thread>

#include "control_api.h"
#include "mixed_inbound.h"
#include "platform/tcp_socket.h"

namespace proxy_core {
namespace {

constexpr int kListenBacklog = 128;
// Connection threads hold little on their stacks; keep them small so the
// thread cap does not reserve gigabytes of address space.
constexpr size_t kConnectionStackBytes = 256 * 1024;

void* RunTask(void* raw) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(raw));
  (*task)();
  return nullptr;
}

// Starts `task` on a detached thread; false when no thread could be made.
bool StartDetached(std::function<void()> task) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kConnectionStackBytes);
  auto* owned = new std::function<void()>(std::move(task));
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, RunTask, owned);
  pthread_attr_destroy(&attributes);
  if (rc != 0) delete owned;
  return rc == 0;
}

}  // namespace

bool CoreServer::Bind(std::string* error, bool* port_taken) {
  *port_taken = false;
  auto bind_one = [&](const platform::SocketAddress& address, const Inbound* inbound) {
    std::string why;
    const int fd = platform::ListenTcp(address, kListenBacklog, &why);
    if (fd < 0) {
      *port_taken = errno == EADDRINUSE;
      *error = "cannot listen on " + platform::AddressToString(address) +
               (inbound ? " (inbound \"" + inbound->tag + "\")" : std::string(" (control API)")) + ": " + why;
      return false;
    }
    listeners_.push_back({fd, inbound});
    return true;
  };
  bool ok = true;
  for (const Inbound& inbound : config_.inbounds) {
    if (!(ok = bind_one(inbound.listen, &inbound))) break;
  }
  if (ok && config_.control_api) ok = bind_one(*config_.control_api, nullptr);
  if (!ok) {
    for (const Listener& listener : listeners_) ::close(listener.fd);
    listeners_.clear();
  }
  return ok;
}

bool CoreServer::Start() {
  if (listeners_.empty()) return true;  // nothing to serve; the process still waits for its signal
  return StartDetached([this] { AcceptLoop(); });
}

void CoreServer::AcceptLoop() {
  std::vector<pollfd> fds;
  for (const Listener& listener : listeners_) fds.push_back({listener.fd, POLLIN, 0});
  while (true) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) Accept(listeners_[i]);
    }
  }
}

void CoreServer::Accept(const Listener& listener) {
  const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors: give running connections a moment to finish
    // instead of spinning on a listener that stays readable.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // relayed writes go out as they come
  ConnectionSlots& slots = listener.inbound ? clients_ : control_clients_;
  std::shared_ptr<ConnectionActivity> slot = slots.Take(fd);
  if (!slot) {
    ::close(fd);
    return;
  }
  const Inbound* inbound = listener.inbound;
  const bool started = StartDetached([this, fd, inbound, &slots, slot] {
    if (inbound) {
      ServeMixedClient(fd, *inbound, config_, dialer_, slot.get());
    } else {
      ServeControlClient(fd, config_, dialer_, slot.get());
    }
    slots.Give(slot);
    ::close(fd);
  });
  if (!started) {
    slots.Give(slot);
    ::close(fd);
  }
}

}  // namespace proxy_core
