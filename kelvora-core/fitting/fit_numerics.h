// The numerical layer under the fit pipeline, in one include.
//
//   Models (circuits/):
//     model_param_names(key), model_param_bounds(key), model_display_name(key)   built-in catalogue
//     compile_custom_circuit(key) → Result<CustomCircuit>                         "custom:" expressions
//     custom_model_label(circuit)                                                 "Custom [expr]"
//     FitModelRef::resolve(key) / from_key / from_circuit                         what gets evaluated
//     ModelEvaluator(model, freqs).eval(params, out)                              allocation-free loop
//     eval_builtin_model / eval_custom_circuit_spectrum / eval_model              one-off evaluation
//
//   Fitting (fitting/):
//     normalize_weighting(name), build_fit_weights(data, name)                    fixed schemes
//     lm_optimize(freqs, data, weights, start, model, lower, upper, budget)       → LmResult
//       (params, cost, evaluations, iterations, stop_code; lm_stop_key / lm_stop_text)
//     calc_modulus_reweight(freqs, data, start, model, lower, upper, 800)         → CalcModulusResult
//     residual_vector, fd_jacobian, lm_normal_equations                           building blocks
//     analyze_identifiability(freqs, data, weights, params, lower, upper, model,
//                             names, chi2_reduced)                                → IdentifiabilityReport
//
// A fit in outline: resolve the model; clamp each start into the bounds (fixed parameters have
// lower = upper); weights = build_fit_weights(kept data, normalize_weighting(name)); run lm_optimize
// from every start with budget ⌊8000 / starts⌋ and keep the best finite cost; for "calc_modulus" refine
// with calc_modulus_reweight; then analyze_identifiability with the final weights and rss / dof.
#pragma once

#include "circuits/circuit_expr.h"
#include "circuits/model_catalog.h"
#include "circuits/model_eval.h"
#include "fitting/identifiability.h"
#include "fitting/optimizer.h"
#include "fitting/termination.h"
#include "fitting/weighting.h"
