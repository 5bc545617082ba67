#include "tester/virtual_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace morvil::tester {

struct VirtualLoop::TimerState {
  VirtualLoop* loop;
  long long interval;  // ns
  std::function<void()> onTick;
  bool running = false;
  bool inHandler = false;
  bool alive = true;
  long long due = 0;  // ns
  long seq = 0;
};

VirtualLoop::Ns VirtualLoop::ToNs(double seconds) { return std::llround(seconds * 1e9); }

namespace {

class VirtualTimer : public LoopTimer {
 public:
  VirtualTimer(std::shared_ptr<VirtualLoop::TimerState> s, const long long& now)
      : s_(std::move(s)), now_(now) {}
  ~VirtualTimer() override { s_->alive = false; }
  void Start() override {
    if (s_->running) return;  // a running timer keeps its interval
    s_->running = true;
    s_->due = now_ + s_->interval;
  }
  void Stop() override { s_->running = false; }
  bool IsRunning() const override { return s_->running; }
  std::chrono::milliseconds Interval() const override {
    return std::chrono::milliseconds(s_->interval / 1000000);
  }

 private:
  std::shared_ptr<VirtualLoop::TimerState> s_;
  const long long& now_;
};

// The call rides on the queue of actions; a cancelled one finds its flag
// cleared and does nothing.
class VirtualOneShot : public LoopOneShot {
 public:
  explicit VirtualOneShot(std::shared_ptr<bool> armed) : armed_(std::move(armed)) {}
  ~VirtualOneShot() override { *armed_ = false; }

 private:
  std::shared_ptr<bool> armed_;
};

}  // namespace

VirtualLoop::~VirtualLoop() = default;

std::unique_ptr<LoopOneShot> VirtualLoop::CallAfter(double seconds, std::function<void()> fire) {
  auto armed = std::make_shared<bool>(true);
  const Ns due = now_ + std::max<Ns>(0, ToNs(seconds));
  actions_.emplace(std::make_pair(due, nextSeq_++),
                   Action{due,
                          [armed, fire = std::move(fire)] {
                            if (!*armed) return;
                            *armed = false;
                            fire();
                          },
                          "one-shot"});
  return std::make_unique<VirtualOneShot>(std::move(armed));
}

std::unique_ptr<LoopTimer> VirtualLoop::CreateTimer(std::chrono::milliseconds interval,
                                                    std::function<void()> onTick) {
  auto state = std::make_shared<TimerState>();
  state->loop = this;
  state->interval = static_cast<long long>(interval.count()) * 1000000;
  state->onTick = std::move(onTick);
  state->seq = nextSeq_++;
  timers_.push_back(state);
  return std::make_unique<VirtualTimer>(state, now_);
}

void VirtualLoop::At(double seconds, std::function<void()> action, std::string label) {
  const Ns due = ToNs(seconds);
  actions_.emplace(std::make_pair(due, nextSeq_++), Action{due, std::move(action), std::move(label)});
}

VirtualLoop::Ns VirtualLoop::NextDue() const {
  Ns next = std::numeric_limits<Ns>::max();
  for (const auto& t : timers_) {
    if (t->alive && t->running) next = std::min(next, t->due);
  }
  if (!actions_.empty()) next = std::min(next, actions_.begin()->first.first);
  return next;
}

// Delivers what was due when the pass began, earliest first. Handlers may
// wait and so move the clock on; what falls due meanwhile waits for the next
// pass, as it would behind a real message queue.
bool VirtualLoop::DispatchDue() {
  const Ns passTime = now_;
  bool any = false;
  for (;;) {
    // A tick that falls due while its own handler runs is skipped, and the
    // timer is rescheduled as a real one would be.
    for (const auto& t : timers_) {
      if (t->alive && t->running && t->inHandler && t->due <= passTime) {
        t->due += t->interval;
        if (t->due <= now_) t->due = now_ + t->interval;
      }
    }
    std::shared_ptr<TimerState> timer;
    Ns best = std::numeric_limits<Ns>::max();
    long bestSeq = std::numeric_limits<long>::max();
    for (const auto& t : timers_) {
      if (!t->alive || !t->running || t->inHandler || t->due > passTime) continue;
      if (t->due < best || (t->due == best && t->seq < bestSeq)) {
        timer = t;
        best = t->due;
        bestSeq = t->seq;
      }
    }
    const bool actionFirst =
        !actions_.empty() && actions_.begin()->first.first <= passTime &&
        (!timer || actions_.begin()->first < std::make_pair(best, bestSeq));
    if (actionFirst) {
      Action a = std::move(actions_.begin()->second);
      actions_.erase(actions_.begin());
      any = true;
      a.run();
      continue;
    }
    if (!timer) break;
    any = true;
    timer->due += timer->interval;
    if (timer->due <= now_) timer->due = now_ + timer->interval;
    timer->inHandler = true;
    struct Leave {
      TimerState& t;
      ~Leave() { t.inHandler = false; }
    } leave{*timer};
    timer->onTick();
  }
  return any;
}

void VirtualLoop::ProcessPendingEvents(double maxBlockSeconds) {
  // Round the block up: a wait for any time at all moves the clock on.
  Pass(maxBlockSeconds > 0 ? static_cast<Ns>(std::ceil(maxBlockSeconds * 1e9)) : 0);
}

void VirtualLoop::Pass(Ns block) {
  if (Ended()) throw std::logic_error("the program has ended");
  ++passes_;
  if (DispatchDue()) return;
  const Ns deadline = now_ + block;
  const Ns next = NextDue();
  now_ = std::max(now_, std::min(next, deadline));
  DispatchDue();
}

void VirtualLoop::EndProgram(int status) {
  exitStatus_ = status;
  throw ProgramEnded{status};
}

std::optional<int> VirtualLoop::RunUntil(double seconds) {
  try {
    const Ns until = ToNs(seconds);
    while (!Ended() && now_ < until) {
      Pass(until - now_);
    }
    if (!Ended()) DispatchDue();
  } catch (const ProgramEnded& ended) {
    exitStatus_ = ended.status;
  }
  return exitStatus_;
}

}  // namespace morvil::tester
