// A context host's queued extension work (extension_refresh.h), done once its
// process runs and before any page: what Chromium stored for a removed
// extension's origin is cleared, and so is the worker registered for an
// extension that changed, which is then loaded anew from its folder (it was
// left off the launch, so none of its old code ran).
//
// The origin data can only be cleared from a page's session: the spare page
// (Chromium's own first page) is attached for the calls. The folders are
// loaded whatever the clearing gave, so the extensions run all the same; the
// queue is kept for the next start when a step failed.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "engine/cef_log.h"
#include "engine/context_host.h"
#include "engine/devtools_methods.h"

namespace cef_engine {
namespace {

using json = nlohmann::json;
namespace dt = devtools;

std::string OriginOf(const std::string& extension_id) { return "chrome-extension://" + extension_id; }

}  // namespace

void ContextHost::RefreshExtensions() {
  if (extension_refresh_.empty() || !connection_) return;
  extension_refresh_pending_ = true;
  // What each origin loses: everything for a removed extension, only the
  // registered worker for one that changed.
  auto clears = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const std::string& id : extension_refresh_.forget) clears->emplace_back(OriginOf(id), "all");
  for (const ExtensionRefresh::Reload& item : extension_refresh_.reload) {
    if (std::find(extension_refresh_.forget.begin(), extension_refresh_.forget.end(), item.id) ==
        extension_refresh_.forget.end()) {
      clears->emplace_back(OriginOf(item.id), "service_workers");
    }
  }
  if (spare_page_.empty()) {
    LOG(WARNING) << "cannot clear the stored extension data of " << user_data_dir_ << ": the profile has no page";
    return FinishExtensionRefresh(false);
  }
  const int start = starts_;
  const std::string page = spare_page_;
  extension_refresh_page_ = page;
  connection_->Send(
      "", dt::kTargetAttachToTarget, {{"targetId", page}, {"flatten", true}},
      WhileAlive([start, clears](ContextHost* self, bool ok, const json& result) {
        if (self->starts_ != start || self->state_ != State::kRunning) return;
        const std::string session = ok ? result.value("sessionId", "") : std::string();
        if (session.empty()) {
          LOG(WARNING) << "cannot clear the stored extension data of " << self->user_data_dir_ << ": "
                       << result.dump();
          self->extension_refresh_page_.clear();
          return self->FinishExtensionRefresh(false);
        }
        // One origin after the other; the last answer detaches and goes on.
        auto all_cleared = std::make_shared<bool>(true);
        auto next = std::make_shared<std::function<void(size_t)>>();
        *next = [weak = self->weak_factory_.GetWeakPtr(), start, session, clears, all_cleared,
                 weak_next = std::weak_ptr<std::function<void(size_t)>>(next)](size_t index) {
          ContextHost* self = weak.get();
          if (!self || self->starts_ != start || self->state_ != State::kRunning) return;
          if (index == clears->size()) {
            self->connection_->Send("", dt::kTargetDetachFromTarget, {{"sessionId", session}});
            self->extension_refresh_page_.clear();
            return self->FinishExtensionRefresh(*all_cleared);
          }
          const std::string origin = (*clears)[index].first, types = (*clears)[index].second;
          auto again = weak_next.lock();
          self->connection_->Send(session, dt::kStorageClearDataForOrigin,
                                  {{"origin", origin}, {"storageTypes", types}},
                                  [origin, all_cleared, again, index](bool ok, const json& answer) {
                                    if (!ok) {
                                      LOG(WARNING) << "could not clear what " << origin
                                                   << " stored: " << answer.dump();
                                      *all_cleared = false;
                                    }
                                    if (again) (*again)(index + 1);
                                  });
        };
        // The chain holds itself through the replies that hold `again`.
        (*next)(0);
      }));
}

void ContextHost::FinishExtensionRefresh(bool cleared) {
  const std::vector<std::string> folders = extension_folders_left_off_;
  const int start = starts_;
  auto left = std::make_shared<size_t>(folders.size() + 1);
  auto all_loaded = std::make_shared<bool>(cleared);
  auto one_done = WhileAlive([start, left, all_loaded](ContextHost* self) {
    if (--*left > 0 || self->starts_ != start) return;
    if (*all_loaded) ClearQueuedExtensionRefresh(self->user_data_dir_);
    self->extension_refresh_pending_ = false;
    self->MaybeReady();
  });
  for (const std::string& folder : folders) {
    connection_->Send("", dt::kExtensionsLoadUnpacked, {{"path", folder}},
                      [folder, all_loaded, one_done](bool ok, const json& result) {
                        if (!ok) {
                          LOG(ERROR) << "could not load the extension " << folder << ": " << result.dump();
                          *all_loaded = false;
                        }
                        one_done();
                      });
  }
  one_done();
}

}  // namespace cef_engine
