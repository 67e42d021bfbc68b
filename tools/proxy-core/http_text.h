// HTTP/1.1 text as the core meets it: reading a request or response head off
// a socket within a deadline and a size bound, splitting it into its first
// line and header fields, and the two encodings the core needs (Basic
// credentials, percent-encoded query values). Pure functions apart from the
// socket read; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core_limits.h"

namespace proxy_core {

enum class HeadRead { kOk, kClosed, kTimedOut, kTooLarge };

// Reads until the blank line that ends a head (at most kMaxHeadBytes).
// `head` gets the head with its final "\r\n\r\n"; `rest` the bytes that came
// after it in the same reads (a body or tunnelled data).
HeadRead ReadHttpHead(int fd, Deadline deadline, std::string* head, std::string* rest);

struct HttpHead {
  // Request: method, target, version. Response: version, status, reason.
  std::string first;
  std::string second;
  std::string third;
  std::vector<std::pair<std::string, std::string>> fields;  // names as sent

  // First field whose name matches case-insensitively; "" when absent.
  std::string Field(const std::string& name) const;
};

// false when the first line does not have at least two parts or a field line
// has no colon.
bool ParseHttpHead(const std::string& head, HttpHead* parsed);

// Standard alphabet, padded.
std::string Base64Encode(const std::string& bytes);
// "%41" -> "A" and "+" left alone; no value for a malformed escape.
bool PercentDecode(const std::string& text, std::string* decoded);
// The value of `name` in "a=1&b=2" (decoded); false when absent or malformed.
bool QueryValue(const std::string& query, const std::string& name, std::string* value);

// "host:port", "[v6]:port" or "host" (then default_port) into a host without
// brackets and a port in 1..65535; false otherwise.
bool SplitAuthority(const std::string& authority, int default_port, std::string* host, int* port);

bool EqualsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace proxy_core
