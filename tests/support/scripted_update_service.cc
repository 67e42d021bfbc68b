/*
 * Serves scripted HTTP replies and lets a test wait on their progress. Serve looks a path up in
 * the map that Set fills, and for a cut or held reply writes the header and half the body itself
 * before aborting or waiting. One mutex and condition variable tie the connection threads to the
 * test: held_ and done_ report progress, and released_ lets waiting replies go on. Neither flag is
 * reset, so replies served after Release no longer pause.
 */
#include "support/scripted_update_service.h"

#include <chrono>

namespace test_support {

ScriptedUpdateService::ScriptedUpdateService()
    : server_(std::make_unique<LoopbackHttpServer>(
          [this](const HttpRequest& request, HttpConnection& connection) { Serve(request, connection); })) {}

// Release comes first so that a held handler can finish without waiting out its 20 seconds while
// the server shuts down.
ScriptedUpdateService::~ScriptedUpdateService() {
  Release();
  server_.reset();
}

void ScriptedUpdateService::Set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[path] = std::move(reply);
}

int ScriptedUpdateService::Count(const std::string& path) const {
  int count = 0;
  for (const HttpRequest& request : server_->requests()) {
    if (request.Path() == path) ++count;
  }
  return count;
}

bool ScriptedUpdateService::WaitUntilHeld(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return held_; });
}

void ScriptedUpdateService::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

bool ScriptedUpdateService::WaitUntilDone(int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done_ >= count; });
}

void ScriptedUpdateService::Serve(const HttpRequest& request, HttpConnection& connection) {
  Reply reply;
  bool found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = replies_.find(request.Path());
    found = it != replies_.end();
    // Copied out, so the lock is not held while writing to the network and a later Set cannot
    // change a reply under way.
    if (found) reply = it->second;
  }
  if (!found) {
    connection.Respond(404, "not found");
  } else if (!reply.abortHalfway && !reply.holdHalfway) {
    connection.Respond(reply.status, reply.body, "application/octet-stream");
  } else {
    // Content-Length gives the full size, so a cut body shows as incomplete; 5 bytes split into 2
    // and 3.
    const size_t half = reply.body.size() / 2;
    connection.Write("HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Type: "
                     "application/octet-stream\r\nContent-Length: " + std::to_string(reply.body.size()) +
                     "\r\nConnection: close\r\n\r\n" + reply.body.substr(0, half));
    if (reply.abortHalfway) {
      connection.Abort();
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      lock.unlock();
      connection.Write(reply.body.substr(half));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  changed_.notify_all();
}

}  // namespace test_support
