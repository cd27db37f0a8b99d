// Spectrum quality checks (validity of the numbers, sweep order, duplicates, signs) and a robust
// outlier screen on the Nyquist curve; plus the robust statistics they use.
#pragma once

#include <cstddef>
#include <vector>

#include "lib/records.h"

namespace kelvora {

// The ordered checks; always returns a report, never changes the spectrum. kk_status is always
// "not_run": the Lin-KK test reports separately.
QualityReport assess_spectrum_quality(const SpectrumData& spectrum);

// Ascending indices of points that break the smooth course of the Nyquist curve in at least two
// of three features (curvature of −Z″, turning angle, curvature of d(−Z″)/d log f). Empty for
// fewer than 7 points or any non-finite value.
std::vector<std::size_t> screen_outliers(const SpectrumData& spectrum);

// Median of the finite values (0 when there is none).
double median(const std::vector<double>& values);
// 1.4826 × median absolute deviation from the median, over the finite values (0 when none).
double scaled_mad(const std::vector<double>& values);
// The finite values, in order.
std::vector<double> collect_finite(const std::vector<double>& values);

}  // namespace kelvora
