#pragma once
// The bridge plug-ins' worker: one thread makes the bridge calls in turn;
// a caller waits for its call at most a bound, and an answer that comes
// later is dropped. Work given to Call must own what it reads and writes
// (capture by value): after a time-out the caller's frame is gone.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace bridgeplug {

class CWorker {
 public:
  CWorker() = default;
  CWorker(const CWorker&) = delete;
  CWorker& operator=(const CWorker&) = delete;
  ~CWorker() { Stop(0); }

  bool Running() const { return state_ != nullptr; }

  void Start() {
    if (state_) return;
    state_ = std::make_shared<TState>();
    thread_ = std::thread([s = state_] { Run(s); });
  }

  // Runs work on the worker; true with its result when it finished within
  // waitMs, false when the worker is not running or the time ran out.
  template <class R>
  bool Call(std::function<R()> work, R* result, int waitMs) {
    if (!state_) return false;
    auto job = std::make_shared<TJob<R>>();
    job->work = std::move(work);
    auto s = state_;
    {
      std::lock_guard<std::mutex> g(s->lock);
      if (s->quit) return false;
      s->queue.push_back([job, s] {
        R r = job->work();
        std::lock_guard<std::mutex> g(s->lock);
        job->result = r;
        job->done = true;
        s->doneSignal.notify_all();
      });
      s->wake.notify_all();
    }
    std::unique_lock<std::mutex> g(s->lock);
    if (!s->doneSignal.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return job->done; })) return false;
    if (result) *result = job->result;
    return true;
  }

  // Queues work without waiting for it; false when the worker is not running.
  bool Post(std::function<void()> work) {
    if (!state_) return false;
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->quit) return false;
    state_->queue.push_back(std::move(work));
    state_->wake.notify_all();
    return true;
  }

  // Ends the worker after the call it runs; true when it ended within
  // waitMs. False: it still runs a call, and the code it runs must stay loaded.
  bool Stop(int waitMs) {
    if (!state_) return true;
    auto s = std::move(state_);
    std::unique_lock<std::mutex> g(s->lock);
    s->quit = true;
    s->queue.clear();
    s->wake.notify_all();
    bool ended = s->ended.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return s->finished; });
    g.unlock();
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();  // it owns its state; the caller keeps its code loaded
    }
    return ended;
  }

 private:
  template <class R>
  struct TJob {
    std::function<R()> work;
    R result{};
    bool done = false;
  };
  struct TState {
    std::mutex lock;
    std::condition_variable wake, doneSignal, ended;
    std::deque<std::function<void()>> queue;
    bool quit = false;
    bool finished = false;
  };

  static void Run(std::shared_ptr<TState> s) {
    std::unique_lock<std::mutex> g(s->lock);
    for (;;) {
      s->wake.wait(g, [&] { return s->quit || !s->queue.empty(); });
      if (s->quit) break;
      auto job = std::move(s->queue.front());
      s->queue.pop_front();
      g.unlock();
      job();
      g.lock();
    }
    s->finished = true;
    s->ended.notify_all();
  }

  std::shared_ptr<TState> state_;
  std::thread thread_;
};

}  // namespace bridgeplug
