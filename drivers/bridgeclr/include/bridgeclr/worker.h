#pragma once
// The bridge plug-ins' worker: one thread makes the bridge calls in turn;
// a caller waits for its call at most a bound, and an answer that comes
// later is dropped. Work given to Call must own what it reads and writes
// (capture by value): after a time-out the caller's frame is gone.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "bridgeclr/plugin.h"

namespace bridgeplug {

// The longest wait for one call: the bridge's Alpaca transfer time-out
// (10 s) and 2 s more; TAVO_BRIDGE_WAIT_MS shortens it for the tests.
// Release waits for the worker at most 15 s in all.
inline int CallWaitMs() {
  if (const char* t = std::getenv("TAVO_BRIDGE_WAIT_MS")) {
    int ms = std::atoi(t);
    if (ms > 0 && ms < 12000) return ms;
  }
  return 12000;
}
inline constexpr int ReleaseWaitMs = 15000;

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

// A bridge getter (index, out) -> ok on the worker; the value is written only
// when the bridge answered ok in time.
template <class T>
bool Ask(CWorker& worker, uint8_t (*get)(int32_t, T*), int32_t index, T* value) {
  if (!get) return false;
  struct TOut {
    uint8_t ok;
    T value;
  } out{};
  if (!worker.Call<TOut>([get, index] {
        TOut o{};
        o.ok = get(index, &o.value);
        return o;
      }, &out, CallWaitMs()) ||
      !out.ok)
    return false;
  *value = out.value;
  return true;
}

// A bridge text getter (index, HIGH, text) -> ok on the worker, into text
// (255 characters at most); false when it did not answer in time, else
// true with the bridge's result in ok.
inline bool AskText(CWorker& worker, uint8_t (*get)(int32_t, uint32_t, char*), int32_t index, char (&text)[256],
                    uint8_t* ok) {
  struct TOut {
    uint8_t ok;
    char text[256];
  } out{};
  if (!get || !worker.Call<TOut>([get, index] {
        TOut o{};
        o.ok = get(index, 255, o.text);
        o.text[255] = 0;
        return o;
      }, &out, CallWaitMs()))
    return false;
  std::memcpy(text, out.text, sizeof text);
  *ok = out.ok;
  return true;
}

// A bridge call without result on the worker; false when it did not end in time.
inline bool Run(CWorker& worker, std::function<void()> call) {
  int done = 0;
  return worker.Call<int>([call] {
    call();
    return 1;
  }, &done, CallWaitMs());
}

// Stops the worker within what is left of Release's wait, counted from start.
// A call still running then keeps the plug-in holding inside loaded for good,
// and the answer false says the bridge must stay loaded too.
inline bool StopForRelease(CWorker& worker, std::chrono::steady_clock::time_point start, const void* inside) {
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (worker.Stop(std::max(0, ReleaseWaitMs - static_cast<int>(spent.count())))) return true;
  KeepLoaded(inside);
  return false;
}

}  // namespace bridgeplug
