// The proxy state the MCP tools answer with. Ten thousand nodes are
// megabytes of JSON: building them inside the call held the UI thread for
// hundreds of milliseconds at every status call and protection change. The
// node list comes from the newest build of the pushed state instead (made
// on the builder's thread as the store changes) and goes into the answer as
// a held text, which the MCP server's own thread writes in; the UI thread
// makes the members that are a few values each. UI thread.
#include "browser/json_held_text.h"
#include "browser/proxy_manager.h"
#include "browser/proxy_state_members.h"
#include "engine/cef_task.h"

namespace quorl {

void ProxyManager::WhenAgentStateReady(AgentStateAnswer answer) {
  CEF_REQUIRE_UI_THREAD();
  // Ready now: answered all the same from a task of its own, never inside
  // the call.
  if (published.texts.agentNodes && published.generation >= stateGeneration) {
    MakeHandle()([answer = std::move(answer)](ProxyManager& manager) { answer(manager.AgentStateJson()); });
    return;
  }
  agentStateWaiting.emplace_back(stateGeneration, std::move(answer));
  RequestUiStateBuild();
}

void ProxyManager::AnswerWaitingAgentStates() {
  if (agentStateWaiting.empty() || !published.texts.agentNodes) return;
  std::vector<AgentStateAnswer> ready;
  for (auto it = agentStateWaiting.begin(); it != agentStateWaiting.end();) {
    if (it->first > published.generation) {
      ++it;
      continue;
    }
    ready.push_back(std::move(it->second));
    it = agentStateWaiting.erase(it);
  }
  // An answer may change the state (and so the published build) again.
  for (AgentStateAnswer& answer : ready) answer(AgentStateJson());
}

json ProxyManager::AgentStateJson() {
  return ProxyStateMembers(*this, settings_.heldJsonTexts->Hold(published.texts.agentNodes), published.texts.nodesPerSubscription,
                           published.texts.lockedCount, refreshing, false);
}

}  // namespace quorl
