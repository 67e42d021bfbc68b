// The print sheet's request as the browser reads it: page ranges are
// numbers and spans or nothing, and the PDF is named after its page.
#include "browser/print_job.h"

#include <gtest/gtest.h>

namespace quorl {
namespace {

TEST(PrintJob, PageRangesAreNumbersAndSpans) {
  const struct {
    const char* pages;
    bool accepted;
  } cases[] = {
      {"", true}, {"  ", true}, {"3", true}, {"1-3", true}, {" 1 - 3 , 7,9-9 ", true},
      {"0", false}, {"3-1", false}, {"1-", false}, {"-2", false}, {"1,,2", false}, {"a", false},
      {"1;2", false}, {"1-2-3", false}, {"99999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    const std::optional<PrintJob> job = PrintJobFromRequest(json{{"tab", "t1"}, {"pages", c.pages}});
    EXPECT_EQ(job.has_value(), c.accepted);
  }
  const std::optional<PrintJob> job = PrintJobFromRequest(
      json{{"tab", "t1"}, {"destination", "Office"}, {"pages", " 2-3 "}, {"landscape", true}, {"background", 1}});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->tabId, "t1");
  EXPECT_EQ(job->destination, "Office");
  EXPECT_EQ(job->pages, "2-3");
  EXPECT_TRUE(job->landscape);
  EXPECT_FALSE(job->background);  // not a boolean
  EXPECT_EQ(PrintJobFromRequest(json{{"tab", "t1"}})->destination, kPrintToPdf);
}

TEST(PrintJob, PdfIsNamedAfterItsPage) {
  EXPECT_EQ(PdfNameForPage("Quarterly report", "https://a.test/x"), "Quarterly report.pdf");
  EXPECT_EQ(PdfNameForPage("  ", "https://a.test/x"), "a.test.pdf");
  EXPECT_EQ(PdfNameForPage("manual.PDF", "https://a.test/manual.PDF"), "manual.pdf");
  EXPECT_EQ(PdfNameForPage("", "about:blank"), "page.pdf");
}

}  // namespace
}  // namespace quorl
