// Interpreter search and OriginPro detection, with the Windows places laid out in temporary
// folders, a table-driven "reg" on PATH and stand-in interpreters.
#include <gtest/gtest.h>

#include "bridges/origin_detect.h"
#include "bridges/tests/origin_test_support.h"

namespace kelvora::bridges {
namespace {

using namespace origin_testing;

// ---------------------------------------------------------------------------------------------
// Text rules

TEST(OriginDetectText, WindowsAppsAliases) {
  // The match covers either kind of slash, any letter case and versioned names. It needs
  // WindowsApps as a complete folder name, so "WindowsAppsX" is an ordinary folder, and a bare
  // "python" is no alias.
  struct Case {
    const char* path;
    bool alias;
  } cases[] = {
      {"C:\\Users\\x\\AppData\\Local\\Microsoft\\WindowsApps\\python.exe", true},
      {"C:/Users/x/AppData/Local/MICROSOFT/windowsapps/python3.11.exe", true},
      {"/tmp/u/AppData/Local/Microsoft/WindowsApps/python.exe", true},
      {"C:\\Users\\x\\AppData\\Local\\Microsoft\\WindowsAppsX\\python.exe", false},
      {"C:\\Python311\\python.exe", false},
      {"python", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_windows_apps_alias(c.path), c.alias) << c.path;
}

TEST(OriginDetectText, ServerPathFromCommandLine) {
  // A registered command line carries switches after the program. A quoted path is taken from
  // between its quotes; an unquoted one may contain blanks, so it is cut after ".exe" instead of
  // at the first blank.
  struct Case {
    std::string line;
    std::optional<std::string> path;
  } cases[] = {
      {"\"C:\\Program Files\\OriginLab\\Origin2021\\Origin64.exe\" /Automation",
       "C:\\Program Files\\OriginLab\\Origin2021\\Origin64.exe"},
      {"C:\\Program Files\\OriginLab\\Origin2021\\Origin64.exe /Automation",
       "C:\\Program Files\\OriginLab\\Origin2021\\Origin64.exe"},
      {"C:\\OriginLab\\ORIGIN64.EXE-Embedding", "C:\\OriginLab\\ORIGIN64.EXE"},
      {"C:\\OriginLab\\Origin64.exe", "C:\\OriginLab\\Origin64.exe"},
      {"C:\\OriginLab\\Origin64.exe\xe3\x80\x80/Automation", "C:\\OriginLab\\Origin64.exe"},  // U+3000
      {"\"  \" C:\\OriginLab\\Origin.exe /Automation", "\"  \" C:\\OriginLab\\Origin.exe"},
      {"C:\\OriginLab\\Origin64.exeX", std::nullopt},
      {"C:\\OriginLab\\Origin64 /Automation", std::nullopt},
      {"", std::nullopt},
  };
  // In "ORIGIN64.EXE-Embedding" the dash ends the path, while the X in "Origin64.exeX" continues
  // the name and gives no result. A quoted part holding only blanks is no path, so that line is
  // cut by the unquoted rule and keeps its quotes.
  for (const Case& c : cases) EXPECT_EQ(server_path_from_command_line(c.line), c.path) << c.line;
}

TEST(OriginDetectText, EnvironmentReferencesExpandOnlyWhenSet) {
  TempDir tmp;
  // References are looked up in this map rather than in the process environment, which keeps the
  // table independent of the host.
  const OriginEnv env = env_from({{"ProgramFiles", "C:\\Program Files"}, {"A", "1"}, {"B", "2"}}, tmp.path());
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%ProgramFiles%\\OriginLab\\Origin64.exe /Automation", "C:\\Program Files\\OriginLab\\Origin64.exe /Automation"},
      {"%UNSET_VAR%\\Origin64.exe", "%UNSET_VAR%\\Origin64.exe"},
      {"%A%%B%", "12"},
      {"100% sure", "100% sure"},
      {"%%A%", "%1"},
      {"%", "%"},
      {"tail%", "tail%"},
  };
  // Tracing "%%A%": the first percent sign has an empty name after it and stays, then %A% becomes
  // 1, giving "%1". In "%A%%B%" the sign closing A is used up, so B opens with its own and the
  // result is "12".
  for (const Case& c : cases) EXPECT_EQ(expand_env_references(c.in, env), c.out) << c.in;
}

TEST(OriginDetectText, RegQueryOutput) {
  // The key's own line carries no type word and is skipped. The value is what follows REG_SZ,
  // without the carriage return.
  EXPECT_EQ(parse_reg_query_output("\r\nHKEY_CLASSES_ROOT\\Origin.Application\\CLSID\r\n"
                                   "    (Default)    REG_SZ    {1A2B}\r\n\r\n"),
            "{1A2B}");
  // Trailing blanks are dropped, but the reference stays as written: expanding it is a separate
  // step.
  EXPECT_EQ(parse_reg_query_output("    (Default)    REG_EXPAND_SZ    %ProgramFiles%\\O\\Origin64.exe  \r\n"),
            "%ProgramFiles%\\O\\Origin64.exe");
  // A value-less line is passed over for the next one.
  EXPECT_EQ(parse_reg_query_output("    (Default)    REG_SZ    \r\n    (Default)    REG_SZ    x\r\n"), "x");
  // A type word with nothing behind it gives no value rather than an empty string, so callers can
  // treat it like a missing entry.
  EXPECT_EQ(parse_reg_query_output("HKEY_CLASSES_ROOT\\X\r\n    (Default)    REG_SZ\r\n"), std::nullopt);
  EXPECT_EQ(parse_reg_query_output(""), std::nullopt);
}

TEST(OriginDetectText, LauncherListingLines) {
  // The path begins at a drive letter followed by ":\" or at a slash, so the version tag and the
  // star before it need no parsing. Quotes and trailing blanks are removed, and blanks inside the
  // path survive.
  struct Case {
    const char* line;
    std::optional<std::string> path;
  } cases[] = {
      {" -V:3.11 *        C:\\Users\\x\\AppData\\Local\\Programs\\Python\\Python311\\python.exe",
       "C:\\Users\\x\\AppData\\Local\\Programs\\Python\\Python311\\python.exe"},
      {" -V:3.10          \"D:\\Python 310\\python.exe\"  ", "D:\\Python 310\\python.exe"},
      {" -V:3.12          /opt/python3.12/bin/python", "/opt/python3.12/bin/python"},
      {"No installed Pythons found!", std::nullopt},
      {":\\python.exe", std::nullopt},
      {" -V:3.9  \xc3\xa9:\\python.exe", std::nullopt},  // the drive letter is not a one-byte character
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_line_path(c.line), c.path) << c.line;
}

TEST(OriginDetectText, UserConfigurationFile) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> python_path;
  } cases[] = {
      {"plain", R"({"python_path": "C:\\py311\\python.exe", "note": 3})", "C:\\py311\\python.exe"},
      {"null", R"({"python_path": null})", std::nullopt},
      {"others only", R"({"python": "x", "nested": {"python_path": "y"}})", std::nullopt},
      {"nested does not count twice", R"({"nested": {"python_path": "y"}, "python_path": "z"})", "z"},
      {"twice", R"({"python_path": "a", "python_path": "b"})", std::nullopt},
      {"twice through an escape", R"({"python\u005fpath": "a", "x": [1, {"y": "}"}], "python_path": "b"})",
       std::nullopt},
      {"number", R"({"python_path": 3})", std::nullopt},
      {"not an object", R"(["python_path"])", std::nullopt},
      {"not JSON", "python_path = C:\\py", std::nullopt},
      {"not UTF-8", "{\"python_path\": \"C:\\\\p\xff\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path file = tmp.path() / "origin-config.json";
    // The same file is rewritten for each row, so the reader must take the content afresh on every
    // call.
    write_file(file, c.text);
    EXPECT_EQ(read_origin_user_config(file), c.python_path) << c.name;
  }
  // A missing file gives the same empty answer as an unusable one, so the search can simply go on.
  EXPECT_EQ(read_origin_user_config(tmp.path() / "missing.json"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Interpreter search

class OriginPythonSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cached_origin_python();
    // A probe-passing interpreter: it prints the marker because its module path holds an
    // `originpro`.
    write_file(tmp.path() / "good_site" / "originpro" / "__init__.py", "");
  }
  // Cleared again afterwards because the remembered path lies in this test's temporary folder and
  // would otherwise stay in the slot for later tests in the process.
  void TearDown() override { clear_cached_origin_python(); }

  // An interpreter that passes the probe; every start is logged to `log`.
  fs::path good_python(const fs::path& exe) {
    write_standin_python(exe, tmp.path() / "good_site", log);
    return exe;
  }
  // Each start adds one line to the log, so counting newlines shows whether an interpreter was
  // accepted by a probe or without being run.
  std::size_t starts() const {
    const std::string text = read_file(log);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  TempDir tmp;
  fs::path log = tmp.path() / "starts.log";
  // Keeps "py" and "python" stand-ins of the tests in front of the system's.
  fs::path bin = tmp.path() / "bin";
};

TEST_F(OriginPythonSearch, OverrideWithRuntimeLayoutIsUsedWithoutStartingIt) {
  const fs::path own = write_fake_runtime(tmp.path() / "res" / "origin_runtime");
  const fs::path other = write_fake_runtime(tmp.path() / "custom");
  // Replaces the runtime's interpreter with one that logs its starts. Its files already show the
  // expected layout, so a count of zero proves that the layout alone was enough.
  write_standin_python(other, tmp.path() / "custom" / "site-packages", log);
  // The blanks and the tab around the path must be trimmed before it is used.
  OriginEnv env = env_from({{kOriginPythonVar, "  " + other.string() + "\t"}}, tmp.path());
  EXPECT_EQ(find_origin_python(tmp.path() / "res" / "origin_bridge", env), other);
  EXPECT_EQ(starts(), 0u);
  (void)own;
}

TEST_F(OriginPythonSearch, OverrideBareNameIsProbedThroughPathAndNotRemembered) {
  good_python(bin / "python");
  {
    PathPrefix path(bin);
    // A bare name has no folder whose layout could be inspected, so it has to be probed. The
    // answer stays "python" and is not resolved to a full path.
    EXPECT_EQ(find_origin_python(std::nullopt, env_from({{kOriginPythonVar, "python"}}, tmp.path())),
              fs::path("python"));
    EXPECT_EQ(starts(), 1u);
  }
  // Without the stand-in on PATH and without the override nothing is found: "python" was not
  // remembered by the accepted override.
  EXPECT_EQ(find_origin_python(std::nullopt, env_from({}, tmp.path())), std::nullopt);
}

TEST_F(OriginPythonSearch, BlankOverrideAndBlankOrNullConfigurationFallThroughToTheOwnRuntime) {
  const fs::path own = write_fake_runtime(tmp.path() / "res" / "origin_runtime");
  const fs::path appdata = tmp.path() / "AppData" / "Roaming";
  // A blank path, a null and an absent key all count as no choice. None of them may end the
  // search, and the blank override in front must not either.
  for (const char* config : {R"({"python_path": "   "})", R"({"python_path": null})", R"({"other": "x"})"}) {
    write_file(appdata / "Nerovix" / "origin-config.json", config);
    OriginEnv env = env_from({{kOriginPythonVar, " \t "}, {"APPDATA", appdata.string()}}, tmp.path());
    EXPECT_EQ(find_origin_python(tmp.path() / "res" / "origin_bridge", env), own) << config;
  }
}

TEST_F(OriginPythonSearch, ConfigurationNamesTheInterpreter) {
  const fs::path chosen = good_python(tmp.path() / "conda" / "envs" / "mine" / "python.exe");
  const fs::path appdata = tmp.path() / "AppData" / "Roaming";
  write_file(appdata / "Nerovix" / "origin-config.json", "{\"python_path\": \" " + chosen.string() + " \"}");
  // The application's own runtime is complete as well, so getting the configured interpreter shows
  // that the configuration takes precedence. The blanks inside its quoted path are trimmed.
  write_fake_runtime(tmp.path() / "res" / "origin_runtime");
  EXPECT_EQ(find_origin_python(tmp.path() / "res" / "origin_bridge", env_from({{"APPDATA", appdata.string()}}, tmp.path())),
            chosen);
  EXPECT_EQ(starts(), 1u);  // accepted by its probe
}

TEST_F(OriginPythonSearch, OwnRuntimeBesideTheExecutableIsFoundByItsFiles) {
  OriginEnv env = env_from({}, tmp.path());
  // No bridge folder is passed, so the runtime can be located only from the executable's path.
  env.executable_path = tmp.path() / "app" / "bin" / "nerovix";
  const fs::path runtime = write_fake_runtime(tmp.path() / "app" / "bin" / "resources" / "origin_runtime");
  EXPECT_EQ(find_origin_python(std::nullopt, env), runtime);
  const fs::path parent_runtime = write_fake_runtime(tmp.path() / "app" / "origin_runtime");
  // Removing the first runtime leaves the one in the parent of the executable's folder, which
  // shows that both places are searched.
  fs::remove_all(tmp.path() / "app" / "bin" / "resources");
  EXPECT_EQ(find_origin_python(std::nullopt, env), parent_runtime);
}

TEST_F(OriginPythonSearch, IncompleteOwnRuntimeLeadsToTheGeneralSearch) {
  // Without the native module the runtime folder is not accepted, and the search goes on to the
  // conda environment in the user's profile instead of giving up.
  write_fake_runtime(tmp.path() / "res" / "origin_runtime", std::nullopt, /*with_native_module=*/false);
  const fs::path profile = tmp.path() / "Users" / "x";
  const fs::path conda = good_python(profile / "miniconda3" / "envs" / "py311" / "python.exe");
  OriginEnv env = env_from({{"USERPROFILE", profile.string()}}, tmp.path());
  EXPECT_EQ(find_origin_python(tmp.path() / "res" / "origin_bridge", env), conda);
}

TEST_F(OriginPythonSearch, RememberedInterpreterIsReusedUntilItsFileIsDeleted) {
  const fs::path profile = tmp.path() / "Users" / "x";
  const fs::path first = good_python(profile / "anaconda3" / "python.exe");
  EXPECT_EQ(find_origin_python(std::nullopt, env_from({{"USERPROFILE", profile.string()}}, tmp.path())), first);
  const std::size_t after_first = starts();

  // No search place names it any more: only the remembered slot can answer, without a probe.
  EXPECT_EQ(find_origin_python(std::nullopt, env_from({}, tmp.path())), first);
  EXPECT_EQ(starts(), after_first);

  // Its file is gone: the general search runs again and finds another one.
  fs::remove(first);
  const fs::path local = tmp.path() / "AppData" / "Local";
  const fs::path second = good_python(local / "Programs" / "Python" / "Python311" / "python.exe");
  EXPECT_EQ(find_origin_python(std::nullopt, env_from({{"LOCALAPPDATA", local.string()}}, tmp.path())), second);
  // With no variables set, this answer can come only from the remembered slot, which now holds the
  // second interpreter in place of the deleted one.
  EXPECT_EQ(find_origin_python(std::nullopt, env_from({}, tmp.path())), second);
}

TEST_F(OriginPythonSearch, DriveRootsAndTheLauncherListingAreSearched) {
  const fs::path drive_d = tmp.path() / "D";
  const fs::path on_d = good_python(drive_d / "ProgramData" / "Miniforge3" / "envs" / "origin" / "python.exe");
  OriginEnv env = env_from({}, tmp.path());
  // The first root does not exist and must be skipped without ending the search.
  env.python_drive_roots = {tmp.path() / "C-missing", drive_d};
  EXPECT_EQ(find_origin_python(std::nullopt, env), on_d);

  // The interpreter on drive D still exists, so without this call the remembered slot would answer
  // and the launcher would not be asked.
  clear_cached_origin_python();
  const fs::path listed = good_python(tmp.path() / "Python311" / "python.exe");
  // The fake launcher answers only to -0p. Its first entry names a file that does not exist here,
  // so the search must go on to the second, which is quoted and ends in a carriage return. Four
  // backslashes in this literal become two in the script, and printf prints one.
  write_executable(bin / "py", "#!/bin/sh\n[ \"$1\" = -0p ] || exit 9\nprintf ' -V:3.12 *   "
                               "C:\\\\Python312\\\\python.exe\\r\\n -V:3.11     \"" +
                                  listed.string() + "\"\\r\\n'\n");
  PathPrefix path(bin);
  EXPECT_EQ(find_origin_python(std::nullopt, env_from({}, tmp.path())), listed);
}

TEST_F(OriginPythonSearch, WindowsAppsAliasIsNeverStarted) {
  // This interpreter would pass the probe, and the files added below complete the layout. Only its
  // location can therefore be the reason for refusal. Starting a real alias may open the Microsoft
  // Store instead of running Python.
  const fs::path alias = good_python(tmp.path() / "AppData" / "Local" / "Microsoft" / "WindowsApps" / "python.exe");
  fs::create_directories(alias.parent_path() / "site-packages" / "originpro");
  write_file(alias.parent_path() / "site-packages" / "originpro" / "__init__.py", "");
  write_file(alias.parent_path() / "site-packages" / "OriginExt" / "_OriginExt.pyd", "");
  EXPECT_FALSE(has_originpro_layout(alias));
  EXPECT_FALSE(probe_originpro_python(alias));
  EXPECT_EQ(find_origin_python(std::nullopt, env_from({{kOriginPythonVar, alias.string()}}, tmp.path())),
            std::nullopt);
  EXPECT_EQ(starts(), 0u);
}

TEST_F(OriginPythonSearch, ProbeNeedsTheMarkerAndExitCodeZero) {
  const fs::path plain = tmp.path() / "plain" / "python.exe";
  write_standin_python(plain, tmp.path() / "empty_site");  // no originpro: the import fails
  EXPECT_FALSE(probe_originpro_python(plain));
  // An interpreter that cannot be started counts as a failed probe, not as an error of its own.
  EXPECT_FALSE(probe_originpro_python(tmp.path() / "missing" / "python.exe"));
  EXPECT_TRUE(probe_originpro_python(good_python(tmp.path() / "ok" / "python.exe")));
}

// ---------------------------------------------------------------------------------------------
// OriginPro detection

class OriginDetection : public ::testing::Test {
 protected:
  // Drive roots point into the temporary folder, so an installation on the host cannot be found. C
  // exists but is empty unless a test fills it, and E-missing stays absent, which makes the search
  // cope with both.
  OriginEnv env(std::map<std::string, std::string> vars = {}) {
    OriginEnv e = env_from(std::move(vars), tmp.path());
    e.origin_drive_roots = {tmp.path() / "C", tmp.path() / "D", tmp.path() / "E-missing"};
    fs::create_directories(tmp.path() / "C");
    return e;
  }
  // The fake reg logs every key it is asked for, so comparing the whole text checks the order of
  // the queries and also that no further ones were made.
  std::string asked() const { return read_file(tmp.path() / "reg.log"); }

  TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  ScopedEnv reg_log{"FAKE_REG_LOG", (tmp.path() / "reg.log").string()};
};

TEST_F(OriginDetection, WithoutRegistryToolOrInstallationTheAdviceSuggestsExcel) {
  // No fake reg is on PATH here, so the query tool itself cannot be started. That must lead to the
  // advice and not to a separate error.
  EXPECT_EQ(detect_originpro(env()), kNotInstalledAdvice);
}

TEST_F(OriginDetection, RegisteredServerThatExistsIsUsable) {
  const fs::path exe = tmp.path() / "Program Files" / "OriginLab" / "Origin2024" / "Origin64.exe";
  write_file(exe, "");
  write_fake_reg(bin, registration("\"" + exe.string() + "\" /Automation"));
  PathPrefix path(bin);
  EXPECT_EQ(detect_originpro(env()), std::nullopt);
  // The first program name has a class and the first view has its server, so neither
  // Origin.ApplicationSI nor WOW6432Node is asked.
  EXPECT_EQ(asked(), "HKCR\\Origin.Application\\CLSID\n"
                     "HKCR\\CLSID\\{1A2B3C4D-0000-4000-8000-ABCDEF012345}\\LocalServer32\n");
}

TEST_F(OriginDetection, ServerPathWithEnvironmentReference) {
  const fs::path exe = tmp.path() / "Program Files" / "OriginLab" / "Origin64.exe";
  write_file(exe, "");
  write_fake_reg(bin, registration("%NVX_PROGRAM_FILES%/OriginLab/Origin64.exe /Automation"));
  PathPrefix path(bin);
  // The variable exists only in the environment object, so the expansion must use that and not the
  // process's own variables.
  EXPECT_EQ(detect_originpro(env({{"NVX_PROGRAM_FILES", (tmp.path() / "Program Files").string()}})), std::nullopt);
  // Unset, the reference stays in the path, which then names no file.
  EXPECT_EQ(detect_originpro(env()),
            "系统注册表记录的 OriginPro 主程序已不存在（%NVX_PROGRAM_FILES%/OriginLab/Origin64.exe），可能已被移动或卸载。"
            "请重新安装 OriginPro（2021 及以上版本），或在当前目录右键 Origin64.exe 以管理员身份打开一次完成注册后再试。");
}

TEST_F(OriginDetection, StaleRegistrationWithANewInstallationNamesBothPaths) {
  const fs::path found = tmp.path() / "D" / "Program Files" / "OriginLab" / "Origin2025" / "Origin64.exe";
  write_file(found, "");
  // The registered file does not exist, which starts the search of the drives. The advice needs
  // both paths so that the user can tell the old installation from the new one.
  write_fake_reg(bin, registration("C:\\Program Files\\OriginLab\\Origin2021\\Origin64.exe /Automation"));
  PathPrefix path(bin);
  EXPECT_EQ(detect_originpro(env()),
            "系统记录的旧 OriginPro 路径已失效（C:\\Program Files\\OriginLab\\Origin2021\\Origin64.exe），检测到新目录 " +
                found.string() +
                "。请右键新目录下的 Origin64.exe 选择“以管理员身份运行”打开一次以刷新注册，关闭后再试。");
}

TEST_F(OriginDetection, UnregisteredPortableInstallationIsNamed) {
  // Drive C has an "origin*" folder holding Origin.exe; drive D's OriginLab folder comes later.
  const fs::path portable = tmp.path() / "C" / "OriginPro2022_portable" / "Origin.exe";
  write_file(portable, "");
  write_file(tmp.path() / "D" / "OriginLab" / "Origin2023" / "Origin64.exe", "");
  write_file(tmp.path() / "C" / "Tools" / "Origin64.exe", "");
  // An empty table means that reg runs but finds no key, unlike a missing tool. The Tools folder
  // above is a decoy: it holds the right file name, but the folder's own name does not begin with
  // "origin".
  write_fake_reg(bin, {});
  PathPrefix path(bin);
  EXPECT_EQ(detect_originpro(env()), "检测到本机存在 OriginPro（" + portable.string() +
                                         "），但尚未完成 Windows 组件注册（常见于免安装绿色解压版）。请右键该文件选择"
                                         "“以管理员身份运行”打开一次 OriginPro，进入主界面后关闭，再回来点击导出。");
  // Both program names are tried. Without a class there is no server entry to look up, so the log
  // ends here.
  EXPECT_EQ(asked(), "HKCR\\Origin.Application\\CLSID\nHKCR\\Origin.ApplicationSI\\CLSID\n");
}

TEST_F(OriginDetection, ClassWithoutServerEntryInEitherViewIsUsable) {
  // Only the second program name has a class, and neither view has a server for it. There is then
  // no path to check, and detection lets the export go ahead instead of refusing it.
  write_fake_reg(bin, {{"HKCR\\Origin.ApplicationSI\\CLSID", "{AB}"}});
  PathPrefix path(bin);
  EXPECT_EQ(detect_originpro(env()), std::nullopt);
  EXPECT_EQ(asked(), "HKCR\\Origin.Application\\CLSID\nHKCR\\Origin.ApplicationSI\\CLSID\n"
                     "HKCR\\CLSID\\{AB}\\LocalServer32\nHKCR\\WOW6432Node\\CLSID\\{AB}\\LocalServer32\n");
}

TEST_F(OriginDetection, ServerFoundInThe32BitView) {
  const fs::path exe = tmp.path() / "x86" / "Origin64.exe";
  write_file(exe, "");
  // The server entry exists only under WOW6432Node, so the lookup has to go on after the first
  // view gives nothing. The unquoted path is cut before " -Automation".
  write_fake_reg(bin, {{"HKCR\\Origin.Application\\CLSID", "{AB}"},
                       {"HKCR\\WOW6432Node\\CLSID\\{AB}\\LocalServer32", exe.string() + " -Automation"}});
  PathPrefix path(bin);
  EXPECT_EQ(detect_originpro(env()), std::nullopt);
}

}  // namespace
}  // namespace kelvora::bridges
