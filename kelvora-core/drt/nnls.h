// Non-negative least squares on a quadratic form, active-set method after Lawson & Hanson,
// "Solving Least Squares Problems" (1974), ch. 23, with small dense Cholesky / Gauss solvers.
#pragma once

#include <cstddef>
#include <vector>

namespace kelvora::drt {

struct DrtSystem;

// minimise ½·xᵀHx − cᵀx subject to x ≥ 0, where H = 2G + 2λ·M (M on the coefficient block
// k0…p−1) + 1e-13·I and c = b; that is ‖D·x − z‖² + λ·x_Bᵀ·M·x_B up to a constant.
// Never fails: numerical trouble and the iteration limits (4p + 80, outer and inner) end with
// the current x, which is always ≥ 0.
std::vector<double> solve_drt_nnls(const DrtSystem& system, double lambda);

// Same solver on an explicit problem: `h` (p × p, row-major, symmetric) and `c` (p).
std::vector<double> solve_quadratic_nnls(const std::vector<double>& h, const std::vector<double>& c,
                                         std::size_t p);

// In-place factorisation of a k × k row-major symmetric matrix into its lower triangle (l·lᵀ).
// False when a pivot s = a[i][i] − Σ l[i][·]² is not finite or ≤ 1e-26.
bool cholesky_factor(double* a, std::size_t k);
inline bool cholesky_factor(std::vector<double>& a, std::size_t k) { return cholesky_factor(a.data(), k); }

// Solves l·lᵀ·y = rhs in place with a factor from `cholesky_factor`.
void cholesky_solve(const double* factor, double* rhs, std::size_t k);
inline void cholesky_solve(const std::vector<double>& factor, std::vector<double>& rhs, std::size_t k) {
  cholesky_solve(factor.data(), rhs.data(), k);
}

// Solves l·lᵀ·Y = B in place for the k × cols row-major B (every column at once).
void cholesky_solve_columns(const double* factor, double* b, std::size_t k, std::size_t cols);

// Gaussian elimination with partial pivoting (first row on ties), in place on a k × k matrix
// and its right-hand side. Never fails: a pivot below 1e-30 skips its column's elimination and
// a diagonal below 1e-30 gives a zero component.
void gauss_solve(double* a, double* rhs, std::size_t k);
inline void gauss_solve(std::vector<double>& a, std::vector<double>& rhs, std::size_t k) {
  gauss_solve(a.data(), rhs.data(), k);
}

}  // namespace kelvora::drt
