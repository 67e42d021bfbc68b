// Printing a tab on a real Chromium. Headless, the print command saves the
// page as a PDF in the Downloads folder under a free name and lists it as a
// finished download; a job's pages and orientation reach the document, and
// a page range beyond the document leaves neither a file nor a record.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "browser/browser_controller.h"
#include "browser/command_set.h"
#include "browser/controller_print.h"
#include "browser/file_util.h"
#include "support/engine_test_env.h"
#include "support/loopback_http_server.h"
#include "support/single_tab_page.h"
#include "support/temp_dir.h"

namespace quorl {
namespace {

using test_support::EvaluateInPage;
using test_support::RunUntil;

// Three pages of paper.
constexpr char kPage[] =
    "<title>Quarterly report</title><body style='background:#ddeeff'>"
    "<h1 style='break-after:page'>One</h1><h1 style='break-after:page'>Two</h1><h1>Three</h1></body>";

struct PdfFacts {
  bool pdf = false;
  int pages = 0;
  bool landscape = false;
};

// What a PDF written by Chromium says of itself: its page count (the page
// tree's /Count) and whether its first page is wider than tall.
PdfFacts ReadPdf(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path).value_or("");
  PdfFacts facts;
  facts.pdf = bytes.rfind("%PDF-", 0) == 0;
  std::smatch match;
  if (std::regex_search(bytes, match, std::regex(R"(/Type /Pages[^>]*/Count (\d+))"))) {
    facts.pages = std::stoi(match[1]);
  }
  if (std::regex_search(bytes, match, std::regex(R"(/MediaBox \[0 0 ([\d.]+) ([\d.]+)\])"))) {
    facts.landscape = std::stod(match[1]) > std::stod(match[2]);
  }
  return facts;
}

class PrintEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
          connection.Respond(200, kPage, "text/html");
        });
    controller_.dataDir = data_.path();
    controller_.desktop.downloadsFolder = [this] { return downloads_.path(); };
    page_.emplace(controller_, server_->Url("/"));
    controller_.model.FindTab("t1")->title.clear();  // the page's own title arrives with its load
    // The PDF is named after the tab's title as the browser knows it: the
    // load reports the host as a title first, then the page's own, which is
    // the one to wait for.
    ASSERT_TRUE(RunUntil(
        [&] {
          return browser() && EvaluateInPage(browser(), "document.title") == "Quarterly report" &&
                 controller_.model.FindTab("t1")->title == "Quarterly report";
        },
        30000));
  }

  void TearDown() override { page_.reset(); }

  CefRefPtr<CefBrowser> browser() { return page_->browser(); }

  // Runs a job and waits for its answer.
  json Print(const PrintJob& job) {
    std::optional<json> answer;
    PrintTab(controller_, job, [&](json result) { answer = std::move(result); });
    EXPECT_TRUE(RunUntil([&] { return answer.has_value(); }, 30000));
    return answer.value_or(json());
  }

  test_support::TempDir data_;
  test_support::TempDir downloads_;
  std::unique_ptr<test_support::LoopbackHttpServer> server_;
  BrowserController controller_;
  std::optional<test_support::SingleTabPage> page_;
};

TEST_F(PrintEngineTest, HeadlessPrintSavesThePageAsAFinishedDownload) {
  for (const char* name : {"Quarterly report.pdf", "Quarterly report (1).pdf"}) {
    SCOPED_TRACE(name);
    const size_t before = controller_.downloads.size();
    controller_.ExecuteCommand(kCommandPrint);
    ASSERT_TRUE(RunUntil([&] { return controller_.downloads.size() == before + 1; }, 30000));
    const DownloadRecord& record = controller_.downloads.front();
    EXPECT_EQ(record.state, "complete");
    EXPECT_EQ(record.name, name);
    EXPECT_EQ(record.path, (downloads_ / name).string());
    EXPECT_EQ(record.url, server_->Url("/"));
    EXPECT_GT(record.finished, 0);
    ASSERT_TRUE(std::filesystem::exists(record.path));
    EXPECT_EQ(record.total, static_cast<int64_t>(std::filesystem::file_size(record.path)));
    EXPECT_EQ(record.received, record.total);
    const PdfFacts pdf = ReadPdf(record.path);
    EXPECT_TRUE(pdf.pdf);
    EXPECT_EQ(pdf.pages, 3);
    EXPECT_FALSE(pdf.landscape);
  }
}

TEST_F(PrintEngineTest, TheJobsPagesAndOrientationReachTheDocument) {
  PrintJob job;
  job.tabId = "t1";
  job.pages = "2-3";
  job.landscape = true;
  job.background = true;
  json answer = Print(job);
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  const PdfFacts pdf = ReadPdf(answer.value("path", ""));
  EXPECT_TRUE(pdf.pdf);
  EXPECT_EQ(pdf.pages, 2);
  EXPECT_TRUE(pdf.landscape);

  // Pages the document does not have, and a tab that is gone.
  const size_t records = controller_.downloads.size();
  job.pages = "7-9";
  answer = Print(job);
  EXPECT_FALSE(answer.value("ok", true));
  EXPECT_EQ(answer.value("error", ""), "ui.print.failed");
  job.tabId = "gone";
  EXPECT_EQ(Print(job).value("error", ""), "ui.print.noTab");
  EXPECT_EQ(controller_.downloads.size(), records);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads_.path()), {}), 1);
}

}  // namespace
}  // namespace quorl
