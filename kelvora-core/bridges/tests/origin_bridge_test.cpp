// The bridge run and preflight against a stand-in runtime and fake bridge scripts, and the advice
// texts a failure turns into.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "bridges/child_process.h"
#include "bridges/origin_bridge.h"
#include "bridges/tests/origin_test_support.h"

namespace kelvora::bridges {
namespace {

using namespace origin_testing;

// The expected advices are written out in full, because the assertions compare whole strings. A
// change of wording in the classifier has to be repeated here, and it affects the table below as
// well as the runs that end in the same advice.
const std::string kServerBusy =
    "无法连接本机 OriginPro（进程权限不一致）。通常是因为 Origin64.exe 被勾选了“以管理员身份运行”：请右键 Origin64.exe → "
    "属性 → 兼容性，取消勾选“以管理员身份运行”（或同样以管理员身份启动本软件）后再试。";
const std::string kNotRegistered =
    "本机 OriginPro 尚未完成 Windows 组件注册（常见于免安装绿色版）。请找到 Origin64.exe "
    "右键选择“以管理员身份运行”打开一次，关闭后再重新导出。";
const std::string kNativeModule =
    "加载 Origin 桥接组件失败：请确认系统为 64 位 Windows 10/11，并已安装 Microsoft Visual C++ 2015–2022 (x64) 运行库。";
const std::string kCannotWrite =
    "无法写入目标 .opju 文件（同名文件可能已在 OriginPro 中打开被占用，或目标文件夹无写入权限）。请先关闭已打开的同名 .opju "
    "文件或更换保存文件名后再试。";
// Fallback advice for text that matches no specific rule. The detail is the last meaningful line
// of the output, or a fixed "unknown error" phrase when no such line exists.
std::string origin_failed(const std::string& detail) {
  return "调用本机 OriginPro 生成工程失败（" + detail + "）。请确认本机 OriginPro（2021 及以上版本）可正常打开并已激活。";
}

// ---------------------------------------------------------------------------------------------
// Advice texts

TEST(OriginErrorAdvice, RulesInOrder) {
  // Here first stands for standard error and second for standard output. The rules search both,
  // but the fallback quotes standard output before standard error.
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    std::string advice;
  } cases[] = {
      {"server start beats unregistered class", "com_error 0x80040154 then 0X80080005", "", kServerBusy},
      {"server start in the second text", "", "CO_E_SERVER_EXEC_FAILURE", kServerBusy},
      {"server start, Chinese", "服务器运行失败。", "", kServerBusy},
      {"unregistered class", "pywintypes.com_error: (-2147221164, '没有注册类', None, None)", "", kNotRegistered},
      {"invalid class string", "Invalid class string", "", kNotRegistered},
      {"DLL load", "ImportError: DLL load failed while importing _OriginExt", "", kNativeModule},
      {"import of the native module", "ImportError: cannot import name 'x' from '_OriginExt'", "", kNativeModule},
      {"ImportError elsewhere is no native-module failure", "ImportError: no module named numpy", "",
       origin_failed("ImportError: no module named numpy")},
      {"PermissionError", "PermissionError: [Errno 13] Permission denied: 'x.opju'", "", kCannotWrite},
      {"access denied", "Access is denied. (os error 5)", "", kCannotWrite},
      {"access denied, this system's words", "Permission denied (os error 13)", "", kCannotWrite},
      {"file in use, Chinese", "另一个程序正在使用此文件，进程无法访问。", "", kCannotWrite},
      {"traceback: the exception line",
       "Traceback (most recent call last):\n  File \"a.py\", line 1\nRuntimeError: save failed\n\n", "",
       origin_failed("RuntimeError: save failed")},
      {"the second text (standard output) comes last", "stderr line", "stdout line\n", origin_failed("stdout line")},
      {"standard output blank: standard error's line", "only stderr\r\n", "  \n", origin_failed("only stderr")},
      {"nothing at all", "", "", origin_failed("OriginPro 返回未知错误")},
      {"only a traceback header", "Traceback (most recent call last):", "", origin_failed("OriginPro 返回未知错误")},
  };
  // Row order documents priority. The first text holds 0x80040154 before 0X80080005 and still
  // yields the server advice, so the rule order decides and not the position in the text. The
  // capital X also shows that letter case is ignored.
  for (const Case& c : cases) EXPECT_EQ(classify_origin_error(c.first, c.second), c.advice) << c.name;
}

TEST(OriginErrorAdvice, LastMeaningfulLine) {
  // The search runs from the end: the blank line and the line of spaces are skipped, then "  b  "
  // is trimmed to "b".
  EXPECT_EQ(last_meaningful_line("a\r\n  b  \r\n\r\n   \n"), "b");
  // A traceback header says nothing about the cause, so it is passed over like a blank line and
  // "x" before it wins.
  EXPECT_EQ(last_meaningful_line("x\nTraceback (most recent call last):\n"), "x");
  EXPECT_EQ(last_meaningful_line("  Traceback (most recent call last):"), std::nullopt);
  // The whole header has to match; a line that merely begins with the same word is kept as a real
  // message.
  EXPECT_EQ(last_meaningful_line("Tracebacks are fine"), "Tracebacks are fine");
  EXPECT_EQ(last_meaningful_line(""), std::nullopt);
}

TEST(OriginBridgeNames, VerbatimPrefixAndStagedNames) {
  // After a verbatim UNC prefix the two leading backslashes must be put back, or "srv" would read
  // as a relative name. The drive form below simply loses its prefix.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\srv\\share\\a.json"), "\\\\srv\\share\\a.json");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\x\\origin_bridge"), "C:\\x\\origin_bridge");
  EXPECT_EQ(strip_verbatim_prefix("/tmp/x"), "/tmp/x");

  // The staged name keeps the target's folder and the exact case of its extension. Staying in that
  // folder lets the finished project be moved into place without crossing file systems.
  EXPECT_EQ(staged_names("/d/out/proj.OPJU", "7_9_1").project, fs::path("/d/out/__vqxtmp_7_9_1.OPJU"));
  EXPECT_EQ(staged_names("/d/out/proj.OPJU", "7_9_1").sibling, fs::path("/d/out/__vqxtmp_7_9_1_py.OPJU"));
  // A target with no extension, or with only a trailing dot, falls back to ".opju".
  EXPECT_EQ(staged_names("/d/out/proj", "7_9_2").project, fs::path("/d/out/__vqxtmp_7_9_2.opju"));
  EXPECT_EQ(staged_names("/d/out/proj.", "7_9_3").project, fs::path("/d/out/__vqxtmp_7_9_3.opju"));
}

TEST(OriginBridgeScripts, MissingScriptsAreNamedInOrder) {
  TempDir tmp;
  const fs::path bridge = write_fake_bridge(tmp.path() / "origin_bridge", {"pulse_dcr.py", "origin_styles.py"});
  // The message lists origin_styles.py first although the fake bridge was given pulse_dcr.py
  // first, so the order is the checker's own and the text stays stable.
  EXPECT_EQ(check_origin_scripts(bridge),
            "软件内置的 Origin 导出脚本目录（" + bridge.string() +
                "）缺少必需文件（origin_styles.py, pulse_dcr.py），请重新完整安装软件后再试。");
  // Empty files are enough, since this check asks for presence and not for content.
  write_file(bridge / "origin_styles.py", "");
  write_file(bridge / "pulse_dcr.py", "");
  EXPECT_EQ(check_origin_scripts(bridge), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Preflight and runs through the stand-in runtime

// resources/{origin_bridge, origin_runtime} in a temporary folder, an installed OriginPro
// registered with the fake "reg", and a temporary folder for payloads.
class OriginBridgeRun : public ::testing::Test {
 protected:
  // Runs after the members below are constructed, so bin is already on PATH when the fake reg is
  // written into it. The remembered interpreter is shared by the process and must be cleared, or a
  // path from an earlier test could answer the search.
  void SetUp() override {
    clear_cached_origin_python();
    write_fake_bridge(bridge);
    write_fake_runtime(tmp.path() / "resources" / "origin_runtime");
    write_file(server, "");
    write_fake_reg(bin, registration("\"" + server.string() + "\" /Automation"));
    fs::create_directories(payload_dir);
  }

  // No variables are passed, so an interpreter override or configuration on the host cannot steer
  // the tests. Payload files go to payload_dir, which lets a test check that folder for leftovers.
  OriginEnv env() const { return env_from({}, payload_dir); }
  Result<fs::path> run(const fs::path& target, const std::string& payload = "{\"spectra\":[]}") {
    return run_origin_bridge(bridge / "export_eis_origin.py", payload, target, "nerovix_origin", env());
  }

  // Declaration order matters: the paths below are built from tmp, and path and record_env use bin
  // and record. Destruction runs in reverse, so the environment helpers go before the folder they
  // point into.
  TempDir tmp;
  fs::path bridge = tmp.path() / "resources" / "origin_bridge";
  fs::path bin = tmp.path() / "bin";
  fs::path server = tmp.path() / "OriginLab" / "Origin64.exe";
  fs::path payload_dir = tmp.path() / "user_tmp";
  fs::path out_dir = tmp.path() / "out";
  fs::path record = tmp.path() / "payload.record";
  PathPrefix path{bin};
  // The fake script copies the payload to this file and writes its arguments and the payload's
  // file mode to the same name plus ".json". If the file is absent, the script did not run.
  ScopedEnv record_env{"FAKE_BRIDGE_RECORD", record.string()};
  // Default behaviour for a run. Tests that need another one set the same variable again in a
  // narrower scope.
  ScopedEnv mode_env{"FAKE_BRIDGE_MODE", "echo"};
};

TEST_F(OriginBridgeRun, PreflightPassesWithRegisteredServerAndOwnRuntime) {
  EXPECT_EQ(preflight_origin_export(bridge, env()), std::nullopt);
}

TEST_F(OriginBridgeRun, PreflightChecksInOrderScriptsThenOriginProThenPython) {
  // With one script gone, the later checks would still pass, so the advice and the missing reg log
  // together show that the script check comes first and ends the preflight.
  fs::remove(bridge / "kinetics_cv.py");
  ScopedEnv log("FAKE_REG_LOG", (tmp.path() / "reg.log").string());
  EXPECT_EQ(preflight_origin_export(bridge, env()),
            "软件内置的 Origin 导出脚本目录（" + bridge.string() +
                "）缺少必需文件（kinetics_cv.py），请重新完整安装软件后再试。");
  EXPECT_FALSE(fs::exists(tmp.path() / "reg.log")) << "reg ran before the scripts were checked";

  write_file(bridge / "kinetics_cv.py", "");
  fs::remove(bin / "reg");
  EXPECT_EQ(preflight_origin_export(bridge, env()), kNotInstalledAdvice);

  // Putting reg back lets detection pass again, so the removed runtime is the one remaining
  // obstacle. PATH is then narrowed to bin instead of emptied because reg must still be found
  // there.
  write_fake_reg(bin, registration("\"" + server.string() + "\" /Automation"));
  fs::remove_all(tmp.path() / "resources" / "origin_runtime");
  ScopedEnv path_without_python("PATH", bin.string());  // no "python" either
  EXPECT_EQ(preflight_origin_export(bridge, env()), kMissingRuntimeAdvice);
}

TEST_F(OriginBridgeRun, PreflightImportFailureNamesTheFailingImport) {
  // Scripts, registration and runtime are all in place here, so the refusal can come only from the
  // trial import, whose exception line is quoted in the advice.
  ScopedEnv fail("FAKE_BRIDGE_IMPORT_FAIL", "1");
  EXPECT_EQ(preflight_origin_export(bridge, env()),
            "软件内置的 Origin 导出脚本初始化检查失败（ImportError: cannot import name 'new_book' from "
            "'originpro'），请重新完整安装软件后再试。");
}

TEST_F(OriginBridgeRun, SuccessfulRunMovesTheProjectOntoTheTargetAndLeavesNothingBehind) {
  const fs::path target = out_dir / "new" / "folder" / "EIS.opju";  // folder created on the way
  // The three escaped bytes are one UTF-8 character. Comparing the recorded payload with this
  // string shows that the bytes reach the script unchanged.
  const std::string payload = "{\"spectra\":[],\"note\":\"\xe4\xb8\xad\"}";
  Result<fs::path> r = run(target, payload);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, target);
  EXPECT_EQ(read_file(target), "project");
  EXPECT_EQ(read_file(record), payload);

  const nlohmann::json seen = nlohmann::json::parse(read_file(record.string() + ".json"));
  // The literal is octal, so the JSON number must be 384: read and write for the owner and nothing
  // for others.
  EXPECT_EQ(seen["mode"], 0600) << "payload file readable by others";
  const std::vector<std::string> argv = seen["argv"];
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[1], "--input");
  EXPECT_EQ(fs::path(argv[2]).parent_path(), payload_dir);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // name has this prefix.
  EXPECT_EQ(fs::path(argv[2]).filename().string().rfind("nerovix_origin_", 0), 0u);
  EXPECT_EQ(argv[3], "--output");
  // The script receives a staged name beside the target, not the target itself. A failed script
  // therefore cannot damage an existing project.
  EXPECT_EQ(fs::path(argv[4]).parent_path(), target.parent_path());

  EXPECT_TRUE(fs::is_empty(payload_dir)) << "payload file left behind";
  EXPECT_TRUE(names_starting(target.parent_path(), "__vqxtmp_").empty());
}

TEST_F(OriginBridgeRun, PayloadNamesAreNotReused) {
  ASSERT_TRUE(run(out_dir / "a.opju"));
  // Read before the second run, which overwrites the record. Target and payload are the same both
  // times, so a difference can come only from the part of the name made per run.
  const std::string first = nlohmann::json::parse(read_file(record.string() + ".json"))["argv"][2];
  ASSERT_TRUE(run(out_dir / "a.opju"));
  const std::string second = nlohmann::json::parse(read_file(record.string() + ".json"))["argv"][2];
  EXPECT_NE(first, second);
}

TEST_F(OriginBridgeRun, ExistingTargetIsReplacedAndTargetWithoutExtensionStillStagesAnOpju) {
  write_file(out_dir / "old.opju", "old");
  ASSERT_TRUE(run(out_dir / "old.opju"));
  EXPECT_EQ(read_file(out_dir / "old.opju"), "project");

  Result<fs::path> r = run(out_dir / "bare");
  ASSERT_TRUE(r) << r.error();
  // Index 4 is the value after --output. The script is given an .opju name even though the final
  // file keeps its bare name.
  const std::string staged = nlohmann::json::parse(read_file(record.string() + ".json"))["argv"][4];
  EXPECT_EQ(fs::path(staged).extension(), ".opju");
  EXPECT_EQ(read_file(out_dir / "bare"), "project");
}

TEST_F(OriginBridgeRun, SiblingLeftByTheScriptIsRemoved) {
  // In this mode the script also leaves the "_py" file beside the staged project. A successful run
  // has to clean it up too, and the shared prefix catches both names.
  ScopedEnv mode("FAKE_BRIDGE_MODE", "sibling");
  ASSERT_TRUE(run(out_dir / "p.opju"));
  EXPECT_TRUE(names_starting(out_dir, "__vqxtmp_").empty());
}

TEST_F(OriginBridgeRun, FailuresBecomeAdviceAndLeaveTheTargetUntouched) {
  struct Case {
    const char* mode;
    std::string advice;
  } cases[] = {
      {"nofile", "OriginPro 已退出但未生成目标 .opju 文件。请确认本机 OriginPro（2021 及以上版本）已正常激活，且首次启动设置已完成。"},
      {"com", kServerBusy},
      {"traceback", origin_failed("RuntimeError: Origin could not save the project")},
      {"silent", origin_failed("OriginPro 返回未知错误")},
  };
  // The target exists before the loop, so each mode must leave the earlier content in place. The
  // "silent" mode prints nothing to quote and gets the "unknown error" detail, while "nofile" has
  // advice of its own.
  const fs::path target = out_dir / "kept.opju";
  write_file(target, "earlier project");
  for (const Case& c : cases) {
    ScopedEnv mode("FAKE_BRIDGE_MODE", c.mode);
    Result<fs::path> r = run(target);
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error(), c.advice) << c.mode;
    EXPECT_EQ(read_file(target), "earlier project") << c.mode;
    EXPECT_TRUE(fs::is_empty(payload_dir)) << c.mode;
    EXPECT_TRUE(names_starting(out_dir, "__vqxtmp_").empty()) << c.mode;
  }
}

TEST_F(OriginBridgeRun, HangingScriptIsStoppedWithItsHelpers) {
  ScopedEnv mode("FAKE_BRIDGE_MODE", "hang");
  const fs::path pids = tmp.path() / "pids";
  ScopedEnv pids_env("FAKE_BRIDGE_PIDS", pids.string());
  OriginEnv e = env();
  // One second keeps the test short. The expected advice still says 120 seconds because that
  // figure is part of the fixed text and is not taken from this limit.
  e.bridge_limit_s = 1;
  Result<fs::path> r = run_origin_bridge(bridge / "export_eis_origin.py", "{}", out_dir / "t.opju", "nerovix_origin", e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "连接本机 OriginPro 超时（超过 120 秒未响应）。若本机刚安装完 OriginPro "
            "还未打开过，或后台弹出了首次用户目录/许可确认窗口，请先手动打开一次 OriginPro、关闭弹窗后再试。");
  for (pid_t p : read_pids(pids)) EXPECT_FALSE(process_alive(p)) << p;
  EXPECT_TRUE(fs::is_empty(payload_dir));
  EXPECT_FALSE(fs::exists(out_dir / "t.opju"));
}

TEST_F(OriginBridgeRun, StagedFileThatCannotBeRemovedIsReportedOnceAndTheRunAnswersAsUsual) {
  ScopedEnv mode("FAKE_BRIDGE_MODE", "dir");
  ::testing::internal::CaptureStderr();
  Result<fs::path> r = run(out_dir / "d.opju");
  // Ends the capture before the first ASSERT, which could otherwise leave the test with standard
  // error still redirected.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), origin_failed("OriginPro 返回未知错误"));
  const std::vector<std::string> left = names_starting(out_dir, "__vqxtmp_");
  ASSERT_EQ(left.size(), 1u);
  // The complete captured text is compared, so a second warning would fail the test. Error number
  // 39 is Linux's value for a directory that is not empty.
  EXPECT_EQ(err, "[origin_export] warning: failed to remove staged file " + (out_dir / left[0]).string() +
                     ": Directory not empty (os error 39)\n");
}

TEST_F(OriginBridgeRun, MoveOntoTheTargetThatFailsIsClassified) {
  // A folder in the target's place cannot be replaced by a file.
  write_file(out_dir / "busy.opju" / "inside", "x");
  // The script succeeds and the final move fails. That system error passes through the same
  // classifier as script output, matches no specific rule and ends in the fallback advice.
  Result<fs::path> r = run(out_dir / "busy.opju");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), origin_failed("Is a directory (os error 21)"));
  EXPECT_EQ(read_file(out_dir / "busy.opju" / "inside"), "x");
  EXPECT_TRUE(names_starting(out_dir, "__vqxtmp_").empty());
}

TEST_F(OriginBridgeRun, RunRefusesBeforeStartingAnything) {
  Result<fs::path> missing =
      run_origin_bridge(bridge / "export_nothing.py", "{}", out_dir / "x.opju", "nerovix_origin", env());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "未找到软件内置的 Origin 导出脚本（" + (bridge / "export_nothing.py").string() + "），请重新安装软件后再试。");

  // Without the registration a run refuses just as the preflight does, so a caller that skips the
  // preflight gets the same advice.
  fs::remove(bin / "reg");
  Result<fs::path> no_origin = run(out_dir / "x.opju");
  ASSERT_FALSE(no_origin);
  EXPECT_EQ(no_origin.error(), kNotInstalledAdvice);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::is_empty(payload_dir));
}

TEST_F(OriginBridgeRun, UnwritableTemporaryFolderIsAnError) {
  OriginEnv e = env();
  // The temporary folder is not created on demand, unlike the target's folder. The payload cannot
  // be written, and the run ends before the script starts.
  e.temp_dir = tmp.path() / "no" / "such" / "folder";
  Result<fs::path> r = run_origin_bridge(bridge / "export_eis_origin.py", "{}", out_dir / "x.opju", "p", e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入临时导出数据失败: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace kelvora::bridges
