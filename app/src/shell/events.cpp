#include "shell/events.h"

#include <algorithm>

#include "shell/event_hub.h"

namespace nerovix {

void emit_event(std::string_view event, std::string json_payload) {
  shell::EventHub::global().publish(event, json_payload);
}

namespace shell {

std::string format_event_frame(std::string_view event, std::string_view payload) {
  std::string out = "event: ";
  // An event name is one line; line breaks would start a new field.
  for (char c : event) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  out.push_back('\n');
  // Each line of the payload becomes one "data:" field; the reader joins them with "\n".
  std::size_t start = 0;
  while (true) {
    std::size_t end = payload.find_first_of("\r\n", start);
    const std::string_view line = payload.substr(start, end == std::string_view::npos ? payload.npos : end - start);
    out += "data: ";
    out += line;
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    if (payload[end] == '\r' && end + 1 < payload.size() && payload[end + 1] == '\n') ++end;
    start = end + 1;
  }
  out.push_back('\n');
  return out;
}

std::string EventHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !frames_.empty(); });
  std::string out;
  for (auto& f : frames_) out += f;
  frames_.clear();
  return out;
}

bool EventHub::Subscription::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t EventHub::Subscription::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

EventHub::EventHub(std::size_t queue_limit) : queue_limit_(std::max<std::size_t>(1, queue_limit)) {}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  auto s = std::make_shared<Subscription>();
  std::lock_guard lock(mutex_);
  subs_.push_back(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& s) {
  {
    std::lock_guard lock(mutex_);
    std::erase(subs_, s);
  }
  std::lock_guard lock(s->mutex_);
  s->closed_ = true;
  s->cv_.notify_all();
}

void EventHub::publish(std::string_view event, std::string_view payload) {
  const std::string frame = format_event_frame(event, payload);
  std::lock_guard lock(mutex_);
  for (const auto& s : subs_) {
    std::lock_guard slock(s->mutex_);
    if (s->closed_) continue;
    if (s->frames_.size() >= queue_limit_) {
      s->frames_.pop_front();
      ++s->dropped_;
    }
    s->frames_.push_back(frame);
    s->cv_.notify_one();
  }
}

void EventHub::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& s : subs_) {
    std::lock_guard slock(s->mutex_);
    s->closed_ = true;
    s->cv_.notify_all();
  }
  subs_.clear();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subs_.size();
}

EventHub& EventHub::global() {
  // Never destroyed: command threads may still emit while the process ends.
  static EventHub* hub = new EventHub();
  return *hub;
}

}  // namespace shell
}  // namespace nerovix
