// Synthetic CH Instruments binary impedance files for tests and benchmarks. No public binary
// impedance file exists, so these are laid out byte by byte after the reader's documented layout:
// a header of fixed size (tags, record counts at 606/614, acquisition time) followed by 16-byte
// records (f₁, f₂, Z′, Z″ as little-endian 32-bit floats) that end the file.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora::testing {

class ChiBinBuilder {
 public:
  // A zeroed header of `header_bytes` with "IMP" at offset 0 (pass tag_offset < 0 for none).
  explicit ChiBinBuilder(std::size_t header_bytes = 1024, int tag_offset = 0)
      : bytes_(header_bytes, '\0') {
    if (tag_offset >= 0) put_text(static_cast<std::size_t>(tag_offset), "IMP");
  }

  ChiBinBuilder& put_text(std::size_t offset, std::string_view text) {
    grow(offset + text.size());
    bytes_.replace(offset, text.size(), text);
    return *this;
  }
  ChiBinBuilder& put_u16(std::size_t offset, std::uint16_t v) {
    grow(offset + 2);
    bytes_[offset] = static_cast<char>(v & 0xFF);
    bytes_[offset + 1] = static_cast<char>(v >> 8);
    return *this;
  }
  ChiBinBuilder& put_u32(std::size_t offset, std::uint32_t v) {
    grow(offset + 4);
    for (int k = 0; k < 4; ++k) bytes_[offset + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return *this;
  }
  // Nine-word acquisition-time block: m, 0, m, year, month, day, hour, minute, second.
  ChiBinBuilder& put_time_block(std::size_t offset, std::uint32_t m, std::uint32_t year,
                                std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                                std::uint32_t minute, std::uint32_t second) {
    const std::uint32_t w[9] = {m, 0, m, year, month, day, hour, minute, second};
    for (std::size_t k = 0; k < 9; ++k) put_u32(offset + 4 * k, w[k]);
    return *this;
  }
  // Fixed 16-bit time fields at 618, 622, …, 638.
  ChiBinBuilder& put_fixed_time(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                                std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    const std::uint16_t v[6] = {year, month, day, hour, minute, second};
    for (std::size_t k = 0; k < 6; ++k) put_u16(618 + 4 * k, v[k]);
    return *this;
  }
  ChiBinBuilder& record(float f1, float f2, float z_re, float z_im) {
    for (float v : {f1, f2, z_re, z_im}) {
      const auto bits = std::bit_cast<std::uint32_t>(v);
      for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
    }
    return *this;
  }
  ChiBinBuilder& record(float f, float z_re, float z_im) { return record(f, f, z_re, z_im); }

  const std::string& bytes() const { return bytes_; }

 private:
  void grow(std::size_t size) {
    if (bytes_.size() < size) bytes_.resize(size, '\0');
  }
  std::string bytes_;
};

}  // namespace kelvora::testing
