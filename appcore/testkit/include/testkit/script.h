// Test steps run from a timer, so they act inside the modal runs a test starts.
#pragma once

#include <deque>
#include <functional>

#include "views/view.h"

namespace settest {

class CScript : public view::CEventHandler {
 public:
  std::deque<std::function<bool()>> steps;
  // A script that ends with steps left must not be ticked after it is gone.
  ~CScript() override { view::ForgetTimerId(this, 1); }
  // every: the tick in ms; a step that must catch a short modal run ticks often.
  void Then(std::function<bool()> step, uint32_t every = 20) {
    steps.push_back(std::move(step));
    view::RegisterTimerId(this, every, 1);
  }
  void ReceiveEvent(vcore::TEvent* e) override {
    // A step that pumps events hears its own timer again: it runs once.
    if (e->type != vcore::evViewTimer || steps.empty() || running) return;
    running = true;
    const bool done = steps.front()();
    running = false;
    if (done) steps.pop_front();
    if (steps.empty()) view::ForgetTimerId(this, 1);
  }

 private:
  bool running = false;
};

}  // namespace settest
