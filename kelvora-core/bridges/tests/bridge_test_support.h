// Helpers of the bridge tests: spectra, event capture and the stand-in MATLAB program. Temporary
// folders, environment overrides and file reads and writes are the shared ones (testing/test_files.h).
//
// Inside `kelvora::bridges` the name `testing` means this namespace, not gtest's: test files name
// gtest's as `::testing`.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bridges/matlab_drt.h"
#include "lib/records.h"
#include "testing/test_files.h"

namespace kelvora::bridges::testing {

using kelvora::testing::read_file;
using kelvora::testing::read_pids;
using kelvora::testing::ScopedEnv;
using kelvora::testing::TempDir;
using kelvora::testing::write_file;

inline SpectrumData make_spectrum(const std::string& file_path, std::vector<double> freq_hz,
                                  std::vector<double> z_real_ohm, std::vector<double> z_imag_ohm) {
  SpectrumData s;
  s.metadata.file_path = file_path;
  s.freq_hz = std::move(freq_hz);
  s.z_real_ohm = std::move(z_real_ohm);
  s.z_imag_ohm = std::move(z_imag_ohm);
  return s;
}

// Collects progress events (the sink may be called from the run's thread only, but the lock
// keeps the helper safe for any caller).
struct EventLog {
  std::mutex mutex;
  std::vector<MatlabDrtProgress> events;
  auto sink() {
    return [this](const MatlabDrtProgress& p) {
      std::lock_guard lock(mutex);
      events.push_back(p);
    };
  }
};

// A stand-in for MATLAB in batch mode (Python). It insists on the argument shape
// [exe, "-batch", statement], parses the statement as MATLAB would read its character literals,
// refuses anything else with exit code 90, records what it parsed in FAKE_MATLAB_RECORD (JSON),
// then acts out the behaviour named by FAKE_MATLAB_MODE:
//   ok            "VQX_STAGE\tinit", then per staged file (sorted) its result file and a progress
//                 line; the result is τ = 1/(2πf), γ = −Z'' of each input row, in the export
//                 layout ("L, …", "R, …", "tau, gamma(tau)", rows "%e, %e " with CRLF)
//   exit3         as ok, then exit code 3
//   badfirst      as ok, but the first result file holds no table
//   nonutf8       as ok, with lines that are not UTF-8 and CRLF endings on stdout, and bytes that
//                 are not UTF-8 on stderr
//   hang          "VQX_STAGE\tinit", starts a helper in its group and one that leaves the group
//                 (setsid), writes their ids to FAKE_MATLAB_PIDS, then sleeps
//   helper        starts a helper that keeps stdout open and sleeps (id to FAKE_MATLAB_PIDS), then
//                 does as ok and exits
inline const char* kFakeMatlabScript = R"PY(#!/usr/bin/python3
import json, math, os, re, sys, time

def fail(msg):
    sys.stderr.write("fake matlab: " + msg + "\n")
    sys.exit(90)

if len(sys.argv) != 3 or sys.argv[1] != "-batch":
    fail("usage: matlab -batch STATEMENT, got %r" % sys.argv[1:])
stmt = sys.argv[2]
LIT = r"'((?:[^']|'')*)'"
m = re.fullmatch(r"addpath\(" + LIT + r"\); kelvora_batch_drt\((.*)\);", stmt, re.S)
if not m:
    fail("statement not understood: " + stmt)
unq = lambda s: s.replace("''", "'")
bridge = unq(m.group(1))
raw = re.findall(LIT, m.group(2))
if ", ".join("'" + r + "'" for r in raw) != m.group(2) or len(raw) != 11:
    fail("argument list not eleven quoted texts: " + m.group(2))
args = [unq(r) for r in raw]
input_dir, output_dir = args[0], args[1]
if os.environ.get("FAKE_MATLAB_RECORD"):
    with open(os.environ["FAKE_MATLAB_RECORD"], "w", encoding="utf-8") as f:
        json.dump({"bridge": bridge, "args": args, "cwd": os.getcwd()}, f)
mode = os.environ.get("FAKE_MATLAB_MODE", "ok")
eol = b"\r\n" if mode == "nonutf8" else b"\n"

def say(line):
    sys.stdout.buffer.write(line.encode("utf-8") + eol)
    sys.stdout.buffer.flush()

def spawn_helper(leave_group):
    pid = os.fork()
    if pid == 0:
        if leave_group:
            os.setsid()
        time.sleep(120)
        os._exit(0)
    return pid

def record_pids(pids):
    with open(os.environ["FAKE_MATLAB_PIDS"], "w") as f:
        f.write(" ".join(str(p) for p in pids))

def work():
    names = sorted(n for n in os.listdir(input_dir) if n.endswith(".txt"))
    for k, name in enumerate(names, 1):
        stem = name[:-4]
        rows = []
        with open(os.path.join(input_dir, name), "rb") as f:
            for line in f.read().decode("ascii").split("\n"):
                if line:
                    fr, zr, zi = (float(v) for v in line.split("\t"))
                    rows.append((fr, zr, zi))
        with open(os.path.join(output_dir, stem + "_DRT.txt"), "wb") as f:
            if mode == "badfirst" and k == 1:
                f.write(b"nothing to read here\r\n")
            else:
                rs = min((r[1] for r in rows), default=0.0)
                text = "L, %e\r\nR, %e\r\ntau, gamma(tau)\r\n" % (0.0, rs)
                for fr, zr, zi in rows:
                    if fr > 0:
                        text += "%e, %e \r\n" % (1 / (2 * math.pi * fr), -zi)
                f.write(text.encode("ascii"))
        if mode == "nonutf8":
            sys.stdout.buffer.write(b"warning \xff\xfe from the toolbox" + eol)
            sys.stderr.buffer.write(b"stderr \xc3\x28 bytes\n")
        say("VQX_PROGRESS\t%d\t%d\t%s" % (k, len(names), name))

if mode == "hang":
    say("VQX_STAGE\tinit")
    record_pids([spawn_helper(False), spawn_helper(True)])
    time.sleep(120)
    sys.exit(0)
if mode == "helper":
    record_pids([spawn_helper(False)])
say("VQX_STAGE\tinit")
work()
sys.exit(3 if mode == "exit3" else 0)
)PY";

// Writes the stand-in as an executable file and gives its path.
inline std::filesystem::path write_fake_matlab(const std::filesystem::path& dir) {
  const std::filesystem::path exe = dir / "bin" / "matlab";
  write_file(exe, kFakeMatlabScript);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec);
  return exe;
}

// The published DRTtools toolbox the bridge function drives (shared test fixtures).
inline std::filesystem::path drttools_fixture_dir() {
  return std::filesystem::path(NEROVIX_FIXTURES_DIR).parent_path() / "drttools";
}

// The bridge function's folder in the source tree.
inline std::filesystem::path matlab_bridge_source_dir() {
  return std::filesystem::path(NEROVIX_SOURCE_DIR) / "resources" / "matlab_bridge";
}

// A DRTtools folder that passes the back end's presence check but holds only empty files: for runs
// whose stand-in MATLAB never reads the toolbox.
inline std::filesystem::path write_toolbox_placeholder(const std::filesystem::path& dir) {
  write_file(dir / "DRTtools.m", "");
  for (const std::string& name : drttools_bridge_files()) write_file(dir / name, "");
  return dir;
}

// A copy of the published toolbox in `dir`, for a test that changes or removes one of its files.
inline std::filesystem::path copy_drttools(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy(drttools_fixture_dir(), dir, std::filesystem::copy_options::recursive);
  return dir;
}

inline bool octave_installed() { return std::filesystem::exists("/usr/bin/octave"); }

// "matlab -batch STATEMENT" as GNU Octave runs it: Octave stands in for MATLAB in the tests that
// run the bridge function for real.
inline std::filesystem::path write_octave_matlab(const std::filesystem::path& dir) {
  const std::filesystem::path exe = dir / "bin" / "matlab";
  write_file(exe,
             "#!/bin/sh\n"
             "[ \"$1\" = \"-batch\" ] && [ $# -eq 2 ] || { echo \"usage: matlab -batch STATEMENT\" >&2; exit 90; }\n"
             "exec /usr/bin/octave --no-gui --no-window-system --norc --quiet --eval \"$2\"\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  return exe;
}

}  // namespace kelvora::bridges::testing
