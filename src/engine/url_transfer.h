// The network side of CefURLRequest: one thread of the engine layer runs a
// libcurl multi handle and carries every request through its hops —
// redirects, proxy fallbacks, authentication retries — reporting to an
// observer. The thread starts with the first transfer and ends when none is
// left; StopUrlTransfers ends it at engine shutdown.
//
// Observer calls arrive on that network thread, in order, one at a time; an
// observer passes them on to where it wants them (CefURLRequest posts them
// to the thread that created the request). Start/Cancel/Answer/Consume may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/proxy_preference.h"

namespace cef_engine {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The status line and headers of the response a request ended with.
struct HttpResponseHead {
  int status = 0;
  std::string status_text;
  HttpHeaderList headers;  // in the order received
  std::string url;         // the URL that answered (after redirects)

  // The first value of a header, case-insensitive; "" when absent.
  std::string Header(std::string_view name) const;
};

// A server's or proxy's demand for credentials.
struct AuthChallenge {
  bool is_proxy = false;
  std::string host;    // the proxy's, or the origin's
  int port = 0;
  std::string realm;
  std::string scheme;  // "basic", "digest" or "ntlm"
};

struct AuthCredentials {
  std::string username;
  std::string password;
};

// Back-pressure: body bytes handed to the observer and not yet consumed.
// Above kMaxInFlightBytes the network thread stops reading until the
// consumer, through ConsumeUrlTransferBytes, brings it down again.
struct FlowControl {
  static constexpr int64_t kMaxInFlightBytes = 4 << 20;
  static constexpr int64_t kResumeAtBytes = 1 << 20;
  std::atomic<int64_t> in_flight{0};
  std::atomic<bool> paused{false};
};

class UrlTransferObserver {
 public:
  virtual ~UrlTransferObserver() = default;

  // Each report returns false when it could not be passed on (the engine
  // stopped); the transfer then ends without further reports.
  // The final response's head, once, before its first body bytes.
  virtual bool OnResponseHead(const HttpResponseHead& head) = 0;
  // Decoded body bytes; their size is added to flow().in_flight first.
  virtual bool OnData(std::string bytes) = 0;
  virtual bool OnUploadProgress(int64_t current, int64_t total) = 0;
  // Body bytes so far; total is -1 when the size is not known.
  virtual bool OnDownloadProgress(int64_t current, int64_t total) = 0;
  // Answer once with AnswerUrlTransferAuth, from any thread.
  virtual bool OnAuthRequired(uint64_t transfer_id, const AuthChallenge& challenge) = 0;
  // The end: error 0 (ERR_NONE) after a whole response, else a negative
  // network error code (ERR_ABORTED when a redirect was refused by flag).
  virtual void OnComplete(int error) = 0;

  virtual FlowControl& flow() = 0;
};

// What to fetch; already validated by the caller (http or https URL, header
// names and values without line breaks, a token method).
struct UrlTransferRequest {
  std::string url;
  std::string method = "GET";
  HttpHeaderList headers;
  bool has_body = false;
  std::string body;
  int flags = 0;  // UR_FLAG_*
  ProxyPreference proxy;
};

// Starts a transfer; returns its id. The observer lives until the transfer
// ends or is cancelled.
uint64_t StartUrlTransfer(UrlTransferRequest job, std::shared_ptr<UrlTransferObserver> observer);
// Ends a transfer at once without further reports. Unknown ids are ignored.
void CancelUrlTransfer(uint64_t id);
// Answers OnAuthRequired: credentials retry the request; nullopt declines,
// and the challenge response itself becomes the result (a refused tunnel
// through a proxy fails instead).
void AnswerUrlTransferAuth(uint64_t id, std::optional<AuthCredentials> credentials);
// The consumer took `bytes` body bytes; resumes a paused transfer when the
// backlog is small again.
void ConsumeUrlTransferBytes(uint64_t id, FlowControl& flow, int64_t bytes);
// Cancels every transfer and joins the network thread (engine shutdown).
void StopUrlTransfers();

}  // namespace cef_engine
