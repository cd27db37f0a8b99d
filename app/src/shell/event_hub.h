// Fan-out of application events to the pages connected to the event channel. `emit_event`
// (shell/events.h) posts into the process-wide hub; each connected page holds one subscription.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerovix::shell {

// One server-sent-events frame: "event: <name>\ndata: <payload line>\n...\n\n".
std::string format_event_frame(std::string_view event, std::string_view payload);

class EventHub {
 public:
  class Subscription {
   public:
    // Waits up to `timeout` for queued frames and takes them all (empty on timeout or close).
    std::string next(std::chrono::milliseconds timeout);
    bool closed() const;
    // Frames dropped because this subscriber fell more than the queue limit behind.
    std::size_t dropped() const;

   private:
    friend class EventHub;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> frames_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
  };

  explicit EventHub(std::size_t queue_limit = 4096);

  std::shared_ptr<Subscription> subscribe();
  void unsubscribe(const std::shared_ptr<Subscription>& s);
  // Queues one event for every subscriber; never blocks on a slow one (the oldest frame of a full
  // queue is dropped).
  void publish(std::string_view event, std::string_view payload);
  // Ends every subscription (server shutting down).
  void close_all();
  std::size_t subscriber_count() const;

  static EventHub& global();

 private:
  std::size_t queue_limit_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription>> subs_;
};

}  // namespace nerovix::shell
