#include "support/port_churn.h"

#include <unistd.h>

#include <vector>

#include "platform/tcp_socket.h"

namespace test_support {

PortChurn::PortChurn() {
  thread_ = std::thread([this] {
    while (!stop_) {
      std::vector<int> fds;
      for (int i = 0; i < 200; ++i) {
        const int listener = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 1, nullptr);
        if (listener < 0) break;
        fds.push_back(listener);
        const int client =
            platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", platform::LocalPort(listener)), 1000);
        if (client >= 0) fds.push_back(client);
      }
      for (int fd : fds) ::close(fd);
      rounds_ += 1;
    }
  });
}

PortChurn::~PortChurn() {
  stop_ = true;
  thread_.join();
}

}  // namespace test_support
