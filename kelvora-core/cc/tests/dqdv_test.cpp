// dQ/dV against the worked cases shared with the front end (testdata/dqdv_vectors.json), and the
// smoothing kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "cc/dqdv.h"
#include "lib/json.h"

namespace kelvora {
namespace {

json::Value load_vectors() {
  std::ifstream in(std::string(NEROVIX_SOURCE_DIR) + "/testdata/dqdv_vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  auto v = json::parse(text.str());
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
  return v.ok() ? *v : json::Value{};
}

std::optional<double> number_or_null(const json::Value* v) {
  if (!v || v->is_null()) return std::nullopt;
  return v->as_double();
}

std::vector<double> numbers(const json::Value& list) {
  std::vector<double> out;
  for (const json::Value& x : list.as_array()) out.push_back(x.as_double());
  return out;
}

TEST(CcDqdv, WorkedVectors) {
  const json::Value all = load_vectors();
  ASSERT_TRUE(all.is_array());
  ASSERT_GT(all.as_array().size(), 1u);
  for (std::size_t i = 1; i < all.as_array().size(); ++i) {  // entry 0 describes the file
    const json::Value& c = all.as_array()[i];
    SCOPED_TRACE(c.find("name")->as_string());
    const auto curve = json::decode<CCCurve>(*c.find("curve"));
    ASSERT_TRUE(curve.ok()) << curve.error();
    const auto points = compute_dqdv(*curve, c.find("current_ma")->as_double(), number_or_null(c.find("active_mass_mg")),
                                     c.find("step_v")->as_double());
    const json::Value& e = *c.find("expected");
    const double tol = e.find("tolerance")->as_double();
    if (const json::Value* all_value = e.find("all_dq_dv")) {
      EXPECT_GE(points.size(), e.find("count_min")->as_unsigned());
      EXPECT_LE(points.size(), e.find("count_max")->as_unsigned());
      for (const DqdvPoint& p : points) EXPECT_NEAR(p.dq_dv, all_value->as_double(), tol) << p.mid_voltage_v;
      continue;
    }
    const std::vector<double> mids = numbers(*e.find("mid_voltage_v")), slopes = numbers(*e.find("dq_dv"));
    ASSERT_EQ(points.size(), mids.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      EXPECT_NEAR(points[k].mid_voltage_v, mids[k], 1e-12) << k;
      EXPECT_NEAR(points[k].dq_dv, slopes[k], tol) << k;
    }
  }
}

TEST(CcDqdv, Smooth3) {
  EXPECT_EQ(smooth3({}), std::vector<double>{});
  EXPECT_EQ(smooth3({2.0}), std::vector<double>{2.0});
  EXPECT_EQ(smooth3({1.0, 5.0}), (std::vector<double>{1.0, 5.0}));
  // Inner values from the unsmoothed neighbours: 0.25·0 + 0.5·4 + 0.25·8 = 4, 0.25·4 + 0.5·8 + 0.25·0 = 5.
  EXPECT_EQ(smooth3({0.0, 4.0, 8.0, 0.0}), (std::vector<double>{0.0, 4.0, 5.0, 0.0}));
}

TEST(CcDqdv, ShortListsAndOddSettingsAreSafe) {
  // A curve sent back with short lists: read up to the shorter of potentials and times; a missing
  // segment index counts as segment 1.
  CCCurve c;
  c.mode = "charge";
  for (int i = 0; i <= 40; ++i) c.voltage_v.push_back(3.0 + i / 1024.0);
  for (int i = 0; i <= 20; ++i) c.total_time_s.push_back(i);
  c.segment_index = {1, 1};
  const auto p = compute_dqdv(c, 1.0, std::nullopt, 5 / 1024.0);
  ASSERT_EQ(p.size(), 4u);  // chords up to sample 20 only
  EXPECT_NEAR(p.back().mid_voltage_v, 3.0 + 17.5 / 1024.0, 1e-12);

  // A step that is not a number falls back to the 0.1 mV gate; a non-positive mass means per volt.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto q = compute_dqdv(c, 1.0, -5.0, nan);
  ASSERT_FALSE(q.empty());
  EXPECT_NEAR(q.front().dq_dv, 1024.0 / 3600.0, 1e-9);
  EXPECT_TRUE(compute_dqdv(c, nan, std::nullopt, 0.005).empty());
  EXPECT_TRUE(compute_dqdv(c, -1.0, std::nullopt, 0.005).empty());
}

}  // namespace
}  // namespace kelvora
