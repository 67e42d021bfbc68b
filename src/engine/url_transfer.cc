/*
 * Fetches HTTP and HTTPS URLs through libcurl on one network thread and reports the results to an
 * observer. The public functions at the end post commands to a queue under a mutex, and the
 * thread's loop takes them out, drives libcurl and looks at finished hops. A hop ends in a
 * redirect, a question for credentials, a try at the next proxy of the route, or completion. Once
 * handed over, a transfer's state belongs to the network thread alone; the queue, the id counter
 * and the observer's flow counters are what threads share. A transfer's map entry owns it, so
 * after it is finished or destroyed no code may touch it again.
 */
#include "engine/url_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "engine/cef_log.h"
#include "engine/cef_parser.h"
#include "engine/cef_request.h"
#include "engine/cef_response.h"
#include "platform/strings.h"

namespace cef_engine {
namespace {

// The count is raised before it is compared, so 20 redirects are followed and the 21st ends the
// transfer with ERR_TOO_MANY_REDIRECTS.
constexpr int kMaxRedirects = 20;
// A client that keeps giving wrong credentials is asked this often per hop
// target before the challenge response is taken as the answer.
constexpr int kMaxAuthAttempts = 3;
// A challenge response is held until the client decides; its body is small.
constexpr size_t kMaxHeldBodyBytes = 1 << 20;
constexpr long kReadBufferBytes = 64 * 1024;
constexpr char kDefaultUserAgent[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";

// The result is a view into the caller's buffer and must not outlive it. Line ends are cut at the
// back only, which is enough to turn the bare "\r\n" that closes a head into an empty view.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int EffectivePort(const CefURLParts& parts) {
  if (!parts.port.empty()) return std::atoi(parts.port.c_str());
  return parts.scheme.ToString() == "https" ? 443 : 80;
}

// An IPv6 literal such as "[::1]" comes out as "::1"; other hosts are returned unchanged.
std::string HostWithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The strongest challenge this layer can answer, from the named header's
// values: NTLM over Digest over Basic.
struct ParsedChallenge {
  std::string scheme;
  std::string realm;
  long curl_auth = 0;
};

// `header_name` must be lower case, since only the header's own name is lowered before the
// comparison. Each matching header line counts as one challenge, named by its first word. With the
// lines "Basic realm=a" and "Digest realm=b" the ranks are 1 and 2, so Digest with realm "b" wins;
// on equal rank the earlier line stays, because the comparison is strict. Empty when no line names
// a known scheme.
std::optional<ParsedChallenge> BestChallenge(const HttpResponseHead& head, std::string_view header_name) {
  std::optional<ParsedChallenge> best;
  auto rank = [](long auth) { return auth == CURLAUTH_NTLM ? 3 : auth == CURLAUTH_DIGEST ? 2 : 1; };
  for (const auto& [name, value] : head.headers) {
    if (platform::ToLowerAscii(name) != header_name) continue;
    const std::string_view text = TrimSpace(value);
    // A bare "NTLM" has no space; find then gives npos and substr takes the whole text as the
    // scheme.
    const size_t space = text.find(' ');
    ParsedChallenge challenge;
    challenge.scheme = platform::ToLowerAscii(text.substr(0, space));
    if (challenge.scheme == "basic") {
      challenge.curl_auth = CURLAUTH_BASIC;
    } else if (challenge.scheme == "digest") {
      challenge.curl_auth = CURLAUTH_DIGEST;
    } else if (challenge.scheme == "ntlm") {
      challenge.curl_auth = CURLAUTH_NTLM;
    } else {
      continue;
    }
    // The search runs on the lowered copy but the realm is cut from the original text, which keeps
    // its case; ASCII lowering keeps the length, so offsets fit both. In 'Basic realm="Staff
    // Area"' the match is at 6 and the value starts at 12; the quote is dropped and the text up to
    // the next quote, "Staff Area", is the realm.
    const std::string lower = platform::ToLowerAscii(text);
    if (const size_t at = lower.find("realm="); at != std::string::npos) {
      std::string_view rest = text.substr(at + 6);
      if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        challenge.realm = std::string(rest.substr(0, rest.find('"')));
      } else {
        challenge.realm = std::string(rest.substr(0, rest.find_first_of(", ")));
      }
    }
    if (!best || rank(challenge.curl_auth) > rank(best->curl_auth)) best = challenge;
  }
  return best;
}

// One request with the state of its current hop. libcurl holds raw pointers to this object as
// private data and callback data, so its address must not change while the easy handle lives; the
// map therefore stores it through a unique_ptr.
struct Transfer {
  uint64_t id = 0;
  UrlTransferRequest original;  // as asked; the hop fields below change
  std::shared_ptr<UrlTransferObserver> observer;
  CURL* easy = nullptr;
  // libcurl uses this list without copying it, so it has to live as long as the handle refers to
  // it. It is freed after a reset of the handle or after its cleanup.
  curl_slist* header_list = nullptr;
  // False between hops and while the client is being asked for credentials; it tells whether the
  // handle must be taken out of the multi handle before cleanup.
  bool in_multi = false;
  bool abandoned = false;  // a report could not be delivered

  // The hop being fetched.
  std::string url;
  std::string method;
  HttpHeaderList headers;
  bool has_body = false;
  std::string body;
  int redirects = 0;
  // Proxies to try for the current URL, in order. It must be non-empty before proxy() is called,
  // which ChooseRoute ensures by ending the transfer otherwise.
  std::vector<ProxyServer> route;
  size_t route_index = 0;

  // Credentials the client gave, with what they are for.
  std::optional<AuthCredentials> proxy_credentials;
  long proxy_auth = 0;
  ProxyServer credentials_proxy;
  int proxy_auth_attempts = 0;
  std::optional<AuthCredentials> server_credentials;
  long server_auth = 0;
  std::string credentials_origin;
  int server_auth_attempts = 0;

  // The response of this hop.
  enum class Outcome { kUndecided, kDeliver, kRedirect, kProxyAuth, kServerAuth, kUnexpectedProxyAuth };
  HttpResponseHead head;
  Outcome outcome = Outcome::kUndecided;
  std::string held_body;
  bool head_sent = false;
  int64_t received = 0;
  // -1 means the length is unknown.
  int64_t expected = -1;
  // Starts at -1 so that a first progress call with 0 bytes sent still counts as a change and is
  // reported.
  curl_off_t upload_reported = -1;

  // A question put to the client.
  bool waiting_for_auth = false;
  // Decides what a refusal by the client means: a failed tunnel has no response that may be shown,
  // while any other challenge has one to deliver.
  bool auth_in_tunnel = false;
  bool auth_for_proxy = false;
  long pending_auth = 0;

  char error_text[CURL_ERROR_SIZE] = {0};

  const ProxyServer& proxy() const { return route[route_index]; }
  bool via_http_proxy() const {
    return proxy().scheme == ProxyScheme::kHttp || proxy().scheme == ProxyScheme::kHttps;
  }
  std::string origin() const {
    CefURLParts parts;
    return CefParseURL(url, parts) ? parts.origin.ToString() : std::string();
  }
};

// Owns the network thread and its multi handle. The thread is started by the first command and
// leaves when no command and no transfer is left; a later command starts a new one with a fresh
// multi handle.
class Worker {
 public:
  static Worker& Get() {
    static Worker* worker = new Worker();  // never destroyed: the thread may outlive statics
    return *worker;
  }

  // The id is fixed before the command is posted, so the caller gets it without waiting for the
  // network. Reports can reach the observer on the network thread before this call has returned.
  uint64_t Start(UrlTransferRequest job, std::shared_ptr<UrlTransferObserver> observer) {
    auto transfer = std::make_unique<Transfer>();
    transfer->id = next_id_.fetch_add(1);
    transfer->original = std::move(job);
    transfer->observer = std::move(observer);
    const uint64_t id = transfer->id;
    Command command(Command::kStart, id);
    command.transfer = std::move(transfer);
    Post(std::move(command));
    return id;
  }

  void Cancel(uint64_t id) { Post(Command{Command::kCancel, id}); }
  void Resume(uint64_t id) { Post(Command{Command::kResume, id}); }

  void Answer(uint64_t id, std::optional<AuthCredentials> credentials) {
    Command command{Command::kAnswer, id};
    command.credentials = std::move(credentials);
    Post(std::move(command));
  }

  // Ends all transfers without reports and blocks until the thread is gone. The thread object is
  // moved out under the lock but joined outside it, because Run needs the same mutex to see
  // `stopping_`; joining with the lock held would deadlock. For the same reason an observer must
  // not call this from the network thread, which cannot join itself.
  void Stop() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_) {
        stopping_ = true;
        curl_multi_wakeup(multi_);
      }
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared so that a transfer started after the stop gets a working thread.
    stopping_ = false;
  }

 private:
  struct Command {
    enum Kind { kStart, kCancel, kResume, kAnswer };
    Command(Kind kind_in, uint64_t id_in) : kind(kind_in), id(id_in) {}
    Kind kind;
    uint64_t id;
    std::unique_ptr<Transfer> transfer;
    std::optional<AuthCredentials> credentials;
  };

  Worker() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // The wake-up is sent with the lock held: Run clears `running_` and `multi_` under this lock
  // before it cleans up the multi handle, so a wake-up cannot reach a freed one.
  void Post(Command command) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(command));
    if (running_) {
      curl_multi_wakeup(multi_);
      return;
    }
    // A previous thread has left its loop and never takes the lock again, so
    // joining it here is quick and keeps one network thread at a time.
    if (thread_.joinable()) thread_.join();
    multi_ = curl_multi_init();
    running_ = true;
    thread_ = std::thread(&Worker::Run, this, multi_);
  }

  void Run(CURLM* multi) {
    multi_thread_ = multi;
    while (true) {
      std::deque<Command> commands;
      bool stopping = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the queue and deciding to leave happen under one lock. A command posted before is
        // in this batch and keeps the thread running, unless it is stopping; one posted after
        // finds `running_` false and starts a new thread. Split over two locks, a command could be
        // left in the queue with nobody to run it.
        commands.swap(commands_);
        stopping = stopping_;
        if (stopping || (commands.empty() && transfers_.empty())) {
          running_ = false;
          multi_ = nullptr;
          break;
        }
      }
      // Runs without the lock, so an observer called from here may post commands itself, such as a
      // cancel, without deadlocking on the mutex.
      for (Command& command : commands) Handle(command);
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // The result is passed by value because the message is no longer valid once OnHopDone
        // removes the handle from the multi handle.
        if (transfer) OnHopDone(*transfer, message->data.result);
      }
      // Waits for socket activity, a wake-up from Post, or at most 1000 ms. With no transfer left
      // the wait is skipped, and the next pass leaves unless new commands came in.
      if (!transfers_.empty()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Leaving: whatever is still here (engine shutdown) ends without reports.
    while (!transfers_.empty()) Destroy(*transfers_.begin()->second);
    curl_multi_cleanup(multi);
    multi_thread_ = nullptr;
  }

  void Handle(Command& command) {
    if (command.kind == Command::kStart) {
      // The reference is taken before the pointer moves into the map; the object itself stays
      // where it is, so it remains valid.
      Transfer& transfer = *command.transfer;
      transfers_[command.id] = std::move(command.transfer);
      BeginTransfer(transfer);
      return;
    }
    auto it = transfers_.find(command.id);
    // Commands for an ended transfer are normal, for example a cancel that crosses with the
    // completion. Ids are counted up and not handed out again, so a late command cannot hit
    // another transfer.
    if (it == transfers_.end()) return;
    Transfer& transfer = *it->second;
    switch (command.kind) {
      case Command::kCancel:
        Destroy(transfer);
        break;
      case Command::kResume:
        // libcurl may call the write callback from inside this call with the bytes it held back.
        // That callback only marks a transfer as abandoned and does not destroy it, so `transfer`
        // stays valid here.
        if (transfer.in_multi) curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
        break;
      case Command::kAnswer:
        OnAuthAnswer(transfer, std::move(command.credentials));
        break;
      case Command::kStart:
        break;
    }
  }

  // ---- the life of a transfer, on the network thread ----

  void BeginTransfer(Transfer& t) {
    t.easy = curl_easy_init();
    t.url = t.original.url;
    t.method = t.original.method;
    t.headers = t.original.headers;
    t.has_body = t.original.has_body;
    t.body = t.original.body;
    if (!t.easy) return Finish(t, ERR_FAILED);
    if (!ChooseRoute(t)) return;
    StartHop(t);
  }

  // On false the transfer is already finished and destroyed, so the caller must return without
  // touching `t`. Runs again after each followed redirect, since the new URL may need another
  // proxy.
  bool ChooseRoute(Transfer& t) {
    std::optional<std::vector<ProxyServer>> route = ResolveProxy(t.original.proxy, t.url);
    if (!route || route->empty()) {
      LOG(WARNING) << "no usable proxy route for a URL request under the proxy preference";
      Finish(t, ERR_MANDATORY_PROXY_CONFIGURATION_FAILED);
      return false;
    }
    t.route = std::move(*route);
    t.route_index = 0;
    return true;
  }

  // Entry for each fetch: the first, a redirect, the next proxy, and a retry with credentials. The
  // handle must be out of the multi handle by now. What belongs to one response is reset here,
  // while the credentials stay for ConfigureEasy to match again.
  void StartHop(Transfer& t) {
    t.head = HttpResponseHead();
    t.outcome = Transfer::Outcome::kUndecided;
    t.held_body.clear();
    t.head_sent = false;
    t.received = 0;
    t.expected = -1;
    t.upload_reported = -1;
    if (!ConfigureEasy(t)) return Finish(t, ERR_FAILED);
    if (curl_multi_add_handle(multi_thread_, t.easy) != CURLM_OK) return Finish(t, ERR_FAILED);
    t.in_multi = true;
  }

  bool ConfigureEasy(Transfer& t) {
    CURL* easy = t.easy;
    // The reset drops all options but keeps live connections, so a retry or redirect can reuse
    // them. Options not set again below are back at libcurl's defaults. It also has to come before
    // the old header list is freed, as the handle still points to that list until then.
    curl_easy_reset(easy);
    if (t.header_list) {
      curl_slist_free_all(t.header_list);
      t.header_list = nullptr;
    }
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is ours: proxy and method per hop
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // decoded bodies, like the engine's
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReadBufferBytes);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_text);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::OnHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::OnBodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

    // The route: always explicit, so libcurl never reads proxy variables.
    const ProxyServer& proxy = t.proxy();
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.CurlProxyUrl().c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // The engine's SOCKS5 client knows no password or GSS-API method.
    curl_easy_setopt(easy, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_NONE));
    // Credentials go only to the proxy they were given for. When the route moves on, or a redirect
    // picks another proxy, they are left out and that proxy has to ask for its own.
    if (!proxy.is_direct() && t.proxy_credentials && t.credentials_proxy == proxy) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, t.proxy_credentials->username.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, t.proxy_credentials->password.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, t.proxy_auth);
    }
    // The same rule for the site: after a redirect to another origin the stored password is not
    // sent along.
    if (t.server_credentials && t.credentials_origin == t.origin()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, t.server_credentials->username.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, t.server_credentials->password.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, t.server_auth);
    }

    // HEAD needs NOBODY; set as a mere custom method, libcurl would wait for a body that does not
    // come. It is tested first, so a body given with HEAD is not sent.
    if (t.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t.has_body) {
      // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once. In the
      // other order libcurl would measure the body with strlen and cut it at the first zero byte.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, t.body.c_str());
      if (t.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    } else if (t.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }

    bool has_user_agent = false, has_content_type = false;
    for (const auto& [name, value] : t.headers) {
      const std::string lower = platform::ToLowerAscii(name);
      has_user_agent |= lower == "user-agent";
      has_content_type |= lower == "content-type";
      // "Name;" is libcurl's spelling of a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // No "Expect: 100-continue" pause, and no invented form content type.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    if (t.has_body && !has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list);
    if (!has_user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, kDefaultUserAgent);

    if ((t.original.flags & UR_FLAG_REPORT_UPLOAD_PROGRESS) && t.has_body) {
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Worker::OnProgress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    }
    return ok;
  }

  // What a complete head means for this hop. Decided once the head is in
  // and used both for the body bytes and at the end, so they agree.
  static Transfer::Outcome Classify(const Transfer& t) {
    const int status = t.head.status;
    // A redirect status without a Location value is no redirect here and goes to the client as an
    // ordinary response.
    if (IsRedirectStatus(status) && !t.head.Header("location").empty()) return Transfer::Outcome::kRedirect;
    if (status == 407) {
      // Only a proxy that sees the request itself may ask; through a tunnel
      // or without a proxy the demand comes from the site.
      if (!t.via_http_proxy() || t.url.rfind("https:", 0) == 0) return Transfer::Outcome::kUnexpectedProxyAuth;
      if (t.proxy_auth_attempts < kMaxAuthAttempts && BestChallenge(t.head, "proxy-authenticate")) {
        return Transfer::Outcome::kProxyAuth;
      }
    }
    // The counter rises with each set of credentials tried. A site that rejects them all leads to
    // questions at counts 0, 1 and 2; the fourth 401 finds the count at 3 and is delivered.
    if (status == 401 && t.server_auth_attempts < kMaxAuthAttempts && BestChallenge(t.head, "www-authenticate")) {
      return Transfer::Outcome::kServerAuth;
    }
    return Transfer::Outcome::kDeliver;
  }

  // libcurl calls this once per complete header line and fails the transfer unless the full length
  // is returned. The blank line that ends a head matches no branch. Since each status line starts
  // the head afresh, `head` holds the last response seen, which is the proxy's own when a tunnel
  // was refused.
  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line = TrimSpace(std::string_view(data, length));
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (1xx, a proxy's CONNECT answer, the real one).
      t.head = HttpResponseHead();
      const size_t first = line.find(' ');
      if (first != std::string_view::npos) {
        const std::string_view rest = line.substr(first + 1);
        // For "HTTP/1.1 404 Not Found" `rest` is "404 Not Found": three characters give the status
        // and the text starts at index 4. "HTTP/2 200" leaves only "200", so the status text stays
        // empty.
        t.head.status = std::atoi(std::string(rest.substr(0, 3)).c_str());
        if (rest.size() > 4) t.head.status_text = std::string(TrimSpace(rest.substr(4)));
      }
    } else if (!line.empty() && (data[0] == ' ' || data[0] == '\t') && !t.head.headers.empty()) {
      // The leading blank is looked for in the raw `data`, because `line` has already been
      // trimmed.
      t.head.headers.back().second += " " + std::string(line);  // a folded continuation
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      t.head.headers.emplace_back(std::string(TrimSpace(line.substr(0, colon))),
                                  std::string(TrimSpace(line.substr(colon + 1))));
    }
    return length;
  }

  // Returning anything but `length` makes libcurl fail the transfer, apart from the pause value.
  // The zero returned after a failed report is how an abandoned transfer gets to OnHopDone, which
  // then destroys it.
  static size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t.abandoned) return 0;
    if (t.outcome == Transfer::Outcome::kUndecided) {
      // The first body bytes prove that the final head is complete, so this is the earliest point
      // to classify it, and the head reaches the observer before any data.
      t.outcome = Classify(t);
      if (t.outcome == Transfer::Outcome::kDeliver) {
        if (!SendHead(t)) return 0;
      }
    }
    switch (t.outcome) {
      case Transfer::Outcome::kDeliver:
        break;
      case Transfer::Outcome::kProxyAuth:
      case Transfer::Outcome::kServerAuth:
        if (t.held_body.size() < kMaxHeldBodyBytes) {
          // With 1048000 bytes held and 16384 arriving, only the 576 up to the limit of 1048576
          // are kept. The full length is still returned, so the response can run to its end.
          t.held_body.append(data, std::min(length, kMaxHeldBodyBytes - t.held_body.size()));
        }
        return length;
      default:
        return length;  // a body nobody will see
    }
    if (!(t.original.flags & UR_FLAG_NO_DOWNLOAD_DATA)) {
      FlowControl& flow = t.observer->flow();
      if (flow.in_flight.load() > FlowControl::kMaxInFlightBytes) {
        // Set the flag first, then look again: either this thread sees the
        // consumer's progress or the consumer sees the flag and resumes us.
        flow.paused.store(true);
        // After a pause libcurl hands over the same bytes again, so nothing may be counted or
        // reported before this return.
        if (flow.in_flight.load() > FlowControl::kMaxInFlightBytes) return CURL_WRITEFUNC_PAUSE;
        flow.paused.store(false);
      }
      // Counted before the observer gets the data: a consumer on another thread may report the
      // bytes as used at once, which would otherwise push the counter below zero. The limit is
      // tested before the addition, so the counter can pass it by one chunk.
      flow.in_flight.fetch_add(static_cast<int64_t>(length));
      if (!t.observer->OnData(std::string(data, length))) return Abandon(t);
    }
    t.received += static_cast<int64_t>(length);
    if (!t.observer->OnDownloadProgress(t.received, t.expected)) return Abandon(t);
    return length;
  }

  // libcurl calls this often, also without progress, so unchanged counts are skipped. A non-zero
  // return aborts the transfer.
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t upload_now) {
    Transfer& t = *static_cast<Transfer*>(user);
    if (t.abandoned) return 1;
    if (upload_now == t.upload_reported) return 0;
    t.upload_reported = upload_now;
    if (!t.observer->OnUploadProgress(upload_now, upload_total)) {
      Abandon(t);
      return 1;
    }
    return 0;
  }

  // Only marks the transfer, because it runs inside libcurl callbacks, where the handle must not
  // be cleaned up. The zero it returns is passed on by OnBodyBytes to stop the transfer.
  static size_t Abandon(Transfer& t) {
    t.abandoned = true;
    return 0;
  }

  // Sends the head at most once per hop, so the body path and the completion path can both call
  // it.
  static bool SendHead(Transfer& t) {
    if (t.head_sent) return true;
    t.head_sent = true;
    t.head.url = t.url;
    const std::string length = t.head.Header("content-length");
    const std::string encoding = platform::ToLowerAscii(t.head.Header("content-encoding"));
    // Content-Length counts encoded bytes while `received` counts decoded ones. A plain response
    // with length 1000 sets `expected` to 1000; a gzip one leaves it at -1.
    if (!length.empty() && (encoding.empty() || encoding == "identity")) {
      t.expected = std::strtoll(length.c_str(), nullptr, 10);
    }
    if (!t.observer->OnResponseHead(t.head)) {
      Abandon(t);
      return false;
    }
    return true;
  }

  // The handle is removed first because the paths below may configure and add it again. Each path
  // ends in a new hop, an open question to the client, or the end of the transfer; after any of
  // these `t` may be gone, hence the return right after each call.
  void OnHopDone(Transfer& t, CURLcode result) {
    curl_multi_remove_handle(multi_thread_, t.easy);
    t.in_multi = false;
    if (t.abandoned) return Destroy(t);

    if (result != CURLE_OK) {
      long connect_code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
      if (t.via_http_proxy() && connect_code != 0 && (connect_code < 200 || connect_code > 299)) {
        // The proxy refused the tunnel; its answer is never shown as the
        // site's. A demand for credentials goes to the client first.
        if (connect_code == 407 && t.head.status == 407 && t.proxy_auth_attempts < kMaxAuthAttempts) {
          if (AskForCredentials(t, /*for_proxy=*/true, /*in_tunnel=*/true)) return;
        }
        return Finish(t, ERR_TUNNEL_CONNECTION_FAILED);
      }
      const int error = MapCurlError(t, result);
      // Only a failure to reach the proxy moves on to the next one. With three proxies the index
      // goes 0, 1, 2, and a failure at 2 is reported. A refused tunnel or a failed SOCKS handshake
      // ends the transfer at once.
      if (error == ERR_PROXY_CONNECTION_FAILED && t.route_index + 1 < t.route.size()) {
        ++t.route_index;  // the next proxy of the list
        return StartHop(t);
      }
      return Finish(t, error);
    }

    // Still undecided when no body byte came, as with a HEAD request or a 204.
    if (t.outcome == Transfer::Outcome::kUndecided) t.outcome = Classify(t);
    switch (t.outcome) {
      case Transfer::Outcome::kRedirect:
        return FollowRedirect(t);
      case Transfer::Outcome::kProxyAuth:
        if (AskForCredentials(t, /*for_proxy=*/true, /*in_tunnel=*/false)) return;
        break;
      case Transfer::Outcome::kServerAuth:
        if (AskForCredentials(t, /*for_proxy=*/false, /*in_tunnel=*/false)) return;
        break;
      case Transfer::Outcome::kUnexpectedProxyAuth:
        return Finish(t, ERR_UNEXPECTED_PROXY_AUTH);
      default:
        break;
    }
    // For a response already streamed the head is sent and nothing is held, so this only completes
    // it. A challenge that could not be put to the client is delivered from here as well.
    DeliverHeldResponse(t);
  }

  // Sends the head and whatever body was held back, then completes.
  void DeliverHeldResponse(Transfer& t) {
    if (!SendHead(t)) return Destroy(t);
    if (!t.held_body.empty()) {
      // The size is read before the body is moved into OnData.
      const int64_t size = static_cast<int64_t>(t.held_body.size());
      t.received += size;
      if (!(t.original.flags & UR_FLAG_NO_DOWNLOAD_DATA)) {
        t.observer->flow().in_flight.fetch_add(size);
        if (!t.observer->OnData(std::move(t.held_body))) return Destroy(t);
      }
      if (!t.observer->OnDownloadProgress(t.received, t.expected)) return Destroy(t);
      t.held_body.clear();
    }
    Finish(t, ERR_NONE);
  }

  void FollowRedirect(Transfer& t) {
    if (t.original.flags & UR_FLAG_STOP_ON_REDIRECT) {
      if (!SendHead(t)) return Destroy(t);
      return Finish(t, ERR_ABORTED);
    }
    char* location = nullptr;
    // With FOLLOWLOCATION off libcurl still resolves Location to an absolute URL here. The string
    // belongs to the handle, so it is parsed and copied before StartHop resets that handle.
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    CefURLParts next;
    if (!location || !CefParseURL(location, next)) return Finish(t, ERR_INVALID_REDIRECT);
    const std::string scheme = next.scheme.ToString();
    if (scheme != "http" && scheme != "https") return Finish(t, ERR_UNSAFE_REDIRECT);
    if (++t.redirects > kMaxRedirects) return Finish(t, ERR_TOO_MANY_REDIRECTS);

    const int status = t.head.status;
    // A POST answered with 302 becomes GET, while a PUT with 302 keeps its method and body. With
    // 303 the PUT becomes GET too, but HEAD stays HEAD. 307 and 308 change nothing.
    if (((status == 301 || status == 302) && t.method == "POST") || (status == 303 && t.method != "HEAD")) {
      // The redirect turns the request into a GET without its body.
      t.method = "GET";
      t.has_body = false;
      t.body.clear();
      std::erase_if(t.headers, [](const auto& header) {
        const std::string name = platform::ToLowerAscii(header.first);
        return name == "content-type" || name == "content-encoding" || name == "content-language" ||
               name == "content-location" || name == "content-length";
      });
    }
    // Must be read before `url` changes, since origin() parses the current URL.
    const std::string old_origin = t.origin();
    t.url = next.canonical.ToString();
    if (t.origin() != old_origin) {
      // An Authorization header supplied with the request was meant for the old origin and is
      // dropped on leaving it, also for later hops.
      std::erase_if(t.headers,
                    [](const auto& header) { return platform::ToLowerAscii(header.first) == "authorization"; });
    }
    if (!ChooseRoute(t)) return;
    StartHop(t);
  }

  // Puts the challenge of this hop to the client. false when there is none
  // the layer can answer (the response then stands).
  bool AskForCredentials(Transfer& t, bool for_proxy, bool in_tunnel) {
    const std::optional<ParsedChallenge> parsed =
        BestChallenge(t.head, for_proxy ? "proxy-authenticate" : "www-authenticate");
    if (!parsed) return false;
    AuthChallenge challenge;
    challenge.is_proxy = for_proxy;
    challenge.realm = parsed->realm;
    challenge.scheme = parsed->scheme;
    if (for_proxy) {
      challenge.host = t.proxy().host;
      challenge.port = t.proxy().port;
    } else {
      CefURLParts parts;
      if (!CefParseURL(t.url, parts)) return false;
      challenge.host = HostWithoutBrackets(parts.host.ToString());
      challenge.port = EffectivePort(parts);
    }
    // The state is complete before the client is asked. The handle is out of the multi handle
    // meanwhile, but the map entry remains, so the thread keeps running until an answer or a
    // cancel arrives.
    t.waiting_for_auth = true;
    t.auth_for_proxy = for_proxy;
    t.auth_in_tunnel = in_tunnel;
    t.pending_auth = parsed->curl_auth;
    // True is returned even when the question could not be delivered and the transfer was
    // destroyed; the callers return at once in both cases.
    if (!t.observer->OnAuthRequired(t.id, challenge)) Destroy(t);
    return true;
  }

  void OnAuthAnswer(Transfer& t, std::optional<AuthCredentials> credentials) {
    // Drops an answer nobody asked for, such as a second one to the same question.
    if (!t.waiting_for_auth) return;
    t.waiting_for_auth = false;
    if (credentials) {
      if (t.auth_for_proxy) {
        t.proxy_credentials = std::move(credentials);
        t.proxy_auth = t.pending_auth;
        t.credentials_proxy = t.proxy();
        ++t.proxy_auth_attempts;
      } else {
        t.server_credentials = std::move(credentials);
        t.server_auth = t.pending_auth;
        t.credentials_origin = t.origin();
        ++t.server_auth_attempts;
      }
      // Retries the same URL on the same proxy; the held response is discarded by the reset in
      // StartHop.
      return StartHop(t);
    }
    if (t.auth_in_tunnel) return Finish(t, ERR_TUNNEL_CONNECTION_FAILED);
    DeliverHeldResponse(t);
  }

  static int MapCurlError(const Transfer& t, CURLcode result) {
    const bool via_proxy = !t.proxy().is_direct();
    switch (result) {
      case CURLE_COULDNT_RESOLVE_PROXY:
        return ERR_PROXY_CONNECTION_FAILED;
      case CURLE_COULDNT_RESOLVE_HOST:
        return ERR_NAME_NOT_RESOLVED;
      case CURLE_COULDNT_CONNECT: {
        // Behind a proxy the connection that failed was the one to the proxy, whatever its kind.
        // This code is what lets OnHopDone try the next proxy of the route.
        if (via_proxy) return ERR_PROXY_CONNECTION_FAILED;
        long os_error = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error);
        if (os_error == ECONNREFUSED) return ERR_CONNECTION_REFUSED;
        if (os_error == ETIMEDOUT) return ERR_CONNECTION_TIMED_OUT;
        if (os_error == ENETUNREACH || os_error == EHOSTUNREACH) return ERR_ADDRESS_UNREACHABLE;
        return ERR_CONNECTION_FAILED;
      }
      // The proxy was reached but its handshake failed. The SOCKS replies for an unreachable host
      // or network get their own error.
      case CURLE_PROXY: {
        long proxy_error = 0;
        curl_easy_getinfo(t.easy, CURLINFO_PROXY_ERROR, &proxy_error);
        if (proxy_error == CURLPX_REPLY_HOST_UNREACHABLE || proxy_error == CURLPX_REPLY_NETWORK_UNREACHABLE) {
          return ERR_SOCKS_CONNECTION_HOST_UNREACHABLE;
        }
        return t.via_http_proxy() ? ERR_TUNNEL_CONNECTION_FAILED : ERR_SOCKS_CONNECTION_FAILED;
      }
      case CURLE_OPERATION_TIMEDOUT:
        return ERR_TIMED_OUT;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_SHUTDOWN_FAILED:
        return ERR_SSL_PROTOCOL_ERROR;
      case CURLE_PEER_FAILED_VERIFICATION:
        return ERR_CERT_AUTHORITY_INVALID;
      case CURLE_GOT_NOTHING:
        return ERR_EMPTY_RESPONSE;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return ERR_CONNECTION_RESET;
      case CURLE_PARTIAL_FILE:
        return ERR_CONTENT_LENGTH_MISMATCH;
      case CURLE_BAD_CONTENT_ENCODING:
        return ERR_CONTENT_DECODING_FAILED;
      case CURLE_URL_MALFORMAT:
        return ERR_INVALID_URL;
      case CURLE_UNSUPPORTED_PROTOCOL:
        return ERR_DISALLOWED_URL_SCHEME;
      case CURLE_WEIRD_SERVER_REPLY:
        return ERR_INVALID_RESPONSE;
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return ERR_CONNECTION_CLOSED;
      default:
        return ERR_FAILED;
    }
  }

  // OnComplete is the last report an observer gets. A cancel, a stop or an observer that rejected
  // a report goes straight to Destroy and gets no completion.
  void Finish(Transfer& t, int error) {
    t.observer->OnComplete(error);
    Destroy(t);
  }

  // The handle leaves the multi handle before its cleanup, and the header list is freed only after
  // the handle that points to it. Not for use inside a libcurl callback.
  void Destroy(Transfer& t) {
    if (t.easy) {
      if (t.in_multi) curl_multi_remove_handle(multi_thread_, t.easy);
      curl_easy_cleanup(t.easy);
    }
    if (t.header_list) curl_slist_free_all(t.header_list);
    transfers_.erase(t.id);  // t is gone after this
  }

  std::mutex mutex_;
  std::deque<Command> commands_;  // guarded by mutex_
  bool running_ = false;          // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  CURLM* multi_ = nullptr;        // guarded by mutex_; only for wake-ups
  std::thread thread_;            // guarded by mutex_
  // Starts at 1, so 0 is not given to a transfer.
  std::atomic<uint64_t> next_id_{1};

  // Network thread only.
  CURLM* multi_thread_ = nullptr;
  std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace

// The first match wins and the name's case does not matter. A missing header and one with an empty
// value both give an empty string.
std::string HttpResponseHead::Header(std::string_view name) const {
  const std::string wanted = platform::ToLowerAscii(name);
  for (const auto& [key, value] : headers) {
    if (platform::ToLowerAscii(key) == wanted) return value;
  }
  return std::string();
}

uint64_t StartUrlTransfer(UrlTransferRequest job, std::shared_ptr<UrlTransferObserver> observer) {
  return Worker::Get().Start(std::move(job), std::move(observer));
}

void CancelUrlTransfer(uint64_t id) { Worker::Get().Cancel(id); }

void AnswerUrlTransferAuth(uint64_t id, std::optional<AuthCredentials> credentials) {
  Worker::Get().Answer(id, std::move(credentials));
}

void ConsumeUrlTransferBytes(uint64_t id, FlowControl& flow, int64_t bytes) {
  // fetch_sub returns the old count, so the bytes are taken off once more to get the new one: 500
  // in flight and 200 used give 300. The exchange lets just one caller see the pause, so each
  // pause posts one resume.
  const int64_t left = flow.in_flight.fetch_sub(bytes) - bytes;
  if (left <= FlowControl::kResumeAtBytes && flow.paused.exchange(false)) Worker::Get().Resume(id);
}

void StopUrlTransfers() { Worker::Get().Stop(); }

}  // namespace cef_engine
