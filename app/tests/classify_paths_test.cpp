// classify_paths_cmd through run_command: the extension rules, the content probes and marker lists,
// unreadable paths, and the real instrument files.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cc/tests/cc_fixtures.h"
#include "dispatch_test_util.h"

namespace nerovix {
namespace {

using nlohmann::json;
using testing::answer;
using testing::call;
using testing::TempDir;
using testing::write_text;

// The domains answered for the paths, in answer order; also checks `path` and `name`.
std::vector<std::string> classify(const std::vector<std::string>& paths, std::vector<std::string>* names = nullptr) {
  const CommandResult r = call("classify_paths_cmd", json({{"paths", paths}}).dump());
  EXPECT_TRUE(r.ok()) << answer(r);
  if (!r.ok()) return {};
  const json items = json::parse(r->body);
  std::vector<std::string> domains;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["path"], paths[i]);
    EXPECT_EQ(items[i].size(), 3u);
    domains.push_back(items[i]["domain"]);
    if (names) names->push_back(items[i]["name"]);
  }
  return domains;
}

struct Case {
  std::string name;
  std::string content;
  std::string domain;
};

TEST(ClassifyPaths, RulesOnFilesWeWrite) {
  std::string impedance(64, '\0');
  impedance.replace(0, 3, "IMP");
  std::vector<Case> cases = {
      {"DATA.NDAX", "Freq/Hz", "pulse"},
      {"run.ndc", "", "pulse"},
      {"b.cex", "", "pulse"},
      {"book.XLSX", "Time/s,Potential/V\n0,3\n", "pulse"},
      {"s.JSON", "", "project"},
      {"x.daruzure", "", "project"},
      {"p.qzproject", "", "project"},
      {"a.b", "Freq/Hz", "unknown"},
      {".bin", kelvora::testing::make_cp({.samples = {3.0f, 3.1f}}), "cc"},
      {"S2_CC_T5M.BIN", kelvora::testing::make_istep({.samples = {3.0f, 3.1f}}), "cc"},
      {"imp.bin", impedance, "eis"},
      {"short.bin", impedance.substr(0, 63), "unknown"},
      {"other.bin", std::string(500, 'x'), "unknown"},
      {"z.txt", "Freq/Hz\tZ'/ohm\n1\t2\n", "eis"},
      {"cc.csv", "Time/s,Potential/V\n0,3.0\n1,3.1\n", "cc"},
      {"chi_cp.txt", "Chronopotentiometry\nTime/sec, Potential/V\n0, 3.0\n", "cc"},
      {"ocp.txt", "Open Circuit Potential - Time\nTime/s,Potential/V\n0,3\n", "unknown"},
      {"ocp_eis.txt", "Open Circuit\nFreq/Hz,Z'\n1,2\n", "eis"},
      {"steps.csv", "Step Index,Voltage,Current\n1,3,1\n", "pulse"},
      {"gbk.csv", "\xB9\xA4\xB2\xBD\xBA\xC5,V\n1,3\n", "pulse"},  // 工步号 in GBK
      {"plain.csv", "a,b,c\n1,2,3\n", "eis"},
      {"empty.tsv", "", "eis"},
      {"peis.mpt", "EC-Lab ASCII FILE\nPotentio Electrochemical Impedance Spectroscopy\n", "eis"},
      {"gcpl.MPT", "EC-Lab ASCII FILE\nGalvanostatic Cycling\nmode\tox/red\tEwe/V\n", "pulse"},
      {"notes.md", "Freq/Hz", "unknown"},
  };
  // Only the first 64 KiB are read: a step-table word beyond them does not count.
  std::string long_table;
  while (long_table.size() < 65536) long_table += "1,2,3\n";
  cases.push_back({"late_marker.csv", long_table + "Step Index\n", "eis"});
  cases.push_back({"early_marker.csv", long_table.substr(0, 65000) + "Step Index\n", "pulse"});
  TempDir dir;
  std::vector<std::string> paths, expected;
  for (const Case& c : cases) {
    write_text(dir.path() / c.name, c.content);
    paths.push_back(dir.str(c.name));
    expected.push_back(c.domain);
  }
  const std::vector<std::string> got = classify(paths);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], expected[i]) << cases[i].name;
}

TEST(ClassifyPaths, UnreadablePathsAndNames) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "folder.txt");
  std::vector<std::string> names;
  const std::vector<std::string> paths = {dir.str("missing.bin"), dir.str("missing.mpt"), dir.str("missing.csv"),
                                          dir.str("folder.txt") + "/", "C:\\data\\Cell 1.NDAX", ".."};
  EXPECT_EQ(classify(paths, &names), (std::vector<std::string>{"unknown", "pulse", "eis", "eis", "pulse", "unknown"}));
  EXPECT_EQ(names, (std::vector<std::string>{"missing.bin", "missing.mpt", "missing.csv", "folder.txt", "Cell 1.NDAX",
                                             ".."}));
  EXPECT_EQ(answer(call("classify_paths_cmd", R"({"paths":[]})")), "[]");
}

TEST(ClassifyPaths, RealInstrumentFiles) {
  const std::string root = NEROVIX_FIXTURES_DIR;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"impedance.py/exampleDataCHInstruments.txt", "eis"},  // CHI A.C. impedance text
      {"impedance.py/exampleDataBioLogic.mpt", "eis"},       // PEIS export
      {"impedance.py/exampleData.csv", "eis"},               // bare f, Z', Z'' numbers
      {"impedance.py/exampleDataGamry.DTA", "unknown"},      // not a format we read
      {"yadg/peis.mpt", "eis"},
      {"yadg/gcpl.issue_149.mpt", "pulse"},
      {"yadg/cp.mpt", "pulse"},
      {"yadg/ca.issue_149.mpt", "pulse"},
      {"yadg/lsv.mpt", "pulse"},
      {"yadg/cva.issue_202.mpt", "pulse"},
      {"NewareNDA/TESTCELL0001-Test_Data_Collection_Ndc17.ndax", "pulse"},
      {"navani/test.ndax", "pulse"},
      {"fastnda/interp-test.ndax", "pulse"},
      {"fastnda/interp-test.csv", "pulse"},             // cycler export: Step Index, Step Type
      {"osc/cv_example.txt", "pulse"},                  // CHI CV text: a Current/A column
      {"chi-potentiostat-data-parser/MPRN_tab.txt", "pulse"},  // CHI DPV text: Current/A
      {"pyimpspec/data-comma.csv", "eis"},
      {"pyimpspec/data-semicolon.csv", "eis"},
      {"pyimpspec/data-comma-decimal-separator.csv", "eis"},
      {"pyDRTtools/1ZARC.csv", "eis"},
      {"pyDRTtools/zarc_data.txt", "eis"},
  };
  std::vector<std::string> paths;
  for (const auto& [rel, domain] : files) paths.push_back(root + "/" + rel);
  const std::vector<std::string> got = classify(paths);
  ASSERT_EQ(got.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(got[i], files[i].second) << files[i].first;
}

}  // namespace
}  // namespace nerovix
