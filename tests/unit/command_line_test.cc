/*
 * Checks how a command line is split into program, switches and arguments, from an argv array and
 * from one quoted string. The string test also writes the line out and parses it again, so quoting
 * and unquoting have to agree. Empty input must still leave an object that answers queries.
 */
#include "engine/cef_command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CefCommandLine, ArgvSwitchesAndArguments) {
  const char* argv[] = {"/opt/ombrix", "--type=renderer", "--mcp", "https://a.test", "--", "--not-a-switch"};
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(6, argv);
  EXPECT_EQ(line->GetProgram().ToString(), "/opt/ombrix");
  EXPECT_TRUE(line->HasSwitch("mcp"));
  EXPECT_EQ(line->GetSwitchValue("mcp").ToString(), "");
  EXPECT_EQ(line->GetSwitchValue("type").ToString(), "renderer");
  EXPECT_FALSE(line->HasSwitch("Type"));
  CefCommandLine::ArgumentList args;
  line->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].ToString(), "https://a.test");
  // The bare -- is dropped and ends the switches: what follows is an argument despite its leading
  // dashes.
  EXPECT_EQ(args[1].ToString(), "--not-a-switch");
}

TEST(CefCommandLine, StringFormRoundTrips) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("\"/opt/my app/ombrix\" --load-extension=\"/a b,/c\" --x=\"q\\\"t\" url");
  EXPECT_EQ(line->GetProgram().ToString(), "/opt/my app/ombrix");
  EXPECT_EQ(line->GetSwitchValue("load-extension").ToString(), "/a b,/c");
  EXPECT_EQ(line->GetSwitchValue("x").ToString(), "q\"t");
  line->AppendSwitchWithValue("type", "");
  // x already holds a value from the parse; after the round trip the later one has to win.
  line->AppendSwitchWithValue("x", "y");
  CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
  again->InitFromString(line->GetCommandLineString());
  EXPECT_EQ(again->GetSwitchValue("load-extension").ToString(), "/a b,/c");
  EXPECT_EQ(again->GetSwitchValue("x").ToString(), "y");
  EXPECT_TRUE(again->HasSwitch("type"));
  CefCommandLine::ArgumentList args;
  again->GetArguments(args);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].ToString(), "url");
}

TEST(CefCommandLine, EmptyInputs) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("");
  EXPECT_FALSE(line->HasSwitches());
  EXPECT_FALSE(line->HasArguments());
  // With a count of 0 the null array must not be read.
  line->InitFromArgv(0, nullptr);
  EXPECT_EQ(line->GetSwitchValue("type").ToString(), "");
}

}  // namespace
