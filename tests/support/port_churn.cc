/*
 * Runs two kinds of port-taking loop, each on its own thread. The destructors set stop_ and join,
 * and the loops close every socket they hold before their thread ends.
 */
#include "support/port_churn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "platform/tcp_socket.h"

namespace test_support {

PortChurn::PortChurn() {
  thread_ = std::thread([this] {
    while (!stop_) {
      std::vector<int> fds;
      for (int i = 0; i < 200; ++i) {
        const int listener = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 1, nullptr);
        // A failed listen only cuts the round short; the closes below then give its ports back.
        if (listener < 0) break;
        fds.push_back(listener);
        const int client =
            platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", platform::LocalPort(listener)), 1000);
        if (client >= 0) fds.push_back(client);
      }
      // Closing waits until here so that a round holds up to 400 sockets at once.
      for (int fd : fds) ::close(fd);
      rounds_ += 1;
    }
  });
}

PortChurn::~PortChurn() {
  stop_ = true;
  thread_.join();
}

PortSweep::PortSweep(int first, int last, int window) {
  thread_ = std::thread([this, first, last, window] {
    std::deque<int> held;
    while (!stop_) {
      for (int port = first; port <= last && !stop_; ++port) {
        const auto address = platform::NumericAddress("127.0.0.1", port);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::bind(fd, address->get(), address->length) != 0) {
          ::close(fd);
          continue;
        }
        held.push_back(fd);
        // With a window of 2, binding a third port closes the first. Held ports carry over from
        // one pass to the next.
        if (static_cast<int>(held.size()) > window) {
          ::close(held.front());
          held.pop_front();
        }
      }
      passes_ += 1;
    }
    for (int fd : held) ::close(fd);
  });
}

PortSweep::~PortSweep() {
  stop_ = true;
  thread_.join();
}

}  // namespace test_support
