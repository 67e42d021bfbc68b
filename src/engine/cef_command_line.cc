/*
 * Parses a command line from an argument array or a single string into program, switches and
 * arguments, and writes it back in either form. Both inputs end in Parse, which resets the object
 * and adds switches through AppendSwitchWithValue. Switches live in a map for lookup and in a list
 * for order, and the two must change together. A mutex guards the process-wide instance's pointer,
 * not the object behind it.
 */
#include "engine/cef_command_line.h"

#include <mutex>

namespace {

std::mutex global_mutex;
CefRefPtr<CefCommandLine>& GlobalCommandLine() {
  static CefRefPtr<CefCommandLine>* global = new CefRefPtr<CefCommandLine>();
  return *global;
}

// A separate in_token flag lets an empty pair of quotes produce an empty token: a "b c" "" gives
// three tokens, the last one empty. A backslash not followed by a quote is kept as it is, and an
// unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLineString(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool in_token = false;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      in_token = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_token = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (in_token) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next token.
      current.clear();
      in_token = false;
    } else {
      current += c;
      in_token = true;
    }
  }
  if (in_token) out.push_back(std::move(current));
  return out;
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::lock_guard<std::mutex> lock(global_mutex);
  CefRefPtr<CefCommandLine>& global = GlobalCommandLine();
  // Reading before the line is set creates an empty one. A later set replaces the pointer, so
  // references fetched earlier keep the old object.
  if (!global) global = new CefCommandLine();
  return global;
}

void CefCommandLine::SetGlobalCommandLine(int argc, const char* const* argv) {
  CefRefPtr<CefCommandLine> line = CreateCommandLine();
  line->InitFromArgv(argc, argv);
  std::lock_guard<std::mutex> lock(global_mutex);
  GlobalCommandLine() = line;
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
  CefRefPtr<CefCommandLine> copy = new CefCommandLine();
  copy->program_ = program_;
  copy->switch_order_ = switch_order_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  return copy;
}

void CefCommandLine::Reset() {
  program_.clear();
  switch_order_.clear();
  switches_.clear();
  arguments_.clear();
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null entry becomes an empty string, since std::string cannot be built from null, and later
  // entries keep their positions.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  Parse(args);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  Parse(SplitCommandLineString(command_line.ToString()));
}

// The first entry is the program, whatever it looks like. For prog --a=1=2 x -- --b, the split at
// the first equals sign gives switch a the value 1=2, and the arguments are x and --b. Words with
// a single dash are arguments too.
void CefCommandLine::Parse(const std::vector<std::string>& argv) {
  Reset();
  if (argv.empty()) return;
  program_ = argv[0];
  bool switches_done = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!switches_done && arg == "--") {
      switches_done = true;
      continue;
    }
    if (!switches_done && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::string body = arg.substr(2);
      const size_t eq = body.find('=');
      if (eq == std::string::npos) {
        AppendSwitch(body);
      } else {
        AppendSwitchWithValue(body.substr(0, eq), body.substr(eq + 1));
      }
      continue;
    }
    arguments_.push_back(arg);
  }
}

// The order is normalized to program, switches, arguments. The inserted "--" keeps an argument
// such as --b from being read as a switch when parsed again. A switch given as --a= comes back as
// --a, because an empty value is not told apart from none.
void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  argv.clear();
  argv.push_back(program_);
  for (const auto& [name, value] : switch_order_) {
    argv.push_back(value.empty() ? "--" + name.ToString() : "--" + name.ToString() + "=" + value.ToString());
  }
  if (!arguments_.empty()) {
    argv.push_back("--");
    for (const auto& arg : arguments_) argv.push_back(arg);
  }
}

CefString CefCommandLine::GetCommandLineString() const {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    const std::string& text = arg.ToString();
    // Empty entries are quoted too, or they would vanish between the blanks.
    if (text.find_first_of(" \t\"") == std::string::npos && !text.empty()) {
      out += text;
    } else {
      out += '"';
      for (char c : text) {
        if (c == '"') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

bool CefCommandLine::HasSwitch(const CefString& name) const { return switches_.count(name) > 0; }

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  auto it = switches_.find(name);
  // An absent switch and one without a value both give an empty string; HasSwitch tells them
  // apart.
  return it == switches_.end() ? CefString() : it->second;
}

void CefCommandLine::GetSwitches(SwitchMap& switches) const { switches = switches_; }

void CefCommandLine::AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }

// A repeated switch takes the last value but keeps its first position: --a=1 --b --a=2 is written
// back as --a=2 --b. An empty name, as in --=x, is ignored.
void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  if (name.empty()) return;
  auto it = switches_.find(name);
  if (it != switches_.end()) {
    it->second = value;
    for (auto& entry : switch_order_) {
      if (entry.first == name) entry.second = value;
    }
    return;
  }
  switches_.emplace(name, value);
  switch_order_.emplace_back(name, value);
}

void CefCommandLine::GetArguments(ArgumentList& arguments) const { arguments = arguments_; }

void CefCommandLine::AppendArgument(const CefString& argument) { arguments_.push_back(argument); }
