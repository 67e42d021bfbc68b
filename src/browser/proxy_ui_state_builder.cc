#include "browser/proxy_ui_state_builder.h"

namespace quorl {

ProxyUiStateBuilder::ProxyUiStateBuilder(std::function<void(Built)> done)
    : done_(std::move(done)), thread_([this] { Loop(); }) {}

ProxyUiStateBuilder::~ProxyUiStateBuilder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    waiting_.reset();
  }
  wake_.notify_one();
  thread_.join();
}

void ProxyUiStateBuilder::Build(std::shared_ptr<const ProxyUiStateInput> input) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = std::move(input);
  }
  wake_.notify_one();
}

void ProxyUiStateBuilder::Loop() {
  // The lists of the last build: a list written again the same (after a
  // change of the settings, or of a subscription's switch) is handed on as
  // that same text, so a page that has it is not sent it again.
  ProxyStateTexts last;
  while (true) {
    std::shared_ptr<const ProxyUiStateInput> input;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || waiting_; });
      if (stopping_) return;
      input = std::move(waiting_);
    }
    Built built;
    built.generation = input->generation;
    built.coreRunning = input->coreRunning;
    built.texts = BuildProxyStateTexts(*input);
    if (last.uiNodes && *last.uiNodes == *built.texts.uiNodes) built.texts.uiNodes = last.uiNodes;
    if (last.agentNodes && *last.agentNodes == *built.texts.agentNodes) built.texts.agentNodes = last.agentNodes;
    last.uiNodes = built.texts.uiNodes;
    last.agentNodes = built.texts.agentNodes;
    // The copy's node copies may be the last of their nodes: let go here,
    // not on the thread the text goes to.
    input.reset();
    done_(std::move(built));
  }
}

}  // namespace quorl
