// Internal to kv_fitting: one least-squares problem (model, data, weights, bounds) with allocation-free
// residual and Jacobian evaluation, shared by the optimiser, the reweighting and the identifiability code.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "circuits/model_eval.h"
#include "fitting/dense.h"

namespace kelvora::fitting::detail {

using circuits::Impedance;

class Problem {
 public:
  Problem(std::span<const double> freq_hz, std::span<const Impedance> data, std::span<const double> weights,
          const circuits::FitModelRef& model, std::span<const double> lower, std::span<const double> upper,
          std::size_t param_count);

  std::size_t points() const { return n_; }
  std::size_t residual_size() const { return 2 * n_; }
  std::size_t param_count() const { return lower_.size(); }
  double lower(std::size_t i) const { return lower_[i]; }
  double upper(std::size_t i) const { return upper_[i]; }
  bool is_free(std::size_t i) const { return lower_[i] < upper_[i]; }
  std::size_t free_count() const;
  std::span<const double> lower_bounds() const { return lower_; }
  std::span<const double> upper_bounds() const { return upper_; }

  // Model values at p into `z` (N values).
  void model(std::span<const double> p, std::span<Impedance> z) const { eval_.eval(p, z); }
  // Weighted residual from model values.
  void residual_from(std::span<const Impedance> z, std::span<double> r) const;
  // Model at p and its residual; returns the cost.
  double residual(std::span<const double> p, std::span<Impedance> z, std::span<double> r) const;

  // Forward-difference column of free parameter i into `col` (2N values), given the model values z0
  // at p. Evaluates the model once. `p` is restored before returning.
  void fd_column(std::vector<double>& p, std::size_t i, std::span<const Impedance> z0, std::span<Impedance> zs,
                 std::span<double> col) const;

  // The same with the model's cached parts (parts_size() values): `residual` records them at p and
  // `fd_column` re-evaluates only what parameter i affects. Values are identical to the forms above.
  std::size_t parts_size() const { return n_ * eval_.part_stride(); }
  double residual(std::span<const double> p, std::span<Impedance> z, std::span<double> r,
                  std::span<Impedance> parts) const;
  void fd_column(std::vector<double>& p, std::size_t i, std::span<const Impedance> z0,
                 std::span<const Impedance> parts0, std::span<Impedance> zs, std::span<double> col) const;

 private:
  // Step of the forward difference for parameter i at value pi (see fd_jacobian).
  double fd_step(std::size_t i, double pi) const;
  // col = (zs − z0)·w / step, interleaved.
  void fd_quotient(std::span<const Impedance> z0, std::span<const Impedance> zs, double step,
                   std::span<double> col) const;

  std::size_t n_;
  circuits::ModelEvaluator eval_;
  std::vector<Impedance> data_;
  std::vector<double> w_re_, w_im_;
  std::vector<double> lower_, upper_;
};

double sum_squares(std::span<const double> r);

// Gaussian elimination on an n × (n+1) augmented matrix in place; x receives n values.
void solve_augmented(std::span<double> aug, std::size_t n, std::span<double> x);

}  // namespace kelvora::fitting::detail
