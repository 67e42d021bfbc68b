/*
 * Fills the hooks from three environment variables and then serves them to the connection code.
 * LoadFromEnvironment has to finish before other threads call in, because host_map_ and
 * loopback_only_ are read without a lock. Only the log is shared for writing, and log_mutex_ keeps
 * its lines whole.
 */
#include "test_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_descriptor.h"

namespace proxy_core {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

TestHooks::~TestHooks() {
  if (log_fd_ >= 0) ::close(log_fd_);
}

// Stops at the first bad value and keeps what was stored before it, so after false the object may
// be half filled.
bool TestHooks::LoadFromEnvironment(std::string* error) {
  if (const char* hosts = std::getenv("QUORL_PROXY_CORE_TEST_HOSTS")) {
    std::string rest = hosts;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string entry = Trim(rest.substr(0, comma));
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      if (entry.empty()) continue;
      const size_t equals = entry.find('=');
      // The last colon splits off the port, since an IPv6 address has colons of its own:
      // "a=[::1]:80" gives the port "80" and the address "[::1]", brackets included.
      const size_t colon = entry.rfind(':');
      std::optional<platform::SocketAddress> address;
      if (equals != std::string::npos && colon != std::string::npos && colon > equals) {
        const std::string port_text = entry.substr(colon + 1);
        // Five digits at most keep atoi within int; the range test then turns away 0 and 65536 to
        // 99999.
        if (!port_text.empty() && port_text.size() <= 5 &&
            port_text.find_first_not_of("0123456789") == std::string::npos) {
          const int port = std::atoi(port_text.c_str());
          if (port >= 1 && port <= 65535) {
            address = platform::NumericAddress(entry.substr(equals + 1, colon - equals - 1), port);
          }
        }
      }
      if (equals == 0 || !address || !platform::IsLoopbackAddress(*address)) {
        *error = "QUORL_PROXY_CORE_TEST_HOSTS: \"" + entry + "\" is not name=<loopback address>:<port>";
        return false;
      }
      // A name given twice keeps its last address. Names are stored in lower case, and MappedHost
      // lowers its argument to match.
      host_map_[Lower(Trim(entry.substr(0, equals)))] = *address;
    }
  }
  if (const char* path = std::getenv("QUORL_PROXY_CORE_TEST_CONN_LOG"); path && *path) {
    log_fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd_ < 0) {
      *error = std::string("QUORL_PROXY_CORE_TEST_CONN_LOG: cannot open ") + path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (const char* guard = std::getenv("QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY"); guard && *guard) {
    const std::string value = guard;
    if (value != "0" && value != "1") {
      *error = "QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY must be 0 or 1";
      return false;
    }
    loopback_only_ = value == "1";
  }
  return true;
}

// The pointer leads into host_map_, so it holds as long as this object lives and the map is not
// changed.
const platform::SocketAddress* TestHooks::MappedHost(const std::string& host) const {
  if (host_map_.empty()) return nullptr;
  const auto it = host_map_.find(Lower(host));
  return it == host_map_.end() ? nullptr : &it->second;
}

void TestHooks::LogConnection(const std::string& source, const std::string& outbound,
                              const std::string& destination, bool ok, const std::string& error) {
  if (log_fd_ < 0) return;
  nlohmann::json line = {
      {"source", source}, {"outbound", outbound}, {"destination", destination}, {"ok", ok}, {"error", error}};
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw on such bytes
  // in a host name or error text. Serialising before the lock leaves only the write inside it.
  const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(log_mutex_);
  platform::WriteAll(log_fd_, text);
}

}  // namespace proxy_core
