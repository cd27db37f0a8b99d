// The release manifest that the update endpoint serves (".../nerovix/latest.json"), and release
// versions.
//
// Manifest (UTF-8 JSON object, at most 1 MiB):
//   {
//     "version": "0.7.0",                      required; MAJOR.MINOR.PATCH[-PRE][+BUILD], optional "v"
//     "date": "2025-05-01T09:00:00Z",          optional; shown as given
//     "notes": "What changed ...",             optional; release notes
//     "artifacts": {                           required; one entry per platform ("linux-x86_64", ...)
//       "linux-x86_64": {
//         "url": "https://host/nerovix/nerovix-0.7.0-linux-x86_64.run",   required; https only
//         "signature": "untrusted comment: ...\nRU...\ntrusted comment: ...\n...\n",
//                                              required; the text of the artifact's .minisig file
//         "size": 48213117                     optional; bytes, checked against the download
//       }
//     }
//   }
// Unknown fields are ignored, so later manifests can add to this without breaking older programs.
//
// The artifact is an installer program (an executable file or a script starting with "#!"). After
// its signature has been verified it runs as
//   <installer> --passive --install-dir <folder of the running program>
// ("--quiet" instead of "--passive" for the install mode "quiet"). It installs the release into that
// folder, replacing the program file by rename so that the running program is undisturbed, and exits
// with 0 on success. The program then restarts into the new version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace nerovix::update {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers; empty: a normal release
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with an optional leading "v"; the build label is dropped.
kelvora::Result<ReleaseVersion> parse_release_version(std::string_view text);

// Semantic-version precedence: < 0, 0 or > 0. A pre-release sorts before its normal release;
// numeric identifiers compare by value and before alphanumeric ones.
int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// Whether a signature's trusted comment names the release `version` (as the manifest writes it),
// so that an older signed installer cannot be offered as a newer release. A "version:" field in the
// comment (at its start or after white space) decides alone: it must read as the same version,
// pre-release included. Without one, the version must stand in the comment as a whole, as in
// minisign's own "file:nerovix-0.7.0-linux-x86_64.run": not preceded by a letter or digit (a "v"
// just before it is allowed) or a digit and "." and not followed by a letter, digit, "+" or a "." and
// a digit, so that it is not part of a longer version number.
bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version);

struct ReleaseArtifact {
  std::string url;
  std::string signature;  // .minisig text
  std::optional<std::uint64_t> size_bytes;
};

struct ReleaseManifest {
  std::string version;  // as written
  ReleaseVersion parsed;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::map<std::string, ReleaseArtifact> artifacts;  // by platform key
};

kelvora::Result<ReleaseManifest> parse_release_manifest(std::string_view json_text);

// The platform key of this build ("linux-x86_64", "linux-aarch64").
std::string current_platform_key();

// True for an "https://host..." address.
bool is_https_url(std::string_view url);

}  // namespace nerovix::update
