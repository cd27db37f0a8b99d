// The built-in equivalent-circuit models: keys, display names, parameter names in fit order and bounds.
// One constant table; every other module (start values, fitting, exports) reads it through these functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::circuits {

// The six built-in models, in catalogue order.
enum class BuiltinModel {
  SingleArc,         // "zview_segmented_rq_rwo"
  DoubleArc,         // "zview_double_rq_qrwo"
  InductiveDouble,   // "zview_inductive_double_lrqqrwo"
  Blocking,          // "zview_blocking_rq_q"
  TlmFaradaic,       // "zview_tlm_faradaic"
  TlmBlocking,       // "zview_tlm_blocking"
};

// How a model key is recognised (exact bytes, case-sensitive, no trimming).
enum class ModelKeyKind { Auto, Builtin, Custom, Unknown };

struct ModelBounds {
  std::vector<double> lower;  // one per parameter, fit order
  std::vector<double> upper;
};

// Auto first ("auto", "auto_detect"), then the six built-in keys, then "custom:"/"CUSTOM:" + expression.
ModelKeyKind classify_model_key(std::string_view key);
bool is_auto_model_key(std::string_view key);
// At least 7 bytes starting with exactly "custom:" or exactly "CUSTOM:" (mixed case is not custom).
bool is_custom_model_key(std::string_view key);
// The built-in model a key names exactly, or nothing.
std::optional<BuiltinModel> builtin_model_from_key(std::string_view key);
std::string_view builtin_model_key(BuiltinModel model);
// All six built-in models in catalogue order.
const std::vector<BuiltinModel>& builtin_models();

// Display name: the built-in model's name, "Auto 自动识别单/双弧", "Custom Equivalent Circuit" or "Unknown".
std::string model_display_name(std::string_view key);
// Parameter names of a built-in model in fit order; empty for auto, custom and unknown keys.
std::vector<std::string> model_param_names(std::string_view key);
// Bounds of a built-in model (inclusive, fit order); nothing for other keys.
std::optional<ModelBounds> model_param_bounds(std::string_view key);

}  // namespace kelvora::circuits
