// PipeTransport: Chromium's --remote-debugging-pipe channel. Chromium reads
// messages from its fd 3 and writes to its fd 4, each a JSON text followed by
// a NUL byte. We hold one end of a socket pair mapped to both of its fds, so
// writes never raise SIGPIPE. A reader thread splits incoming bytes into
// messages. Send is thread-safe; Close joins the reader.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "engine/devtools_transport.h"

namespace cef_engine {

class PipeTransport : public DevToolsTransport {
 public:
  // Takes ownership of `fd`, our end of the socket pair.
  explicit PipeTransport(int fd);
  ~PipeTransport() override;

  // Makes a connected pair: *ours for the transport, *theirs for the child
  // (to be mapped onto its fds 3 and 4, then closed here). false on failure.
  static bool MakeSocketPair(int* ours, int* theirs);

  bool Start(MessageCallback on_message, ClosedCallback on_closed) override;
  bool Send(const std::string& message) override;
  void Close() override;

 private:
  void ReadLoop();

  int fd_;
  int wake_[2] = {-1, -1};
  std::mutex write_mutex_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> started_{false};
  MessageCallback on_message_;
  ClosedCallback on_closed_;
  std::thread reader_;
};

}  // namespace cef_engine
