/*
 * Runs CEF URL requests against a scripted service and checks what the update client reports.
 * Start builds a client whose two callbacks write into outcome_, then starts the request;
 * WaitForCompletion runs the UI loop until a completion has been counted. Without a sink the body
 * is collected in memory up to a limit, and with a usable sink it goes to the file instead. A test
 * that starts another request must reset outcome_ first, or the wait returns at once on the old
 * count.
 */
#include "browser/update_requests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "browser/file_util.h"
#include "support/scripted_update_service.h"
#include "support/temp_dir.h"
#include "support/engine_loop.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using test_support::ScriptedUpdateService;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The i / 4096 term shifts the letters in each block. Losing one 4096-byte block moves all later
  // letters by 21 places, so the comparison fails.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return bytes;
}

struct Outcome {
  int calls = 0;
  // -1 means no completion yet; 0 is already taken as the result of a failed request.
  int status = -1;
  std::string body;
  bool on_ui = false;
  int64_t last_received = 0;
  int64_t last_expected = 0;
};

class UpdateRequestsTest : public ::testing::Test {
 protected:
  void Start(const std::string& url, const fs::path& sink = fs::path()) {
    client_ = new UpdateRequestClient(
        [this](int status, const std::string& body) {
          ++outcome_.calls;
          outcome_.status = status;
          outcome_.body = body;
          outcome_.on_ui = CefCurrentlyOn(TID_UI);
        },
        [this](int64_t received, int64_t expected) {
          outcome_.last_received = received;
          outcome_.last_expected = expected;
        },
        sink);
    request_ = StartUpdateRequest(url, client_);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(request_);
  }
  bool WaitForCompletion() {
    return test_support::RunUiUntil([this] { return outcome_.calls > 0; });
  }

  test_support::EngineThreads threads_;  // first in, last out
  ScriptedUpdateService service_;
  test_support::TempDir temp_;
  CefRefPtr<UpdateRequestClient> client_;
  CefRefPtr<CefURLRequest> request_;
  Outcome outcome_;
};

TEST_F(UpdateRequestsTest, ReportsStatusAndBodyOnceOnTheUiThread) {
  service_.Set("/ok", {200, "manifest text"});
  service_.Set("/missing", {404, "error page"});
  Start(service_.Url("/ok?platform=x"));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 200);
  EXPECT_EQ(outcome_.body, "manifest text");
  EXPECT_TRUE(outcome_.on_ui);

  outcome_ = Outcome();
  Start(service_.Url("/missing"));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 404);
  EXPECT_EQ(outcome_.body, "error page");
  // Goes through the file thread and back to the UI, so a second completion still queued there
  // would have been counted before the check.
  ASSERT_TRUE(test_support::FlushThroughUi(TID_FILE_USER_BLOCKING));
  EXPECT_EQ(outcome_.calls, 1);
}

TEST_F(UpdateRequestsTest, FailuresReportStatusZero) {
  std::string refused_url;
  {
    ScriptedUpdateService gone;
    refused_url = gone.Url("/x");
  }
  Start(refused_url);
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 0);

  outcome_ = Outcome();
  // The service breaks off after a 200 was scripted, yet the result must be 0: half a body is not
  // a success.
  service_.Set("/cut", {200, Pattern(200000), /*abortHalfway=*/true});
  Start(service_.Url("/cut"));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 0);

  outcome_ = Outcome();
  service_.Set("/slow", {200, Pattern(200000), false, /*holdHalfway=*/true});
  Start(service_.Url("/slow"));
  // Cancelling before the transfer is held could hit a request that has not started receiving.
  ASSERT_TRUE(service_.WaitUntilHeld(10000));
  request_->Cancel();
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 0);
  EXPECT_EQ(outcome_.calls, 1);
}

TEST_F(UpdateRequestsTest, MemoryBodyKeepsOnlyAPrefixWithinOneMebibyte) {
  const std::string big = Pattern(kMaxUpdateBodyBytes + kMaxUpdateBodyBytes / 2);
  service_.Set("/big", {200, big});
  Start(service_.Url("/big"));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 200);
  EXPECT_LE(outcome_.body.size(), kMaxUpdateBodyBytes);
  // The lower bound leaves room for a client that drops a whole chunk which does not fit, so the
  // exact length is not fixed.
  EXPECT_GE(outcome_.body.size(), kMaxUpdateBodyBytes / 2);
  EXPECT_EQ(outcome_.body, big.substr(0, outcome_.body.size())) << "never spliced";
}

TEST_F(UpdateRequestsTest, SinkStreamsTheBodyToTheFile) {
  const std::string installer = Pattern(3 * kMaxUpdateBodyBytes + 11);
  service_.Set("/setup", {200, installer});
  Start(service_.Url("/setup"), temp_ / "setup.part");
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 200);
  EXPECT_EQ(outcome_.body, "");
  EXPECT_EQ(ReadFile(temp_ / "setup.part"), installer);
  EXPECT_EQ(outcome_.last_received, static_cast<int64_t>(installer.size()));
  EXPECT_EQ(outcome_.last_expected, static_cast<int64_t>(installer.size()));
}

TEST_F(UpdateRequestsTest, FullDiskCancelsAndReportsStatusZero) {
  // On Linux, each write to this device fails as if the disk were full.
  ASSERT_TRUE(fs::exists("/dev/full"));
  service_.Set("/setup", {200, Pattern(4 * kMaxUpdateBodyBytes)});
  Start(service_.Url("/setup"), "/dev/full");
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 0);
  // Network failures also report status 0; this flag tells the two apart.
  EXPECT_TRUE(client_->writeFailed());
}

TEST_F(UpdateRequestsTest, UnopenableSinkLeavesTheBodyInMemoryAndNoFile) {
  service_.Set("/setup", {200, "small installer"});
  const fs::path sink = temp_ / "no-such-folder" / "setup.part";
  Start(service_.Url("/setup"), sink);
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(outcome_.status, 200);
  EXPECT_EQ(outcome_.body, "small installer");
  EXPECT_FALSE(fs::exists(sink));
}

}  // namespace
}  // namespace quorl
