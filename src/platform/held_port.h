// Loopback TCP ports held for a listener that is not open yet (a child
// process's, most often), so that nothing else takes them between the pick
// and the listener's own bind:
//  - a port is picked with an exclusive bind, so a port anything else holds
//    is passed by;
//  - the socket then sets SO_REUSEADDR and stays bound, not listening. A
//    listener that sets SO_REUSEADDR too (platform::ListenTcp, ss-local, the
//    shadowsocks plugins) binds and listens beside it, while every exclusive
//    bind of the port keeps failing and the kernel never hands it out, as
//    the source port of an outgoing connection nor to a bind of port 0.
// The owner ends the hold (destroys the HeldPort) once the listener listens:
// the listener's own socket holds the port from then on.
// Any thread; no shared state.
#pragma once

#include "platform/file_descriptor.h"

namespace platform {

// A port and the socket that holds it (none: the port was only picked).
class HeldPort {
 public:
  HeldPort() = default;
  HeldPort(UniqueFd socket, int port) : socket_(std::move(socket)), port_(port) {}

  int port() const { return port_; }
  bool held() const { return socket_.valid(); }
  // Ends the hold and keeps the port number.
  void Let() { socket_.Reset(); }

 private:
  UniqueFd socket_;
  int port_ = 0;
};

// Holds 127.0.0.1:`port` (0: a free port the kernel picks). Not held when
// the port is taken or no socket could be made; `error` (when given) is then
// the errno of the failed call (EADDRINUSE for a taken port, EMFILE when the
// process is out of descriptors).
HeldPort HoldLoopbackPort(int port, int* error = nullptr);

// true when a socket listens on 127.0.0.1:`port` (a listener refuses every
// other bind of the port; a held port alone does not).
bool IsLoopbackPortListenedOn(int port);

}  // namespace platform
