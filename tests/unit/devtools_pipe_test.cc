// The pipe to Chromium splits what it reads at the NUL bytes, however the
// bytes arrive: a message cut across reads, several in one write, and one
// larger than a read (a screenshot's result) each come out whole and in order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/devtools_pipe.h"

namespace cef_engine {
namespace {

TEST(DevToolsPipeTest, SplitsMessagesAtTheirEndsHoweverTheBytesArrive) {
  int ours = -1;
  int theirs = -1;
  ASSERT_TRUE(PipeTransport::MakeSocketPair(&ours, &theirs));
  PipeTransport transport(ours);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> messages;
  ASSERT_TRUE(transport.Start(
      [&](std::string message) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(std::move(message));
        arrived.notify_all();
      },
      nullptr));

  const std::string large(3 * 1024 * 1024 + 17, 'Q');  // many reads long
  const std::vector<std::string> writes = {
      std::string("a\0b", 3), "c", std::string("d\0", 2), large.substr(0, 1000), large.substr(1000),
      std::string("\0x\0y\0", 5)};
  std::thread writer([&] {
    for (const std::string& bytes : writes) {
      size_t offset = 0;
      while (offset < bytes.size()) {
        const ssize_t n = ::send(theirs, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (n <= 0) return;
        offset += static_cast<size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // separate reads, most of the time
    }
  });

  const std::vector<std::string> expected = {"a", "bcd", large, "x", "y"};
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return messages.size() >= expected.size(); }));
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(messages[i].size(), expected[i].size()) << "message " << i;
      EXPECT_TRUE(messages[i] == expected[i]) << "message " << i;
    }
  }
  writer.join();
  transport.Close();
  ::close(theirs);
}

}  // namespace
}  // namespace cef_engine
