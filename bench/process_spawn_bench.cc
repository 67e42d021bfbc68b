// What starting a child costs the thread that starts it, in a process with a
// large resident heap (the browser with its caches, a 10,000-node proxy
// store): Spawn, beside fork + exec the classic way (fork, then wait on a
// close-on-exec pipe until the child has exec'd), which copies the page
// tables of every resident page. Timed until the call returns; the child is
// reaped outside the timing. Arguments: resident heap in MiB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/process.h"

namespace {

// A heap of `mib` MiB with every page touched, kept for the benchmark.
class ResidentHeap {
 public:
  explicit ResidentHeap(size_t mib) : size_(mib << 20) {
    if (size_ == 0) return;
    void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = base;
    std::memset(base_, 1, size_);
  }
  ~ResidentHeap() {
    if (base_) munmap(base_, size_);
  }
  bool ok() const { return size_ == 0 || base_; }

 private:
  size_t size_;
  void* base_ = nullptr;
};

void BM_SpawnWithResidentHeap(benchmark::State& bench) {
  ResidentHeap heap(static_cast<size_t>(bench.range(0)));
  if (!heap.ok()) return bench.SkipWithError("no memory for the heap");
  platform::SpawnOptions options;
  options.argv = {"/bin/true"};
  for (auto _ : bench) {
    const auto pid = platform::Spawn(options);
    bench.PauseTiming();
    if (!pid) return bench.SkipWithError("spawn failed");
    waitpid(*pid, nullptr, 0);
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_SpawnWithResidentHeap)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_ForkExecWithResidentHeap(benchmark::State& bench) {
  ResidentHeap heap(static_cast<size_t>(bench.range(0)));
  if (!heap.ok()) return bench.SkipWithError("no memory for the heap");
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : bench) {
    int exec_seen[2];
    if (pipe2(exec_seen, O_CLOEXEC) != 0) return bench.SkipWithError("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv);
      _exit(127);
    }
    close(exec_seen[1]);
    char byte;
    while (read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(exec_seen[0]);
    bench.PauseTiming();
    if (pid < 0) return bench.SkipWithError("fork failed");
    waitpid(pid, nullptr, 0);
    bench.ResumeTiming();
  }
}
BENCHMARK(BM_ForkExecWithResidentHeap)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
