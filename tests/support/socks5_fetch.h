// A page fetched the way a browser tab asks a proxy exit for one: a SOCKS5
// CONNECT to origin.test:80 on a loopback port, then a plain GET through the
// tunnel. Proxy core and engine tests read the reply to see which exit
// carried the request.
#pragma once

#include <string>

namespace test_support {

// GET http://origin.test<path> through the SOCKS5 listener on `port`; the
// whole reply, "" when the tunnel was refused, closed or stayed silent for
// `ms` at any step.
std::string FetchThroughSocks5(int port, const std::string& path, int ms);

}  // namespace test_support
