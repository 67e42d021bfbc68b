// DevToolsConnection: the DevTools protocol over one transport. Pairs every
// command with its result by a connection-wide id and hands events to the
// handler of their session ("" is the browser-level session). Messages are
// read on the transport's thread and handled on the UI thread, in arrival
// order. Owned by its context host; UI thread only, except that the
// transport may outlive it harmlessly. Messages read after the connection
// is gone are dropped (they reach it through a weak pointer).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/devtools_transport.h"
#include "platform/weak_ptr.h"

namespace cef_engine {

class DevToolsConnection {
 public:
  using json = nlohmann::json;
  // ok: the command succeeded and `result` is its "result" object; otherwise
  // `result` is the protocol's "error" object (or {"message": ...} when the
  // connection ended first). Always called later on the UI thread, once.
  using ResultCallback = std::function<void(bool ok, const json& result)>;
  // The same answer as the text of that object, as the peer wrote it: for
  // results that are only passed on (to observers, to a client), which then
  // cost no parse and no re-serialisation. The view lives for the call only.
  using RawResultCallback = std::function<void(bool ok, std::string_view result_text)>;
  using EventHandler = std::function<void(const std::string& method, const json& params)>;

  // The transport must outlive the connection's use.
  explicit DevToolsConnection(DevToolsTransport* transport);
  ~DevToolsConnection();

  // Starts reading. on_closed runs on the UI thread when the peer goes away.
  bool Start(std::function<void()> on_closed);
  // Sends a command; returns its wire id, or 0 when the connection is closed
  // (the callback then gets a failure, asynchronously).
  int Send(const std::string& session_id, const std::string& method, json params, ResultCallback callback = nullptr);
  // Send, with `params_text` (a compact JSON object the caller wrote) as the
  // command's parameters, as it is: a command that carries megabytes (a
  // script) is then not built as a value and written out again.
  int SendParamsText(const std::string& session_id, const std::string& method, std::string_view params_text,
                     ResultCallback callback = nullptr);
  // Send, with the answer handed on as text.
  int SendRaw(const std::string& session_id, const std::string& method, json params, RawResultCallback callback);
  // Which events of a session its handler takes; the others are dropped
  // before they are parsed (a page's network events come by the hundred).
  using EventFilter = std::function<bool(const std::string& method)>;

  void SetEventHandler(const std::string& session_id, EventHandler handler, EventFilter wants = nullptr);
  void RemoveEventHandler(const std::string& session_id);
  // Fails every pending command and stops delivering. Idempotent.
  void Close();
  bool closed() const { return closed_; }
  // For answers given later (dialogs, paused requests): null once the
  // connection is gone. Dereference on the UI thread only.
  platform::WeakPtr<DevToolsConnection> GetWeakPtr() const { return weak_factory_.GetWeakPtr(); }

 private:
  // Writes the command; its id, or 0 when it could not be written.
  int Write(const std::string& session_id, const std::string& method, json params);
  int WriteParamsText(const std::string& session_id, const std::string& method, std::string_view params_text);
  // Keeps the callback of command `id` (0: it was not written, and the
  // callback hears of the failure later).
  int Pending(int id, ResultCallback callback);
  void Dispatch(const std::string& text);
  // An event of a session whose filter refuses it, told from the text
  // alone; false whenever the text is not laid out as Chromium writes
  // events ({"method":...,"sessionId":"..."}), so it is parsed as usual.
  bool Unwanted(const std::string& text) const;
  // Answers a SendRaw command from `text` without parsing it; false when the
  // message is no result of such a command.
  bool DispatchRaw(const std::string& text);
  void OnTransportClosed();

  DevToolsTransport* transport_;
  bool closed_ = false;
  int next_id_ = 1;
  std::map<int, ResultCallback> pending_;
  std::map<int, RawResultCallback> raw_pending_;
  // Session id -> its event handler and the events it takes (no filter:
  // all of them).
  struct SessionEvents {
    EventHandler handler;
    EventFilter wants;
  };
  std::map<std::string, SessionEvents> handlers_;
  std::function<void()> on_closed_;
  platform::WeakPtrFactory<DevToolsConnection> weak_factory_{this};  // last
};

}  // namespace cef_engine
