#include "lib/records.h"

namespace kelvora {

namespace {
bool is_leap_year(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
}  // namespace

std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) {
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

std::optional<DateTime> make_date_time(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                       std::uint32_t hour, std::uint32_t minute,
                                       std::uint32_t second, std::uint32_t nanosecond) {
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59 || nanosecond > 999'999'999u) return std::nullopt;
  return DateTime{year, month, day, hour, minute, second, nanosecond};
}

SpectrumMetadata clone_spectrum_metadata(const SpectrumMetadata& metadata) {
  // Every member is a value type, so the copy shares nothing with its source.
  return metadata;
}

}  // namespace kelvora
