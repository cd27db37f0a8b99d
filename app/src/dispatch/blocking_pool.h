// The pool of threads that runs the commands' blocking jobs (imports, fits, DRT runs, exports,
// child processes).
//
// A submitted job starts at once: on an idle thread when one is waiting, else on a new thread.
// Only when `max_threads` threads are all busy does a job wait in the queue, so a quick command is
// never held up behind slow ones. Threads that stay idle for `keep_alive` end themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "dispatch/command.h"
#include "lib/result.h"

namespace nerovix {

class BlockingPool {
 public:
  struct Options {
    // Upper bound on live threads; beyond it jobs queue until a thread is free.
    std::size_t max_threads = 512;
    // How long an idle thread waits for the next job before it ends.
    std::chrono::milliseconds keep_alive{10'000};
  };

  BlockingPool();
  explicit BlockingPool(Options options);
  // Stops taking jobs, lets the running and queued jobs finish and waits for every thread to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues one job. Fails only when no thread exists and none can be started; the job then
  // does not run.
  kelvora::Status submit(std::function<void()> job);

  // Threads alive now (busy or idle).
  std::size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process-wide pool the dispatcher uses. Never destroyed, so jobs still running at exit
// do not touch a dead pool.
BlockingPool& blocking_pool();

// Runs `work` as one job on `pool` and waits for its outcome. A fault that escapes the work (an
// exception) becomes the error "后台任务执行异常: {description}"; so does a job that cannot be
// started.
CommandResult run_job(BlockingPool& pool, std::function<CommandResult()> work);

}  // namespace nerovix
