// A page's own questions in the program's window, answered as a person
// answers them: a confirm by Return, by Escape and by a click on OK, a
// prompt with typed text, each answer reaching the page; Return answering
// as the focused button does; a page that keeps asking told not to ask any
// more; a question shown again once the program's own pages come back
// after their Chromium was killed; and a beforeunload question on a tab's
// close answered "stay" (the tab stays) then "leave" (the tab goes).
#include <signal.h>

#include <fstream>
#include <string>

#include "e2e/desktop_window_fixture.h"

namespace {

using desktop_test::DesktopWindowFixture;
using desktop_test::WaitUntil;

// The page's colour, #22aa66, which the question's scrim darkens.
constexpr unsigned long kPageGreen = 0x22aa66;
// Where the question's OK button and its "don't ask any more" switch are
// from the page's second question on, in the window.
constexpr int kOkX = 996;
constexpr int kOkY = 206;
constexpr int kMuteX = 798;
constexpr int kMuteY = 161;
// Where a prompt's field is, with the ring it has when it takes the keys.
constexpr int kFieldX = 566;
constexpr int kFieldY = 133;
constexpr int kFieldWidth = 468;
constexpr int kFieldHeight = 44;
// The question's text, above the field.
constexpr int kMessageX = 600;
constexpr int kMessageY = 122;
// Where OK is on a page's first question, which has no such switch.
constexpr int kFirstOkX = 996;
constexpr int kFirstOkY = 160;

class DesktopDialogTest : public DesktopWindowFixture {
 protected:
  void SetUp() override {
    DesktopWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_ = std::make_unique<test_support::LoopbackHttpServer>(
        [](const test_support::HttpRequest& request, test_support::HttpConnection& connection) {
          const std::string head = "<body style='margin:0;background:#2a6'><script>let n = 0;";
          if (request.Path() == "/later") {
            // A click asks a question a few seconds on, by a timer.
            connection.Respond(200,
                               "<title>Later</title>" + head +
                                   "addEventListener('click', () => { document.title = 'Armed';"
                                   " setTimeout(() => { document.title = 'Prompt ' + prompt('Your name?', 'Ann'); },"
                                   " 3000); });</script>",
                               "text/html");
          } else if (request.Path() == "/typed") {
            connection.Respond(200, "<title>Typed</title>" + head + "</script>", "text/html");
          } else if (request.Path() == "/ask") {
            connection.Respond(200,
                               "<title>Ask</title>" + head +
                                   "addEventListener('click', () => { const r = confirm('Delete <b>this</b>?');"
                                   " document.title = 'Answer ' + ++n + ' ' + r; });"
                                   "addEventListener('keydown', e => { if (e.key !== 'p') return;"
                                   " document.title = 'Prompt ' + prompt('Your name?', 'Ann'); });</script>",
                               "text/html");
          } else {
            connection.Respond(200,
                               "<title>Leave</title>" + head +
                                   "addEventListener('click', () => { document.title = 'Armed ' + ++n;"
                                   " onbeforeunload = e => { e.preventDefault(); e.returnValue = ''; }; });"
                                   "</script>",
                               "text/html");
          }
        });
    std::ofstream(temp_.path() / "data" / "workspace.json")
        << R"({"version":5,"settings":{"onboarded":true,"external_open":"current"}})";
    Start();
    ASSERT_TRUE(WaitUntil([&] { return FindWindow(); })) << Log();
    ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200 && InkIn(0, 44, 240, 400) > 200; })) << Log();
  }

  // The page's own colour at (x, y) of the window: nothing over it there.
  bool PageUncovered(int x = 300, int y = 600) {
    XImage* image = GrabImage(x, y, 1, 1);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    const auto near = [](unsigned long a, unsigned long b) { return (a > b ? a - b : b - a) < 12; };
    return near(pixel >> 16, kPageGreen >> 16) && near((pixel >> 8) & 0xFF, (kPageGreen >> 8) & 0xFF) &&
           near(pixel & 0xFF, kPageGreen & 0xFF);
  }
  // The question is on the screen once the page beside it is under the scrim.
  void WaitForQuestion(const std::string& shot) {
    ASSERT_TRUE(WaitUntil([&] { return !PageUncovered(); })) << Title() << "\n" << Log();
    Screenshot(shot);
  }
  // The accent pixels around a prompt's field: its focus ring.
  int FieldRing() { return AccentIn(kFieldX, kFieldY, kFieldWidth, kFieldHeight); }
  // The field shows no ring in any look for a while: an engine that
  // focuses it does so within a frame or two of showing the question.
  bool FieldUnringedAWhile() {
    return !test_support::PollUntil([&] { return FieldRing() >= 100; }, 800, 100);
  }
  void WaitForTitle(const std::string& title) {
    ASSERT_TRUE(WaitUntil([&] { return Title().rfind(title, 0) == 0; })) << Title() << "\n" << Log();
  }

  std::unique_ptr<test_support::LoopbackHttpServer> server_;
};

TEST_F(DesktopDialogTest, ConfirmAndPromptAnswersReachThePage) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/ask"), "Ask"));
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();

  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-confirm"));
  Xdotool({"key", "Return"});
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer 1 true"));

  // From the second question on the page may be told not to ask any more.
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-confirm-again"));
  Xdotool({"key", "Escape"});
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer 2 false"));

  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-confirm-click"));
  Click(kOkX, kOkY);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer 3 true"));

  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Xdotool({"key", "p"});
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-prompt"));
  // The question took the keyboard: its field shows the focus ring.
  ASSERT_TRUE(WaitUntil([&] { return FieldRing() > 400; })) << FieldRing();
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "--delay", "30", "Bo"});
  Xdotool({"key", "Return"});
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Prompt Bo"));

  // "Don't ask any more": this question is answered, the next one gets the
  // answer given when no one can be asked, at once.
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-mute"));
  Click(kMuteX, kMuteY);
  Click(kOkX, kOkY);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer 4 true"));
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer 5 false"));
}

// A question that comes while an address is typed takes nothing of it:
// the rest of the address stays in the omnibox, and the Return meant for
// the address opens it rather than answering the question.
TEST_F(DesktopDialogTest, AQuestionLeavesTheTypingInTheOmnibox) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/later"), "Later"));
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Armed"));

  Click(680, 22);
  ASSERT_TRUE(WaitUntil([&] { return OmniboxTakesKeys(); })) << Log();
  const std::string address = server_->Url("/typed");
  const size_t half = address.size() / 2;
  Xdotool({"type", "--delay", "15", address.substr(0, half)});
  if (Log().find("\"Page.javascriptDialogOpening\"") != std::string::npos) {
    GTEST_SKIP() << "the page asked before half the address was typed: too slow a machine for this case";
  }
  // The question shows (its scrim darkens the page beside the omnibox's
  // suggestions, which it closes) while the address is half typed.
  ASSERT_TRUE(WaitUntil([&] { return !PageUncovered(1300, 800); })) << Title() << "\n" << Log();
  Screenshot("dialog-while-typing");
  // Nor does it look as if it took them: its field has no focus ring (nor
  // caret) until the person goes to it.
  EXPECT_TRUE(FieldUnringedAWhile());
  Xdotool({"type", "--delay", "15", address.substr(half)});
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Typed", 0) == 0 || Title().rfind("Prompt ", 0) == 0; }))
      << Title() << "\n" << Log();
  // The page asking may be dismissed by the navigation ("Prompt null")
  // before the typed address shows; an answer is the fault.
  const std::string title = Title();
  ASSERT_TRUE(title == "Prompt null" || title.rfind("Typed", 0) == 0) << title;
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Typed"));
  Screenshot("dialog-typed-address");

  // A question shown while the omnibox has the keys takes them once the
  // person clicks it: its field has the ring and what is typed.
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/later"), "Later"));
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Armed"));
  Click(680, 22);
  ASSERT_TRUE(WaitUntil([&] { return OmniboxTakesKeys(); })) << Log();
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-while-in-omnibox"));
  EXPECT_TRUE(FieldUnringedAWhile());
  Click(kMessageX, kMessageY);
  ASSERT_TRUE(WaitUntil([&] { return FieldRing() > 400; })) << FieldRing();
  Screenshot("dialog-clicked");
  Xdotool({"key", "ctrl+a"});
  Xdotool({"type", "--delay", "30", "Bo"});
  Xdotool({"key", "Return"});
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Prompt Bo"));
}

// Return answers what the focused button does: OK, which has the focus
// when the question shows; Cancel once Shift+Tab has moved the ring to it;
// OK again after Tab.
TEST_F(DesktopDialogTest, ReturnAnswersWhatTheFocusedButtonDoes) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/ask"), "Ask"));
  struct Row {
    std::vector<std::string> keys;  // pressed before Return
    std::string answer;
  };
  const Row rows[] = {{{}, "true"}, {{"shift+Tab"}, "false"}, {{"shift+Tab", "Tab"}, "true"}};
  int asked = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "question " << asked + 1);
    ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
    Click(800, 500);
    ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-return-" + std::to_string(asked + 1)));
    for (const std::string& key : row.keys) Xdotool({"key", key});
    Screenshot("dialog-return-" + std::to_string(asked + 1) + "-focused");
    Xdotool({"key", "Return"});
    ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer " + std::to_string(++asked) + " " + row.answer));
  }
}

// The program's own pages run in a Chromium of their own. Killed while a
// page waits on its question, they come back, and so does the question: a
// click on its OK answers the page, which goes on and can ask again.
TEST_F(DesktopDialogTest, AQuestionComesBackWithTheProgramsPages) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/ask"), "Ask"));
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-before-restart"));

  // The sheet page reports each open it has painted.
  const auto paints = [&] {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find("sheet.painted"); at != std::string::npos; at = log.find("sheet.painted", at + 1)) ++count;
    return count;
  };
  const int paints_before = paints();
  pid_t chromium = 0;
  ASSERT_TRUE(WaitUntil([&] { return (chromium = UiPagesChromium()) != 0; })) << Log();
  ASSERT_EQ(::kill(chromium, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return Log().find("ended unexpectedly; it is started again") != std::string::npos; }))
      << Log();
  ASSERT_TRUE(WaitUntil([&] {
    const pid_t next = UiPagesChromium();
    return next != 0 && next != chromium;
  })) << Log();
  // The toolbar is drawn again, and the question over the page again, by
  // the new sheet page.
  ASSERT_TRUE(WaitUntil([&] { return InkIn(0, 0, 1360, 44) > 200; })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return paints() > paints_before; })) << Title() << "\n" << Log();
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-after-restart"));
  Click(kFirstOkX, kFirstOkY);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer 1 true"));

  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-after-restart-again"));
  Xdotool({"key", "Escape"});
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Answer 2 false"));
}

TEST_F(DesktopDialogTest, LeavingAPageThatAsksWaitsForTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(OpenFromOmnibox(server_->Url("/leave"), "Leave"));
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Armed 1"));

  Xdotool({"key", "ctrl+w"});
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-leave"));
  Xdotool({"key", "Escape"});
  // The tab stays, and its page runs again once it has the answer.
  ASSERT_TRUE(WaitUntil([&] { return PageUncovered(); })) << Log();
  Click(800, 500);
  ASSERT_NO_FATAL_FAILURE(WaitForTitle("Armed 2"));

  Xdotool({"key", "ctrl+w"});
  ASSERT_NO_FATAL_FAILURE(WaitForQuestion("dialog-leave-again"));
  Xdotool({"key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return Title().rfind("Armed", 0) != 0; })) << Title() << "\n" << Log();
}

}  // namespace
