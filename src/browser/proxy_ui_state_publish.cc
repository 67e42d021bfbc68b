// The UI state's proxy member as the window gets it: its node lists built off
// the UI thread from a copy of the state taken at the end of the UI turn that
// changed it. The copy costs the UI thread a pointer per node (the nodes'
// shared copies, which the store's saves take as well) and the few
// subscriptions; the text of ten thousand nodes is written on the builder's
// thread. Builds land in the order of their generations: an older one
// landing late is dropped. The members around the node list are written
// from the live state whenever the text is asked for after a change, so a
// switch the person just flipped never shows its old value while the node
// list is rebuilt.
#include "browser/proxy_manager.h"
#include "browser/proxy_ui_state.h"
#include "browser/task_util.h"
#include "engine/cef_task.h"

namespace quorl {

std::shared_ptr<const std::map<std::string, int>> ProxyManager::NoLocalPorts() {
  static const auto none = std::make_shared<const std::map<std::string, int>>();
  return none;
}

std::shared_ptr<const ProxyUiStateInput> ProxyManager::UiStateInput(bool withNodes) {
  auto input = std::make_shared<ProxyUiStateInput>();
  input->generation = stateGeneration;
  // Copied again only after a change that may have touched them: after a
  // save (which copied them) or a change of the core's state, the last
  // copies stand.
  if (withNodes) input->nodes = nodeCopiesCurrent ? lastNodeCopies : TakeNodeCopies();
  input->localPorts = localPorts;
  input->settings = CopyWithNodes(state, {});
  input->refreshing = refreshing;
  input->coreAvailable = !coreBinary.empty();
  input->coreRunning = CoreRunning();
  input->testing = testing;
  input->keyStore = CredentialKeyStoreName(keyStore);
  input->saveBlocked = storeWriteBlocked;
  input->storeBackup = storeBackupName;
  input->storeProblem = storeProblem;
  input->saveError = saveFailure;
  return input;
}

void ProxyManager::RequestUiStateBuild() {
  if (uiBuildPosted) return;
  uiBuildPosted = true;
  PostUiTask([weak = weakFactory.GetWeakPtr()] {
    ProxyManager* manager = weak.get();
    if (!manager) return;
    manager->uiBuildPosted = false;
    const bool running = manager->CoreRunning();
    if (manager->requestedUiGeneration == manager->stateGeneration && manager->requestedUiCoreRunning == running) {
      return;
    }
    std::shared_ptr<const ProxyUiStateInput> input = manager->UiStateInput();
    manager->requestedUiGeneration = input->generation;
    manager->requestedUiCoreRunning = input->coreRunning;
    manager->uiStateBuilder->Build(std::move(input));
  });
}

void ProxyManager::OnUiStateBuilt(ProxyUiStateBuilder::Built built) {
  CEF_REQUIRE_UI_THREAD();
  if (built.generation < published.generation) return;
  published = std::move(built);
  AnswerWaitingAgentStates();
  if (settings_.uiStateBuilt) settings_.uiStateBuilt();
}

std::shared_ptr<const std::string> ProxyManager::PublishedUiStateText(bool withNodes) {
  CEF_REQUIRE_UI_THREAD();
  const bool running = CoreRunning();
  if (!published.texts.uiNodes) {
    published.generation = stateGeneration;
    published.coreRunning = running;
    published.texts = BuildProxyStateTexts(*UiStateInput());
  } else if (published.generation != stateGeneration || published.coreRunning != running) {
    RequestUiStateBuild();
  }
  PublishedText& made = withNodes ? publishedText : publishedLeanText;
  PublishedText::Key key{published.texts.uiNodes, stateGeneration, running};
  if (!made.text || !(made.key == key)) {
    made.key = std::move(key);
    ProxyStateTexts texts = published.texts;
    if (!withNodes) texts.uiNodes = std::make_shared<const std::string>("null");
    made.text = std::make_shared<const std::string>(ProxyUiStateTextWith(*UiStateInput(false), texts));
  }
  return made.text;
}

}  // namespace quorl
