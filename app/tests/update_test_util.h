// Helpers of the update tests: throw-away minisign keys and signatures made with the `minisign`
// tool, and a throw-away certificate authority with a certificate for 127.0.0.1 made with `openssl`.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dispatch_test_util.h"

namespace nerovix::testing {

// Runs a shell command; answers its standard output, or nullopt when it failed.
inline std::optional<std::string> capture(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A minisign key pair in `dir` (no password).
struct MinisignKeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  bool ok = false;

  MinisignKeyPair(const std::filesystem::path& dir, const std::string& name)
      : public_file(dir / (name + ".pub")), secret_file(dir / (name + ".key")) {
    ok = capture("minisign -G -f -W -p " + quoted(public_file) + " -s " + quoted(secret_file)).has_value();
  }

  std::string public_file_text() const { return read_text(public_file); }
  // The usual setting: base64 of the whole public-key file.
  std::string setting() const {
    auto b64 = capture("base64 -w0 " + quoted(public_file));
    return b64 ? *b64 : std::string();
  }
  // Signs `file` (prehashed unless `legacy`); answers the .minisig text.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "release test") const {
    const auto sig = file.string() + ".minisig";
    std::filesystem::remove(sig);
    const bool signed_ok = capture("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_file) +
                                   " -m " + quoted(file) + " -x " + quoted(sig) + " -t '" + trusted_comment + "'")
                               .has_value();
    return signed_ok ? read_text(sig) : std::string();
  }
};

// A certificate authority and a server certificate for 127.0.0.1 and localhost, in `dir`.
struct TestCertificates {
  std::filesystem::path ca_pem;
  std::filesystem::path server_pem;
  std::filesystem::path server_key;
  bool ok = false;

  explicit TestCertificates(const std::filesystem::path& dir)
      : ca_pem(dir / "ca.pem"), server_pem(dir / "server.pem"), server_key(dir / "server.key") {
    const auto ca_key = dir / "ca.key";
    const auto csr = dir / "server.csr";
    const auto ext = dir / "server.ext";
    write_text(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    ok = capture("openssl req -x509 " + ec + "-keyout " + quoted(ca_key) + " -out " + quoted(ca_pem) +
                 " -days 2 -subj '/CN=Nerovix update test CA' -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign")
             .has_value() &&
         capture("openssl req " + ec + "-keyout " + quoted(server_key) + " -out " + quoted(csr) +
                 " -subj '/CN=127.0.0.1'")
             .has_value() &&
         capture("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(ca_pem) + " -CAkey " + quoted(ca_key) +
                 " -CAcreateserial -days 2 -extfile " + quoted(ext) + " -out " + quoted(server_pem))
             .has_value();
  }
};

}  // namespace nerovix::testing
