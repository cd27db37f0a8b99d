/*
 * Parses minisign public keys and signatures and checks signed data against them with libsodium. A
 * caller parses both texts first, then passes the results to verify_minisign for data in memory or
 * to verify_minisign_file for a file. Both run the same two checks: key id and trusted comment
 * first, then the signature over the content, which is either the raw bytes or their BLAKE2b hash,
 * as the signature's algorithm mark says. Failures come back as worded errors.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

namespace nerovix::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Called at the start of decoding and of both verify functions, so callers need no set-up of their
// own; call_once makes concurrent first calls wait for one initialisation.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::fprintf(stderr, "libsodium could not be initialised\n");
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Strict base64 (standard alphabet, padded); nullopt-like empty result with ok=false on any fault.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  ensure_sodium();
  text = trim(text);
  out.assign(text.size(), 0);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // Because end is passed, libsodium stops at the first foreign character and still reports
  // success; this comparison is what refuses trailing text.
  if (end != text.data() + text.size()) return false;
  out.resize(len);
  return true;
}

// The views point into text, which must outlive them. "a\r\nb\n\n" gives "a", "b" and an empty
// line, and the last is then dropped; blank lines further up stay and count.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which the
// copies below take from offsets 2 and 10.
kelvora::Result<MinisignPublicKey> key_from_line(std::string_view line) {
  std::vector<std::uint8_t> raw;
  if (!decode_base64(line, raw)) return kelvora::Err("invalid minisign public key (pubkey): the key line is not base64");
  if (raw.size() != 42) {
    return kelvora::Err("invalid minisign public key (pubkey): the key line holds " + std::to_string(raw.size()) +
                        " bytes instead of 42");
  }
  if (raw[0] != 'E' || raw[1] != 'd') {
    return kelvora::Err("invalid minisign public key (pubkey): unknown key algorithm");
  }
  MinisignPublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

kelvora::Result<MinisignPublicKey> key_from_file_text(std::string_view text) {
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = trim(lines[i]);
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    return key_from_line(line);
  }
  return kelvora::Err("invalid minisign public key (pubkey): no key line");
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
  // As minisign prints it: the id read as a little-endian 64-bit number, upper-case hex without leading
  // zeros, so that the text matches the key's own comment line.
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    for (const int nibble : {id[static_cast<std::size_t>(i)] >> 4, id[static_cast<std::size_t>(i)] & 0xF}) {
      // Zero digits are skipped only while out is empty. An id of bytes 05 01 followed by six zero
      // bytes is read from the back: the zero bytes and the 0 of 01 vanish, then 1, 0 and 5 are
      // added, giving 105.
      if (out.empty() && nibble == 0) continue;
      out += kHex[nibble];
    }
  }
  return out.empty() ? std::string("0") : out;
}

// Tries the accepted forms in turn: file text, recognised by its comment line, then base64, where
// 42 decoded bytes mean a bare key line and a decoded comment line means a whole encoded file.
// decoded only borrows raw, which works because the key is copied out before the return.
kelvora::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view setting) {
  setting = trim(setting);
  if (setting.empty()) return kelvora::Err("updater is not configured: no public key (pubkey) is set");
  if (setting.starts_with(kUntrusted)) return key_from_file_text(setting);
  std::vector<std::uint8_t> raw;
  if (decode_base64(setting, raw)) {
    if (raw.size() == 42) return key_from_line(setting);
    const std::string_view decoded(reinterpret_cast<const char*>(raw.data()), raw.size());
    if (decoded.starts_with(kUntrusted)) return key_from_file_text(decoded);
  }
  return kelvora::Err(
      "invalid minisign public key (pubkey): expected the base64 form of a minisign public-key file, the file's "
      "text or its key line");
}

kelvora::Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4) {
    return kelvora::Err("malformed minisign signature: expected 4 lines, found " + std::to_string(lines.size()));
  }
  if (!lines[0].starts_with(kUntrusted)) return kelvora::Err("malformed minisign signature: no untrusted comment line");
  if (!lines[2].starts_with(kTrusted)) return kelvora::Err("malformed minisign signature: no trusted comment line");
  std::vector<std::uint8_t> raw;
  if (!decode_base64(lines[1], raw) || raw.size() != 74) {
    return kelvora::Err("malformed minisign signature: the signature line is not 74 base64-encoded bytes");
  }
  MinisignSignature sig;
  if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else {
    return kelvora::Err("malformed minisign signature: unknown signature algorithm");
  }
  std::copy(raw.begin() + 2, raw.begin() + 10, sig.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), sig.signature.begin());
  // Kept byte for byte, trailing spaces included, because the global signature covers the comment;
  // trimming it would make a genuine signature fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_base64(lines[3], raw) || raw.size() != 64) {
    return kelvora::Err("malformed minisign signature: the global signature line is not 64 base64-encoded bytes");
  }
  std::copy(raw.begin(), raw.end(), sig.global_signature.begin());
  return sig;
}

namespace {

kelvora::Status check_key_and_comment(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // Comparing the ids only gives a clearer message for a wrong key. Proof of origin comes from the
  // signature checks, as the id is not among the signed bytes.
  if (sig.key_id != key.key_id) {
    return kelvora::Err("the update's minisign signature was made with key id " + key_id_text(sig.key_id) +
                        ", but updates are accepted only from key id " + key_id_text(key.key_id));
  }
  // The global signature covers the 64 signature bytes followed by the comment, so a 30-byte
  // comment gives 94 bytes. This ties the comment to this one signature.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return kelvora::Err("signature verification failed: the trusted comment does not match the minisign signature");
  }
  return kelvora::ok_status();
}

kelvora::Status check_file_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                     const std::uint8_t* message, std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0) {
    return kelvora::Err("signature verification failed: the download does not match its minisign signature");
  }
  return kelvora::ok_status();
}

}  // namespace

kelvora::Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view message) {
  ensure_sodium();
  if (auto s = check_key_and_comment(key, sig); !s) return s;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  if (!sig.prehashed) return check_file_signature(key, sig, bytes, message.size());
  // The output length is an input of BLAKE2b, so a shorter digest would be a different hash, not a
  // prefix, and would not match what minisign signed.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes, message.size(), nullptr, 0);
  return check_file_signature(key, sig, digest.data(), digest.size());
}

kelvora::Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                     const std::filesystem::path& file, std::uint64_t max_legacy_bytes) {
  ensure_sodium();
  if (auto s = check_key_and_comment(key, sig); !s) return s;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kelvora::Err("cannot read the download for signature verification: " + file.string());
  if (!sig.prehashed) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return kelvora::Err("cannot read the download for signature verification: " + ec.message());
    // A legacy signature is checked against the whole content in one piece, so the file must fit
    // in memory, and this limit bounds that. A size equal to max_legacy_bytes still passes.
    if (size > max_legacy_bytes) {
      return kelvora::Err("the download is too large for a legacy minisign signature; sign it prehashed");
    }
    std::string all(static_cast<std::size_t>(size), '\0');
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
    if (static_cast<std::uint64_t>(in.gcount()) != size) {
      return kelvora::Err("cannot read the download for signature verification: " + file.string());
    }
    return check_file_signature(key, sig, reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last, partial read puts the stream in a failed state, but its bytes still count. A file of
  // 150000 bytes is hashed as 65536, 65536 and 18928, and the third read ends the loop.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  // Reaching the end also leaves the stream failed, so only bad tells a real read error from the
  // normal end.
  if (in.bad()) return kelvora::Err("cannot read the download for signature verification: " + file.string());
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check_file_signature(key, sig, digest.data(), digest.size());
}

}  // namespace nerovix::update
