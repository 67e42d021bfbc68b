/*
 * Maps lower-cased (scheme, domain) pairs to handler factories under one mutex, and looks up the
 * exact host before the empty domain that stands for every host. The free functions at the end
 * apply the same methods to a single process-wide registry. No method calls another while holding
 * the lock, which has to stay so because std::mutex is not recursive.
 */
#include "engine/cef_scheme.h"
#include "platform/strings.h"

#include <algorithm>

namespace cef_engine {
namespace {

using platform::ToLowerAscii;

}  // namespace

bool SchemeFactoryRegistry::Register(const std::string& scheme, const std::string& domain,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  if (scheme.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto key = std::make_pair(ToLowerAscii(scheme), ToLowerAscii(domain));
  // Registering a pair again replaces its factory; removing a pair that is not there changes
  // nothing and still returns true.
  if (factory) {
    factories_[key] = factory;
  } else {
    factories_.erase(key);
  }
  return true;
}

void SchemeFactoryRegistry::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  factories_.clear();
}

CefRefPtr<CefSchemeHandlerFactory> SchemeFactoryRegistry::Find(const std::string& scheme,
                                                               const std::string& host) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = factories_.find({ToLowerAscii(scheme), ToLowerAscii(host)});
  if (it != factories_.end()) return it->second;
  it = factories_.find({ToLowerAscii(scheme), ""});
  return it != factories_.end() ? it->second : nullptr;
}

std::vector<std::string> SchemeFactoryRegistry::Domains(const std::string& scheme) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> domains;
  for (const auto& [key, factory] : factories_) {
    if (key.first == ToLowerAscii(scheme)) domains.push_back(key.second);
  }
  return domains;
}

std::vector<std::pair<std::string, std::string>> SchemeFactoryRegistry::Registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> registrations;
  for (const auto& [key, factory] : factories_) registrations.push_back(key);
  return registrations;
}

bool SchemeFactoryRegistry::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return factories_.empty();
}

SchemeFactoryRegistry& GlobalSchemeFactories() {
  // Allocated once and never deleted, so code that runs during static destruction can still reach
  // it.
  static SchemeFactoryRegistry* registry = new SchemeFactoryRegistry();
  return *registry;
}

}  // namespace cef_engine

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  return cef_engine::GlobalSchemeFactories().Register(scheme_name, domain_name, factory);
}

bool CefClearSchemeHandlerFactories() {
  cef_engine::GlobalSchemeFactories().Clear();
  return true;
}
