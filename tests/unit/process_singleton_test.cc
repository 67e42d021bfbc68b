// One owner per user-data folder; a later process hands over its command
// line. Several singletons in one process behave like separate processes,
// since the lock belongs to each one's own open file.
#include "engine/process_singleton.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace cef_engine {
namespace {

using Outcome = ProcessSingleton::Outcome;

class ProcessSingletonTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Set("XDG_RUNTIME_DIR", runtime_.path().string()); }

  ProcessSingleton::RelaunchHandler Recorder() {
    return [this](std::vector<std::string> argv, std::string directory) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({std::move(argv), std::move(directory)});
      cv_.notify_all();
    };
  }

  bool WaitForRelaunches(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
  }

  test_support::TempDir data_;
  test_support::TempDir runtime_;
  test_support::ScopedEnv env_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::vector<std::string>, std::string>> received_;
};

TEST_F(ProcessSingletonTest, SecondLaunchHandsItsCommandLineToTheOwner) {
  auto owner = std::make_unique<ProcessSingleton>(data_.path());
  ASSERT_EQ(owner->Acquire({"ombrix"}, "/", Recorder()), Outcome::kOwner);

  ProcessSingleton second(data_.path());
  EXPECT_EQ(second.Acquire({"ombrix", "--", "https://a.test/", "/tmp/page one.html"}, "/home/x", nullptr),
            Outcome::kNotified);
  ASSERT_TRUE(WaitForRelaunches(1));
  EXPECT_EQ(received_[0].first, (std::vector<std::string>{"ombrix", "--", "https://a.test/", "/tmp/page one.html"}));
  EXPECT_EQ(received_[0].second, "/home/x");

  // Once the owner is gone the folder is free for the next process.
  owner.reset();
  ProcessSingleton next(data_.path());
  EXPECT_EQ(next.Acquire({"ombrix"}, "/", nullptr), Outcome::kOwner);
}

TEST_F(ProcessSingletonTest, OwnerThatNeverAnswersFailsTheLaunchInTime) {
  // A holder of the lock that never listens (a hung process).
  const int fd = ::open((data_.path() / "SingletonLock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ProcessSingleton second(data_.path());
  EXPECT_EQ(second.Acquire({"ombrix"}, "/", nullptr, 300), Outcome::kFailed);
  ::close(fd);
}

TEST_F(ProcessSingletonTest, GarbageOnTheSocketIsIgnored) {
  ProcessSingleton owner(data_.path());
  ASSERT_EQ(owner.Acquire({"ombrix"}, "/", Recorder()), Outcome::kOwner);
  // A second launch still gets through after a malformed message.
  char path[512] = {};
  const int lock = ::open((data_.path() / "SingletonLock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GT(::read(lock, path, sizeof path - 1), 0);
  ::close(lock);
  *std::strchr(path, '\n') = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(std::strlen(path), sizeof address.sun_path);
  std::memcpy(address.sun_path, path, std::strlen(path));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
  ::shutdown(fd, SHUT_WR);
  char reply[8];
  EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0);  // closed without an answer
  ::close(fd);

  ProcessSingleton second(data_.path());
  EXPECT_EQ(second.Acquire({"ombrix", "--", "https://b.test/"}, "/", nullptr), Outcome::kNotified);
  ASSERT_TRUE(WaitForRelaunches(1));
  EXPECT_EQ(received_.size(), 1u);
}

}  // namespace
}  // namespace cef_engine
