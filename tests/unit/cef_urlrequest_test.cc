// URL requests against real loopback servers and proxies: bodies and
// statuses as sent, redirects, network failures, cancellation, proxies of a
// request context with their credentials, and the thread every client call
// arrives on.
#include "engine/cef_urlrequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/task_util.h"
#include "engine/cef_task.h"
#include "engine/proxy_preference.h"
#include "support/engine_loop.h"
#include "support/loopback_http_server.h"
#include "support/loopback_listener.h"
#include "support/loopback_proxy.h"

namespace {

using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::LoopbackHttpServer;
using test_support::LoopbackProxy;

// One call of GetAuthCredentials as the client heard it, copied into plain values so that the test
// can look at it after the request is over.
struct AuthQuestion {
  bool is_proxy;
  std::string host;
  int port;
  std::string realm;
  std::string scheme;
  // Taken during the call, since the calling thread cannot be found out afterwards.
  bool on_io_thread;
};

// Everything a client hears. Slots other than GetAuthCredentials must run on
// the thread that created the request; any other thread is recorded.
class RecordingClient : public CefURLRequestClient {
 public:
  // The thread named here must be the one that starts the request, because the callbacks are
  // checked against it.
  explicit RecordingClient(CefThreadId thread = TID_UI) : thread_(thread) {}

  // The results are stored before the counter goes up. Tests wait on that atomic counter, in one
  // case from another thread, so whoever sees it above zero also sees the plain fields written
  // before it.
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    Check();
    status = request->GetRequestStatus();
    error = request->GetRequestError();
    response = request->GetResponse();
    completions.fetch_add(1);
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    Check();
    last_upload = {current, total};
  }
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    Check();
    last_download = {current, total};
  }
  // The chunk is stored and counted before the hook runs, so a hook that cancels the request still
  // leaves its own chunk in the record.
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override {
    Check();
    if (completions.load() > 0) data_after_completion = true;
    body.append(static_cast<const char*>(data), length);
    ++chunks;
    if (on_data) on_data(request);
  }
  // Called on the IO thread, hence the lock around the list. The question is noted before the
  // decision, so declined ones count too. Without an answer it returns false; otherwise it hands
  // the credentials over before returning true.
  bool GetAuthCredentials(bool is_proxy, const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    questions.push_back({is_proxy, host.ToString(), port, realm.ToString(), scheme.ToString(),
                         CefCurrentlyOn(TID_IO)});
    if (!answer) return false;
    callback->Continue(answer->first, answer->second);
    return true;
  }

  // Returns a copy made under the lock, so the caller can go through it while the IO thread may
  // still add to the original.
  std::vector<AuthQuestion> Questions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return questions;
  }

  // Read on the IO thread but written by the tests without the mutex, which is why it must not
  // change while a request runs.
  std::optional<std::pair<std::string, std::string>> answer;  // set before the request starts
  // Optional hook, run on the thread of the data callback with the request that delivered the
  // chunk.
  std::function<void(CefRefPtr<CefURLRequest>)> on_data;

  std::atomic<int> completions{0};
  cef_urlrequest_status_t status = UR_UNKNOWN;
  cef_errorcode_t error = ERR_NONE;
  CefRefPtr<CefResponse> response;
  std::string body;
  int chunks = 0;
  // The start value -2 means that no progress was ever reported. It differs from -1, which the
  // engine reports as the total when the size is not known.
  std::pair<int64_t, int64_t> last_download{-2, -2};
  std::pair<int64_t, int64_t> last_upload{-2, -2};
  bool data_after_completion = false;
  std::atomic<bool> wrong_thread{false};

 private:
  // Only notes the violation, and the flag is never cleared, so one wrong call among many is still
  // seen when the test looks at it at the end.
  void Check() {
    if (!CefCurrentlyOn(thread_)) wrong_thread = true;
  }

  const CefThreadId thread_;
  std::mutex mutex_;
  std::vector<AuthQuestion> questions;
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

struct Options {
  std::string method = "GET";
  // No value means a request without post data, which is not the same as an empty body.
  std::optional<std::string> body;
  CefRequest::HeaderMap headers;
  int flags = 0;
  // Null means no particular context; the proxy lookup is then matched against null as well.
  CefRequestContext* context = nullptr;
};

// Builds the request from the options and creates it without waiting. The result is null when the
// calling thread is not run by the engine, so callers check it.
CefRefPtr<CefURLRequest> Start(const std::string& url, CefRefPtr<RecordingClient> client,
                               const Options& options = {}) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(options.method);
  request->SetHeaderMap(options.headers);
  request->SetFlags(options.flags);
  if (options.body) {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    // Size and pointer are passed separately, so a body with nul bytes arrives in full.
    element->SetToBytes(options.body->size(), options.body->data());
    CefRefPtr<CefPostData> post = CefPostData::Create();
    post->AddElement(element);
    request->SetPostData(post);
    // Set once more after the post data, so the method of the options holds whatever attaching a
    // body may do to it.
    request->SetMethod(options.method);
  }
  return CefURLRequest::Create(request, client.get(), options.context);
}

// Starts a request and pumps the UI thread until it completes.
CefRefPtr<RecordingClient> Fetch(const std::string& url, const Options& options = {},
                                 CefRefPtr<RecordingClient> client = new RecordingClient()) {
  // The handle is kept in this scope until the request has completed.
  CefRefPtr<CefURLRequest> request = Start(url, client, options);
  EXPECT_TRUE(request);
  // A function that returns a value cannot use the ASSERT macros, so a timeout is recorded here
  // and the client is still returned to the caller.
  EXPECT_TRUE(test_support::RunUiUntil([&] { return client->completions.load() > 0; })) << url;
  CefDoMessageLoopWork();  // anything queued behind the completion runs too
  // Checked only after the extra turn of the loop, so that a second completion queued behind the
  // first would be noticed.
  EXPECT_EQ(client->completions.load(), 1);
  EXPECT_FALSE(client->wrong_thread.load());
  EXPECT_FALSE(client->data_after_completion);
  return client;
}

// Makes text that server and test can each build from the size alone. It runs a, h, o, v, c and
// repeats after 26 letters. As 40000 is no multiple of 26, the second block of that size starts
// with "g" instead of "a", so swapped blocks show.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

// Waits (bounded) until the peer closes the connection.
bool PeerClosed(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  // The timeout applies to each wait, not to the sum. Data that still arrives is read and dropped,
  // since only a result of zero or an error tells that the connection has ended.
  while (::poll(&p, 1, timeout_ms) > 0) {
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

// Answers one connection with bytes that are not TLS, then hangs up.
class NotTlsServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns.
  NotTlsServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // Bounds the wait to ten seconds, so the thread ends even when no client ever connects.
      if (::poll(&p, 1, 10000) <= 0) return;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      ::send(client, "plain text, not a handshake\r\n", 29, MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // The shutdown wakes a thread still waiting in poll. The descriptor is closed only after the
  // join, since the thread uses it until it ends.
  ~NotTlsServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A context handle for the lookup seam; never dereferenced by the engine.
CefRequestContext* FakeContext(int* tag) { return reinterpret_cast<CefRequestContext*>(tag); }

// Gives each test running engine threads and an HTTP server whose answer depends on the path.
// Tests that need a proxy install a lookup, which TearDown removes again.
class CefUrlRequestTest : public ::testing::Test {
 protected:
  // The lookup is set through a free function and not kept in the fixture, so without this reset
  // it would still apply to the next test.
  void TearDown() override { cef_engine::SetRequestContextProxyLookup(nullptr); }

  // Requests made in `context` use `preference`; every other context is direct.
  void UseProxy(CefRequestContext* context, cef_engine::ProxyPreference preference) {
    // Both values are captured by copy, because the lookup is called after this function has
    // returned. Contexts are compared by address only, and a null context matches requests that
    // were started without one.
    cef_engine::SetRequestContextProxyLookup([context, preference](CefRequestContext* asked) {
      return asked == context ? preference : cef_engine::ProxyPreference::Direct();
    });
  }

  // Static, as the server is given a plain function and no fixture object. A path without a case
  // of its own gets a 200 that repeats the path, which lets a test see that this server answered.
  static void Serve(const HttpRequest& request, HttpConnection& connection) {
    const std::string path = request.Path();
    if (path == "/chunked") {
      connection.Write(
          "HTTP/1.1 200 OK\r\nContent-Type: Text/Plain; charset=\"UTF-8\"\r\nX-Test: yes\r\n"
          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
      // Five chunks of 40000 bytes make 200000. No Content-Length is sent, so the client cannot
      // learn the total in advance.
      const std::string body = Pattern(5 * 40000);
      for (size_t at = 0; at < body.size(); at += 40000) {
        char size[16];
        // Chunk sizes are written in hexadecimal: 40000 becomes "9c40".
        std::snprintf(size, sizeof size, "%x\r\n", 40000);
        connection.Write(size + body.substr(at, 40000) + "\r\n");
      }
      // The chunk of size zero ends the body; without it the answer would count as cut short.
      connection.Write("0\r\n\r\n");
    } else if (path == "/sized") {
      connection.Respond(200, Pattern(300000), "application/octet-stream");
    } else if (path == "/missing") {
      connection.Respond(404, "no such page", "text/html");
    } else if (path == "/empty") {
      connection.Respond(200, "");
    } else if (path == "/big") {
      connection.Respond(200, Pattern(16 << 20), "application/octet-stream");
    } else if (path == "/deflated") {
      const std::string plain = Pattern(50000);
      // The buffer starts at the worst-case size. compress then puts the real size into the same
      // variable, and the resize cuts off the unused tail, which would otherwise be sent as nul
      // bytes.
      uLongf size = compressBound(plain.size());
      std::string packed(size, '\0');
      compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
               plain.size());
      packed.resize(size);
      connection.Respond(200, packed, "text/plain", {{"Content-Encoding", "deflate"}});
    } else if (path == "/echo") {
      // Puts what arrived into one line split by "|", with method and body first and then four
      // headers. A header that was not sent shows as a name with nothing after the "=".
      std::string text = request.method + "|" + request.body;
      for (const char* name : {"content-type", "user-agent", "x-one", "authorization"}) {
        text += "|" + std::string(name) + "=" + request.Header(name);
      }
      connection.Respond(200, text);
    } else if (path.rfind("/redirect/", 0) == 0) {
      // /redirect/<status><target path>
      const int status = std::atoi(path.substr(10, 3).c_str());
      // The redirect carries a 13-byte body of its own, so a test can tell if it were ever handed
      // to the client as data.
      connection.Write("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + path.substr(13) +
                       "\r\nContent-Length: 13\r\nConnection: close\r\n\r\nredirect-body");
    } else if (path == "/loop") {
      connection.Respond(302, "", "text/plain", {{"Location", "/loop"}});
    } else if (path == "/to-file") {
      connection.Respond(302, "", "text/plain", {{"Location", "file:///etc/passwd"}});
    } else if (path == "/login") {
      // A request without the right header gets the 401 and its challenge, so a successful login
      // takes two requests: one to be asked and one with the credentials.
      if (request.Header("authorization") == "Basic dXNlcjpzZWNyZXQ=") {  // user:secret
        connection.Respond(200, "welcome");
      } else {
        connection.Respond(401, "who are you", "text/plain", {{"WWW-Authenticate", "Basic realm=\"site\""}});
      }
    } else {
      connection.Respond(200, "origin says " + path);
    }
  }

  // Declared before the server, so the engine threads start first and, as members are destroyed in
  // reverse order, stop last.
  test_support::EngineThreads engine_;
  LoopbackHttpServer server_{&CefUrlRequestTest::Serve};
};

TEST_F(CefUrlRequestTest, ChunkedBodyArrivesWholeInSeveralChunksWithHead) {
  CefRefPtr<RecordingClient> client = Fetch(server_.Url("/chunked"));
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_EQ(client->error, ERR_NONE);
  EXPECT_EQ(client->body, Pattern(200000));
  EXPECT_GT(client->chunks, 1);
  EXPECT_EQ(client->last_download, std::make_pair(int64_t{200000}, int64_t{-1}));  // size not announced
  ASSERT_TRUE(client->response);
  EXPECT_EQ(client->response->GetStatus(), 200);
  EXPECT_EQ(client->response->GetStatusText().ToString(), "OK");
  // The server sent "Text/Plain" with a quoted "UTF-8". Both come back in lower case, split into
  // type and charset and without the quotes.
  EXPECT_EQ(client->response->GetMimeType().ToString(), "text/plain");
  EXPECT_EQ(client->response->GetCharset().ToString(), "utf-8");
  EXPECT_EQ(client->response->GetHeaderByName("x-test").ToString(), "yes");
  EXPECT_EQ(client->response->GetURL().ToString(), server_.Url("/chunked"));
}

TEST_F(CefUrlRequestTest, StatusAndBodyAreReportedAsSent) {
  struct Row {
    const char* path;
    int status;
    std::string body;
    // Second value of the last progress report, or the client's own start value of -2 if there was
    // none.
    int64_t total;
  };
  const Row rows[] = {
      {"/sized", 200, Pattern(300000), 300000},  // announced size is the progress total
      {"/missing", 404, "no such page", 12},     // an error page is a successful request
      {"/empty", 200, "", -2},                   // no body: no data, no progress
      {"/deflated", 200, Pattern(50000), -1},    // decoded; the encoded size is no total
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    CefRefPtr<RecordingClient> client = Fetch(server_.Url(row.path));
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->response->GetStatus(), row.status);
    EXPECT_EQ(client->body, row.body);
    EXPECT_EQ(client->last_download.second, row.total);
    // Without a body no progress arrives, so the first value would still be -2 and not the 0 that
    // the size of the row suggests.
    if (!row.body.empty()) {
      EXPECT_EQ(client->last_download.first, static_cast<int64_t>(row.body.size()));
    }
  }
}

TEST_F(CefUrlRequestTest, LargeBodyStaysIntactUnderBackPressure) {
  CefRefPtr<RecordingClient> client = Fetch(server_.Url("/big"));
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_EQ(client->body.size(), size_t{16} << 20);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 16 MiB each.
  EXPECT_TRUE(client->body == Pattern(16 << 20));
}

TEST_F(CefUrlRequestTest, MethodHeadersAndBodyReachTheServerUnaltered) {
  Options options;
  options.method = "PUT";
  // The explicit length 16 counts the nul: 7 bytes for "payload", 1 for the nul and 8 for "with
  // nul". Built from the literal alone, the string would end after "payload".
  options.body = std::string("payload\0with nul", 16);
  options.headers = {{"X-One", "1"}, {"User-Agent", "probe/1.0"}};
  options.flags = UR_FLAG_REPORT_UPLOAD_PROGRESS;
  CefRefPtr<RecordingClient> client = Fetch(server_.Url("/echo"), options);
  // No form content type is invented for a raw body.
  EXPECT_EQ(client->body, "PUT|" + *options.body + "|content-type=|user-agent=probe/1.0|x-one=1|authorization=");
  // The last report has current equal to total, the full 16 bytes of the body.
  EXPECT_EQ(client->last_upload, std::make_pair(int64_t{16}, int64_t{16}));
}

TEST_F(CefUrlRequestTest, RedirectsAreFollowedWithTheEnginesMethodRules) {
  struct Row {
    const char* start;
    const char* method;
    // Start of what /echo returns: method, body and content type. "GET||content-type=" therefore
    // means a GET with an empty body.
    std::string expected_body;
  };
  const Row rows[] = {
      {"/redirect/302/echo", "GET", "GET||content-type="},
      {"/redirect/303/echo", "POST", "GET||content-type="},        // 303 drops the body
      {"/redirect/301/echo", "POST", "GET||content-type="},        // so does 301 for POST
      {"/redirect/307/echo", "POST", "POST|data|content-type="},   // 307 keeps both
      {"/redirect/308/echo", "POST", "POST|data|content-type="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    Options options;
    options.method = row.method;
    // Only the POST rows carry a body, so a GET row cannot pass by having lost one.
    if (std::string(row.method) == "POST") options.body = "data";
    CefRefPtr<RecordingClient> client = Fetch(server_.Url(row.start), options);
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->response->GetStatus(), 200);
    // Cuts the echo before the user agent, which these requests do not set and the table does not
    // fix. If the marker is missing, the whole body is compared and the difference shows.
    EXPECT_EQ(client->body.substr(0, client->body.find("|user-agent")), row.expected_body);
    // The response names the address it finally came from, not the one the request started with.
    EXPECT_EQ(client->response->GetURL().ToString(), server_.Url("/echo"));
  }
}

TEST_F(CefUrlRequestTest, RedirectFailuresAndRefusal) {
  struct Row {
    const char* path;
    int flags;
    cef_urlrequest_status_t status;
    cef_errorcode_t error;
    // Failed rows have no answer to show and report 0. A redirect that was stopped by the flag
    // keeps its own 302, although the request counts as canceled.
    int http_status;
  };
  const Row rows[] = {
      {"/loop", 0, UR_FAILED, ERR_TOO_MANY_REDIRECTS, 0},
      {"/to-file", 0, UR_FAILED, ERR_UNSAFE_REDIRECT, 0},
      {"/redirect/302/echo", UR_FLAG_STOP_ON_REDIRECT, UR_CANCELED, ERR_ABORTED, 302},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Options options;
    options.flags = row.flags;
    CefRefPtr<RecordingClient> client = Fetch(server_.Url(row.path), options);
    EXPECT_EQ(client->status, row.status);
    EXPECT_EQ(client->error, row.error);
    EXPECT_EQ(client->response->GetStatus(), row.http_status);
    EXPECT_EQ(client->body, "");  // redirect bodies are never data
  }
}

TEST_F(CefUrlRequestTest, RefusedConnectionFailsWithStatusZero) {
  // Kept alive for the whole test, because its port number is used by the request below.
  test_support::RefusingLoopbackPort closed;
  CefRefPtr<RecordingClient> client = Fetch("http://127.0.0.1:" + std::to_string(closed.port()) + "/");
  EXPECT_EQ(client->status, UR_FAILED);
  EXPECT_EQ(client->error, ERR_CONNECTION_REFUSED);
  EXPECT_EQ(client->response->GetStatus(), 0);
  EXPECT_EQ(client->chunks, 0);
}

// Create still returns a request for these rows. The error comes later through the usual
// completion, so callers have one place to handle failures.
TEST_F(CefUrlRequestTest, RequestsTheNetworkCannotTakeFailAfterCreate) {
  struct Row {
    const char* url;
    CefRequest::HeaderMap headers;
    int flags;
    cef_errorcode_t error;
  };
  const Row rows[] = {
      {"", {}, 0, ERR_INVALID_URL},
      {"not a url", {}, 0, ERR_INVALID_URL},
      {"ftp://127.0.0.1/x", {}, 0, ERR_UNKNOWN_URL_SCHEME},
      {"file:///etc/passwd", {}, 0, ERR_UNKNOWN_URL_SCHEME},
      {"http://127.0.0.1:1/", {{"X-Evil", "a\r\nInjected: 1"}}, 0, ERR_INVALID_ARGUMENT},
      {"http://127.0.0.1:1/", {{"Bad Name", "x"}}, 0, ERR_INVALID_ARGUMENT},
      {"http://127.0.0.1:1/", {}, UR_FLAG_ONLY_FROM_CACHE, ERR_CACHE_MISS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    CefRefPtr<RecordingClient> client = new RecordingClient();
    Options options;
    options.headers = row.headers;
    options.flags = row.flags;
    CefRefPtr<CefURLRequest> request = Start(row.url, client, options);
    ASSERT_TRUE(request);
    // This thread has not run its loop since the start, so a completion seen here could only have
    // come from within Create, before the caller held the request.
    EXPECT_EQ(client->completions.load(), 0);  // never from inside Create
    ASSERT_TRUE(test_support::RunUiUntil([&] { return client->completions.load() > 0; }));
    EXPECT_EQ(client->status, UR_FAILED);
    EXPECT_EQ(client->error, row.error);
    // A response object exists even when nothing was received; its status is then 0.
    EXPECT_EQ(client->response->GetStatus(), 0);
  }
}

TEST_F(CefUrlRequestTest, CancelMidBodyStopsDataAndClosesTheConnection) {
  // Declared before the server whose handler writes to it, so it outlives that server.
  std::atomic<bool> peer_closed{false};
  LoopbackHttpServer slow([&](const HttpRequest&, HttpConnection& connection) {
    // Announces a million bytes, sends a thousand and then waits. The request cannot finish by
    // itself, so only the cancel can end it and make the engine close the connection.
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Pattern(1000));
    peer_closed = PeerClosed(connection.fd(), 10000);
  });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  // Cancels from inside the data callback. The status changes during that call, while the
  // completion is still to come, exactly once.
  client->on_data = [](CefRefPtr<CefURLRequest> request) {
    request->Cancel();
    EXPECT_EQ(request->GetRequestStatus(), UR_CANCELED);  // at once
  };
  CefRefPtr<CefURLRequest> request = Start(slow.Url("/"), client);
  // Waits for both signs, because the completion arrives on this thread and the closed connection
  // is seen by the server, in no fixed order.
  ASSERT_TRUE(test_support::RunUiUntil([&] { return client->completions.load() > 0 && peer_closed.load(); }));
  CefDoMessageLoopWork();
  EXPECT_EQ(client->completions.load(), 1);
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->error, ERR_ABORTED);
  EXPECT_EQ(client->chunks, 1);
  EXPECT_FALSE(client->data_after_completion);
  request->Cancel();  // after completion: nothing
  CefDoMessageLoopWork();
  EXPECT_EQ(client->completions.load(), 1);
}

TEST_F(CefUrlRequestTest, CallbacksComeBackOnTheCreatingThread) {
  CefRefPtr<RecordingClient> client = new RecordingClient(TID_FILE_USER_BLOCKING);
  std::atomic<bool> created{false};
  // The handle is compared with null and dropped within the task, so the request has to run to its
  // end without its creator holding on to it. The references stay valid because the test waits for
  // the completion.
  quorl::PostTask(TID_FILE_USER_BLOCKING, [&] { created = Start(server_.Url("/sized"), client) != nullptr; });
  ASSERT_TRUE(test_support::RunUiUntil([&] { return client->completions.load() > 0; }));
  EXPECT_TRUE(created.load());
  EXPECT_FALSE(client->wrong_thread.load());
  EXPECT_EQ(client->body.size(), 300000u);

  // A thread the engine does not run has no loop to come back to.
  CefRefPtr<CefURLRequest> outside;
  // The join comes before the check, so the result has been written by the time it is read.
  std::thread([&] { outside = Start(server_.Url("/"), new RecordingClient()); }).join();
  EXPECT_FALSE(outside);
}

TEST_F(CefUrlRequestTest, SiteCredentialsComeFromTheClient) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->answer = std::make_pair("user", "secret");
  Fetch(server_.Url("/login"), {}, client);
  EXPECT_EQ(client->response->GetStatus(), 200);
  EXPECT_EQ(client->body, "welcome");
  const std::vector<AuthQuestion> questions = client->Questions();
  // Exactly one question: the first answer was accepted and not asked for again.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_FALSE(questions[0].is_proxy);
  EXPECT_EQ(questions[0].host, "127.0.0.1");
  EXPECT_EQ(questions[0].port, server_.port());
  EXPECT_EQ(questions[0].realm, "site");
  // The scheme is reported in lower case although the server wrote "Basic".
  EXPECT_EQ(questions[0].scheme, "basic");
  EXPECT_TRUE(questions[0].on_io_thread);

  // Declined: the challenge itself is the answer, body included.
  CefRefPtr<RecordingClient> declined = Fetch(server_.Url("/login"));
  EXPECT_EQ(declined->status, UR_SUCCESS);
  EXPECT_EQ(declined->response->GetStatus(), 401);
  EXPECT_EQ(declined->body, "who are you");
  EXPECT_EQ(declined->Questions().size(), 1u);
}

TEST_F(CefUrlRequestTest, HttpProxyOfTheContextWithCredentials) {
  LoopbackProxy proxy(LoopbackProxy::Kind::kHttp, "user", "secret");
  // The proxy itself maps this made-up name to the local server, so a request for it can succeed
  // without the name being resolved on this machine.
  proxy.MapHost("origin.test", server_.port());
  // Only its address matters: it stands for the context in the lookup and in the options, which
  // must both use this same variable.
  int tag = 0;
  UseProxy(FakeContext(&tag), cef_engine::ProxyPreference::FixedServers(proxy.Url()));
  const std::string url = "http://origin.test:" + std::to_string(server_.port()) + "/through";

  struct Row {
    const char* name;
    std::optional<std::pair<std::string, std::string>> answer;
    int status;
    // Right credentials and a refusal end after one question. Wrong ones are asked for three times
    // before the 407 is handed to the client as an ordinary response.
    size_t questions;
  };
  const Row rows[] = {
      {"right credentials", std::make_pair("user", "secret"), 200, 1},
      {"declined", std::nullopt, 407, 1},
      {"wrong credentials are asked again, then the 407 stands", std::make_pair("user", "nope"), 407, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CefRefPtr<RecordingClient> client = new RecordingClient();
    client->answer = row.answer;
    Options options;
    options.context = FakeContext(&tag);
    Fetch(url, options, client);
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(client->response->GetStatus(), row.status);
    // For the 407 rows the body belongs to the proxy, so only the status is compared.
    if (row.status == 200) {
      EXPECT_EQ(client->body, "origin says /through");
    }
    const std::vector<AuthQuestion> questions = client->Questions();
    ASSERT_EQ(questions.size(), row.questions);
    EXPECT_TRUE(questions[0].is_proxy);
    EXPECT_EQ(questions[0].host, "127.0.0.1");
    EXPECT_EQ(questions[0].port, proxy.port());
    EXPECT_EQ(questions[0].realm, "test");
    EXPECT_EQ(questions[0].scheme, "basic");
    EXPECT_TRUE(questions[0].on_io_thread);
  }
  const std::vector<std::string> destinations = proxy.destinations();
  ASSERT_FALSE(destinations.empty());
  EXPECT_EQ(destinations.back(), "origin.test:" + std::to_string(server_.port()));

  // The same URL from another context goes direct (and "origin.test" would
  // have to resolve, so only the proxy's log is looked at).
  const size_t before = proxy.destinations().size();
  // The default options carry a null context, which the installed lookup does not match, so it
  // answers Direct for this request.
  Fetch(server_.Url("/direct"), {});
  EXPECT_EQ(proxy.destinations().size(), before);
}

TEST_F(CefUrlRequestTest, TunnelThroughAProxyAsksForCredentialsAndNeverShowsTheProxysAnswer) {
  NotTlsServer origin;
  LoopbackProxy proxy(LoopbackProxy::Kind::kHttp, "user", "secret");
  proxy.MapHost("origin.test", origin.port());
  // Null matches the default options, so the plain Fetch calls below go through this proxy.
  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers(proxy.Url()));
  // The origin speaks no TLS: once the tunnel stands, the handshake fails.
  const std::string url = "https://origin.test:" + std::to_string(origin.port()) + "/";

  CefRefPtr<RecordingClient> declined = Fetch(url);
  EXPECT_EQ(declined->status, UR_FAILED);
  // For an https URL the proxy only opens a tunnel. Its 407 is not an answer from the origin, so
  // the request fails with status 0, whereas over plain http the 407 would be the response.
  EXPECT_EQ(declined->error, ERR_TUNNEL_CONNECTION_FAILED);
  EXPECT_EQ(declined->response->GetStatus(), 0);
  ASSERT_EQ(declined->Questions().size(), 1u);
  EXPECT_TRUE(declined->Questions()[0].is_proxy);
  // Nothing was connected without credentials, which also leaves the single connection of the
  // origin for the second request.
  EXPECT_TRUE(proxy.destinations().empty());

  CefRefPtr<RecordingClient> answered = new RecordingClient();
  answered->answer = std::make_pair("user", "secret");
  Fetch(url, {}, answered);
  EXPECT_EQ(answered->status, UR_FAILED);
  // This error shows that the credentials worked: the tunnel reached the origin, and only its
  // reply to the handshake was wrong.
  EXPECT_EQ(answered->error, ERR_SSL_PROTOCOL_ERROR);
  EXPECT_EQ(proxy.destinations(), std::vector<std::string>{"origin.test:" + std::to_string(origin.port())});
}

TEST_F(CefUrlRequestTest, Socks5ProxySendsHostNamesAndNeedsNoPassword) {
  LoopbackProxy open(LoopbackProxy::Kind::kSocks5);
  open.MapHost("origin.test", server_.port());
  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers(open.Url()));
  const std::string url = "http://origin.test:" + std::to_string(server_.port()) + "/socks";
  CefRefPtr<RecordingClient> client = Fetch(url);
  EXPECT_EQ(client->response->GetStatus(), 200);
  EXPECT_EQ(client->body, "origin says /socks");
  // The name reached the proxy unresolved.
  EXPECT_EQ(open.destinations(), std::vector<std::string>{"origin.test:" + std::to_string(server_.port())});

  // The engine's SOCKS5 offers no password method: such a proxy refuses it,
  // and nobody is asked for credentials.
  LoopbackProxy locked(LoopbackProxy::Kind::kSocks5, "user", "secret");
  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers(locked.Url()));
  CefRefPtr<RecordingClient> refused = new RecordingClient();
  // An answer is at hand, so the empty list of questions below shows that the engine never asked,
  // not that the client declined.
  refused->answer = std::make_pair("user", "secret");
  Fetch(url, {}, refused);
  EXPECT_EQ(refused->status, UR_FAILED);
  EXPECT_EQ(refused->error, ERR_SOCKS_CONNECTION_FAILED);
  EXPECT_TRUE(refused->Questions().empty());
  EXPECT_TRUE(locked.destinations().empty());
}

TEST_F(CefUrlRequestTest, LoopbackSkipsTheProxyUnlessTheBypassListSubtractsIt) {
  LoopbackProxy proxy(LoopbackProxy::Kind::kHttp);
  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers(proxy.Url()));
  EXPECT_EQ(Fetch(server_.Url("/local"))->body, "origin says /local");
  // The body came from the server without the proxy seeing a connection, although the proxy was
  // set for this context.
  EXPECT_TRUE(proxy.destinations().empty());

  // The entry takes loopback addresses out of the built-in exceptions, so the same URL now goes
  // through the proxy and appears in its log.
  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers(proxy.Url(), "<-loopback>"));
  EXPECT_EQ(Fetch(server_.Url("/local"))->body, "origin says /local");
  EXPECT_EQ(proxy.destinations(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server_.port())});
}

TEST_F(CefUrlRequestTest, DeadProxyFailsOrFallsBackToTheNextOfTheList) {
  LoopbackProxy live(LoopbackProxy::Kind::kSocks5);
  live.MapHost("origin.test", server_.port());
  test_support::RefusingLoopbackPort closed;
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port());
  const std::string url = "http://origin.test:" + std::to_string(server_.port()) + "/";

  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers(dead));
  CefRefPtr<RecordingClient> failed = Fetch(url);
  // With a single dead proxy the request fails with a proxy error; it is not retried directly.
  EXPECT_EQ(failed->status, UR_FAILED);
  EXPECT_EQ(failed->error, ERR_PROXY_CONNECTION_FAILED);

  // The list is separated by commas and tried in order. The entries may be of different kinds: the
  // HTTP proxy refuses, so the SOCKS5 one takes the request.
  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers(dead + "," + live.Url()));
  EXPECT_EQ(Fetch(url)->response->GetStatus(), 200);
  EXPECT_EQ(live.destinations().size(), 1u);

  // A server text with no usable proxy never falls back to going direct.
  UseProxy(nullptr, cef_engine::ProxyPreference::FixedServers("socks5://::1:1080"));
  // This error differs from the one for a dead proxy: there a proxy was known but refused the
  // connection, here the setting names none that could be tried.
  EXPECT_EQ(Fetch(url)->error, ERR_MANDATORY_PROXY_CONFIGURATION_FAILED);
}

}  // namespace
