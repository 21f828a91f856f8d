#include "platform/linux/AsioScheduler.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/QueueTracking.h"

namespace klaxo::platform::linux_adapter {
namespace {

// The timer's wait for a delay: a negative or NaN delay is none, and a huge or
// infinite one is capped in double, since converting a double past the
// integer range is undefined.
std::chrono::steady_clock::duration timerDelay(Seconds delay) {
  constexpr Seconds kLongest{365.0 * 24 * 60 * 60};
  if (!(delay.count() > 0)) return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::min(delay, kLongest));
}

// One queue over any Asio executor; every task runs marked as this queue's.
template <typename Executor>
class AsioQueue : public Queue {
 public:
  AsioQueue(Executor executor, std::string label) : executor_(std::move(executor)), label_(std::move(label)) {}

  void post(Task task) override {
    // Handlers keep the queue's address only as a marker, so a queue dropped
    // with work pending leaves nothing dangling.
    asio::post(executor_, [self = static_cast<const Queue*>(this), task = std::move(task)] { run(self, task); });
  }

  DelayedTask postDelayed(Seconds delay, Task task) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<asio::steady_timer>(executor_);
    timer->expires_after(timerDelay(delay));
    timer->async_wait([self = static_cast<const Queue*>(this), timer, cancelled,
                       task = std::move(task)](const std::error_code& error) {
      if (!error && !cancelled->load()) run(self, task);
    });
    // The pending wait holds the only strong reference: once it has run (or
    // the queue's executor is gone) there is nothing left to stop. A timer is
    // touched only on its own executor.
    return DelayedTask(cancelled, [weakTimer = std::weak_ptr<asio::steady_timer>(timer)] {
      if (auto timer = weakTimer.lock()) {
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
      }
    });
  }

  bool isCurrent() const override { return CurrentQueueScope::isRunning(this); }
  const std::string& label() const override { return label_; }

 private:
  static void run(const Queue* self, const Task& task) {
    CurrentQueueScope scope(self);
    task();
  }
  Executor executor_;
  std::string label_;
};

using MainQueue = AsioQueue<asio::io_context::executor_type>;
using PoolQueue = AsioQueue<asio::thread_pool::executor_type>;
using StrandQueue = AsioQueue<asio::strand<asio::thread_pool::executor_type>>;

}  // namespace

// The second lane of runConcurrently: one thread kept for it, so that a step
// split into many rounds does not pay for a new thread each round.
class LaneThread {
 public:
  LaneThread() : thread_([this] { serve(); }) {}
  ~LaneThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  LaneThread(const LaneThread&) = delete;
  LaneThread& operator=(const LaneThread&) = delete;

  // Runs second here and first on the caller's thread; returns after both.
  void run(const Task& first, const Task& second) {
    {
      std::lock_guard lock(mutex_);
      task_ = &second;
    }
    wake_.notify_all();
    first();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return task_ == nullptr; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || task_ != nullptr; });
      if (stopping_) return;
      const Task* task = task_;
      lock.unlock();
      (*task)();
      lock.lock();
      task_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const Task* task_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

struct AsioScheduler::Impl {
  explicit Impl(unsigned threads)
      : pool(threads),
        work(asio::make_work_guard(mainContext)),
        main(std::make_unique<MainQueue>(mainContext.get_executor(), "main")),
        backgroundDefault(std::make_unique<PoolQueue>(pool.get_executor(), "background.default")),
        backgroundHigh(std::make_unique<PoolQueue>(pool.get_executor(), "background.high")) {}

  asio::io_context mainContext;
  asio::thread_pool pool;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::unique_ptr<MainQueue> main;
  std::unique_ptr<PoolQueue> backgroundDefault;
  std::unique_ptr<PoolQueue> backgroundHigh;
  // Made on first use; one caller of runConcurrently at a time has it.
  std::mutex laneUse;
  std::unique_ptr<LaneThread> lane;
};

AsioScheduler::AsioScheduler(unsigned poolThreads) : impl_(std::make_unique<Impl>(poolThreads)) {}

AsioScheduler::~AsioScheduler() {
  impl_->work.reset();
  impl_->mainContext.stop();
  impl_->pool.stop();
  impl_->pool.join();
}

Queue& AsioScheduler::mainQueue() { return *impl_->main; }

Queue& AsioScheduler::backgroundQueue(QueuePriority priority) {
  return priority == QueuePriority::High ? *impl_->backgroundHigh : *impl_->backgroundDefault;
}

std::shared_ptr<Queue> AsioScheduler::makeSerialQueue(const std::string& label) {
  return std::make_shared<StrandQueue>(asio::make_strand(impl_->pool.get_executor()), label);
}

void AsioScheduler::runConcurrently(const Task& first, const Task& second) {
  // Not the pool: its threads may all be busy, and this caller must not wait
  // behind them.
  std::unique_lock use(impl_->laneUse, std::try_to_lock);
  if (use) {
    try {
      if (!impl_->lane) impl_->lane = std::make_unique<LaneThread>();
    } catch (const std::system_error&) {
      // No thread to spare: one after the other.
    }
    if (impl_->lane) return impl_->lane->run(first, second);
  } else {
    // Another caller has the lane: a thread of this call's own.
    try {
      std::thread helper(second);
      first();
      helper.join();
      return;
    } catch (const std::system_error&) {
    }
  }
  first();
  second();
}

void AsioScheduler::runMainLoop() {
  impl_->mainContext.restart();
  impl_->mainContext.run();
}

void AsioScheduler::stopMainLoop() { impl_->mainContext.stop(); }

asio::io_context& AsioScheduler::mainContext() { return impl_->mainContext; }

}  // namespace klaxo::platform::linux_adapter
