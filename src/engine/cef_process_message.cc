/*
 * Builds messages from a name, and copies one by creating a second and replacing its fresh list
 * with args_->Copy().
 */
#include "engine/cef_process_message.h"

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  CefRefPtr<CefProcessMessage> message = new CefProcessMessage();
  message->name_ = name;
  return message;
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  CefRefPtr<CefProcessMessage> copy = Create(name_);
  copy->args_ = args_->Copy();
  return copy;
}
