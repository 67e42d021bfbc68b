/*
 * Runs each process stop on its own thread and keeps the thread in a mutex-guarded list until
 * JoinAllReapers collects it.
 */
#include "engine/process_reaper.h"

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace cef_engine {
namespace {

std::mutex& ReaperMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::vector<std::thread>& Reapers() {
  // Never destroyed, because destroying a thread that is still joinable ends the program.
  static std::vector<std::thread>* reapers = new std::vector<std::thread>();
  return *reapers;
}

}  // namespace

void ReapProcess(std::unique_ptr<EngineProcess> process, int grace_ms, std::string remove_dir) {
  std::thread reaper([process = std::move(process), grace_ms, remove_dir = std::move(remove_dir)]() mutable {
    if (process) process->Stop(grace_ms);
    process.reset();
    if (!remove_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(remove_dir, ec);
    }
  });
  std::lock_guard<std::mutex> lock(ReaperMutex());
  Reapers().push_back(std::move(reaper));
}

void JoinAllReapers() {
  std::vector<std::thread> reapers;
  {
    std::lock_guard<std::mutex> lock(ReaperMutex());
    // Swapped out so the joins run without the lock; a ReapProcess call meanwhile is not blocked,
    // and its thread waits for the next join.
    reapers.swap(Reapers());
  }
  for (auto& reaper : reapers) reaper.join();
}

}  // namespace cef_engine
