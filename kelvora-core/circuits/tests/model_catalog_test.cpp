/*
 * Pins the model catalogue against a table written out by hand: display names, parameter names and
 * order, bounds, and the mapping between key and model. One test walks the table for the built-in
 * models, the other checks the remaining key forms, including near misses that must stay unknown.
 * Adding a model or changing a bound in the catalogue therefore needs the same change in the table
 * here.
 */
#include "circuits/model_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvora::circuits {
namespace {

// The three vectors run in parallel: lower[i] and upper[i] bound the parameter names[i], so an
// insertion in one needs an insertion at the same place in the others.
struct CatalogueRow {
  std::string key;
  std::string display_name;
  std::vector<std::string> names;
  std::vector<double> lower;
  std::vector<double> upper;
};

// Written out from the catalogue's table, model by model.
const std::vector<CatalogueRow>& expected_catalogue() {
  // Static, so the table is built once and the returned reference stays valid for every caller.
  static const std::vector<CatalogueRow> rows = {
      {"zview_segmented_rq_rwo", "Single-arc R(QRWo)",
       {"Rs", "CPE_T", "CPE_P", "Rct", "Wo_R", "Wo_T", "Wo_P"},
       {1e-9, 1e-12, 0.2, 1e-9, 1e-9, 1e-9, 0.2},
       {1e6, 1, 1, 1e8, 1e8, 1e6, 0.5}},
      {"zview_double_rq_qrwo", "Double-arc R(QR)(Q(RWo))",
       {"Rs", "Q1", "n1", "Rsei", "Q2", "n2", "Rct", "Wo_R", "Wo_T", "Wo_P"},
       {1e-9, 1e-12, 0.2, 1e-9, 1e-12, 0.2, 1e-9, 1e-9, 1e-9, 0.2},
       {1e6, 1, 1, 1e8, 1, 1, 1e8, 1e8, 1e6, 0.5}},
      {"zview_inductive_double_lrqqrwo", "Inductive Double L-R(QR)(Q(RWo))",
       {"L", "Rs", "Q1", "n1", "Rsei", "Q2", "n2", "Rct", "Wo_R", "Wo_T", "Wo_P"},
       {1e-12, 1e-9, 1e-12, 0.2, 1e-9, 1e-12, 0.2, 1e-9, 1e-9, 1e-9, 0.2},
       {0.1, 1e6, 1, 1, 1e8, 1, 1, 1e8, 1e8, 1e6, 0.5}},
      {"zview_blocking_rq_q", "Blocking / Symmetric R(QR)Q",
       {"Rs", "Q1", "n1", "Rct", "Q_blk", "n_blk"},
       {1e-9, 1e-12, 0.2, 1e-9, 1e-12, 0.3},
       {1e6, 1, 1, 1e8, 100, 1}},
      {"zview_tlm_faradaic", "Porous TLM Faradaic (Bisquert)",
       {"Rs", "R_ion", "R_ct", "Q_dl", "n_dl"},
       {1e-9, 1e-9, 1e-9, 1e-12, 0.201},
       {1e6, 1e8, 1e8, 1000, 1}},
      {"zview_tlm_blocking", "Porous TLM Blocking (de Levie)",
       {"Rs", "R_ion", "Q_dl", "n_dl"},
       {1e-9, 1e-9, 1e-12, 0.201},
       {1e6, 1e8, 1000, 1}},
  };
  return rows;
}

TEST(ModelCatalogue, BuiltInModelsHaveTheirNamesParametersAndBounds) {
  // The loop visits only the rows listed here, so this count is what catches a built-in model that
  // has no row.
  ASSERT_EQ(builtin_models().size(), expected_catalogue().size());
  for (const auto& row : expected_catalogue()) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(classify_model_key(row.key), ModelKeyKind::Builtin);
    EXPECT_EQ(model_display_name(row.key), row.display_name);
    EXPECT_EQ(model_param_names(row.key), row.names);
    const auto bounds = model_param_bounds(row.key);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(bounds.has_value());
    // Compares doubles exactly and in order, so a bound that is off by one rounding step fails.
    EXPECT_EQ(bounds->lower, row.lower);
    EXPECT_EQ(bounds->upper, row.upper);
    // Checks the round trip from key to model and back, which would expose two keys mapped to the
    // same model.
    ASSERT_TRUE(builtin_model_from_key(row.key).has_value());
    EXPECT_EQ(builtin_model_key(*builtin_model_from_key(row.key)), row.key);
  }
}

TEST(ModelCatalogue, OtherKeyFormsAreRecognisedExactly) {
  struct Case {
    std::string key;
    ModelKeyKind kind;
    std::string display_name;
  };
  // Matching is exact in case and blanks. The prefix counts in all lower or all upper case, but
  // "Custom:" and "cUSTOM:" do not, and the colon is required. A bare "custom:" is still Custom,
  // so the kind says nothing about whether the circuit text can be compiled.
  const std::vector<Case> cases = {
      {"auto", ModelKeyKind::Auto, "Auto 自动识别单/双弧"},
      {"auto_detect", ModelKeyKind::Auto, "Auto 自动识别单/双弧"},
      {"custom:", ModelKeyKind::Custom, "Custom Equivalent Circuit"},
      {"custom:R0+Q1||R1", ModelKeyKind::Custom, "Custom Equivalent Circuit"},
      {"CUSTOM:R0", ModelKeyKind::Custom, "Custom Equivalent Circuit"},
      {"Custom:R0", ModelKeyKind::Unknown, "Unknown"},
      {"cUSTOM:R0", ModelKeyKind::Unknown, "Unknown"},
      {"custom", ModelKeyKind::Unknown, "Unknown"},
      {"AUTO", ModelKeyKind::Unknown, "Unknown"},
      {"Auto", ModelKeyKind::Unknown, "Unknown"},
      {" auto", ModelKeyKind::Unknown, "Unknown"},
      {"auto ", ModelKeyKind::Unknown, "Unknown"},
      {"zview_segmented_rq_rwo ", ModelKeyKind::Unknown, "Unknown"},
      {"", ModelKeyKind::Unknown, "Unknown"},
  };
  for (const auto& c : cases) {
    // The quotes make a leading or trailing blank visible in a failure message.
    SCOPED_TRACE("key '" + c.key + "'");
    EXPECT_EQ(classify_model_key(c.key), c.kind);
    EXPECT_EQ(model_display_name(c.key), c.display_name);
    // Empty even for a custom key with elements in it: the catalogue holds no parameters for
    // circuits written by the user.
    EXPECT_TRUE(model_param_names(c.key).empty());
    EXPECT_FALSE(model_param_bounds(c.key).has_value());
  }
}

}  // namespace
}  // namespace kelvora::circuits
