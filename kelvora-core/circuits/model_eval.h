// Complex impedance of a model at a list of frequencies: the six built-in models and compiled custom
// circuits. Z = Z′ + j·Z″ in ohm with Z″ < 0 for capacitive behaviour; ω = 2π·f.
//
// `FitModelRef` names what the numerical code evaluates; `ModelEvaluator` does the frequency-dependent
// work once (ω, ln ω, the circuit's postfix program) so that each evaluation allocates nothing. The
// optimiser evaluates through it thousands of times per fit.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "circuits/circuit_expr.h"
#include "circuits/model_catalog.h"
#include "lib/result.h"

namespace kelvora::circuits {

using Impedance = std::complex<double>;

// A built-in model or a compiled custom circuit (shared, immutable). A default-constructed ref, or one
// made from a key that is no built-in key, evaluates to zeros at every frequency.
class FitModelRef {
 public:
  FitModelRef() = default;
  static FitModelRef builtin(BuiltinModel model);
  // A built-in key; any other key (auto, custom, unknown) gives a ref that evaluates to zeros.
  static FitModelRef from_key(std::string_view key);
  static FitModelRef from_circuit(CustomCircuit circuit);
  static FitModelRef from_circuit(std::shared_ptr<const CustomCircuit> circuit);
  // A built-in key, or a custom key compiled (its compiler message on a fault). "auto", "auto_detect"
  // and unknown keys give "未知模型: {key}": the automatic choice is resolved by the caller.
  static Result<FitModelRef> resolve(std::string_view key);

  bool is_custom() const { return circuit_ != nullptr; }
  const CustomCircuit* circuit() const { return circuit_.get(); }
  std::optional<BuiltinModel> builtin_model() const { return builtin_; }
  const std::string& key() const { return key_; }  // the built-in key or "custom:" + expression
  // Parameter names and bounds in fit order (built-in catalogue or the circuit's lists).
  std::vector<std::string> param_names() const;
  std::optional<ModelBounds> param_bounds() const;
  std::size_t param_count() const;
  // True for the inductive built-in model and for circuits with an element of kind L.
  bool has_inductor() const;

 private:
  std::string key_;
  std::optional<BuiltinModel> builtin_;
  std::shared_ptr<const CustomCircuit> circuit_;
};

// One pair per frequency; missing trailing parameters count as 0, extra ones are ignored; an unknown key
// (auto and custom keys included) gives (0, 0) per frequency. Never fails.
std::vector<Impedance> eval_builtin_model(std::string_view key, std::span<const double> freq_hz,
                                          std::span<const double> params);
// Each frequency evaluated at ω = 2π·max(f, 1e-30). Never fails.
std::vector<Impedance> eval_custom_circuit_spectrum(const CustomCircuit& circuit, std::span<const double> params,
                                                    std::span<const double> freq_hz);
// One subtree at one ω (already ≥ 1e-30), by recursion over the tree: the reference form of the
// connection rules (series: sum; parallel: short → 0, open branches skipped, all open → 1e30).
Impedance eval_circuit_tree(const CustomCircuit& circuit, const CircuitNode& node, double omega_rad_s,
                            std::span<const double> params);
std::vector<Impedance> eval_model(const FitModelRef& model, std::span<const double> freq_hz,
                                  std::span<const double> params);

class ModelEvaluator {
 public:
  ModelEvaluator(FitModelRef model, std::span<const double> freq_hz);

  std::size_t size() const { return omega_raw_.size(); }
  const FitModelRef& model() const { return model_; }
  // Writes size() impedances into `out` (which must hold at least that many). Allocation-free and
  // safe to call from several threads at once.
  void eval(std::span<const double> params, std::span<Impedance> out) const;
  std::vector<Impedance> eval(std::span<const double> params) const;

  // Re-evaluation after one parameter has moved (the forward-difference columns of a Jacobian).
  // `eval_parts` evaluates as eval() does and also keeps, per frequency, part_stride() intermediate
  // values that each depend on a few parameters only (a CPE admittance, a Warburg's x and tanh x, a
  // circuit element's impedance); `parts` must hold size()·part_stride() values. `eval_changed` then
  // evaluates a vector that differs from the one `parts` was recorded at in parameter `changed` only,
  // recomputing just what depends on it; its values equal eval(params) bit for bit. A model without
  // parts (part_stride() == 0) is evaluated in full.
  std::size_t part_stride() const { return part_stride_; }
  void eval_parts(std::span<const double> params, std::span<Impedance> out, std::span<Impedance> parts) const;
  void eval_changed(std::span<const double> params, std::size_t changed, std::span<const Impedance> parts,
                    std::span<Impedance> out) const;

 private:
  struct Op {
    std::uint8_t code;    // 0 element, 1 series, 2 parallel
    std::uint8_t count;   // children of a series/parallel
    std::uint16_t index;  // element index
  };

  void eval_builtin(BuiltinModel model, std::span<const double> params, std::span<Impedance> out) const;
  void eval_program(std::span<const double> params, std::span<Impedance> out) const;
  // Evaluation through the parts: without `parts_in` every part is computed, else only those that
  // depend on parameter `changed` and the rest are read from `parts_in`; `parts_out` (optional)
  // receives every part. Both hold part_stride() values per frequency.
  void eval_program_parts(std::span<const double> params, std::size_t changed, const Impedance* parts_in,
                          Impedance* parts_out, std::span<Impedance> out) const;
  void eval_builtin_parts(BuiltinModel model, std::span<const double> params, std::size_t changed,
                          const Impedance* parts_in, Impedance* parts_out, std::span<Impedance> out) const;

  FitModelRef model_;
  std::vector<double> omega_raw_;   // 2π·f
  std::vector<double> ln_omega_f_;  // ln(max(2π·f, 1e-30))
  std::vector<double> omega_c_;     // 2π·max(f, 1e-30)
  std::vector<double> ln_omega_c_;  // ln of omega_c_
  std::vector<Op> program_;         // postfix form of the circuit; empty → tree walk
  std::vector<std::uint16_t> param_element_;  // custom circuits: element owning each parameter
  std::size_t part_stride_ = 0;
};

}  // namespace kelvora::circuits
