#include "platform/linux/AsioScheduler.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/QueueTracking.h"

namespace klaxo::platform::linux_adapter {
namespace {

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
    timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
    timer->async_wait([self = static_cast<const Queue*>(this), timer, cancelled,
                       task = std::move(task)](const std::error_code& error) {
      if (!error && !cancelled->load()) run(self, task);
    });
    return DelayedTask(cancelled);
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
  // A thread of its own rather than the pool: the pool's threads may all be
  // busy, and this caller must not wait behind them.
  std::optional<std::thread> helper;
  try {
    helper.emplace(second);
  } catch (const std::system_error&) {
    // No thread to spare: one after the other.
    first();
    second();
    return;
  }
  first();
  helper->join();
}

void AsioScheduler::runMainLoop() {
  impl_->mainContext.restart();
  impl_->mainContext.run();
}

void AsioScheduler::stopMainLoop() { impl_->mainContext.stop(); }

}  // namespace klaxo::platform::linux_adapter
