#include "fitting/diagnosis.h"

#include <cmath>

#include "drt/number_text.h"

namespace kelvora::fitting {

Diagnosis diagnose_fit(const DiagnosisInput& in) {
  double m = in.chi2_modulus_reduced;
  if (in.weighting == "calc_modulus") m = std::fmax(in.chi2_modulus_reduced, in.chi2_reduced);

  const bool not_converged = !lm_stop_is_converged(in.stop_code) || !in.calc_modulus_converged;
  const double rho = in.correlation_matrix_max;
  const double rho_limit = in.custom_circuit ? 0.999 : 0.9995;
  const bool identifiability = in.jacobian_rank_deficient || (std::isfinite(rho) && rho > rho_limit);
  const bool high_correlation = std::isfinite(rho) && rho > 0.98;
  const bool large_residual = m >= 0.1;

  Diagnosis d;
  if (m >= 1.0) {
    d.status = "failed";
    d.severity = "error";
    d.type = not_converged ? "convergence" : "model_mismatch";
  } else if (large_residual || identifiability || not_converged) {
    d.status = "warn";
    d.severity = "warning";
    d.type = not_converged ? "convergence" : identifiability ? "identifiability" : "model_mismatch";
  } else {
    d.status = "ok";
    d.severity = "info";
    d.type = "none";
  }

  std::vector<std::string> parts{std::string(lm_stop_text(in.stop_code))};
  if (!in.calc_modulus_converged)
    parts.push_back("Calc-Modulus 迭代加权未确认收敛（" + std::to_string(in.calc_modulus_passes) + " 轮）");
  if (large_residual) parts.push_back("残差偏大，当前拟合不足以解释数据");
  const bool weak = identifiability || high_correlation;
  if (weak) {
    parts.push_back(std::string(in.jacobian_rank_deficient ? "雅可比矩阵接近秩亏" : "参数相关性偏高") +
                    "，参数可辨识性偏弱 (max|ρ|=" + drt::fixed_form(rho, 3) + ")");
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) d.explanation += "；";
    d.explanation += parts[i];
  }

  if (not_converged) d.suggestions.emplace_back("请更换初值复算，检查参数边界和加权方式。");
  if (large_residual) d.suggestions.emplace_back("检查残差分布、频率范围和电路模型是否合适。");
  if (weak) d.suggestions.emplace_back("检查置信区间，并与简化电路的结果比较。");

  d.message = d.explanation + " (" + in.weighting + ")，chi2_reduced=" + drt::exp_form(in.chi2_reduced, 4) +
              "，残差判定值=" + drt::exp_form(m, 4);
  return d;
}

}  // namespace kelvora::fitting
