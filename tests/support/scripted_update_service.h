// A scripted update service on 127.0.0.1 for the update tests: each path
// (query ignored) answers with a scripted status and body, optionally cut off
// halfway (a disconnect) or held halfway until the test releases it (a slow
// body whose progress the test can watch). Unknown paths answer 404.
// Thread-safe; the handler runs on the server's connection threads.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/loopback_http_server.h"

namespace test_support {

class ScriptedUpdateService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool abortHalfway = false;  // half the body, then a reset
    bool holdHalfway = false;   // half the body, then wait for Release()
  };

  ScriptedUpdateService();
  ~ScriptedUpdateService();

  void Set(const std::string& path, Reply reply);
  std::string Url(const std::string& path) const { return server_->Url(path); }
  // Requests whose path is `path`, answered or not.
  int Count(const std::string& path) const;
  std::vector<HttpRequest> requests() const { return server_->requests(); }

  // true once a held reply has written its first half (bounded wait).
  bool WaitUntilHeld(int timeout_ms);
  // Lets every held reply, present and future, write the rest.
  void Release();
  // true once `count` replies have been written to the end or abandoned.
  bool WaitUntilDone(int count, int timeout_ms);

 private:
  void Serve(const HttpRequest& request, HttpConnection& connection);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> replies_;
  bool held_ = false;
  bool released_ = false;
  int done_ = 0;
  std::unique_ptr<LoopbackHttpServer> server_;  // last: stops before the rest goes
};

}  // namespace test_support
