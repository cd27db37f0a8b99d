// Impedance of the built-in models and of custom circuits, checked against formulas written here with
// std::complex (independent of the kernels), against published circuit values, and against each other.
#include "circuits/model_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "circuits/kernels.h"

namespace kelvora::circuits {
namespace {

using C = std::complex<double>;
constexpr C j(0.0, 1.0);
constexpr double kPi = std::numbers::pi;

std::vector<double> log_grid(double f_hi, double f_lo, int n) {
  std::vector<double> f(n);
  for (int i = 0; i < n; ++i) f[i] = f_hi * std::pow(f_lo / f_hi, double(i) / (n - 1));
  return f;
}

double rel_diff(C a, C b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

// Independent element formulas.
C cpe_z(double q, double n, double w) { return 1.0 / (q * std::pow(j * w, n)); }
C coth(C x) { return 1.0 / std::tanh(x); }
C wo_z(double r, double t, double p, double w) {
  const C x = std::pow(j * w * t, p);
  return r * coth(x) / x;
}
C ws_z(double r, double t, double p, double w) {
  const C x = std::pow(j * w * t, p);
  return r * std::tanh(x) / x;
}
C par(C a, C b) { return 1.0 / (1.0 / a + 1.0 / b); }

CustomCircuit compile_ok(const std::string& key) {
  auto c = compile_custom_circuit(key);
  EXPECT_TRUE(c.ok()) << key << ": " << (c.ok() ? "" : c.error());
  return c.ok() ? std::move(c).value() : CustomCircuit{};
}

TEST(CircuitImpedance, RandlesCircuitWithSemiInfiniteWarburg) {
  // Rs 10 Ω, Rct 100 Ω, Cdl 10 µF, σ 50 Ω·s^-½, written in the language's own element syntax.
  const CustomCircuit c = compile_ok("custom:Rs+Cdl||(Rct+W1)");
  const std::vector<double> p = {10, 10e-6, 100, 50};
  const std::vector<double> f = {1000.0, 0.01};
  const auto z = eval_custom_circuit_spectrum(c, p, f);
  EXPECT_NEAR(z[0].real(), 12.450890, 1e-6);
  EXPECT_NEAR(z[0].imag(), -15.512505, 1e-6);
  EXPECT_NEAR(z[1].real(), 309.396077, 1e-6);
  EXPECT_NEAR(z[1].imag(), -199.502472, 1e-6);

  const auto grid = log_grid(1e5, 1e-3, 41);
  const auto zg = eval_custom_circuit_spectrum(c, p, grid);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const double w = 2 * kPi * grid[i];
    const C truth = 10.0 + par(1.0 / (j * w * 10e-6), 100.0 + 50.0 / std::sqrt(w) * (1.0 - j));
    EXPECT_LT(rel_diff(zg[i], truth), 1e-12) << "f=" << grid[i];
  }
}

TEST(CircuitImpedance, DepressedArcApex) {
  // p(R 100 Ω, CPE Q 1e-5, n 0.8): apex of −Z″ is 36.327126 Ω at 894.994 Hz.
  const CustomCircuit c = compile_ok("custom:R1||Q1");
  const std::vector<double> p = {100, 1e-5, 0.8};
  auto minus_zim = [&](double log_f) {
    const std::vector<double> f = {std::exp(log_f)};
    return -eval_custom_circuit_spectrum(c, p, f)[0].imag();
  };
  double a = std::log(100.0), b = std::log(1e4);
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int it = 0; it < 200; ++it) {
    const double x1 = b - g * (b - a), x2 = a + g * (b - a);
    if (minus_zim(x1) > minus_zim(x2)) {
      b = x2;
    } else {
      a = x1;
    }
  }
  const double f_apex = std::exp(0.5 * (a + b));
  EXPECT_NEAR(f_apex, 894.994, 1e-3);
  EXPECT_NEAR(minus_zim(std::log(f_apex)), 36.327126, 1e-6);
}

TEST(CircuitImpedance, FiniteSpaceWarburgTendsToAThirdOfItsResistance) {
  const CustomCircuit c = compile_ok("custom:Wo1");
  const std::vector<double> p = {10, 1, 0.5};
  const std::vector<double> f = {1e-7};
  EXPECT_NEAR(eval_custom_circuit_spectrum(c, p, f)[0].real(), 10.0 / 3.0, 1e-6);
  // And Ws (transmissive end) tends to R itself.
  const std::vector<double> ws = {10, 1, 0.5};
  EXPECT_NEAR(eval_custom_circuit_spectrum(compile_ok("custom:Ws1"), ws, f)[0].real(), 10.0, 1e-5);
}

TEST(CircuitImpedance, WarburgKernelsAgreeWithClosedFormOnBothSidesOfTheSeriesSwitch) {
  // With T = 1 s, P = 0.5: |x| = √ω, so ω = 2e-4 uses the hyperbolic branch and 5e-5 the series.
  for (double w : {1e-9, 5e-5, 9.9e-5, 1.01e-4, 2e-4, 1e-2, 1.0, 1e3, 1e6}) {
    SCOPED_TRACE(w);
    EXPECT_LT(rel_diff(warburg_open_kernel(w, 7.0, 1.0, 0.5), wo_z(7.0, 1.0, 0.5, w)), 1e-11);
    EXPECT_LT(rel_diff(warburg_short_kernel(w, 7.0, 1.0, 0.5), ws_z(7.0, 1.0, 0.5, w)), 1e-11);
    EXPECT_LT(rel_diff(warburg_open_kernel(w, 7.0, 0.3, 0.45), wo_z(7.0, 0.3, 0.45, w)), 1e-11);
  }
}

TEST(CircuitImpedance, TransmissionLineKernels) {
  // Moderate u: compare with √(R/Y)·coth(√(RY)) and √(R/Y)·tanh(√(RY)).
  for (C y : {C(1e-3, 2e-3), C(0.5, 0.1), C(2e-9, 3e-9), C(4.0, -1.0)}) {
    SCOPED_TRACE(y.real());
    const double r = 50;
    const C u = std::sqrt(r * y);
    EXPECT_LT(rel_diff(tlm_coth_kernel(r, y), r * coth(u) / u), 1e-11);
    EXPECT_LT(rel_diff(tlm_tanh_kernel(r, y), r * std::tanh(u) / u), 1e-11);
  }
  // |Re u| = 60: tanh saturates to exactly 1 and the line is exactly R/u.
  const C y(72.0, 0.0);  // R·Y = 3600, u = 60
  EXPECT_EQ(tlm_coth_kernel(50.0, y), C(50.0 / 60.0, 0.0));
  // Vanished admittance: R/3 in series with a huge but finite capacitive reactance.
  EXPECT_EQ(tlm_coth_kernel(9.0, C(0.0, 0.0)), C(3.0, -1e30));
}

TEST(CircuitImpedance, PrincipalSquareRootSignRules) {
  struct Case {
    C s, root;
  };
  const std::vector<Case> cases = {
      {C(4, 0.0), C(2, 0.0)},    {C(4, -0.0), C(2, -0.0)}, {C(-4, 0.0), C(0, 2)},
      {C(-4, -0.0), C(0, -2)},   {C(0, 8), C(2, 2)},       {C(0, -8), C(2, -2)},
      {C(3, 4), C(2, 1)},        {C(-3, -4), C(1, -2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.s.real()) + "," + std::to_string(c.s.imag()));
    const C r = principal_sqrt(c.s);
    EXPECT_NEAR(r.real(), c.root.real(), 1e-15);
    EXPECT_NEAR(r.imag(), c.root.imag(), 1e-15);
    EXPECT_EQ(std::signbit(r.imag()), std::signbit(c.root.imag()));
  }
  EXPECT_EQ(complex_tanh(C(51, 3)), C(1, 0));
  EXPECT_EQ(complex_tanh(C(-51, 3)), C(-1, 0));
}

// Built-in models against their formulas, written independently, at parameters inside the bounds.
struct BuiltinCase {
  std::string key;
  std::vector<double> params;
  std::function<C(const std::vector<double>&, double)> formula;
  std::string custom_key;  // the same circuit in the language, parameters in the same order
};

std::vector<BuiltinCase> builtin_cases() {
  return {
      {"zview_segmented_rq_rwo",
       {12, 3e-5, 0.82, 150, 60, 4, 0.45},
       [](const auto& p, double w) { return p[0] + par(cpe_z(p[1], p[2], w), p[3] + wo_z(p[4], p[5], p[6], w)); },
       "custom:Rs+Q1||(Rct+Wo1)"},
      {"zview_double_rq_qrwo",
       {5, 2e-6, 0.9, 40, 5e-5, 0.78, 120, 30, 8, 0.5},
       [](const auto& p, double w) {
         return p[0] + par(cpe_z(p[1], p[2], w), p[3]) +
                par(cpe_z(p[4], p[5], w), p[6] + wo_z(p[7], p[8], p[9], w));
       },
       "custom:Rs+Q1||Rsei+Q2||(Rct+Wo1)"},
      {"zview_inductive_double_lrqqrwo",
       {2e-6, 5, 2e-6, 0.9, 40, 5e-5, 0.78, 120, 30, 8, 0.5},
       [](const auto& p, double w) {
         return j * w * p[0] + p[1] + par(cpe_z(p[2], p[3], w), p[4]) +
                par(cpe_z(p[5], p[6], w), p[7] + wo_z(p[8], p[9], p[10], w));
       },
       "custom:L1+Rs+Q1||Rsei+Q2||(Rct+Wo1)"},
      {"zview_blocking_rq_q",
       {8, 1e-5, 0.85, 300, 2e-3, 0.92},
       [](const auto& p, double w) { return p[0] + par(cpe_z(p[1], p[2], w), p[3]) + cpe_z(p[4], p[5], w); },
       "custom:Rs+Q1||Rct+Qblk"},
      {"zview_tlm_faradaic",
       {4, 80, 250, 3e-4, 0.88},
       [](const auto& p, double w) {
         const C y = p[3] * std::pow(j * w, p[4]) + 1.0 / p[2];
         const C u = std::sqrt(p[1] * y);
         return p[0] + p[1] * coth(u) / u;
       },
       "custom:Rs+Tlmf1"},
      {"zview_tlm_blocking",
       {4, 80, 3e-4, 0.88},
       [](const auto& p, double w) {
         const C y = p[2] * std::pow(j * w, p[3]);
         const C u = std::sqrt(p[1] * y);
         return p[0] + p[1] * coth(u) / u;
       },
       "custom:Rs+Tlm1"},
  };
}

TEST(BuiltinModelImpedance, MatchesTheCircuitFormulas) {
  const auto f = log_grid(1e6, 1e-3, 61);
  for (const auto& c : builtin_cases()) {
    SCOPED_TRACE(c.key);
    const auto z = eval_builtin_model(c.key, f, c.params);
    ASSERT_EQ(z.size(), f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_LT(rel_diff(z[i], c.formula(c.params, 2 * kPi * f[i])), 1e-10) << "f=" << f[i];
    }
  }
}

TEST(BuiltinModelImpedance, CustomFormsEvaluateEqualToTheBuiltInModels) {
  const auto f = log_grid(1e6, 1e-3, 61);
  for (const auto& c : builtin_cases()) {
    SCOPED_TRACE(c.custom_key);
    const CustomCircuit circuit = compile_ok(c.custom_key);
    ASSERT_EQ(circuit.param_names.size(), c.params.size());
    const auto zb = eval_builtin_model(c.key, f, c.params);
    const auto zc = eval_custom_circuit_spectrum(circuit, c.params, f);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_LT(rel_diff(zc[i], zb[i]), 1e-12) << "f=" << f[i];
  }
}

TEST(BuiltinModelImpedance, LimitsAndDegenerateInputs) {
  const std::vector<double> five = {1, 10, 100, 1000, 1e4};
  // Unknown keys, auto and custom keys: zeros; empty frequency list: empty result.
  for (const char* key : {"nope", "auto", "custom:R1"}) {
    for (const auto& z : eval_builtin_model(key, five, std::vector<double>{1, 2, 3})) EXPECT_EQ(z, C(0, 0));
  }
  EXPECT_TRUE(eval_builtin_model("zview_segmented_rq_rwo", {}, std::vector<double>{1, 2}).empty());

  // Single arc with CPE_P = 1 and no Warburg is the ideal semicircle Rs + Rct/(1 + jωRctC).
  const std::vector<double> semi = {10, 1e-5, 1, 100, 0, 1, 0.5};
  const double f_apex = 1.0 / (2 * kPi * 100 * 1e-5);
  const std::vector<double> fs = {f_apex, 1e-6, 1e9};
  const auto z = eval_builtin_model("zview_segmented_rq_rwo", fs, semi);
  EXPECT_NEAR(z[0].imag(), -50.0, 1e-9);
  EXPECT_NEAR(z[1].real(), 110.0, 1e-6);
  EXPECT_NEAR(z[2].real(), 10.0, 1e-4);

  // Missing trailing parameters count as 0: with only Rs given, the line has R_ion = 0 and no admittance,
  // so the real part is Rs exactly.
  const auto short_params = eval_builtin_model("zview_tlm_blocking", fs, std::vector<double>{7});
  for (const auto& v : short_params) EXPECT_EQ(v.real(), 7.0);

  // Porous blocking line whose CPE admittance has vanished: Rs + R_ion/3 − j·1e30.
  const std::vector<double> f1 = {1.0};
  const auto tiny = eval_builtin_model("zview_tlm_blocking", f1, std::vector<double>{4, 90, 1e-35, 1});
  EXPECT_EQ(tiny[0], C(4 + 30.0, -1e30));

  // Blocking model: Z″ falls without bound at low frequency, Z′ → Rs + Rct for n_blk = 1.
  const std::vector<double> blk = {8, 1e-5, 0.85, 300, 2e-3, 1};
  const auto zl = eval_builtin_model("zview_blocking_rq_q", std::vector<double>{1e-3, 1e-5}, blk);
  EXPECT_LT(zl[1].imag(), 50 * zl[0].imag());
  EXPECT_NEAR(zl[1].real(), 308.0, 1e-3);

  // Inductive model: positive Z″ at high frequency.
  const auto zi = eval_builtin_model("zview_inductive_double_lrqqrwo", std::vector<double>{1e6},
                                     builtin_cases()[2].params);
  EXPECT_GT(zi[0].imag(), 0.0);
}

TEST(CustomCircuitImpedance, ConnectionRulesAtDegenerateValues) {
  const std::vector<double> f0 = {0.0};
  // f = 0: a capacitor is an open branch, so R||C is exactly R, while R+C is hugely capacitive.
  EXPECT_EQ(eval_custom_circuit_spectrum(compile_ok("custom:R1||C1"), std::vector<double>{100, 1e-6}, f0)[0],
            C(100, 0));
  EXPECT_LT(eval_custom_circuit_spectrum(compile_ok("custom:R1+C1"), std::vector<double>{100, 1e-6}, f0)[0].imag(),
            -1e30);
  // A zero resistor shorts its parallel group.
  const std::vector<double> f1 = {1000.0};
  EXPECT_EQ(eval_custom_circuit_spectrum(compile_ok("custom:R1||C1||R2"), std::vector<double>{0, 1e-6, 5}, f1)[0],
            C(0, 0));
  // R1||@R1 is half of R1, with one parameter slot.
  EXPECT_NEAR(eval_custom_circuit_spectrum(compile_ok("custom:R1||@R1"), std::vector<double>{100}, f1)[0].real(),
              50.0, 1e-12);
  // A CPE with exponent 1 is a capacitor of value T.
  const auto zq = eval_custom_circuit_spectrum(compile_ok("custom:Q1"), std::vector<double>{2e-6, 1}, f1)[0];
  const auto zc = eval_custom_circuit_spectrum(compile_ok("custom:C1"), std::vector<double>{2e-6}, f1)[0];
  EXPECT_LT(rel_diff(zq, zc), 1e-14);
  // W with σ = 0 is a short and shorts its group; G with P = 0 is R at every frequency.
  EXPECT_EQ(eval_custom_circuit_spectrum(compile_ok("custom:W1||R1"), std::vector<double>{0, 10}, f1)[0], C(0, 0));
  EXPECT_EQ(eval_custom_circuit_spectrum(compile_ok("custom:G1"), std::vector<double>{42, 3, 0}, f1)[0], C(42, 0));
  // Every branch open: the group is 1e30 Ω.
  EXPECT_EQ(eval_custom_circuit_spectrum(compile_ok("custom:C1||C2"), std::vector<double>{1e-6, 1e-6}, f0)[0],
            C(1e30, 0));
  // Gerischer against its formula.
  const auto zg = eval_custom_circuit_spectrum(compile_ok("custom:G1"), std::vector<double>{42, 3e-3, 0.5}, f1)[0];
  EXPECT_LT(rel_diff(zg, 42.0 / std::pow(1.0 + j * 2.0 * kPi * 1000.0 * 3e-3, 0.5)), 1e-13);
}

TEST(CustomCircuitImpedance, CompiledProgramAgreesWithTheTreeWalk) {
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"custom:R0+Q1||(R1+Wo1)+Q2||(R2+Ws1)", {5, 2e-5, 0.8, 40, 30, 2, 0.45, 1e-3, 0.9, 70, 20, 5, 0.6}},
      {"custom:L1+R0+parallel(R1+C1, Q1, R2||@C1)+G1", {1e-6, 3, 20, 1e-6, 5e-5, 0.7, 90, 15, 0.01, 0.4}},
      {"custom:Tlm1+Tlms1||R9+Tlmf1+Tlmsf1",
       {30, 1e-3, 0.9, 25, 2e-3, 0.8, 500, 40, 300, 5e-4, 0.95, 10, 20, 1e-4, 0.7}},
      {"custom:R1||C1||R2", {0, 1e-6, 5}},
      {"custom:W1+(R1||(C1+R2))", {25, 30, 1e-9, 1e-9}},
  };
  const auto f = log_grid(1e6, 1e-4, 23);
  for (const auto& [key, p] : cases) {
    SCOPED_TRACE(key);
    const CustomCircuit c = compile_ok(key);
    ASSERT_EQ(c.param_names.size(), p.size());
    const auto z = eval_custom_circuit_spectrum(c, p, f);
    for (std::size_t i = 0; i < f.size(); ++i) {
      const C t = eval_circuit_tree(c, c.root, 2 * kPi * f[i], p);
      EXPECT_EQ(z[i], t) << "f=" << f[i];
    }
  }
}

// A Jacobian column re-evaluates only what its parameter affects; every value must equal a full
// evaluation exactly, for each model and each parameter, across both sides of the Warburg series
// switch (|x| < 0.01 at the lowest frequencies with a small T).
TEST(ModelEvaluatorParts, ChangedParameterGivesTheFullEvaluationBitForBit) {
  std::vector<double> f;
  for (int i = 0; i < 40; ++i) f.push_back(1e6 * std::pow(10.0, -9.0 * i / 39.0));
  struct Case {
    std::string key;
    std::vector<double> params;
  };
  const std::vector<Case> cases = {
      {"zview_segmented_rq_rwo", {10, 2e-5, 0.85, 100, 50, 1e-4, 0.45}},
      {"zview_double_rq_qrwo", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_inductive_double_lrqqrwo", {1e-6, 5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"zview_blocking_rq_q", {5, 1e-6, 0.9, 30, 5e-3, 0.95}},
      {"zview_tlm_faradaic", {2, 50, 400, 1e-3, 0.9}},
      {"custom:Rs+Q1||Rsei+Q2||(Rct+Wo1)", {5, 1e-6, 0.9, 30, 5e-5, 0.8, 120, 40, 3, 0.45}},
      {"custom:R0+C1||(R1+Ws1)+G1+W1+L1", {1, 1e-6, 20, 10, 0.01, 0.5, 5, 1e-3, 0.7, 3, 1e-7}},
      {"custom:R0+Tlmf1+Q1||@Q1", {1, 20, 300, 1e-4, 0.85, 1e-3, 0.9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto ref = FitModelRef::resolve(c.key);
    ASSERT_TRUE(ref.ok()) << ref.error();
    ASSERT_EQ(ref->param_count(), c.params.size());
    const ModelEvaluator ev(*ref, f);
    std::vector<C> parts(f.size() * ev.part_stride()), z0(f.size()), zs(f.size());
    ev.eval_parts(c.params, z0, parts);
    EXPECT_EQ(z0, ev.eval(c.params));
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<double> p = c.params;
      p[i] *= 1.0 + 1e-7;
      ev.eval_changed(p, i, parts, zs);
      const auto full = ev.eval(p);
      for (std::size_t k = 0; k < f.size(); ++k) {
        EXPECT_EQ(zs[k].real(), full[k].real()) << k;
        EXPECT_EQ(zs[k].imag(), full[k].imag()) << k;
      }
    }
  }
}

TEST(FitModelRefTest, ResolvesKeysAndKeepsCircuitsAlive) {
  auto single = FitModelRef::resolve("zview_segmented_rq_rwo");
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->param_count(), 7u);
  EXPECT_FALSE(single->has_inductor());
  EXPECT_TRUE(FitModelRef::resolve("zview_inductive_double_lrqqrwo")->has_inductor());

  auto custom = FitModelRef::resolve("custom:L1+R0+Q1||R1");
  ASSERT_TRUE(custom.ok());
  EXPECT_TRUE(custom->is_custom());
  EXPECT_TRUE(custom->has_inductor());
  EXPECT_EQ(custom->key(), "custom:L1+R0+Q1||R1");
  EXPECT_EQ(custom->param_names(), (std::vector<std::string>{"L1", "R0", "Q1_T", "Q1_P", "R1"}));

  EXPECT_EQ(FitModelRef::resolve("custom:R1+").error(), "自定义电路语法错误：运算符或括号后缺少元件表达式。");
  EXPECT_EQ(FitModelRef::resolve("auto").error(), "未知模型: auto");
  EXPECT_EQ(FitModelRef::resolve("zview_x").error(), "未知模型: zview_x");

  // An evaluator keeps its own reference to the circuit.
  std::vector<double> f = {10.0};
  ModelEvaluator ev = [&] { return ModelEvaluator(FitModelRef::resolve("custom:R1+R2").value(), f); }();
  EXPECT_EQ(ev.eval(std::vector<double>{1, 2})[0], C(3, 0));
}

}  // namespace
}  // namespace kelvora::circuits
