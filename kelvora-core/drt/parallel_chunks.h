// Runs `count` independent jobs on scoped worker threads: w = min(count, workers) threads,
// consecutive chunks of ⌈count / w⌉ jobs, each chunk solved in order and stopped at its first
// error; results joined in input order. An exception inside a job never leaves its thread: it
// ends that chunk with `failure_text`. Nothing is shared mutably between the threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace kelvora::drt {

template <class T, class SolveOne>
Result<std::vector<T>> run_in_chunks(std::size_t count, std::size_t workers, SolveOne solve_one,
                                     const std::string& failure_text) {
  struct ChunkOutcome {
    std::vector<T> values;
    std::optional<std::string> error;
  };
  const auto run_chunk = [&](std::size_t begin, std::size_t end, ChunkOutcome& out) noexcept {
    try {
      for (std::size_t i = begin; i < end; ++i) {
        Result<T> r = solve_one(i);
        if (!r.ok()) {
          out.error = r.error();
          return;
        }
        out.values.push_back(std::move(r).value());
      }
    } catch (...) {
      out.error = failure_text;
    }
  };

  std::vector<T> joined;
  if (count == 0) return joined;
  const std::size_t w = std::max<std::size_t>(1, std::min(count, workers));
  const std::size_t chunk = (count + w - 1) / w;
  const std::size_t n_chunks = (count + chunk - 1) / chunk;

  std::vector<ChunkOutcome> outcomes(n_chunks);
  {
    std::vector<std::jthread> threads;
    threads.reserve(n_chunks);
    for (std::size_t c = 0; c < n_chunks; ++c) {
      const std::size_t begin = c * chunk;
      const std::size_t end = std::min(count, begin + chunk);
      try {
        threads.emplace_back([&run_chunk, &outcomes, c, begin, end] { run_chunk(begin, end, outcomes[c]); });
      } catch (const std::system_error&) {
        // No thread to be had: the calling thread solves this chunk itself.
        run_chunk(begin, end, outcomes[c]);
      }
    }
  }  // every worker joined here

  joined.reserve(count);
  for (ChunkOutcome& o : outcomes) {
    if (o.error) return Err(*o.error);
    for (T& v : o.values) joined.push_back(std::move(v));
  }
  return joined;
}

}  // namespace kelvora::drt
