#include "cc/stitch.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "cc/cc_names.h"
#include "eis_import/names.h"
#include "eis_import/text.h"

namespace kelvora {

namespace {

// Below this many points in all, curves are built on the calling thread.
constexpr std::size_t kParallelPoints = 200000;

// IEEE 754 totalOrder as an integer key (−0 before +0; NaNs at the ends).
std::int64_t total_order_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// The stem used to find a segment's file prefix: the stem of its file name, or the name itself
// when that is not valid UTF-8.
std::string prefix_key_name(const CCSegment& seg) {
  if (!is_valid_utf8(seg.source_name)) return seg.source_name;
  const auto name = file_name_of(seg.source_name);
  if (!name) return seg.source_name;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(*name);
  return std::string(name->substr(0, dot));
}

bool valid_for_stitching(const CCSegment& seg) {
  if (!std::isfinite(seg.sample_interval_s) || seg.sample_interval_s <= 0.0) return false;
  if (seg.voltage_v.empty()) return false;
  if (!std::all_of(seg.voltage_v.begin(), seg.voltage_v.end(), [](double v) { return std::isfinite(v); }))
    return false;
  if (seg.target_voltage_v && !std::isfinite(*seg.target_voltage_v)) return false;
  if (seg.sequence_key && !std::isfinite(*seg.sequence_key)) return false;
  return true;
}

void order_group(std::vector<CCSegment>& group, bool discharge) {
  const bool keyed = std::any_of(group.begin(), group.end(), [](const CCSegment& s) { return s.sequence_key; });
  if (keyed) {
    std::stable_sort(group.begin(), group.end(), [](const CCSegment& a, const CCSegment& b) {
      if (a.sequence_key && b.sequence_key) return total_less(*a.sequence_key, *b.sequence_key);
      return a.sequence_key.has_value() && !b.sequence_key.has_value();
    });
    return;
  }
  std::stable_sort(group.begin(), group.end(), [discharge](const CCSegment& a, const CCSegment& b) {
    const double va = a.target_voltage_v.value_or(0.0), vb = b.target_voltage_v.value_or(0.0);
    return discharge ? total_less(vb, va) : total_less(va, vb);
  });
}

// One group, already ordered, on the common time axis.
Result<CCCurve> build_curve(const std::string& sample_id, const std::string& mode, std::vector<CCSegment> group) {
  order_group(group, mode == "discharge");
  CCCurve curve;
  curve.sample_id = sample_id;
  curve.mode = mode;
  std::size_t points = 0;
  for (const CCSegment& seg : group) points += seg.voltage_v.size();
  curve.total_time_s.reserve(points);
  curve.segment_time_s.reserve(points);
  curve.voltage_v.reserve(points);
  curve.segment_index.reserve(points);
  curve.source_file.reserve(points);

  double offset = 0.0, compensation = 0.0;  // Kahan sum of n·dt over the earlier segments
  for (std::size_t k = 0; k < group.size(); ++k) {
    const CCSegment& seg = group[k];
    const double dt = seg.sample_interval_s;
    for (std::size_t j = 0; j < seg.voltage_v.size(); ++j) {
      const double local = static_cast<double>(j) * dt;
      const double t = offset + local;
      if (!std::isfinite(t) || (!curve.total_time_s.empty() && curve.total_time_s.back() >= t))
        return Err(seg.source_name + " 拼接后的时间溢出或不再递增。");
      curve.total_time_s.push_back(t);
      curve.segment_time_s.push_back(local);
    }
    curve.voltage_v.insert(curve.voltage_v.end(), seg.voltage_v.begin(), seg.voltage_v.end());
    curve.segment_index.insert(curve.segment_index.end(), seg.voltage_v.size(), k + 1);
    curve.source_file.insert(curve.source_file.end(), seg.voltage_v.size(), seg.source_name);
    const double y = static_cast<double>(seg.voltage_v.size()) * dt - compensation;
    const double sum = offset + y;
    compensation = (sum - offset) - y;
    offset = sum;
  }
  curve.segments = std::move(group);
  return curve;
}

}  // namespace

void disambiguate_sample_ids(std::vector<CCSegment>& segments) {
  std::vector<std::optional<std::string>> prefixes;
  prefixes.reserve(segments.size());
  std::map<std::string, std::set<std::string>> seen;  // sample id → lowered prefixes
  for (const CCSegment& seg : segments) {
    const std::string key = prefix_key_name(seg);
    const auto prefix = cc_name_prefix(key);
    prefixes.push_back(prefix ? std::optional<std::string>(*prefix) : std::nullopt);
    if (prefix) seen[seg.sample_id].insert(ascii_lower(*prefix));
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!prefixes[i]) continue;
    const auto it = seen.find(segments[i].sample_id);
    if (it != seen.end() && it->second.size() >= 2) segments[i].sample_id = *prefixes[i];
  }
}

std::vector<CCSegment> fix_timed_directions(std::vector<CCSegment> segments) {
  disambiguate_sample_ids(segments);
  std::map<std::string, std::vector<std::size_t>> timed;  // sample id → indices, in list order
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (segments[i].sequence_key) timed[segments[i].sample_id].push_back(i);
  for (auto& [sample, members] : timed) {
    if (members.size() < 2) continue;
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return total_less(*segments[a].sequence_key, *segments[b].sequence_key);
    });
    const CCSegment& first = segments[members.front()];
    const CCSegment& last = segments[members.back()];
    if (first.voltage_v.empty() || last.voltage_v.empty()) continue;
    const double delta = last.voltage_v.back() - first.voltage_v.front();
    if (!(delta > 0.0) && !(delta < 0.0)) continue;
    for (std::size_t i : members) {
      segments[i].mode = delta > 0.0 ? "charge" : "discharge";
      segments[i].current_sign_raw = delta > 0.0 ? -1 : 1;
    }
  }
  return segments;
}

Result<std::vector<CCCurve>> assemble_cc_curves(const std::vector<CCSegment>& input) {
  std::vector<CCSegment> segments = input;
  disambiguate_sample_ids(segments);
  for (const CCSegment& seg : segments) {
    if (seg.mode != "charge" && seg.mode != "discharge") return Err("Unsupported CC mode: " + seg.mode);
    if (!valid_for_stitching(seg))
      return Err(seg.source_name + " 的采样间隔、电压或分段顺序无效，无法拼接。");
  }

  // "charge" < "discharge" in byte order, so the map's order is the output order.
  std::map<std::pair<std::string, std::string>, std::vector<CCSegment>> groups;
  for (CCSegment& seg : segments) {
    auto key = std::make_pair(seg.sample_id, seg.mode);
    groups[std::move(key)].push_back(std::move(seg));
  }

  std::vector<std::pair<std::pair<std::string, std::string>, std::vector<CCSegment>>> ordered;
  ordered.reserve(groups.size());
  std::size_t total_points = 0;
  for (auto& [key, group] : groups) {
    for (const CCSegment& seg : group) total_points += seg.voltage_v.size();
    ordered.emplace_back(key, std::move(group));
  }

  // Curves are independent: large inputs are built on worker threads. The first failing group in
  // output order is reported, as a sequential pass would.
  std::vector<Result<CCCurve>> built(ordered.size(), Result<CCCurve>(Err("")));
  const auto build = [&](std::size_t g) {
    try {
      built[g] = build_curve(ordered[g].first.first, ordered[g].first.second, std::move(ordered[g].second));
    } catch (const std::bad_alloc&) {  // must not escape a worker thread
      built[g] = Err("内存不足，无法拼接 CC 曲线 " + ordered[g].first.first + "。");
    }
  };
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = total_points < kParallelPoints ? 1 : std::min(ordered.size(), threads);
  std::atomic<std::size_t> next{0};
  const auto take_groups = [&] {
    for (std::size_t g = next++; g < ordered.size(); g = next++) build(g);
  };
  std::vector<std::thread> helpers;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      helpers.emplace_back(take_groups);
    } catch (const std::system_error&) {
      break;  // no more threads: the calling thread does the rest
    }
  }
  take_groups();
  for (std::thread& t : helpers) t.join();

  std::vector<CCCurve> curves;
  curves.reserve(built.size());
  for (Result<CCCurve>& c : built) {
    if (!c) return Err(c.error());
    curves.push_back(std::move(*c));
  }
  return curves;
}

}  // namespace kelvora
