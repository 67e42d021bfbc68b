// Large JSON values written ahead of time (the nodes of a ten-thousand-node
// proxy store) placed into an MCP answer without passing through the UI
// thread's serializer.
//
// The answer, built on the UI thread, holds a marker string where the value
// goes (HoldJsonText); the answer's text, written on the server's thread
// (DumpRpcResponse), gets the value's text in its place (SpliceHeldJsonTexts).
// A marker turns up in two forms there: as a string value of the document
// itself (a tool result's structured content), replaced by the compact text;
// and inside a string that holds JSON written with two-space indentation (a
// tool result's text), replaced by the value written the same way at the
// marker's indentation, as string content. Either way the outcome is byte for
// byte what JsonDump writes for the answer holding the value itself.
//
// Markers carry a nonce of the registry, so no page text or agent input can
// name a held text. A held text is let go once an answer that holds it was
// spliced, or, for an answer never written (a call that timed out), a few
// minutes after it was held. The MCP server, which writes the answers, owns
// the registry; the proxy manager, whose state holds the texts, is handed
// it. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "browser/json_util.h"

namespace quorl {

class HeldJsonTexts {
 public:
  HeldJsonTexts();
  HeldJsonTexts(const HeldJsonTexts&) = delete;
  HeldJsonTexts& operator=(const HeldJsonTexts&) = delete;

  // Holds `compact` (the compact JSON text of one value, as JsonDump writes
  // it) and answers the marker string to put where the value goes.
  std::string Hold(std::shared_ptr<const std::string> compact);

  // `text` (a compact JSON document) with every held marker in it replaced
  // as above; a marker of a text no longer held stays as it is.
  std::string Splice(std::string text);

  // `value` with its markers replaced by the values they stand for, for the
  // callers in this process that read an answer as a value.
  json Resolve(const json& value);

 private:
  struct Held {
    std::shared_ptr<const std::string> text;
    std::chrono::steady_clock::time_point since;
  };
  const std::string prefix_;
  std::mutex mutex_;
  uint64_t last_ = 0;               // guarded by mutex_
  std::map<uint64_t, Held> held_;   // guarded by mutex_
};

}  // namespace quorl
