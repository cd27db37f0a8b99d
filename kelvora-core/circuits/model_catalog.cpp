/*
 * Holds the built-in models in one static table and answers each lookup from it. Key lookups scan
 * the table through find_row, enum lookups through row_of, and both hand out pointers or
 * references into the same rows. The order of the parameters inside a row is a positional
 * contract: model_eval.cpp reads the parameter vector by index in that order. Reordering or
 * inserting a parameter here therefore needs the same change in the evaluator.
 */
#include "circuits/model_catalog.h"


namespace kelvora::circuits {
namespace {

struct ParamRow {
  const char* name;
  double lower;
  double upper;
};

// Position in params is the parameter's index in the fit vector, so in the blocking row index 4 is
// Q_blk, with bounds 1e-12 to 100.
struct ModelRow {
  BuiltinModel model;
  const char* key;
  const char* display_name;
  std::vector<ParamRow> params;
};

// Bounds shared by every model that has the parameter, except the rows a model overrides.
constexpr ParamRow kRs{"Rs", 1e-9, 1e6};
constexpr ParamRow kL{"L", 1e-12, 0.1};
constexpr double kRLo = 1e-9, kRHi = 1e8;
constexpr double kQLo = 1e-12, kQHi = 1.0;
constexpr double kNLo = 0.2, kNHi = 1.0;
constexpr ParamRow kWoR{"Wo_R", kRLo, kRHi};
constexpr ParamRow kWoT{"Wo_T", 1e-9, 1e6};
constexpr ParamRow kWoP{"Wo_P", 0.2, 0.5};  // capped at the ideal diffusion exponent

const std::vector<ModelRow>& catalogue() {
  // Built once on first use and not changed afterwards, so the row pointers and references handed
  // out below stay valid while the program runs.
  static const std::vector<ModelRow> rows = {
      {BuiltinModel::SingleArc,
       "zview_segmented_rq_rwo",
       "Single-arc R(QRWo)",
       {kRs, {"CPE_T", kQLo, kQHi}, {"CPE_P", kNLo, kNHi}, {"Rct", kRLo, kRHi}, kWoR, kWoT, kWoP}},
      {BuiltinModel::DoubleArc,
       "zview_double_rq_qrwo",
       "Double-arc R(QR)(Q(RWo))",
       {kRs, {"Q1", kQLo, kQHi}, {"n1", kNLo, kNHi}, {"Rsei", kRLo, kRHi}, {"Q2", kQLo, kQHi}, {"n2", kNLo, kNHi},
        {"Rct", kRLo, kRHi}, kWoR, kWoT, kWoP}},
      {BuiltinModel::InductiveDouble,
       "zview_inductive_double_lrqqrwo",
       "Inductive Double L-R(QR)(Q(RWo))",
       {kL, kRs, {"Q1", kQLo, kQHi}, {"n1", kNLo, kNHi}, {"Rsei", kRLo, kRHi}, {"Q2", kQLo, kQHi},
        {"n2", kNLo, kNHi}, {"Rct", kRLo, kRHi}, kWoR, kWoT, kWoP}},
      {BuiltinModel::Blocking,
       "zview_blocking_rq_q",
       "Blocking / Symmetric R(QR)Q",
       {kRs, {"Q1", kQLo, kQHi}, {"n1", kNLo, kNHi}, {"Rct", kRLo, kRHi}, {"Q_blk", 1e-12, 100.0},
        {"n_blk", 0.3, 1.0}}},
      {BuiltinModel::TlmFaradaic,
       "zview_tlm_faradaic",
       "Porous TLM Faradaic (Bisquert)",
       {kRs, {"R_ion", kRLo, kRHi}, {"R_ct", kRLo, kRHi}, {"Q_dl", 1e-12, 1000.0}, {"n_dl", 0.201, 1.0}}},
      {BuiltinModel::TlmBlocking,
       "zview_tlm_blocking",
       "Porous TLM Blocking (de Levie)",
       {kRs, {"R_ion", kRLo, kRHi}, {"Q_dl", 1e-12, 1000.0}, {"n_dl", 0.201, 1.0}}},
  };
  return rows;
}

const ModelRow* find_row(std::string_view key) {
  for (const auto& row : catalogue()) {
    // Compares whole strings byte for byte, so an auto key, a custom key or a key with stray
    // spaces ends in nullptr.
    if (key == row.key) return &row;
  }
  return nullptr;
}

const ModelRow& row_of(BuiltinModel model) {
  for (const auto& row : catalogue()) {
    if (row.model == model) return row;
  }
  return catalogue().front();  // unreachable: every enumerator has a row
}

}  // namespace

bool is_auto_model_key(std::string_view key) { return key == "auto" || key == "auto_detect"; }

bool is_custom_model_key(std::string_view key) {
  // The bare prefix is itself 7 bytes long, so "custom:" with an empty expression still counts as
  // custom, while "Custom:R" does not.
  if (key.size() < 7) return false;
  const std::string_view prefix = key.substr(0, 7);
  return prefix == "custom:" || prefix == "CUSTOM:";
}

std::optional<BuiltinModel> builtin_model_from_key(std::string_view key) {
  if (const ModelRow* row = find_row(key)) return row->model;
  return std::nullopt;
}

// The view points at a string literal, so callers may keep it.
std::string_view builtin_model_key(BuiltinModel model) { return row_of(model).key; }

const std::vector<BuiltinModel>& builtin_models() {
  // Derived from the table so that its order follows the catalogue without a second list to
  // maintain.
  static const std::vector<BuiltinModel> all = [] {
    std::vector<BuiltinModel> v;
    for (const auto& row : catalogue()) v.push_back(row.model);
    return v;
  }();
  return all;
}

ModelKeyKind classify_model_key(std::string_view key) {
  // The three tests do not overlap with the present keys; their order would decide only if a
  // built-in key took an auto name or the custom prefix.
  if (is_auto_model_key(key)) return ModelKeyKind::Auto;
  if (find_row(key)) return ModelKeyKind::Builtin;
  if (is_custom_model_key(key)) return ModelKeyKind::Custom;
  return ModelKeyKind::Unknown;
}

std::string model_display_name(std::string_view key) {
  switch (classify_model_key(key)) {
    case ModelKeyKind::Auto: return "Auto 自动识别单/双弧";
    // The lookup cannot be null here, because Builtin is returned only after the same find_row
    // call succeeded.
    case ModelKeyKind::Builtin: return find_row(key)->display_name;
    case ModelKeyKind::Custom: return "Custom Equivalent Circuit";
    case ModelKeyKind::Unknown: break;
  }
  return "Unknown";
}

std::vector<std::string> model_param_names(std::string_view key) {
  std::vector<std::string> names;
  if (const ModelRow* row = find_row(key)) {
    names.reserve(row->params.size());
    for (const auto& p : row->params) names.emplace_back(p.name);
  }
  return names;
}

std::optional<ModelBounds> model_param_bounds(std::string_view key) {
  const ModelRow* row = find_row(key);
  if (!row) return std::nullopt;
  ModelBounds b;
  // Walks the rows in the same order as model_param_names, so name i, lower[i] and upper[i]
  // describe one parameter.
  for (const auto& p : row->params) {
    b.lower.push_back(p.lower);
    b.upper.push_back(p.upper);
  }
  return b;
}

}  // namespace kelvora::circuits
