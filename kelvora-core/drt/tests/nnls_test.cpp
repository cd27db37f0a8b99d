#include "drt/nnls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kelvora::drt {
namespace {

// KKT conditions of min ½xᵀHx − cᵀx, x ≥ 0, with gradient g = Hx − c:
// x ≥ 0, g ≥ −tol, x·g = 0 (per component, within tol).
void expect_kkt(const std::vector<double>& h, const std::vector<double>& c, const std::vector<double>& x,
                std::size_t p, double tol) {
  double scale = 1.0;
  for (double v : c) scale = std::max(scale, std::abs(v));
  for (std::size_t k = 0; k < p; ++k) {
    double g = -c[k];
    for (std::size_t j = 0; j < p; ++j) g += h[k * p + j] * x[j];
    SCOPED_TRACE(k);
    EXPECT_GE(x[k], 0.0);
    EXPECT_GE(g, -tol * scale);
    EXPECT_LE(std::abs(x[k] * g), tol * scale * std::max(1.0, std::abs(x[k])));
  }
}

// H = AᵀA for a random A (m × p) with column scales spread over `decades` decades, so that
// cond(H) ~ 10^(2·decades); c = Aᵀz for a random z.
void random_problem(std::mt19937& rng, std::size_t m, std::size_t p, double decades, std::vector<double>& h,
                    std::vector<double>& c) {
  std::normal_distribution<double> normal;
  std::vector<double> a(m * p);
  for (std::size_t j = 0; j < p; ++j) {
    const double s = std::pow(10.0, -decades * static_cast<double>(j) / static_cast<double>(std::max<std::size_t>(p - 1, 1)));
    for (std::size_t i = 0; i < m; ++i) a[i * p + j] = s * normal(rng);
  }
  std::vector<double> z(m);
  for (double& v : z) v = normal(rng);
  h.assign(p * p, 0.0);
  c.assign(p, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      c[j] += a[i * p + j] * z[i];
      for (std::size_t k = 0; k < p; ++k) h[j * p + k] += a[i * p + j] * a[i * p + k];
    }
  }
}

TEST(QuadraticNnls, SatisfiesKktOnRandomAndIllConditionedProblems) {
  struct Case {
    std::size_t m, p;
    double decades;
    double tol;
  };
  const Case cases[] = {{40, 10, 0.0, 1e-9}, {80, 30, 1.0, 1e-9}, {60, 25, 3.0, 1e-7}, {30, 30, 4.0, 1e-6}};
  std::mt19937 rng(12345);
  for (const Case& cs : cases) {
    for (int rep = 0; rep < 5; ++rep) {
      SCOPED_TRACE(testing::Message() << "p=" << cs.p << " decades=" << cs.decades << " rep=" << rep);
      std::vector<double> h, c;
      random_problem(rng, cs.m, cs.p, cs.decades, h, c);
      const std::vector<double> x = solve_quadratic_nnls(h, c, cs.p);
      expect_kkt(h, c, x, cs.p, cs.tol);
    }
  }
}

TEST(QuadraticNnls, RecoversKnownNonNegativeSolution) {
  // H = diag(2, 4, 1) with coupling; c = H·x* for x* = (1, 0, 3) plus a push-down on index 1.
  const std::vector<double> h = {2, 0.5, 0, 0.5, 4, 0.2, 0, 0.2, 1};
  const std::vector<double> x_true = {1, 0, 3};
  std::vector<double> c(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i] += h[i * 3 + j] * x_true[j];
  c[1] -= 1.0;  // gradient at x* on index 1 is +1: the bound is active
  const std::vector<double> x = solve_quadratic_nnls(h, c, 3);
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_NEAR(x[2], 3.0, 1e-12);
}

TEST(QuadraticNnls, NoPositiveRightHandSideLeavesZero) {
  const std::vector<double> h = {1, 0, 0, 1};
  for (const std::vector<double>& c : {std::vector<double>{-1, -2}, std::vector<double>{0, 1e-12}}) {
    const std::vector<double> x = solve_quadratic_nnls(h, c, 2);
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
  }
}

TEST(QuadraticNnls, SingularPassiveBlockFallsBackToGauss) {
  // Two identical columns: H is singular, Cholesky of the passive block fails once both enter.
  const std::vector<double> h = {1, 1, 1, 1};
  const std::vector<double> c = {2, 2};
  const std::vector<double> x = solve_quadratic_nnls(h, c, 2);
  EXPECT_GE(x[0], 0.0);
  EXPECT_GE(x[1], 0.0);
  EXPECT_NEAR(x[0] + x[1], 2.0, 1e-9);  // any split of the sum is optimal
}

TEST(DenseSolvers, CholeskyAndGaussAgreeOnSpdAndCholeskyRefusesIndefinite) {
  const std::vector<double> a = {4, 2, 0.6, 2, 5, 1, 0.6, 1, 3};
  const std::vector<double> x_true = {1, -2, 0.5};
  std::vector<double> rhs(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rhs[i] += a[i * 3 + j] * x_true[j];

  std::vector<double> factor = a;
  ASSERT_TRUE(cholesky_factor(factor, 3));
  std::vector<double> y = rhs;
  cholesky_solve(factor, y, 3);
  std::vector<double> g = a;
  std::vector<double> y2 = rhs;
  gauss_solve(g, y2, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(y[i], x_true[i], 1e-12);
    EXPECT_NEAR(y2[i], x_true[i], 1e-12);
  }

  // All columns at once: l·lᵀ·Y = A gives the identity.
  std::vector<double> many = a;
  cholesky_solve_columns(factor.data(), many.data(), 3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(many[i * 3 + j], i == j ? 1.0 : 0.0, 1e-12);

  std::vector<double> indefinite = {1, 2, 2, 1};
  EXPECT_FALSE(cholesky_factor(indefinite, 2));
  std::vector<double> nan_matrix = {NAN, 0, 0, 1};
  EXPECT_FALSE(cholesky_factor(nan_matrix, 2));
}

TEST(DenseSolvers, GaussNeedsRowSwapAndZeroesSingularComponent) {
  std::vector<double> a = {0, 1, 1, 0};  // pivot must come from row 1
  std::vector<double> rhs = {3, 5};
  gauss_solve(a, rhs, 2);
  EXPECT_DOUBLE_EQ(rhs[0], 5.0);
  EXPECT_DOUBLE_EQ(rhs[1], 3.0);

  std::vector<double> singular = {1, 0, 0, 0};
  std::vector<double> r2 = {2, 7};
  gauss_solve(singular, r2, 2);
  EXPECT_DOUBLE_EQ(r2[0], 2.0);
  EXPECT_EQ(r2[1], 0.0);
}

}  // namespace
}  // namespace kelvora::drt
