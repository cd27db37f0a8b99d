/*
 * Computes effective capacitances, time constants and characteristic frequencies of resistor-CPE
 * pairs from a map of parameter values. For a built-in model the parameter names are spelled out
 * per model; a custom key is compiled and its tree searched for parallel groups that reduce to one
 * resistance and one CPE, or else for a lone faradaic transmission line. Both routes end in
 * write_pair, which judges the numbers and writes the result keys. Missing or unusable values lead
 * to absent keys instead of errors, so callers have to test for presence.
 */
#include "circuits/derived_quantities.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "circuits/model_catalog.h"

namespace kelvora::circuits {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool valid(double v) { return std::isfinite(v) && v > 0.0; }

std::optional<double> lookup(const FloatMap& params, const std::string& name) {
  const auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// Writes the four values of one R‖CPE pair under the label ("" for the unlabelled keys). `rs_b` is
// the series resistance for Brug's formula; none or an invalid value leaves the Brug entry out.
void write_pair(FloatMap& out, const std::string& label, double r, double q, double n, std::optional<double> rs_b) {
  // An unusable pair writes no keys. Keeping n above 0.1 holds the exponent 1/n below 10, and the
  // negated comparison matches the other tests in refusing what is not proven good.
  if (!valid(r) || !valid(q) || !std::isfinite(n) || !(n > 0.1)) return;
  // With r = 100, q = 1e-4 and n = 0.5 the inner product is 10 * 1e-4 = 1e-3, and squaring it
  // gives 1e-6. tau is then 1e-4 and the frequency about 1592. At n = 1 the result is q itself.
  const double c_eff = std::pow(std::pow(r, 1.0 - n) * q, 1.0 / n);
  std::optional<double> c_brug;
  if (rs_b && valid(*rs_b)) {
    // With the same numbers and rs_b = 100 this is 1e-8 * 0.02^-1 = 5e-7. A result that is not
    // finite drops this entry without holding back the other three.
    const double c = std::pow(q, 1.0 / n) * std::pow(1.0 / *rs_b + 1.0 / r, (n - 1.0) / n);
    if (std::isfinite(c)) c_brug = c;
  }
  const double tau = r * c_eff;
  if (!std::isfinite(c_eff) || !std::isfinite(tau)) return;
  const std::string sep = label.empty() ? "" : "_" + label;
  out["c_eff" + sep + "_f"] = c_eff;
  if (c_brug) out["c_brug" + sep + "_f"] = *c_brug;
  // The time constant breaks the key pattern: without a label it is tau_eff_s, with the label sei
  // it is tau_sei_s.
  out["tau" + (label.empty() ? std::string("_eff") : sep) + "_s"] = tau;
  // tau can underflow to zero for tiny inputs; the floor keeps the quotient finite.
  out["fc" + sep + "_hz"] = 1.0 / (kTwoPi * std::fmax(tau, 1e-30));
}

// A built-in pair: only when the map holds all three names.
void builtin_pair(FloatMap& out, const FloatMap& params, const std::string& label, const char* r_name,
                  const char* q_name, const char* n_name, std::optional<double> rs_b) {
  const auto r = lookup(params, r_name), q = lookup(params, q_name), n = lookup(params, n_name);
  if (!r || !q || !n) return;
  write_pair(out, label, *r, *q, *n, rs_b);
}

// --- custom circuits -------------------------------------------------------------------------

struct Triple {
  double r, t, n;
};

const CircuitElement& element_of(const CustomCircuit& c, const CircuitNode& node) { return c.elements[node.element]; }

bool is_element(const CustomCircuit& c, const CircuitNode& node, ElementKind kind) {
  return node.type == CircuitNode::Type::Element && node.element < c.elements.size() &&
         element_of(c, node).kind == kind;
}

// node must be an Element whose index is in range, which callers establish beforehand. k follows
// the kind's parameter order, so for a Q element 0 is _T and 1 is _P.
std::optional<double> param_value(const CustomCircuit& c, const CircuitNode& node, std::size_t k,
                                  const FloatMap& params) {
  const auto& names = element_of(c, node).param_names;
  if (k >= names.size()) return std::nullopt;
  return lookup(params, names[k]);
}

// DC resistance of a subtree: R and Ws elements by their first parameter; sums in series, reciprocal
// sums in parallel; none as soon as any part has none or a total is invalid.
std::optional<double> branch_dc_resistance(const CustomCircuit& c, const CircuitNode& node, const FloatMap& params) {
  switch (node.type) {
    case CircuitNode::Type::Element: {
      if (node.element >= c.elements.size()) return std::nullopt;
      const ElementKind kind = element_of(c, node).kind;
      // Inductors give none as well, so one of them in a branch leaves the whole branch without a
      // resistance.
      if (kind != ElementKind::R && kind != ElementKind::Ws) return std::nullopt;
      const auto v = param_value(c, node, 0, params);
      if (v && valid(*v)) return v;
      return std::nullopt;
    }
    case CircuitNode::Type::Series: {
      double sum = 0.0;
      for (const auto& child : node.children) {
        const auto r = branch_dc_resistance(c, child, params);
        if (!r) return std::nullopt;
        sum += *r;
      }
      if (!valid(sum)) return std::nullopt;
      return sum;
    }
    case CircuitNode::Type::Parallel: {
      double s = 0.0;
      for (const auto& child : node.children) {
        const auto r = branch_dc_resistance(c, child, params);
        if (!r) return std::nullopt;
        s += 1.0 / *r;
      }
      if (!valid(s)) return std::nullopt;
      return 1.0 / s;
    }
  }
  return std::nullopt;
}

// One parallel group: exactly one lone CPE, in parallel with resistive branches or with one Randles
// branch (resistances in series with exactly one W or Wo).
std::optional<Triple> collect_rcpe_branch(const CustomCircuit& c, const CircuitNode& group, const FloatMap& params) {
  const CircuitNode* cpe = nullptr;
  std::vector<const CircuitNode*> others;
  std::size_t cpe_count = 0;
  for (const auto& child : group.children) {
    if (is_element(c, child, ElementKind::Q)) {
      ++cpe_count;
      cpe = &child;
    } else {
      others.push_back(&child);
    }
  }
  if (cpe_count != 1) return std::nullopt;

  std::optional<double> r;
  bool all_resistive = true;
  double s = 0.0;
  // First reading: the other branches as plain resistances, so R1+Ws1 counts as the sum of R1 and
  // Ws1_R. Leaving the loop early makes s incomplete, but all_resistive is then false and s goes
  // unused.
  for (const CircuitNode* b : others) {
    const auto rb = branch_dc_resistance(c, *b, params);
    if (!rb) {
      all_resistive = false;
      break;
    }
    s += 1.0 / *rb;
  }
  if (all_resistive && valid(s)) {
    r = 1.0 / s;
  } else if (others.size() == 1 && others[0]->type == CircuitNode::Type::Series) {
    // Second reading, for a branch such as R1+Wo1 beside Q1: Wo has no DC resistance here, so the
    // first reading failed. With R1 = 50, r becomes 50; the diffusion element's own parameters are
    // not added.
    double sum = 0.0;
    std::size_t summed = 0, diffusion = 0;
    for (const auto& child : others[0]->children) {
      if (is_element(c, child, ElementKind::W) || is_element(c, child, ElementKind::Wo)) {
        ++diffusion;
        continue;
      }
      const auto rc = branch_dc_resistance(c, child, params);
      if (!rc) return std::nullopt;
      sum += *rc;
      ++summed;
    }
    if (summed >= 1 && diffusion == 1 && valid(sum)) r = sum;
  }
  if (!r) return std::nullopt;
  const auto t = param_value(c, *cpe, 0, params), n = param_value(c, *cpe, 1, params);
  if (!t || !n) return std::nullopt;
  return Triple{*r, *t, *n};
}

// A faradaic transmission line: (ID_Rct, ID_Q, ID_n), when all three have values.
std::optional<Triple> tlmf_triple(const CustomCircuit& c, const CircuitNode& node, const FloatMap& params) {
  // Index 0, the _Rion parameter, is skipped because the pair is formed with the charge-transfer
  // resistance.
  const auto rct = param_value(c, node, 1, params), q = param_value(c, node, 2, params),
             n = param_value(c, node, 3, params);
  if (!rct || !q || !n) return std::nullopt;
  return Triple{*rct, *q, *n};
}

// Triples keep the order of the groups in the circuit. A group that does not reduce is left out,
// so the count that later picks the labels covers usable groups only. Entries are added only when
// they hold a value, which lets the caller dereference them untested.
std::vector<std::optional<Triple>> collect_triples(const CustomCircuit& c, const FloatMap& params) {
  std::vector<std::optional<Triple>> triples;
  const CircuitNode& root = c.root;
  if (root.type == CircuitNode::Type::Parallel) {
    if (auto t = collect_rcpe_branch(c, root, params)) triples.push_back(t);
  } else if (root.type == CircuitNode::Type::Series) {
    for (const auto& child : root.children)
      if (child.type == CircuitNode::Type::Parallel)
        if (auto t = collect_rcpe_branch(c, child, params)) triples.push_back(t);
    if (triples.empty()) {
      // A transmission line in series with resistors and inductors only.
      const CircuitNode* line = nullptr;
      // Cleared by a second transmission line or by a parallel group that gave no triple, since
      // neither is a resistor or an inductor.
      bool ok = true;
      for (const auto& child : root.children) {
        if (is_element(c, child, ElementKind::R) || is_element(c, child, ElementKind::L)) continue;
        if (is_element(c, child, ElementKind::Tlmf) && line == nullptr) {
          line = &child;
          continue;
        }
        ok = false;
        break;
      }
      if (ok && line)
        if (auto t = tlmf_triple(c, *line, params)) triples.push_back(t);
    }
  } else if (is_element(c, root, ElementKind::Tlmf)) {
    if (auto t = tlmf_triple(c, root, params)) triples.push_back(t);
  }
  return triples;
}

}  // namespace

FloatMap derive_branch_capacitances(const CustomCircuit& circuit, const FloatMap& params) {
  FloatMap out;
  // Series resistance: the resistors directly in series at the top of the circuit.
  double rs = 0.0;
  bool found_series_r = false;
  auto add_series_resistance = [&](const CircuitNode& node) {
    if (!is_element(circuit, node, ElementKind::R)) return;
    const auto v = param_value(circuit, node, 0, params);
    if (v && valid(*v)) {
      rs += *v;
      found_series_r = true;
    }
  };
  if (circuit.root.type == CircuitNode::Type::Element) {
    add_series_resistance(circuit.root);
  } else if (circuit.root.type == CircuitNode::Type::Series) {
    for (const auto& child : circuit.root.children) add_series_resistance(child);
  }
  const bool brug_enabled = found_series_r && valid(rs);

  const auto triples = collect_triples(circuit, params);
  // With 10 in series and arcs of 50 and 100, the first arc gets 10 and the second 60.
  double rb = rs;
  for (std::size_t i = 0; i < triples.size(); ++i) {
    const Triple& t = *triples[i];
    std::string label;
    // A single triple keeps the unlabelled keys, two are named by their order, and three or more
    // are numbered from 1.
    if (triples.size() == 2) label = i == 0 ? "sei" : "ct";
    else if (triples.size() >= 3) label = std::to_string(i + 1);
    write_pair(out, label, t.r, t.t, t.n, brug_enabled ? std::optional<double>(rb) : std::nullopt);
    rb += t.r;  // later branches see the earlier ones as series resistance
  }
  return out;
}

FloatMap derive_model_quantities(std::string_view model_key, const FloatMap& params) {
  if (is_custom_model_key(model_key)) {
    const auto circuit = compile_custom_circuit(model_key);
    // An expression that does not compile yields an empty map; its error message is dropped here.
    if (!circuit) return {};
    return derive_branch_capacitances(*circuit, params);
  }
  FloatMap out;
  if (params.empty()) return out;
  // NaN marks a missing Rs. It reaches write_pair as a present value, fails valid() there and
  // costs only the Brug entry.
  const double rs = lookup(params, "Rs").value_or(kNaN);
  const auto model = builtin_model_from_key(model_key);
  if (!model) return out;
  switch (*model) {
    case BuiltinModel::SingleArc: builtin_pair(out, params, "", "Rct", "CPE_T", "CPE_P", rs); break;
    case BuiltinModel::Blocking: builtin_pair(out, params, "", "Rct", "Q1", "n1", rs); break;
    case BuiltinModel::TlmFaradaic: builtin_pair(out, params, "", "R_ct", "Q_dl", "n_dl", rs); break;
    case BuiltinModel::DoubleArc:
    case BuiltinModel::InductiveDouble: {
      builtin_pair(out, params, "sei", "Rsei", "Q1", "n1", rs);
      // The charge-transfer arc sees Rs + Rsei in series; no Brug value without a usable Rs.
      std::optional<double> rs_ct;
      // Rs = 10 and Rsei = 40 give 50; a missing Rsei counts as 0.
      if (valid(rs)) rs_ct = rs + lookup(params, "Rsei").value_or(0.0);
      builtin_pair(out, params, "ct", "Rct", "Q2", "n2", rs_ct);
      break;
    }
    case BuiltinModel::TlmBlocking: break;
  }
  return out;
}

}  // namespace kelvora::circuits
