// The blocking pool: quick commands are not held up by slow jobs, faults stay inside their job,
// concurrent commands run at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dispatch/blocking_pool.h"
#include "dispatch_test_util.h"

namespace nerovix {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::call;
using testing::quoted;

// Liveness bound for waits that must end; far above any expected time, never a speed check.
constexpr auto kWaitLimit = 30s;

TEST(BlockingPool, QuickCommandAnswersWhileSlowJobsOccupyThePool) {
  testing::TempDir dir;
  testing::write_text(dir.path() / "small.bin", "abc");

  // Eight slow jobs (twice the four the pool must survive) block until released.
  constexpr int kSlow = 8;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::vector<std::future<CommandResult>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::async(std::launch::async, [&] {
      return run_job(blocking_pool(), [&]() -> CommandResult {
        ++started;
        released.wait();
        return CommandOutput{CommandOutput::Kind::Json, "null"};
      });
    }));
  }
  // Every slow job holds a pool thread once all have started.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (started < kSlow && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (const int n = started; n < kSlow) {
    release.set_value();
    FAIL() << "only " << n << " of " << kSlow << " slow jobs could start";
  }

  auto quick = std::async(std::launch::async, [&] {
    return call("read_file_bytes_cmd", "{\"path\":" + quoted(dir.str("small.bin")) + "}");
  });
  const bool answered = quick.wait_for(kWaitLimit) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "a quick command waited behind the slow jobs";
  EXPECT_EQ(answer(quick.get()), "[97,98,99]");
  for (auto& f : slow) EXPECT_EQ(answer(f.get()), "null");
}

TEST(BlockingPool, FaultInAJobAnswersThatJobOnlyAndLaterJobsRun) {
  CommandResult failed = run_job(blocking_pool(), []() -> CommandResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(answer(failed), "ERR: 后台任务执行异常: boom");
  CommandResult odd = run_job(blocking_pool(), []() -> CommandResult { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().rfind("后台任务执行异常: ", 0), 0u);
  CommandResult next = run_job(blocking_pool(), []() -> CommandResult {
    return CommandOutput{CommandOutput::Kind::Json, "1"};
  });
  EXPECT_EQ(answer(next), "1");
}

TEST(BlockingPool, TwoCommandsSentTogetherRunAtTheSameTime) {
  // Each job waits until both have started: a pool that ran them one after the other would never
  // let the first finish.
  std::atomic<int> arrived{0};
  auto job = [&]() -> CommandResult {
    ++arrived;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (arrived < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return CommandOutput{CommandOutput::Kind::Json, arrived == 2 ? "true" : "false"};
  };
  auto a = std::async(std::launch::async, [&] { return run_job(blocking_pool(), job); });
  auto b = std::async(std::launch::async, [&] { return run_job(blocking_pool(), job); });
  EXPECT_EQ(answer(a.get()), "true");
  EXPECT_EQ(answer(b.get()), "true");
}

TEST(BlockingPool, IdleThreadsEndAndTheCapQueuesInsteadOfFailing) {
  BlockingPool pool(BlockingPool::Options{.max_threads = 2, .keep_alive = 20ms});
  std::vector<std::future<CommandResult>> answers;
  for (int i = 0; i < 6; ++i) {
    answers.push_back(std::async(std::launch::async, [&pool, i] {
      return run_job(pool, [i]() -> CommandResult {
        std::this_thread::sleep_for(5ms);
        return CommandOutput{CommandOutput::Kind::Json, std::to_string(i)};
      });
    }));
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(answer(answers[i].get()), std::to_string(i));
  EXPECT_LE(pool.thread_count(), 2u);

  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A pool whose threads have all ended starts new ones.
  EXPECT_EQ(answer(run_job(pool, []() -> CommandResult { return CommandOutput{CommandOutput::Kind::Json, "7"}; })),
            "7");
}

}  // namespace
}  // namespace nerovix
