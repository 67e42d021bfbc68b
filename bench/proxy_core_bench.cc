// Throughput of the proxy-core tool: 1 GiB pushed through one mixed inbound
// (SOCKS5, direct outbound) to a loopback sink, beside the same copy made
// straight to the sink. The tool is found through QUORL_PROXY_CORE_BIN, else
// beside this benchmark in the build tree (tools/proxy-core/proxy-core).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "proxy_core_binary.h"

namespace {

constexpr int64_t kBytesPerCopy = int64_t{1} << 30;  // 1 GiB
constexpr size_t kChunkBytes = 256 * 1024;
constexpr int kIoMs = 30000;

// A loopback sink: takes one connection at a time, reads to its end, answers
// with one byte and closes.
class Sink {
 public:
  Sink() {
    fd_ = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 8, nullptr);
    port_ = platform::LocalPort(fd_);
  }
  ~Sink() { ::close(fd_); }
  int port() const { return port_; }

  // Serves the next connection on a thread of its own.
  std::thread ServeOne() {
    return std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
      while (platform::RecvSome(client, buffer.get(), kChunkBytes, kIoMs) > 0) {
      }
      platform::SendAll(client, "k", 1, kIoMs);
      ::close(client);
    });
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A proxy-core child with one inbound routed to "direct".
class Core {
 public:
  Core() {
    char pattern[] = "/tmp/proxy-core-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    const int probe = platform::ListenTcp(*platform::NumericAddress("127.0.0.1", 0), 1, nullptr);
    port_ = platform::LocalPort(probe);
    ::close(probe);
    std::ofstream(dir_ / "proxy-runtime.json")
        << R"({"inbounds": [{"type": "mixed", "tag": "in-a", "listen": "127.0.0.1", "listen_port": )" << port_
        << R"(}], "outbounds": [{"type": "direct", "tag": "direct"}], "route": {"rules": [], "final": "direct"}})";
    platform::SpawnOptions options;
    options.argv = {ombrix_bench::ProxyCoreBinary().string(), "run", "-c", (dir_ / "proxy-runtime.json").string()};
    options.extra_env = {"QUORL_PROXY_CORE_TEST_LOOPBACK_ONLY=1"};
    if (const auto pid = platform::Spawn(options)) pid_ = *pid;
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", port_), 100);
      if (fd >= 0) {
        ::close(fd);
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Core() {
    if (pid_ > 0) platform::StopProcess(pid_, 2000);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
  bool ready_ = false;
};

// Opens a connection to the sink, through the core when `core_port` is set.
int OpenToSink(int sink_port, int core_port) {
  if (core_port == 0) return platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", sink_port), kIoMs);
  const int fd = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", core_port), kIoMs);
  const char request[] = {0x05, 0x01, 0x00, 0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1,
                          static_cast<char>(sink_port >> 8), static_cast<char>(sink_port & 0xff)};
  // Greeting and CONNECT in one write; the two replies come back in order.
  unsigned char replies[2 + 10];
  if (fd < 0 || !platform::SendAll(fd, request, sizeof request, kIoMs) ||
      !platform::RecvExact(fd, replies, sizeof replies, kIoMs) || replies[3] != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sends kBytesPerCopy and waits for the sink's answer; false on any failure.
bool CopyOneGiB(int sink_port, int core_port, Sink& sink) {
  std::thread server = sink.ServeOne();
  const int fd = OpenToSink(sink_port, core_port);
  bool ok = fd >= 0;
  static const std::string chunk(kChunkBytes, 'x');
  for (int64_t sent = 0; ok && sent < kBytesPerCopy; sent += kChunkBytes) {
    ok = platform::SendAll(fd, chunk.data(), chunk.size(), kIoMs);
  }
  char answer = 0;
  if (ok) {
    ::shutdown(fd, SHUT_WR);
    ok = platform::RecvExact(fd, &answer, 1, kIoMs) && answer == 'k';
  }
  if (fd >= 0) ::close(fd);
  if (!ok && fd < 0) {
    // The sink still waits in accept: let it through so the thread can end.
    const int unblock = platform::ConnectTcp(*platform::NumericAddress("127.0.0.1", sink_port), kIoMs);
    if (unblock >= 0) ::close(unblock);
  }
  server.join();
  return ok;
}

void RunCopies(benchmark::State& state, bool through_core) {
  Sink sink;
  std::unique_ptr<Core> core;
  if (through_core) {
    core = std::make_unique<Core>();
    if (!core->ready()) {
      state.SkipWithError("proxy-core did not start (build it, or set QUORL_PROXY_CORE_BIN)");
      return;
    }
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!CopyOneGiB(sink.port(), core ? core->port() : 0, sink)) {
      state.SkipWithError("copy failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double bytes = static_cast<double>(kBytesPerCopy) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB_per_s"] = seconds > 0 ? bytes / 1e6 / seconds : 0;
}

void BM_LoopbackCopyDirect(benchmark::State& state) { RunCopies(state, false); }
void BM_LoopbackCopyThroughProxyCore(benchmark::State& state) { RunCopies(state, true); }

}  // namespace

BENCHMARK(BM_LoopbackCopyDirect)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackCopyThroughProxyCore)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
