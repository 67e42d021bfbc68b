/*
 * Free ports are found by walking the spans on either side of the kernel's ephemeral range and
 * taking a hold on one number after another. Successful holds gather in one list, whose size ends
 * the walk. A number that cannot be held is passed over.
 */
#include "engine_ports.h"

#include <fstream>
#include <random>

namespace proxy_core {
namespace {

constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;

bool Hold(int port, std::vector<HeldPort>* held) {
  HeldPort hold = platform::HoldLoopbackPort(port);
  if (!hold.held()) return false;
  held->push_back(std::move(hold));
  return true;
}

}  // namespace

std::pair<int, int> EphemeralPortRange() {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  int first = 0, last = 0;
  if (file >> first >> last && first >= 1 && first <= last && last <= kHighestPort) return {first, last};
  return {32768, 60999};
}

std::vector<HeldPort> HoldEnginePorts(size_t count, const std::unordered_set<int>& avoid) {
  std::vector<HeldPort> held;
  const auto [first, last] = EphemeralPortRange();
  // Above the range first: the browser's own listeners start low.
  std::vector<std::pair<int, int>> spans;
  if (last < kHighestPort) spans.emplace_back(last + 1, kHighestPort);
  if (first > kLowestPort) spans.emplace_back(kLowestPort, first - 1);
  std::minstd_rand random(std::random_device{}());
  for (const auto& [low, high] : spans) {
    const int size = high - low + 1;
    const int start = static_cast<int>(random() % static_cast<unsigned>(size));
    for (int i = 0; i < size && held.size() < count; ++i) {
      // Wraps within the span, so no port is tried twice: with low 61000, size 4536 and start
      // 4535, the first is 65535 and the next 61000.
      const int port = low + (start + i) % size;
      if (!avoid.count(port)) Hold(port, &held);
    }
    if (held.size() == count) return held;
  }
  while (held.size() < count && Hold(0, &held)) {
  }
  // All or nothing: callers can index the ports after testing for empty.
  if (held.size() < count) held.clear();
  return held;
}

}  // namespace proxy_core
