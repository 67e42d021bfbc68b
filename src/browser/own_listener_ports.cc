#include "browser/own_listener_ports.h"

#include <map>
#include <mutex>
#include <utility>

namespace quorl {
namespace {

struct Spans {
  std::mutex mutex;
  std::map<std::string, std::pair<int, int>> byOwner;  // owner -> first, count
};

Spans& OwnSpans() {
  static Spans* spans = new Spans;  // never destroyed: pickers may run during exit
  return *spans;
}

}  // namespace

void SetOwnListenerPorts(const std::string& owner, int first, int count) {
  Spans& spans = OwnSpans();
  std::lock_guard<std::mutex> lock(spans.mutex);
  if (count <= 0) {
    spans.byOwner.erase(owner);
  } else {
    spans.byOwner[owner] = {first, count};
  }
}

bool IsOwnListenerPort(int port) {
  Spans& spans = OwnSpans();
  std::lock_guard<std::mutex> lock(spans.mutex);
  for (const auto& [owner, span] : spans.byOwner) {
    if (port >= span.first && port - span.first < span.second) return true;
  }
  return false;
}

}  // namespace quorl
