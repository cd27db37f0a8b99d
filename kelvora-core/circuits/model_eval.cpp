/*
 * Computes impedance spectra of built-in models and custom circuits over a fixed frequency grid. A
 * FitModelRef names the model; the ModelEvaluator constructor prepares angular frequencies with
 * their logarithms and flattens a custom circuit's tree into a postfix program. eval computes
 * everything from the parameters, while eval_parts also stores reusable intermediate values per
 * frequency. eval_changed reads those values back and recomputes just what depends on one
 * parameter, so it needs parts filled by eval_parts on the same grid and model. A custom circuit
 * too large for the fixed scratch arrays is walked recursively by TreeWalker instead.
 */
#include "circuits/model_eval.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "circuits/kernel_math.h"

namespace kelvora::circuits {

using detail::cdiv;
using detail::cinv;
using detail::cnorm;
using detail::Cx;
using detail::kTiny;

// ---------------------------------------------------------------------------------------------
// FitModelRef

FitModelRef FitModelRef::builtin(BuiltinModel model) {
  FitModelRef ref;
  ref.builtin_ = model;
  ref.key_ = std::string(builtin_model_key(model));
  return ref;
}

FitModelRef FitModelRef::from_key(std::string_view key) {
  if (auto model = builtin_model_from_key(key)) return builtin(*model);
  // A key that is not built in yields a reference with a key but neither model nor circuit: it
  // reports no parameters and evaluates to zeros. Custom expressions are compiled in resolve, not
  // here.
  FitModelRef ref;
  ref.key_ = std::string(key);
  return ref;
}

FitModelRef FitModelRef::from_circuit(CustomCircuit circuit) {
  return from_circuit(std::make_shared<const CustomCircuit>(std::move(circuit)));
}

FitModelRef FitModelRef::from_circuit(std::shared_ptr<const CustomCircuit> circuit) {
  FitModelRef ref;
  // The key has to be read before the move on the next line empties the pointer. A null circuit
  // leaves the key empty and the reference without a model.
  if (circuit) ref.key_ = "custom:" + circuit->expression;
  ref.circuit_ = std::move(circuit);
  return ref;
}

Result<FitModelRef> FitModelRef::resolve(std::string_view key) {
  // Auto fails along with unknown keys, because it names no single circuit that could be
  // evaluated.
  switch (classify_model_key(key)) {
    case ModelKeyKind::Builtin: return from_key(key);
    case ModelKeyKind::Custom: {
      auto compiled = compile_custom_circuit(key);
      if (!compiled) return Err(compiled.error());
      FitModelRef ref = from_circuit(std::move(compiled).value());
      // from_circuit builds its key with a lower-case prefix; overwriting it keeps a requested
      // "CUSTOM:" spelling intact.
      ref.key_ = std::string(key);  // the key exactly as requested
      return ref;
    }
    case ModelKeyKind::Auto:
    case ModelKeyKind::Unknown: break;
  }
  return Err("未知模型: " + std::string(key));
}

std::vector<std::string> FitModelRef::param_names() const {
  // The circuit takes precedence over the built-in model here, in the bounds, in the count and in
  // eval, so these stay consistent with one another.
  if (circuit_) return circuit_->param_names;
  if (builtin_) return model_param_names(builtin_model_key(*builtin_));
  return {};
}

std::optional<ModelBounds> FitModelRef::param_bounds() const {
  if (circuit_) return ModelBounds{circuit_->lower_bounds, circuit_->upper_bounds};
  if (builtin_) return model_param_bounds(builtin_model_key(*builtin_));
  return std::nullopt;
}

std::size_t FitModelRef::param_count() const {
  if (circuit_) return circuit_->param_names.size();
  if (builtin_) return model_param_names(builtin_model_key(*builtin_)).size();
  return 0;
}

bool FitModelRef::has_inductor() const {
  if (circuit_) return circuit_->has_element_kind(ElementKind::L);
  // A reference without a built-in model compares unequal, so it reports no inductor.
  return builtin_ == BuiltinModel::InductiveDouble;
}

// ---------------------------------------------------------------------------------------------
// Element impedances of custom circuits

namespace {

// Four is the largest number of parameters that element_constants reads for one element (Rion,
// Rct, Q and n of the faradaic lines).
constexpr std::size_t kMaxParams = kMaxCircuitElements * 4;

// Per-evaluation constants of one element (meaning by kind, see element_constants).
struct ElementConst {
  ElementKind kind;
  double a, b, c, d, e, f;
};

// A parameter vector that is too short reads as 0 instead of running past its end.
double param_at(std::span<const double> params, std::size_t i) { return i < params.size() ? params[i] : 0.0; }

ElementConst element_constants(const CircuitElement& el, std::span<const double> params) {
  // Reads four consecutive values whatever the kind; those beyond the kind's own parameters may
  // belong to the next element and are ignored by the switch. The cosines, sines and logarithms
  // depend on parameters alone, so the program path computes them once, outside the frequency
  // loop.
  const std::size_t o = el.param_offset;
  const double p1 = param_at(params, o), p2 = param_at(params, o + 1), p3 = param_at(params, o + 2),
               p4 = param_at(params, o + 3);
  ElementConst k{el.kind, 0, 0, 0, 0, 0, 0};
  switch (el.kind) {
    case ElementKind::R:
    case ElementKind::L:
    case ElementKind::W: k.a = p1; break;
    // The floor keeps the division in -1/(ωC) finite when C is zero or negative.
    case ElementKind::C: k.a = std::max(p1, kTiny); break;
    case ElementKind::Q:  // a = max(T,1e-30), b = P, c/d = cos/sin(Pπ/2)
      k.a = std::max(p1, kTiny);
      k.b = p2;
      k.c = std::cos(p2 * detail::kHalfPi);
      k.d = std::sin(p2 * detail::kHalfPi);
      break;
    case ElementKind::Wo:
    case ElementKind::Ws:  // a = R, b = ln max(T,1e-30), c = P, d/e = cos/sin(Pπ/2)
      k.a = p1;
      k.b = std::log(std::max(p2, kTiny));
      k.c = p3;
      k.d = std::cos(p3 * detail::kHalfPi);
      k.e = std::sin(p3 * detail::kHalfPi);
      break;
    case ElementKind::G:  // a = R, b = max(T,1e-30), c = P
      k.a = p1;
      k.b = std::max(p2, kTiny);
      k.c = p3;
      break;
    case ElementKind::Tlm:
    case ElementKind::Tlms:  // a = Rion, b = Q (not clamped), c = n, d/e = cos/sin(nπ/2)
      k.a = p1;
      k.b = p2;
      k.c = p3;
      k.d = std::cos(p3 * detail::kHalfPi);
      k.e = std::sin(p3 * detail::kHalfPi);
      break;
    case ElementKind::Tlmf:
    case ElementKind::Tlmsf:  // as Tlm plus f = 1/max(Rct,1e-30)
      k.a = p1;
      // Rct is the second parameter, so Q and n move to the third and fourth. They still land in b
      // and c, which lets element_impedance treat the four line kinds alike. Rct = 0 becomes a
      // conductance of 1e30 S rather than a division by zero.
      k.f = 1.0 / std::max(p2, kTiny);
      k.b = p3;
      k.c = p4;
      k.d = std::cos(p4 * detail::kHalfPi);
      k.e = std::sin(p4 * detail::kHalfPi);
      break;
  }
  return k;
}

// Impedance of one element at ω (already ≥ 1e-30) with ln ω.
Cx element_impedance(const ElementConst& k, double omega, double ln_omega) {
  switch (k.kind) {
    case ElementKind::R: return {k.a, 0.0};
    case ElementKind::C: return {0.0, -1.0 / (omega * k.a)};
    case ElementKind::L: return {0.0, omega * k.a};
    // With n = 1 the admittance is jωQ, so this becomes the capacitor's -j/(ωQ); with n = 0 it is
    // the resistance 1/Q.
    case ElementKind::Q: return cinv(detail::cpe_admittance(k.a, k.b, ln_omega, k.c, k.d));
    case ElementKind::W: {
      // Equal real and negative imaginary parts give the 45° line: a coefficient of 2 at ω = 4
      // yields 1 - 1j.
      const double s = k.a / std::sqrt(omega);
      return {s, -s};
    }
    case ElementKind::Wo:
    case ElementKind::Ws: {
      double mag = 0.0;
      const Cx x = detail::warburg_x(detail::warburg_ln_m(ln_omega, k.b), k.c, k.d, k.e, &mag);
      return k.kind == ElementKind::Wo ? detail::warburg_open_from_x(k.a, x, mag)
                                       : detail::warburg_short_from_x(k.a, x, mag);
    }
    case ElementKind::G: {
      // R / (1 + jωT)^P in polar form; P = 0 gives exactly R.
      if (k.c == 0.0) return {k.a, 0.0};
      const double wt = omega * k.b;
      const double mod = std::pow(std::sqrt(1.0 + wt * wt), k.c);
      // Written as a negated comparison so that a NaN modulus also falls back to plain R. For a
      // positive P the modulus is at least 1; a strongly negative P can make it vanish. Worked
      // case: ωT = 1 and P = 1 give modulus √2 and angle π/4, hence R/(1 + j) = R·(1 - j)/2.
      if (!(mod >= kTiny)) return {k.a, 0.0};
      const double ang = k.c * std::atan2(wt, 1.0);
      return cdiv(Cx(k.a, 0.0), Cx(mod * std::cos(ang), mod * std::sin(ang)));
    }
    case ElementKind::Tlm:
    case ElementKind::Tlms:
    case ElementKind::Tlmf:
    case ElementKind::Tlmsf: {
      Cx y = detail::cpe_admittance(k.b, k.c, ln_omega, k.d, k.e);
      // The charge-transfer conductance lies parallel to the CPE along the line, so as ω falls
      // (with n > 0) the admittance tends to 1/Rct instead of vanishing and the impedance stays
      // finite.
      if (k.kind == ElementKind::Tlmf || k.kind == ElementKind::Tlmsf) y += Cx(k.f, 0.0);
      const bool reflective = k.kind == ElementKind::Tlm || k.kind == ElementKind::Tlmf;
      return reflective ? detail::tlm_coth(k.a, y) : detail::tlm_tanh(k.a, y);
    }
  }
  return {};
}

// Parallel connection of branch impedances, one branch at a time: a short (|Z| < 1e-30) shorts the
// group; a non-finite or huge (|Z| ≥ 1e30) branch is open and skipped; with every branch open the
// group is 1e30 Ω.
struct ParallelSum {
  Cx admittance{0.0, 0.0};
  bool shorted = false;

  // Returns false once the group is shorted (the remaining branches need not be looked at).
  bool add(Cx z) {
    // This is |Z|², so the limits on |Z| appear squared: 1e-60 for a short and 1e60 for an open
    // branch.
    const double n = cnorm(z);
    if (n < kTiny * kTiny) {
      shorted = true;
      return false;
    }
    // Returning true skips this branch but lets the following ones count. The test must come
    // before the division, since one NaN added to the sum would spoil the whole group.
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag()) || n >= 1e60) return true;
    // Adds 1/Z as conj(Z)/|Z|². Two branches of 2 Ω add 0.5 S each, and impedance() turns the 1 S
    // into 1 Ω.
    const double k = 1.0 / n;
    admittance += Cx(z.real() * k, -z.imag() * k);
    return true;
  }

  Cx impedance() const {
    if (shorted) return {0.0, 0.0};
    const double na = cnorm(admittance);
    // Reached when no branch added any admittance, which includes a group without branches; the
    // finite value keeps later sums free of infinities.
    if (na < kTiny * kTiny) return {1e30, 0.0};
    const double k = 1.0 / na;
    return {admittance.real() * k, -admittance.imag() * k};
  }
};

struct TreeWalker {
  const CustomCircuit& circuit;
  std::span<const double> params;
  double omega;
  double ln_omega;

  Cx walk(const CircuitNode& node) const {
    switch (node.type) {
      case CircuitNode::Type::Element: {
        // An element index outside the list counts as 0 Ω: it adds nothing in series but shorts a
        // parallel group.
        if (node.element >= circuit.elements.size()) return {};
        // Recomputes the element's constants at each visit, so at each frequency too; this path
        // trades speed for having no size limit on the circuit.
        return element_impedance(element_constants(circuit.elements[node.element], params), omega, ln_omega);
      }
      case CircuitNode::Type::Series: {
        Cx sum(0.0, 0.0);
        for (const auto& child : node.children) sum += walk(child);
        return sum;
      }
      case CircuitNode::Type::Parallel: {
        // A short ends the group before its later branches are evaluated.
        ParallelSum sum;
        for (const auto& child : node.children) {
          if (!sum.add(walk(child))) break;
        }
        return sum.impedance();
      }
    }
    return {};
  }
};

// Postfix program of a tree; false when it would not fit the evaluator's fixed scratch arrays.
bool build_program(const CircuitNode& node, std::size_t element_count, std::vector<std::uint8_t>& codes,
                   std::vector<std::uint16_t>& args, std::size_t depth, std::size_t& max_depth) {
  // depth is the number of results already on the stack when this node starts, and each later
  // sibling starts one higher. For R in series with (Q parallel R), the three elements are pushed
  // at depths 0, 1 and 2, so max_depth becomes 3. On failure the vectors may be partly filled, and
  // the caller must discard them.
  if (node.type == CircuitNode::Type::Element) {
    if (node.element >= element_count) return false;
    // Code 0 pushes the element named in args; codes 1 and 2 combine the top args entries in
    // series or in parallel.
    codes.push_back(0);
    args.push_back(static_cast<std::uint16_t>(node.element));
    max_depth = std::max(max_depth, depth + 1);
    return true;
  }
  // The child count is later stored in 8 bits, so a larger group would be truncated; such a
  // circuit takes the recursive path.
  if (node.children.size() > 255) return false;
  std::size_t d = depth;
  for (const auto& child : node.children) {
    if (!build_program(child, element_count, codes, args, d, max_depth)) return false;
    ++d;
  }
  // The operator follows all its children, so its operands are the topmost entries when it runs.
  codes.push_back(node.type == CircuitNode::Type::Series ? 1 : 2);
  args.push_back(static_cast<std::uint16_t>(node.children.size()));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Built-in model pieces

constexpr std::uint16_t kNoElement = 0xFFFF;
// The largest index value, which no real parameter reaches. It serves both as a changed parameter
// that matches no single one and as the marker for recomputing every element.
constexpr std::size_t kAllChanged = static_cast<std::size_t>(-1);

// CPE parameters with cos(nπ/2) and sin(nπ/2) already formed, so a frequency step costs one
// exponential and no trigonometry.
struct Cpe {
  double q, n, c, s;
};
// RQ-type CPE: Q raised to at least 1e-30.
Cpe rq_cpe(double q, double n) {
  return Cpe{std::max(q, kTiny), n, std::cos(n * detail::kHalfPi), std::sin(n * detail::kHalfPi)};
}
Cx cpe_y(const Cpe& k, double ln_w) { return detail::cpe_admittance(k.q, k.n, ln_w, k.c, k.s); }

// Open-Warburg constants. The resistance is used only in z_wo, after x and tanh x are known, so a
// change of R leaves cached WoX values valid.
struct Wo {
  double r, ln_t, p, c, s;
};
Wo wo_consts(double r, double t, double pp) {
  return Wo{r, std::log(std::max(t, kTiny)), pp, std::cos(pp * detail::kHalfPi), std::sin(pp * detail::kHalfPi)};
}
// The R-independent part of an open Warburg at one frequency: x = (jωT)^P, |x| and tanh x.
struct WoX {
  Cx x;
  double mag;
  Cx th;
};
WoX wo_x(const Wo& k, double ln_w) {
  WoX v{};
  v.x = detail::warburg_x(detail::warburg_ln_m(ln_w, k.ln_t), k.p, k.c, k.s, &v.mag);
  // For |x| < 0.01 this stores 0 rather than a tanh; z_wo takes the series branch for the same |x|
  // and does not read it.
  v.th = detail::warburg_open_tanh(v.x, v.mag);
  return v;
}
Cx z_wo(const Wo& k, const WoX& v) { return detail::warburg_open_from_tanh(k.r, v.x, v.mag, v.th); }

// 1/(Y_Q + 1/(R + Z_W)): the Randles-type charge-transfer arc.
Cx randles(Cx y_q, double r, Cx z_w) { return cinv(y_q + cinv(Cx(r, 0.0) + z_w)); }
// 1/(Y_Q + 1/R), 1/R unguarded (the bounds keep R away from zero).
Cx rq(Cx y_q, double r) { return cinv(y_q + Cx(1.0 / r, 0.0)); }

// Cached values per frequency: CPE admittances, then (x, |x|, tanh x) of the Warburg. The porous
// models keep none (everything but Rs passes through the line's coth).
std::size_t builtin_part_stride(BuiltinModel model) {
  // These counts must match the slot numbers used in eval_builtin_parts. A Warburg occupies three
  // slots, so the single arc needs 1 + 3 and the double arc 2 + 3. A stride of 0 sends eval_parts
  // and eval_changed to a full evaluation.
  switch (model) {
    case BuiltinModel::SingleArc: return 4;        // Y_Q | x, |x|, tanh x
    case BuiltinModel::DoubleArc:                  // Y_Q1, Y_Q2 | x, |x|, tanh x
    case BuiltinModel::InductiveDouble: return 5;  // as the double arc
    case BuiltinModel::Blocking: return 2;         // Y_Q1, Y_Qblk
    case BuiltinModel::TlmFaradaic:
    case BuiltinModel::TlmBlocking: return 0;
  }
  return 0;
}

// One CPE admittance slot: recomputed when `fresh`, else read back; stored when `record`.
inline Cx cpe_slot(bool fresh, const Cpe& k, double ln_w, const Impedance* in, Impedance* out) {
  // The input pointer is read only when the part is not fresh. Callers mark all parts fresh when
  // there is no cache, so a null pointer is not dereferenced.
  const Cx y = fresh ? cpe_y(k, ln_w) : *in;
  if (out) *out = y;
  return y;
}

// The Warburg's three slots (x, |x| as a real, tanh x), handled as cpe_slot.
inline WoX wo_slot(bool fresh, const Wo& k, double ln_w, const Impedance* in, Impedance* out) {
  // The cache holds complex numbers, so |x| travels as the real part of the middle slot; the order
  // here must match the writes below.
  const WoX v = fresh ? wo_x(k, ln_w) : WoX{in[0], in[1].real(), in[2]};
  if (out) {
    out[0] = v.x;
    out[1] = Cx(v.mag, 0.0);
    out[2] = v.th;
  }
  return v;
}

// Runs a circuit's postfix program over its element impedances; `stack` holds the program's depth.
template <class Program>
Cx run_postfix(const Program& program, const Cx* z_el, Cx* stack) {
  // For R in series with (Q parallel R), the three impedances are pushed, the parallel step
  // replaces the upper two with one value, and the series step adds that to the first, leaving a
  // single entry.
  std::size_t top = 0;
  for (const auto& op : program) {
    if (op.code == 0) {
      stack[top++] = z_el[op.index];
      continue;
    }
    // The operands are the top op.count entries, in the order the children were written.
    const std::size_t base = top - op.count;
    Cx r;
    if (op.code == 1) {
      r = stack[base];
      for (std::size_t k = base + 1; k < top; ++k) r += stack[k];
    } else {
      ParallelSum sum;
      // The work happens in the loop condition: add returns false at a short, which ends the loop
      // just as it ends the group in TreeWalker.
      for (std::size_t k = base; k < top && sum.add(stack[k]); ++k) {
      }
      r = sum.impedance();
    }
    top = base;
    stack[top++] = r;
  }
  // Each operator replaces its operands with one result, so the root's impedance is what remains
  // at the bottom.
  return stack[0];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ModelEvaluator

ModelEvaluator::ModelEvaluator(FitModelRef model, std::span<const double> freq_hz) : model_(std::move(model)) {
  const std::size_t n = freq_hz.size();
  omega_raw_.resize(n);
  ln_omega_f_.resize(n);
  omega_c_.resize(n);
  ln_omega_c_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double f = freq_hz[i];
    // Two frequency sets differ in where the 1e-30 floor applies. For f = 0 the raw set keeps ω =
    // 0 with ln ω = ln(1e-30) ≈ -69.08, while the clamped set has ω ≈ 6.28e-30 with ln ω ≈ -67.24.
    // The arc and blocking models use the raw set; custom circuits and the porous models use the
    // clamped one. Full and cached evaluation of a model must read the same set or their results
    // would differ at the floor.
    omega_raw_[i] = detail::kTwoPi * f;
    ln_omega_f_[i] = std::log(std::max(omega_raw_[i], kTiny));
    omega_c_[i] = detail::kTwoPi * std::max(f, kTiny);
    ln_omega_c_[i] = std::log(omega_c_[i]);
  }
  if (const CustomCircuit* c = model_.circuit()) {
    std::vector<std::uint8_t> codes;
    std::vector<std::uint16_t> args;
    std::size_t max_depth = 0;
    // The size checks protect the fixed arrays in eval_program, and the element count is tested
    // before any code is generated. If one test fails, program_ stays empty and eval falls back to
    // the tree walk.
    const bool fits = c->elements.size() <= kMaxCircuitElements && c->param_names.size() <= kMaxParams &&
                      build_program(c->root, c->elements.size(), codes, args, 0, max_depth) &&
                      max_depth <= kMaxCircuitNodes;
    if (fits) {
      program_.reserve(codes.size());
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const bool element = codes[i] == 0;
        // The operand means a child count for operators and an element index for pushes; the field
        // that does not apply is set to 0.
        program_.push_back({codes[i], static_cast<std::uint8_t>(element ? 0 : args[i]),
                            static_cast<std::uint16_t>(element ? args[i] : 0)});
      }
      // Owner of each parameter; a parameter no element or two elements claim is marked kNoElement
      // and a change to it re-evaluates every element.
      param_element_.assign(c->param_names.size(), kNoElement);
      // Remembers that a parameter was claimed even after its owner was reset to kNoElement, so a
      // third claim cannot make it look uniquely owned again.
      std::vector<char> claimed(c->param_names.size(), 0);
      for (std::size_t e = 0; e < c->elements.size(); ++e) {
        const CircuitElement& el = c->elements[e];
        const std::size_t count = element_kind_param_count(el.kind);
        for (std::size_t k = el.param_offset; k < el.param_offset + count && k < param_element_.size(); ++k) {
          param_element_[k] = claimed[k] ? kNoElement : static_cast<std::uint16_t>(e);
          claimed[k] = 1;
        }
      }
      // One cached impedance per element and frequency; the values for frequency i start at i
      // times the stride.
      part_stride_ = c->elements.size();
    }
  }
  if (auto b = model_.builtin_model()) part_stride_ = builtin_part_stride(*b);
}

std::vector<Impedance> ModelEvaluator::eval(std::span<const double> params) const {
  std::vector<Impedance> out(size());
  eval(params, out);
  return out;
}

void ModelEvaluator::eval(std::span<const double> params, std::span<Impedance> out) const {
  // Only the part that both the grid and the output cover is written; surplus output entries keep
  // their old values.
  const std::size_t n = std::min(size(), out.size());
  if (const CustomCircuit* c = model_.circuit()) {
    if (!program_.empty()) {
      eval_program(params, out.first(n));
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = TreeWalker{*c, params, omega_c_[i], ln_omega_c_[i]}.walk(c->root);
    }
    return;
  }
  if (auto b = model_.builtin_model()) {
    eval_builtin(*b, params, out.first(n));
    return;
  }
  // A reference with neither circuit nor built-in model, such as one made from an unknown key,
  // gives a spectrum of zeros.
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), Impedance(0.0, 0.0));
}

void ModelEvaluator::eval_program(std::span<const double> params, std::span<Impedance> out) const {
  // Requires a non-empty program_, which implies that a circuit is present and that its elements
  // and stack depth fit the arrays below.
  const CustomCircuit& c = *model_.circuit();
  const std::size_t ne = c.elements.size();
  std::array<ElementConst, kMaxCircuitElements> consts;
  for (std::size_t e = 0; e < ne; ++e) consts[e] = element_constants(c.elements[e], params);

  std::array<Cx, kMaxCircuitElements> z_el;
  std::array<Cx, kMaxCircuitNodes> stack;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double w = omega_c_[i], lw = ln_omega_c_[i];
    // Element impedances are computed before the program runs, so a shorted group saves no element
    // work here, unlike in the tree walk; the combined result follows the same rules.
    for (std::size_t e = 0; e < ne; ++e) z_el[e] = element_impedance(consts[e], w, lw);
    out[i] = run_postfix(program_, z_el.data(), stack.data());
  }
}

void ModelEvaluator::eval_program_parts(std::span<const double> params, std::size_t changed,
                                        const Impedance* parts_in, Impedance* parts_out,
                                        std::span<Impedance> out) const {
  const CustomCircuit& c = *model_.circuit();
  const std::size_t ne = c.elements.size();
  // The one element to recompute, or every element.
  const std::size_t only = parts_in != nullptr && changed < param_element_.size() &&
                                   param_element_[changed] != kNoElement
                               ? param_element_[changed]
                               : kAllChanged;
  std::array<ElementConst, kMaxCircuitElements> consts;
  for (std::size_t e = 0; e < ne; ++e) {
    // With a single changed element the other entries stay unset, and the loop below must not read
    // them.
    if (only == kAllChanged || e == only) consts[e] = element_constants(c.elements[e], params);
  }

  std::array<Cx, kMaxCircuitElements> z_el;
  std::array<Cx, kMaxCircuitNodes> stack;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double w = omega_c_[i], lw = ln_omega_c_[i];
    if (only == kAllChanged) {
      for (std::size_t e = 0; e < ne; ++e) z_el[e] = element_impedance(consts[e], w, lw);
    } else {
      // Works on a copy of the cached row, leaving parts_in untouched, so one cached base point
      // can serve a series of single-parameter changes.
      std::copy_n(parts_in + i * ne, ne, z_el.begin());
      z_el[only] = element_impedance(consts[only], w, lw);
    }
    // Null when called from eval_changed, which leaves the cache at its base point.
    if (parts_out != nullptr) std::copy_n(z_el.begin(), ne, parts_out + i * ne);
    out[i] = run_postfix(program_, z_el.data(), stack.data());
  }
}

void ModelEvaluator::eval_parts(std::span<const double> params, std::span<Impedance> out,
                                std::span<Impedance> parts) const {
  const std::size_t n = std::min(size(), out.size());
  // Without cacheable parts, or with too small a buffer, the spectrum is still computed but parts
  // is left unwritten. eval_changed applies the same test, so the same buffers make it evaluate in
  // full instead of reading unset values.
  if (part_stride_ == 0 || parts.size() < n * part_stride_) {
    eval(params, out);
    return;
  }
  if (model_.circuit() != nullptr) {
    eval_program_parts(params, kAllChanged, nullptr, parts.data(), out.first(n));
  } else {
    eval_builtin_parts(*model_.builtin_model(), params, kAllChanged, nullptr, parts.data(), out.first(n));
  }
}

// params is the complete vector with the new value already in place, and it may differ from the
// vector given to eval_parts only at index changed. A second difference would go unnoticed
// wherever a cached part depends on it. In the single arc, changed = 3 (Rct) reuses all four slots
// and repeats just the final combination, while changed = 5 (Wo_T) recomputes the Warburg slots
// and keeps the CPE.
void ModelEvaluator::eval_changed(std::span<const double> params, std::size_t changed,
                                  std::span<const Impedance> parts, std::span<Impedance> out) const {
  const std::size_t n = std::min(size(), out.size());
  if (part_stride_ == 0 || parts.size() < n * part_stride_) {
    eval(params, out);
    return;
  }
  if (model_.circuit() != nullptr) {
    eval_program_parts(params, changed, parts.data(), nullptr, out.first(n));
  } else {
    eval_builtin_parts(*model_.builtin_model(), params, changed, parts.data(), nullptr, out.first(n));
  }
}

// ---------------------------------------------------------------------------------------------
// Built-in models

void ModelEvaluator::eval_builtin(BuiltinModel model, std::span<const double> params,
                                  std::span<Impedance> out) const {
  // Eleven is the length of the longest built-in list, the inductive double arc; values beyond
  // that are not copied.
  std::array<double, 11> p{};  // missing trailing parameters count as 0
  std::copy_n(params.begin(), std::min(params.size(), p.size()), p.begin());

  auto randles_at = [](const Cpe& q, double r, const Wo& w, double ln_w) {
    return randles(cpe_y(q, ln_w), r, z_wo(w, wo_x(w, ln_w)));
  };
  auto rq_at = [](const Cpe& q, double r, double ln_w) { return rq(cpe_y(q, ln_w), r); };

  const std::size_t n = out.size();
  switch (model) {
    case BuiltinModel::SingleArc: {  // Rs, CPE_T, CPE_P, Rct, Wo_R, Wo_T, Wo_P
      const Cpe q = rq_cpe(p[1], p[2]);
      const Wo w = wo_consts(p[4], p[5], p[6]);
      for (std::size_t i = 0; i < n; ++i) out[i] = Cx(p[0], 0.0) + randles_at(q, p[3], w, ln_omega_f_[i]);
      break;
    }
    case BuiltinModel::DoubleArc: {  // Rs, Q1, n1, Rsei, Q2, n2, Rct, Wo_R, Wo_T, Wo_P
      const Cpe q1 = rq_cpe(p[1], p[2]), q2 = rq_cpe(p[4], p[5]);
      const Wo w = wo_consts(p[7], p[8], p[9]);
      for (std::size_t i = 0; i < n; ++i) {
        const double lw = ln_omega_f_[i];
        out[i] = Cx(p[0], 0.0) + rq_at(q1, p[3], lw) + randles_at(q2, p[6], w, lw);
      }
      break;
    }
    case BuiltinModel::InductiveDouble: {  // L, then the double-arc parameters
      const Cpe q1 = rq_cpe(p[2], p[3]), q2 = rq_cpe(p[5], p[6]);
      const Wo w = wo_consts(p[8], p[9], p[10]);
      for (std::size_t i = 0; i < n; ++i) {
        const double lw = ln_omega_f_[i];
        // The inductor's reactance uses the raw ω, so it is exactly 0 at f = 0, while the arcs
        // work from the floored logarithm.
        out[i] = Cx(p[1], omega_raw_[i] * p[0]) + rq_at(q1, p[4], lw) + randles_at(q2, p[7], w, lw);
      }
      break;
    }
    case BuiltinModel::Blocking: {  // Rs, Q1, n1, Rct, Q_blk, n_blk
      const Cpe q1 = rq_cpe(p[1], p[2]), qb = rq_cpe(p[4], p[5]);
      for (std::size_t i = 0; i < n; ++i) {
        const double lw = ln_omega_f_[i];
        // The blocking CPE is in series and has no parallel resistance, so for n_blk > 0 its
        // impedance keeps growing as the frequency falls.
        out[i] = Cx(p[0], 0.0) + rq_at(q1, p[3], lw) + cinv(cpe_y(qb, lw));
      }
      break;
    }
    case BuiltinModel::TlmFaradaic:    // Rs, R_ion, R_ct, Q_dl, n_dl
    case BuiltinModel::TlmBlocking: {  // Rs, R_ion, Q_dl, n_dl
      const bool faradaic = model == BuiltinModel::TlmFaradaic;
      // With Q_dl = 0 the blocking line's admittance vanishes and tlm_coth returns its open value
      // (R_ion/3, -1e30) instead of dividing by zero.
      const double q = faradaic ? p[3] : p[2];  // Q_dl unclamped in the porous models
      const double ndl = faradaic ? p[4] : p[3];
      const double g_ct = faradaic ? 1.0 / std::max(p[2], kTiny) : 0.0;
      const double c = std::cos(ndl * detail::kHalfPi), s = std::sin(ndl * detail::kHalfPi);
      for (std::size_t i = 0; i < n; ++i) {
        // Takes the clamped logarithm, as the line elements of custom circuits do, so both forms
        // of a line agree at very low frequencies.
        Cx y = detail::cpe_admittance(q, ndl, ln_omega_c_[i], c, s);
        if (faradaic) y += Cx(g_ct, 0.0);
        out[i] = Cx(p[0], 0.0) + detail::tlm_coth(p[1], y);
      }
      break;
    }
  }
}

void ModelEvaluator::eval_builtin_parts(BuiltinModel model, std::span<const double> params, std::size_t changed,
                                        const Impedance* parts_in, Impedance* parts_out,
                                        std::span<Impedance> out) const {
  std::array<double, 11> p{};  // missing trailing parameters count as 0
  std::copy_n(params.begin(), std::min(params.size(), p.size()), p.begin());
  const std::size_t stride = part_stride_;
  // A part is recomputed when nothing is cached or one of its two parameters has moved.
  auto fresh = [&](std::size_t a, std::size_t b) { return parts_in == nullptr || changed == a || changed == b; };
  // Slots are stored frequency by frequency: in the double arc (stride 5), slot 1 of frequency 2
  // is entry 11. A null result means there is no cache to read.
  auto in_at = [&](std::size_t i, std::size_t slot) -> const Impedance* {
    return parts_in != nullptr ? parts_in + i * stride + slot : nullptr;
  };
  auto out_at = [&](std::size_t i, std::size_t slot) -> Impedance* {
    return parts_out != nullptr ? parts_out + i * stride + slot : nullptr;
  };

  const std::size_t n = out.size();
  switch (model) {
    case BuiltinModel::SingleArc: {  // Rs, CPE_T, CPE_P, Rct, Wo_R, Wo_T, Wo_P
      const Cpe q = rq_cpe(p[1], p[2]);
      const Wo w = wo_consts(p[4], p[5], p[6]);
      // Indices 5 and 6 are Wo_T and Wo_P. Wo_R (index 4) is left out because it enters in z_wo,
      // which runs on each call, just as Rs and Rct enter in the sum below.
      const bool fq = fresh(1, 2), fw = fresh(5, 6);
      for (std::size_t i = 0; i < n; ++i) {
        const double lw = ln_omega_f_[i];
        const Cx yq = cpe_slot(fq, q, lw, in_at(i, 0), out_at(i, 0));
        const WoX v = wo_slot(fw, w, lw, in_at(i, 1), out_at(i, 1));
        out[i] = Cx(p[0], 0.0) + randles(yq, p[3], z_wo(w, v));
      }
      break;
    }
    case BuiltinModel::DoubleArc:          // Rs, Q1, n1, Rsei, Q2, n2, Rct, Wo_R, Wo_T, Wo_P
    case BuiltinModel::InductiveDouble: {  // L, then the double-arc parameters
      // The inductor occupies index 0 and shifts the rest by one, so Rct sits at 6 in the double
      // arc and at 7 in the inductive one.
      const std::size_t o = model == BuiltinModel::InductiveDouble ? 1 : 0;
      const Cpe q1 = rq_cpe(p[o + 1], p[o + 2]), q2 = rq_cpe(p[o + 4], p[o + 5]);
      const Wo w = wo_consts(p[o + 7], p[o + 8], p[o + 9]);
      const bool f1 = fresh(o + 1, o + 2), f2 = fresh(o + 4, o + 5), fw = fresh(o + 8, o + 9);
      for (std::size_t i = 0; i < n; ++i) {
        const double lw = ln_omega_f_[i];
        const Cx y1 = cpe_slot(f1, q1, lw, in_at(i, 0), out_at(i, 0));
        const Cx y2 = cpe_slot(f2, q2, lw, in_at(i, 1), out_at(i, 1));
        // The Warburg fills slots 2 to 4, after the two CPE admittances.
        const WoX v = wo_slot(fw, w, lw, in_at(i, 2), out_at(i, 2));
        // With an inductor p[0] is L and p[1] is Rs; without one p[0] is Rs. This must stay equal
        // to the leading term in eval_builtin, or cached and full evaluation would disagree.
        const Cx head = o == 1 ? Cx(p[1], omega_raw_[i] * p[0]) : Cx(p[0], 0.0);
        out[i] = head + rq(y1, p[o + 3]) + randles(y2, p[o + 6], z_wo(w, v));
      }
      break;
    }
    case BuiltinModel::Blocking: {  // Rs, Q1, n1, Rct, Q_blk, n_blk
      const Cpe q1 = rq_cpe(p[1], p[2]), qb = rq_cpe(p[4], p[5]);
      const bool f1 = fresh(1, 2), fb = fresh(4, 5);
      for (std::size_t i = 0; i < n; ++i) {
        const double lw = ln_omega_f_[i];
        const Cx y1 = cpe_slot(f1, q1, lw, in_at(i, 0), out_at(i, 0));
        const Cx yb = cpe_slot(fb, qb, lw, in_at(i, 1), out_at(i, 1));
        // The blocking CPE is cached as an admittance like the other one and inverted here.
        out[i] = Cx(p[0], 0.0) + rq(y1, p[3]) + cinv(yb);
      }
      break;
    }
    case BuiltinModel::TlmFaradaic:
    // The porous models have stride 0 and cache nothing, so they are evaluated in full and both
    // parts pointers are ignored.
    case BuiltinModel::TlmBlocking: eval_builtin(model, params, out); break;
  }
}

// ---------------------------------------------------------------------------------------------
// Free functions

std::vector<Impedance> eval_builtin_model(std::string_view key, std::span<const double> freq_hz,
                                          std::span<const double> params) {
  // from_key does not compile expressions, so a custom, auto or unknown key gives zeros here
  // rather than an error.
  return ModelEvaluator(FitModelRef::from_key(key), freq_hz).eval(params);
}

std::vector<Impedance> eval_custom_circuit_spectrum(const CustomCircuit& circuit, std::span<const double> params,
                                                    std::span<const double> freq_hz) {
  // Non-owning view of the caller's circuit for the duration of this call.
  auto view = std::shared_ptr<const CustomCircuit>(std::shared_ptr<const CustomCircuit>(), &circuit);
  // The pointer made above owns nothing, so it must not outlive this call; the evaluator holding
  // it is a temporary, and the spectrum is returned by value.
  return ModelEvaluator(FitModelRef::from_circuit(std::move(view)), freq_hz).eval(params);
}

// Evaluates any node of the tree, so the impedance of a single branch can be obtained. params is
// still the whole circuit's vector, because elements find their values by offset into it.
Impedance eval_circuit_tree(const CustomCircuit& circuit, const CircuitNode& node, double omega_rad_s,
                            std::span<const double> params) {
  // The logarithm is taken after the floor, so that ω and ln ω describe the same frequency for
  // zero or negative input.
  const double w = std::max(omega_rad_s, kTiny);
  return TreeWalker{circuit, params, w, std::log(w)}.walk(node);
}

std::vector<Impedance> eval_model(const FitModelRef& model, std::span<const double> freq_hz,
                                  std::span<const double> params) {
  // Builds the frequency tables and the program anew on each call; repeated evaluations on one
  // grid are cheaper through a ModelEvaluator that is kept.
  return ModelEvaluator(model, freq_hz).eval(params);
}

}  // namespace kelvora::circuits
