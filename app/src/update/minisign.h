// Minisign public keys and signatures (Ed25519), as written by the `minisign` tool.
//
// Public key: "untrusted comment: ..." line, then base64 of "Ed" | key id (8 bytes) | key (32 bytes).
// Signature file (.minisig), four lines:
//   untrusted comment: <text>
//   base64 of  algorithm ("Ed": over the file itself, "ED": over its BLAKE2b-512 digest)
//              | key id (8 bytes) | Ed25519 signature (64 bytes)
//   trusted comment: <text>
//   base64 of  Ed25519 signature over (signature bytes | trusted comment text)   ("global signature")
// A signature verifies only when its key id is the key's, the file signature holds, and the global
// signature binds the trusted comment to it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace nerovix::update {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the little-endian number in upper-case hex, without leading zeros.
std::string key_id_text(const MinisignKeyId& id);

// Reads the configured key. Accepted forms: base64 of a whole public-key file (comment line and
// key line, the usual 152-character setting), the key file's text itself, or its key line alone.
kelvora::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view setting);

// Reads the text of a .minisig file (line ends LF or CR LF).
kelvora::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Verifies `message` (the whole file content). Error texts all name the signature.
kelvora::Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view message);

// Verifies a file on disk; a prehashed signature is checked while streaming the file, a legacy one
// needs the file in memory and is refused above `max_legacy_bytes`.
kelvora::Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                     const std::filesystem::path& file,
                                     std::uint64_t max_legacy_bytes = std::uint64_t{1} << 30);

}  // namespace nerovix::update
