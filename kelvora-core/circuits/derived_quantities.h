// Quantities derived from a fitted R‖CPE pair (a depressed semicircle), per pair:
//   c_eff  = (Q·R^(1−n))^(1/n)                  Hsu–Mansfeld effective capacitance, F
//   c_brug = Q^(1/n)·(1/Rs_B + 1/R)^((n−1)/n)    Brug's capacitance with series resistance Rs_B, F
//   τ      = R·c_eff                             s
//   fc     = 1/(2π·max(τ, 1e-30))                Hz
// A value that cannot be computed (missing or invalid parameter, exponent ≤ 0.1, overflow) is left
// out of the map, never written as a placeholder.
#pragma once

#include <string_view>

#include "circuits/circuit_expr.h"
#include "lib/records.h"

namespace kelvora::circuits {

// Built-in models: "c_eff_f", "c_brug_f", "tau_eff_s", "fc_hz" for the single-arc, blocking and
// faradaic porous models; the "_sei" and "_ct" variants for the two arcs of the double-arc models
// (the charge-transfer Brug capacitance uses Rs + Rsei). A custom key is compiled and handed to
// derive_branch_capacitances. Never fails.
FloatMap derive_model_quantities(std::string_view model_key, const FloatMap& params);

// R‖CPE branches of a custom circuit: a parallel group with exactly one lone CPE whose other branches
// have a DC resistance (or one series branch R… + W/Wo, the Randles branch), or a faradaic transmission
// line in series with resistors and inductors only. One branch gives the unlabelled keys; two give
// "sei" and "ct"; three or more their 1-based position. Never fails.
FloatMap derive_branch_capacitances(const CustomCircuit& circuit, const FloatMap& params);

}  // namespace kelvora::circuits
