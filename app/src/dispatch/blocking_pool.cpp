#include "dispatch/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace nerovix {

// Shared by the pool object and its threads; each thread holds a reference, so the state outlives
// the pool object until the last thread has left.
//
// Hand-off between `submit` and idle threads: `idle` counts threads waiting for work; a submitter
// that finds one claims it (idle - 1, wakeups + 1) and notifies. A waiting thread that sees a
// pending wakeup consumes it and goes to the queue; one that times out with no wakeup for it
// leaves. Without the wakeup count two submitters could both count on the same idle thread.
struct BlockingPool::State {
  mutable std::mutex mutex;
  std::condition_variable work_cv;
  std::condition_variable exit_cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t wakeups = 0;
  bool shutdown = false;
  Options options;
};

namespace {

void worker_loop(std::shared_ptr<BlockingPool::State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    while (!s->queue.empty()) {
      std::function<void()> job = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      job();  // jobs handed in by run_job catch their own faults
      job = nullptr;
      lock.lock();
    }
    if (s->shutdown) break;

    ++s->idle;
    bool leave = false;
    for (;;) {
      const auto status = s->work_cv.wait_for(lock, s->options.keep_alive);
      if (s->wakeups > 0) {
        --s->wakeups;  // claimed by a submitter: idle was already decremented for us
        break;
      }
      if (s->shutdown) {
        --s->idle;
        break;
      }
      if (status == std::cv_status::timeout) {
        --s->idle;
        leave = true;
        break;
      }
    }
    if (leave) break;
  }
  --s->threads;
  if (s->threads == 0) s->exit_cv.notify_all();
}

}  // namespace

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  if (state_->options.max_threads == 0) state_->options.max_threads = 1;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mutex);
  state_->shutdown = true;
  state_->work_cv.notify_all();
  state_->exit_cv.wait(lock, [&] { return state_->threads == 0; });
}

kelvora::Status BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->shutdown) return kelvora::Err("blocking pool is shutting down");
  state_->queue.push_back(std::move(job));
  if (state_->idle > 0) {
    --state_->idle;
    ++state_->wakeups;
    state_->work_cv.notify_one();
    return kelvora::ok_status();
  }
  if (state_->threads >= state_->options.max_threads) return kelvora::ok_status();  // queued
  try {
    std::thread(worker_loop, state_).detach();
    ++state_->threads;
  } catch (const std::system_error& e) {
    if (state_->threads == 0) {
      state_->queue.pop_back();
      return kelvora::Err(std::string("unable to start a worker thread: ") + e.what());
    }
    // A busy thread will take the job when it is done.
  }
  return kelvora::ok_status();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

CommandResult run_job(BlockingPool& pool, std::function<CommandResult()> work) {
  static constexpr const char* kPrefix = "后台任务执行异常: ";
  auto promise = std::make_shared<std::promise<CommandResult>>();
  std::future<CommandResult> answer = promise->get_future();
  kelvora::Status submitted = pool.submit([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(kelvora::Err(std::string(kPrefix) + e.what()));
    } catch (...) {
      promise->set_value(kelvora::Err(std::string(kPrefix) + "unknown fault in the job"));
    }
  });
  if (!submitted) return kelvora::Err(kPrefix + submitted.error());
  return answer.get();
}

}  // namespace nerovix
