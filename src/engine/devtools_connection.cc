/*
 * Writes commands under rising ids and keeps each callback by id, in one map for parsed answers
 * and another for answers passed on as text. Incoming text is posted to the UI thread, where
 * Dispatch tries the cheap text scans first, raw answers and then refused events, and parses only
 * what is left. Both maps share one id sequence, so an id is in at most one of them. Closing
 * empties the maps and the handlers, and the waiting callbacks get their failure from posted
 * tasks.
 */
#include "engine/devtools_connection.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"
#include "platform/json_numbers.h"
#include "platform/json_raw.h"
#include "platform/json_reader.h"
#include "platform/json_string.h"

namespace cef_engine {
namespace {

// The id of a result whose body cannot be read. Chromium writes "id" first in
// every result, so only that spelling is looked for.
std::optional<int> LeadingMessageId(std::string_view text) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
  };
  // Skips JSON whitespace, then consumes `word` if it comes next. `i` never passes the end of the
  // text, so substr cannot throw.
  auto take = [&](std::string_view word) {
    skip_space();
    if (text.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  if (!take("{") || !take("\"id\"") || !take(":")) return std::nullopt;
  skip_space();
  int64_t id = 0;
  size_t digits = 0;
  // Ten digits hold the largest int, 2147483647, and cannot overflow int64_t. A value such as
  // 2147483648 is read whole and then refused by the range check below. A minus sign leaves no
  // digits and is refused too.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10; ++i, ++digits) id = id * 10 + (text[i] - '0');
  if (digits == 0 || id > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(id);
}

}  // namespace

DevToolsConnection::DevToolsConnection(DevToolsTransport* transport) : transport_(transport) {}

DevToolsConnection::~DevToolsConnection() = default;

bool DevToolsConnection::Start(std::function<void()> on_closed) {
  CEF_REQUIRE_UI_THREAD();
  on_closed_ = std::move(on_closed);
  // The transport's thread only carries the weak pointer; it is followed on
  // the UI thread. Neither Dispatch nor OnTransportClosed touches the
  // connection after handing a message on, so a handler may end it.
  platform::WeakPtr<DevToolsConnection> weak = GetWeakPtr();
  return transport_->Start(
      [weak](std::string message) {
        PostUi([weak, message = std::move(message)] {
          if (DevToolsConnection* self = weak.get()) self->Dispatch(message);
        });
      },
      [weak] {
        PostUi([weak] {
          if (DevToolsConnection* self = weak.get()) self->OnTransportClosed();
        });
      });
}

int DevToolsConnection::Write(const std::string& session_id, const std::string& method, json params) {
  // Null or other non-object params are sent as {}. The replace handler turns invalid UTF-8 into
  // U+FFFD, where the default one would throw.
  if (!params.is_object()) params = json::object();
  return WriteParamsText(session_id, method, params.dump(-1, ' ', false, json::error_handler_t::replace));
}

int DevToolsConnection::WriteParamsText(const std::string& session_id, const std::string& method,
                                        std::string_view params_text) {
  CEF_REQUIRE_UI_THREAD();
  // The id is used up even when the send fails. Ids start at 1, which leaves 0 free to mean "not
  // written".
  const int id = next_id_++;
  // The members in the order the library writes them (keys sorted).
  std::string text;
  text.reserve(params_text.size() + method.size() + session_id.size() + 64);
  text += "{\"id\":";
  text += std::to_string(id);
  text += ",\"method\":";
  platform::AppendJsonString(text, method);
  text += ",\"params\":";
  // Goes in verbatim, so it must be one complete JSON object; an empty view would leave "params":
  // without a value.
  text += params_text;
  if (!session_id.empty()) {
    text += ",\"sessionId\":";
    platform::AppendJsonString(text, session_id);
  }
  text += '}';
  // Credentials and cookies never reach the log.
  const bool secret = method == "Fetch.continueWithAuth" || method.rfind("Storage.", 0) == 0;
  LOG(VERBOSE) << "devtools > " << (secret ? method + " #" + std::to_string(id) : text.substr(0, 400));
  if (closed_ || !transport_->Send(text)) return 0;
  return id;
}

int DevToolsConnection::Pending(int id, ResultCallback callback) {
  if (id == 0) {
    if (callback) {
      PostUi([callback] { callback(false, json{{"message", "DevTools connection closed"}}); });
    }
    return 0;
  }
  // Storing the callback after the write is early enough: the answer comes in through a task on
  // the UI thread, which is still busy with this call. Without a callback nothing is stored, and
  // Dispatch drops the result as unknown.
  if (callback) pending_[id] = std::move(callback);
  return id;
}

int DevToolsConnection::Send(const std::string& session_id, const std::string& method, json params,
                             ResultCallback callback) {
  return Pending(Write(session_id, method, std::move(params)), std::move(callback));
}

int DevToolsConnection::SendParamsText(const std::string& session_id, const std::string& method,
                                       std::string_view params_text, ResultCallback callback) {
  return Pending(WriteParamsText(session_id, method, params_text), std::move(callback));
}

// Works as Send does, but files the callback in raw_pending_, which is what makes DispatchRaw pick
// up the answer.
int DevToolsConnection::SendRaw(const std::string& session_id, const std::string& method, json params,
                                RawResultCallback callback) {
  const int id = Write(session_id, method, std::move(params));
  if (id == 0) {
    if (callback) {
      PostUi([callback] { callback(false, R"({"message":"DevTools connection closed"})"); });
    }
    return 0;
  }
  if (callback) raw_pending_[id] = std::move(callback);
  return id;
}

void DevToolsConnection::SetEventHandler(const std::string& session_id, EventHandler handler, EventFilter wants) {
  CEF_REQUIRE_UI_THREAD();
  // A second call for the same session replaces both the handler and its filter.
  handlers_[session_id] = {std::move(handler), std::move(wants)};
}

void DevToolsConnection::RemoveEventHandler(const std::string& session_id) {
  CEF_REQUIRE_UI_THREAD();
  handlers_.erase(session_id);
}

void DevToolsConnection::Close() {
  CEF_REQUIRE_UI_THREAD();
  if (closed_) return;
  // Set before anything else, so that messages already posted are dropped by Dispatch and later
  // commands return id 0.
  closed_ = true;
  handlers_.clear();
  // The callbacks move to a local map, and each posted task owns its own. The tasks do not refer
  // to the connection, so the failures arrive even if it is destroyed first. The clear() is there
  // because a moved-from map has no specified content.
  std::map<int, ResultCallback> pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, callback] : pending) {
    PostUi([callback = std::move(callback)] { callback(false, json{{"message", "DevTools connection closed"}}); });
  }
  std::map<int, RawResultCallback> raw_pending = std::move(raw_pending_);
  raw_pending_.clear();
  for (auto& [id, callback] : raw_pending) {
    PostUi([callback = std::move(callback)] { callback(false, R"({"message":"DevTools connection closed"})"); });
  }
}

void DevToolsConnection::OnTransportClosed() {
  // Read before Close, which sets closed_. After a local Close the end of the transport is
  // therefore not reported through on_closed_.
  const bool was_open = !closed_;
  Close();
  if (was_open && on_closed_) {
    // Moved to a local so that the function being run survives if it destroys the connection.
    auto on_closed = std::move(on_closed_);
    on_closed();
  }
}

bool DevToolsConnection::Unwanted(const std::string& text) const {
  if (handlers_.empty()) return false;
  // Chromium writes an event's method first and appends the session id of
  // a flattened session last. Method names and session ids hold no quotes
  // or escapes, so both are read up to the next quote.
  constexpr std::string_view kMethod = "{\"method\":\"";
  constexpr std::string_view kSession = ",\"sessionId\":\"";
  const std::string_view view(text);
  // The closing quote and brace must end the text. A session id nested inside params ends in two
  // braces instead and fails this test.
  if (view.substr(0, kMethod.size()) != kMethod || view.size() < 2 || view.substr(view.size() - 2) != "\"}") {
    return false;
  }
  const size_t method_end = view.find('"', kMethod.size());
  // Searched from the end, because params may hold a "sessionId" of their own ahead of the
  // message's.
  const size_t session_start = view.rfind(kSession);
  if (method_end == std::string_view::npos || session_start == std::string_view::npos || session_start < method_end) {
    return false;
  }
  // The 2 takes off the closing quote and brace: a text ending in ,"sessionId":"AB"} gives AB.
  const std::string_view session = view.substr(session_start + kSession.size(),
                                               view.size() - 2 - session_start - kSession.size());
  // A quote in the slice means that more members follow the session id, so the layout is not the
  // expected one and the text goes to the parser.
  if (session.find('"') != std::string_view::npos || session.find('\\') != std::string_view::npos) return false;
  auto handler = handlers_.find(std::string(session));
  if (handler == handlers_.end() || !handler->second.wants) return false;
  // The filter is asked only here; Dispatch does not ask it again for an event that gets through.
  return !handler->second.wants(std::string(view.substr(kMethod.size(), method_end - kMethod.size())));
}

bool DevToolsConnection::DispatchRaw(const std::string& text) {
  // Events and results of ordinary commands also return false in these first checks, before any
  // member is searched for.
  const std::optional<int> id = LeadingMessageId(text);
  if (!id) return false;
  auto it = raw_pending_.find(*id);
  if (it == raw_pending_.end()) return false;
  std::optional<std::string_view> error = platform::RawJsonMember(text, "error");
  // An error wins, and the result is then not looked for. Both views point into `text`, which must
  // stay alive through the callback.
  std::optional<std::string_view> result = error ? std::nullopt : platform::RawJsonMember(text, "result");
  // Taken out of the map before the call, because the callback may send another command or close
  // the connection and so change the map.
  RawResultCallback callback = std::move(it->second);
  raw_pending_.erase(it);
  LOG(VERBOSE) << "devtools < result #" << *id << " (" << text.size() << " bytes, passed on as text)";
  if (error) {
    callback(false, *error);
  } else if (result) {
    callback(true, *result);
  } else {
    // The caller must not wait for ever on a message that cannot be read.
    LOG(WARNING) << "DevTools result #" << *id << " is unreadable";
    callback(false, R"({"message":"the result is unreadable"})");
  }
  return true;
}

void DevToolsConnection::Dispatch(const std::string& text) {
  if (closed_) return;
  if (!raw_pending_.empty() && DispatchRaw(text)) return;
  if (Unwanted(text)) return;
  json message = platform::ParseJsonTextMendingSurrogates(text, platform::kDevToolsJsonDepthLimit);
  if (message.is_discarded()) {
    // A result too deep to read still answers its call: the caller must not
    // wait for ever.
    if (std::optional<int> id = LeadingMessageId(text)) {
      // Only pending_ needs a look: a raw command with this leading id was already answered by
      // DispatchRaw.
      auto it = pending_.find(*id);
      if (it != pending_.end()) {
        ResultCallback callback = std::move(it->second);
        pending_.erase(it);
        LOG(WARNING) << "DevTools result #" << *id << " is unreadable or nested too deep";
        callback(false, json{{"message", "the result is unreadable or nested too deep"}});
        return;
      }
    }
  }
  // Results may carry cookies: only events are logged whole.
  LOG(VERBOSE) << "devtools < "
               << (message.is_object() && message.contains("id")
                       ? "result #" + std::to_string(platform::JsonNumberAs<int>(message["id"], 0)) + " (" +
                             std::to_string(text.size()) + " bytes)"
                       : text.substr(0, 400));
  if (message.is_discarded() || !message.is_object()) {
    LOG(WARNING) << "unreadable DevTools message dropped";
    return;
  }
  auto id = message.find("id");
  if (id != message.end() && id->is_number_integer()) {
    // A result to a SendRaw command that the scan could not read (written
    // in another member order): answered from the parsed message.
    if (auto raw = raw_pending_.find(platform::JsonNumberAs<int>(*id, 0)); raw != raw_pending_.end()) {
      RawResultCallback callback = std::move(raw->second);
      raw_pending_.erase(raw);
      auto error = message.find("error");
      auto result = message.find("result");
      // The last branch is a temporary, so the whole expression yields a copy, and the reference
      // keeps it alive until the callback returns. With neither member present the answer is {}.
      const json& value = error != message.end() ? *error : result != message.end() ? *result : json::object();
      callback(error == message.end(), value.dump(-1, ' ', false, json::error_handler_t::replace));
      return;
    }
    // Zero is never a stored id, so a number that comes out as 0 finds no callback.
    auto it = pending_.find(platform::JsonNumberAs<int>(*id, 0));
    if (it == pending_.end()) return;
    ResultCallback callback = std::move(it->second);
    pending_.erase(it);
    auto error = message.find("error");
    if (error != message.end()) {
      callback(false, *error);
    } else {
      auto result = message.find("result");
      // A result message with neither member counts as success with an empty object.
      callback(true, result != message.end() ? *result : json::object());
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  auto session = message.find("sessionId");
  // An event without a session id goes to the handler registered under "".
  const std::string session_id = session != message.end() && session->is_string() ? session->get<std::string>() : "";
  auto handler = handlers_.find(session_id);
  if (handler == handlers_.end()) return;
  // The handler may remove itself (or others) while it runs.
  EventHandler run = handler->second.handler;
  auto params = message.find("params");
  // Handlers get {} when the event has no params, so they need no check for a missing value.
  run(method->get<std::string>(), params != message.end() ? *params : json::object());
}

}  // namespace cef_engine
