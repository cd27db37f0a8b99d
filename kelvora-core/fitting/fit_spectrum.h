// Fitting one impedance spectrum to one equivalent circuit by weighted complex non-linear least
// squares: point selection, override checks, multi-start bounded Levenberg–Marquardt, optional
// calc-modulus refit, statistics, parameter uncertainty, derived quantities and a diagnosis.
//
// A fit never fails as a call: every problem becomes a FitOutcome with status "failed" and a Chinese
// message, and unconverged parameters are never passed off as fitted. All functions here are pure and
// may run on several threads at once.
//
//   fit_spectrum        the entry: fit_core, then the applied conditions
//   fit_core            one model ("auto"/"auto_detect" go to auto_select_model)
//   auto_select_model   single arc, or double arc when it is clearly better
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuits/circuit_expr.h"
#include "fitting/overrides.h"
#include "fitting/preprocess.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kelvora::fitting {

// Fits `spectrum` with `model_key` (a built-in key, "auto"/"auto_detect", or "custom:"/"CUSTOM:" +
// expression) and fills the outcome's `applied_conditions` with the conditions really applied.
// `manual_splits` are indices into the spectrum as stored; `weighting` is normalised (absent →
// "modulus"). For "auto" the splits and overrides are ignored.
FitOutcome fit_spectrum(const SpectrumData& spectrum, std::string_view model_key,
                        const std::optional<std::vector<std::size_t>>& manual_splits, bool remove_inductive,
                        const FitWindow& window, const std::optional<std::string>& weighting,
                        const std::optional<FitOverrides>& overrides);

// One fit without the applied conditions. `single_arc` is a single-arc outcome already computed for
// the same spectrum and settings (it seeds a double-arc fit); `compiled` is the compilation result of
// a custom key, when the caller has compiled it already.
FitOutcome fit_core(const SpectrumData& spectrum, std::string_view model_key,
                    const std::optional<std::vector<std::size_t>>& manual_splits, bool remove_inductive,
                    const FitWindow& window, const std::optional<std::string>& weighting,
                    const FitOutcome* single_arc = nullptr,
                    const Result<circuits::CustomCircuit>* compiled = nullptr,
                    const std::optional<FitOverrides>& overrides = std::nullopt);

// The automatic single/double-arc choice for "auto" and "auto_detect": fits the single-arc model and,
// unless that is already convincing, the double-arc model seeded by it, and returns the chosen outcome
// labelled "Auto 选用单弧 · {}" or "Auto 选用双弧 · {}". Never fails.
FitOutcome auto_select_model(const SpectrumData& spectrum, bool remove_inductive, const FitWindow& window,
                             const std::optional<std::string>& weighting);

}  // namespace kelvora::fitting
