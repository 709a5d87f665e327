#pragma once
// The bridge plug-ins' worker: one thread makes the bridge calls in turn;
// a caller waits for its call at most a bound, and an answer that comes
// later is dropped, or kept as the last known answer of its read. Work given to Call must own what it reads and writes
// (capture by value): after a time-out the caller's frame is gone.

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bridgeclr/plugin.h"

namespace bridgeplug {

// Release, on the window's thread: the device's disconnect may take this long
// on a device that answers; then the request in flight is given up, and the
// worker has this long more to end.
inline constexpr int ReleaseQuietMs = 50;
inline constexpr int ReleaseCancelMs = 40;

// What a call from the host's window may spend waiting for the bridge (the
// window's bound is 100 ms, this leaves room for the call itself); a
// request that takes longer goes on, and the call answers the last known state.
inline constexpr int GuiWaitMs = 80;
// A request that failed after the bridge's Alpaca transfer time-out (10 s)
// has timed out: its device is taken as disconnected. A slow device that
// answers, however late, has not. (The answers of the worker's requests
// start with their ok byte.)
inline constexpr int RequestTimeoutMs = 10000 - 250;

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
      if (s->quit || s->finishing) return false;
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

  // A read for the window: runs work on the worker, unless the same key's read
  // is still waiting or running, and waits for it at most GuiWaitMs. True with
  // its answer when it came in time, else with the last answer of the key (a
  // read still running keeps it fresh for the next call); false when there is
  // none yet. R starts with its ok byte.
  template <class R>
  bool Latest(const std::string& key, std::function<R()> work, R* result) {
    static_assert(std::is_trivially_copyable_v<R>);
    std::vector<uint8_t> bytes;
    if (!Submit(key, [work = std::move(work)] {
          R r = work();
          std::vector<uint8_t> b(sizeof r);
          std::memcpy(b.data(), &r, sizeof r);
          return b;
        }, &bytes) ||
        bytes.size() != sizeof(R))
      return false;
    std::memcpy(result, bytes.data(), sizeof(R));
    return true;
  }

  // A command for the window: queued in order, waited for at most GuiWaitMs.
  // True with its result when it finished in time; true with *pending set when
  // it still runs (its outcome is the device's later state); false when the
  // worker is not running.
  bool Command(std::function<uint8_t()> work, uint8_t* result, bool* pending) {
    std::vector<uint8_t> bytes;
    *pending = false;
    if (!Submit("", [work = std::move(work)] { return std::vector<uint8_t>{work()}; }, &bytes, pending))
      return false;
    *result = bytes.empty() ? 0 : bytes[0];
    return true;
  }

  // Keeps an answer as the key's last one (a refresh made on the worker).
  template <class R>
  void Keep(const std::string& key, const R& answer) {
    static_assert(std::is_trivially_copyable_v<R>);
    if (!state_) return;
    std::vector<uint8_t> b(sizeof answer);
    std::memcpy(b.data(), &answer, sizeof answer);
    std::lock_guard<std::mutex> g(state_->lock);
    state_->latest[key] = std::move(b);
  }

  // Told once per request that timed out, on the worker. The reason names
  // the time-out.
  void OnTimeout(std::function<void(const std::string& reason)> told) {
    if (!state_) return;
    std::lock_guard<std::mutex> g(state_->lock);
    state_->onTimeout = std::move(told);
  }
  // Drops the requests still waiting (their device went) and the last answers.
  void Drop() {
    if (!state_) return;
    std::lock_guard<std::mutex> g(state_->lock);
    state_->queue.clear();
    state_->pending.clear();
    state_->latest.clear();
  }

  // Queues work without waiting for it; false when the worker is not running.
  bool Post(std::function<void()> work) {
    if (!state_) return false;
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->quit || state_->finishing) return false;
    state_->queue.push_back(std::move(work));
    state_->wake.notify_all();
    return true;
  }

  // Ends the worker once it has run what is queued; true when it ended within
  // waitMs. False: it still runs, and may be waited for again.
  bool Finish(int waitMs) {
    if (!state_) return true;
    std::unique_lock<std::mutex> g(state_->lock);
    state_->finishing = true;
    state_->wake.notify_all();
    if (!state_->ended.wait_for(g, std::chrono::milliseconds(waitMs), [&] { return state_->finished; })) return false;
    g.unlock();
    thread_.join();
    state_.reset();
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
  struct TRequest {
    std::vector<uint8_t> answer;
    bool done = false;
  };
  struct TState {
    std::mutex lock;
    std::condition_variable wake, doneSignal, ended;
    std::deque<std::function<void()>> queue;
    bool quit = false;
    bool finishing = false;  // ends when the queue is empty
    bool finished = false;
    std::map<std::string, std::shared_ptr<TRequest>> pending;  // reads by key
    std::map<std::string, std::vector<uint8_t>> latest;        // their last answers
    std::function<void(const std::string&)> onTimeout;
  };

  static std::string LateReason() { return "The device did not answer within the Alpaca time-out (10 s)"; }

  // key empty: never shared, never kept. pending (when given) says the request
  // was still running when the wait ended.
  bool Submit(const std::string& key, std::function<std::vector<uint8_t>()> work, std::vector<uint8_t>* answer,
              bool* pending = nullptr) {
    auto s = state_;
    if (!s) return false;
    std::unique_lock<std::mutex> g(s->lock);
    if (s->quit || s->finishing) return false;
    std::shared_ptr<TRequest> r;
    if (!key.empty()) {
      auto at = s->pending.find(key);
      if (at != s->pending.end()) r = at->second;
    }
    if (!r) {
      r = std::make_shared<TRequest>();
      if (!key.empty()) s->pending[key] = r;
      s->queue.push_back([s, r, key, work = std::move(work)] {
        const auto started = std::chrono::steady_clock::now();
        std::vector<uint8_t> a = work();
        const bool late = (a.empty() || a[0] == 0) &&
                          std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(RequestTimeoutMs);
        std::function<void(const std::string&)> tell;
        {
          std::lock_guard<std::mutex> hold(s->lock);
          r->answer = a;
          r->done = true;
          auto at = key.empty() ? s->pending.end() : s->pending.find(key);
          if (at != s->pending.end() && at->second == r) {
            s->pending.erase(at);
            s->latest[key] = std::move(a);
          }
          if (late) tell = s->onTimeout;
          s->doneSignal.notify_all();
        }
        if (tell) tell(LateReason());
      });
      s->wake.notify_all();
    }
    s->doneSignal.wait_for(g, std::chrono::milliseconds(GuiWaitMs), [&] { return r->done; });
    if (r->done) {
      *answer = r->answer;
      return true;
    }
    bool known = false;
    if (pending) {
      *pending = true;
      known = true;
    } else if (auto at = s->latest.find(key); at != s->latest.end()) {
      *answer = at->second;
      known = true;
    }
    return known;
  }

  static void Run(std::shared_ptr<TState> s) {
    std::unique_lock<std::mutex> g(s->lock);
    for (;;) {
      s->wake.wait(g, [&] { return s->quit || s->finishing || !s->queue.empty(); });
      if (s->quit || (s->finishing && s->queue.empty())) break;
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

// The key of a getter's reads: the entry point and the index.
inline std::string KeyOf(const void* get, int32_t index) {
  char key[48];
  std::snprintf(key, sizeof key, "%p:%d", get, static_cast<int>(index));
  return key;
}

// A bridge getter (index, out) -> ok on the worker, for the window: the value
// is the answer that came within GuiWaitMs, else the last one; written only
// when that answer was ok.
template <class T>
bool Ask(CWorker& worker, uint8_t (*get)(int32_t, T*), int32_t index, T* value) {
  if (!get) return false;
  struct TOut {
    uint8_t ok;
    T value;
  } out{};
  if (!worker.Latest<TOut>(KeyOf(reinterpret_cast<const void*>(get), index), [get, index] {
        TOut o{};
        o.ok = get(index, &o.value);
        return o;
      }, &out) ||
      !out.ok)
    return false;
  *value = out.value;
  return true;
}

// A bridge text getter (index, HIGH, text) -> ok on the worker, into text
// (255 characters at most), answered as Ask answers; false when there is no
// answer yet, else true with the bridge's result in ok.
inline bool AskText(CWorker& worker, uint8_t (*get)(int32_t, uint32_t, char*), int32_t index, char (&text)[256],
                    uint8_t* ok) {
  struct TOut {
    uint8_t ok;
    char text[256];
  } out{};
  if (!get || !worker.Latest<TOut>(KeyOf(reinterpret_cast<const void*>(get), index), [get, index] {
        TOut o{};
        o.ok = get(index, 255, o.text);
        o.text[255] = 0;
        return o;
      }, &out))
    return false;
  std::memcpy(text, out.text, sizeof text);
  *ok = out.ok;
  return true;
}

// A command for the window: its result when it finished within GuiWaitMs,
// true when it still runs, false when the worker is not running.
inline bool Send(CWorker& worker, std::function<uint8_t()> command) {
  uint8_t ok = 0;
  bool pending = false;
  return worker.Command(std::move(command), &ok, &pending) && (pending || ok);
}

// Ends the worker for Release without waiting for the device: what is queued
// (the device's disconnect) runs; when that takes longer than ReleaseQuietMs,
// cancel gives up the bridge's request in flight, and the rest fails at once.
// A worker that still runs after that (a bridge that ignores the cancel) is
// left to end on its own; it keeps the plug-in holding inside loaded for good,
// and the answer false says the bridge must stay loaded too.
inline bool FinishForRelease(CWorker& worker, void (*cancel)(), const void* inside) {
  if (worker.Finish(ReleaseQuietMs)) return true;
  if (cancel) cancel();
  if (worker.Finish(ReleaseCancelMs)) return true;
  worker.Stop(0);
  KeepLoaded(inside);
  return false;
}

}  // namespace bridgeplug
