// CefCommandLine: a program, its switches ("--name" or "--name=value") and its
// plain arguments. "--" ends the switches; everything after it is an argument.
// Not thread-safe; the global command line is set once by CefInitialize /
// CefExecuteProcess and only read afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/cef_base.h"
#include "engine/cef_string.h"

class CefCommandLine : public CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line of this process, once the engine has been given it.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();
  static void SetGlobalCommandLine(int argc, const char* const* argv);

  bool IsValid() const { return true; }
  CefRefPtr<CefCommandLine> Copy() const;

  void InitFromArgv(int argc, const char* const* argv);
  // Splits at blanks; double quotes group, a backslash escapes a quote.
  void InitFromString(const CefString& command_line);
  void Reset();

  void GetArgv(std::vector<CefString>& argv) const;
  CefString GetCommandLineString() const;
  CefString GetProgram() const { return program_; }
  void SetProgram(const CefString& program) { program_ = program; }

  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  CefString GetSwitchValue(const CefString& name) const;
  void GetSwitches(SwitchMap& switches) const;
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);

  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) const;
  void AppendArgument(const CefString& argument);

 private:
  void Parse(const std::vector<std::string>& argv);

  CefString program_;
  // Switches in insertion order, so GetArgv reproduces the command line.
  std::vector<std::pair<CefString, CefString>> switch_order_;
  SwitchMap switches_;
  ArgumentList arguments_;

  IMPLEMENT_REFCOUNTING(CefCommandLine);
};
