// DevToolsTransport: a message channel to one browser engine's DevTools
// endpoint, carrying whole JSON texts. The real one is a pipe to a Chromium
// process (devtools_pipe.h); tests plug in an in-process fake.
#pragma once

#include <functional>
#include <string>

namespace cef_engine {

class DevToolsTransport {
 public:
  using MessageCallback = std::function<void(std::string message)>;
  using ClosedCallback = std::function<void()>;

  virtual ~DevToolsTransport() = default;
  // Starts delivery. Callbacks run on a thread of the transport, in order;
  // on_closed runs once, after the last message, when the peer has gone.
  // false when already started.
  virtual bool Start(MessageCallback on_message, ClosedCallback on_closed) = 0;
  // Any thread. false once the channel is closed.
  virtual bool Send(const std::string& message) = 0;
  // Stops delivery; no callback runs after it returns. Idempotent.
  virtual void Close() = 0;
};

}  // namespace cef_engine
