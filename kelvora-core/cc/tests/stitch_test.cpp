// File-name grammars, sample-id disambiguation, direction of timed sequences and stitching.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cc/cc_names.h"
#include "cc/stitch.h"
#include "lib/json.h"

namespace kelvora {
namespace {

// Checks the steps that lead from file names and loose segments to whole curves. The name parsers
// yield a sample id with a target voltage or a sequence number; disambiguate_sample_ids separates
// samples that share an id, and fix_timed_directions gives a timed sequence one direction.
// assemble_cc_curves then groups by sample and mode, orders each group and lays its segments on
// one time axis, or returns the message of the first failure. seg builds the inputs in memory, so
// ids, modes and intervals can be set freely, and the last two tests repeat the work at sizes that
// are split up for parallel running.
TEST(CcNames, VoltageGrammar) {
  // The sample id is what follows the last "_" of the prefix, so L_S01 gives S01. P takes the
  // place of the decimal point and needs a digit on both sides: 3p05v is 3.05, while P2V and 4PV
  // are refused.
  const struct {
    std::string stem;
    std::optional<std::pair<std::string, double>> match;
  } cases[] = {
      {"S1_CC_4P2V", std::pair{"S1", 4.2}},
      {"L_S01_CC_3p05v", std::pair{"S01", 3.05}},
      {"X_CC_Y_CC_4P2V", std::pair{"Y", 4.2}},  // the last "_CC_" counts
      {"S1__CC_4P2V", std::pair{"", 4.2}},       // prefix ending with "_"
      {"cell_cc_4P20V", std::pair{"cell", 4.2}},
      {"_CC_4P2V", std::nullopt},                // no prefix
      {"S1_CC_4.2V", std::nullopt},
      {"S1_CC_P2V", std::nullopt},
      {"S1_CC_4PV", std::nullopt},
      {"S1_CC_4P2", std::nullopt},
      {"S1_CC_", std::nullopt},
      {"S1_CC_T5M", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const auto m = parse_cc_voltage_name(c.stem);
    // Stops the test on a mismatch, so c.match holds a value wherever m does.
    ASSERT_EQ(m.has_value(), c.match.has_value());
    if (m) {
      EXPECT_EQ(m->sample_id, c.match->first);
      EXPECT_EQ(m->target_voltage_v, c.match->second);
    }
  }
}

TEST(CcNames, TimedGrammar) {
  // The number between T and M may begin or end with its point, as .5 and 5. do, but needs at
  // least one digit and at most one point.
  const struct {
    std::string stem;
    std::optional<std::pair<std::string, double>> match;
  } cases[] = {
      {"CFx_S01_CC_T20M", std::pair{"S01", 20.0}},
      {"S2_cc_t1.5m", std::pair{"S2", 1.5}},
      {"S2_CC_T.5M", std::pair{"S2", 0.5}},
      {"S2_CC_T5.M", std::pair{"S2", 5.0}},
      {"S2_CC_T.M", std::nullopt},
      {"S2_CC_T1.2.3M", std::nullopt},
      {"S2_CC_TM", std::nullopt},
      {"S2_CC_T5", std::nullopt},
      {"S2_CC_T5SM", std::nullopt},
      {"_CC_T5M", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const auto m = parse_cc_timed_name(c.stem);
    ASSERT_EQ(m.has_value(), c.match.has_value());
    if (m) {
      EXPECT_EQ(m->sample_id, c.match->first);
      EXPECT_EQ(m->sequence_key, c.match->second);
    }
  }
  // A backslash separates folders here too, whatever the platform.
  EXPECT_EQ(cc_file_stem("C:\\data\\S1_CC_4P2V.bin"), "S1_CC_4P2V");
  // A leading dot starts the name, not an extension.
  EXPECT_EQ(cc_file_stem("/d/.bin"), ".bin");
  // The byte 0xFF cannot occur in UTF-8, and such a name gives an empty stem.
  EXPECT_EQ(cc_file_stem("/d/\xff.bin"), "");
}

CCSegment seg(std::string name, std::string sample, std::string mode, std::vector<double> v, double dt = 1.0,
              std::optional<double> target = std::nullopt, std::optional<double> key = std::nullopt) {
  CCSegment s;
  s.source_path = "/d/" + name;
  s.source_name = std::move(name);
  s.sample_id = std::move(sample);
  s.mode = std::move(mode);
  s.voltage_v = std::move(v);
  s.sample_interval_s = dt;
  s.target_voltage_v = target;
  s.sequence_key = key;
  // Reads s.mode because the parameter has been moved from. Any text other than "charge" gets 1,
  // including the invalid modes used in Refusals.
  s.current_sign_raw = s.mode == "charge" ? -1 : 1;
  return s;
}

std::vector<std::string> names(const CCCurve& c) {
  std::vector<std::string> out;
  for (const CCSegment& s : c.segments) out.push_back(s.source_name);
  return out;
}

TEST(CcStitch, OrderByTargetVoltageOrSequenceKey) {
  const std::vector<CCSegment> charge = {
      seg("S1_CC_3P80V.bin", "S1", "charge", {3.6, 3.8}, 1, 3.80),
      seg("S1_CC_4P20V.bin", "S1", "charge", {4.0, 4.2}, 1, 4.20),
      seg("S1_CC_4P00V.bin", "S1", "charge", {3.8, 4.0}, 1, 4.00),
  };
  auto curves = assemble_cc_curves(charge);
  ASSERT_TRUE(curves.ok()) << curves.error();
  ASSERT_EQ(curves->size(), 1u);
  EXPECT_EQ(names((*curves)[0]), (std::vector<std::string>{"S1_CC_3P80V.bin", "S1_CC_4P00V.bin", "S1_CC_4P20V.bin"}));

  std::vector<CCSegment> discharge = charge;
  // Just the mode changes; the potentials still rise and the sign stays -1. The reversed order
  // below therefore follows from the mode text alone.
  for (CCSegment& s : discharge) s.mode = "discharge";
  curves = assemble_cc_curves(discharge);
  ASSERT_TRUE(curves.ok());
  EXPECT_EQ(names((*curves)[0]), (std::vector<std::string>{"S1_CC_4P20V.bin", "S1_CC_4P00V.bin", "S1_CC_3P80V.bin"}));

  const std::vector<CCSegment> timed = {
      seg("S2_CC_T5M.bin", "S2", "charge", {3.1, 3.2}, 1, std::nullopt, 5.0),
      seg("S2_extra.txt", "S2", "charge", {3.0, 3.05}, 1, 9.0),  // no key: last
      seg("S2_CC_T10M.bin", "S2", "charge", {3.2, 3.3}, 1, std::nullopt, 10.0),
      seg("S2_CC_T2M.bin", "S2", "charge", {3.0, 3.1}, 1, std::nullopt, 2.0),
  };
  curves = assemble_cc_curves(timed);
  ASSERT_TRUE(curves.ok());
  // Keys are compared as numbers, 2 < 5 < 10, where sorting by name would put T10M first. The
  // target of 9.0 does not help the segment without a key.
  EXPECT_EQ(names((*curves)[0]),
            (std::vector<std::string>{"S2_CC_T2M.bin", "S2_CC_T5M.bin", "S2_CC_T10M.bin", "S2_extra.txt"}));
}

TEST(CcStitch, TimeAxisAcrossSegments) {
  // 3 points at 1 s, then 2 points at 2 s.
  const auto curves = assemble_cc_curves({seg("a_CC_3P9V.bin", "a", "charge", {3.0, 3.1, 3.2}, 1.0, 3.9),
                                          seg("a_CC_4P1V.bin", "a", "charge", {3.3, 3.4}, 2.0, 4.1)});
  ASSERT_TRUE(curves.ok());
  const CCCurve& c = (*curves)[0];
  // The second segment starts one interval of the first after its last point, 2 + 1 = 3, and then
  // goes on at its own interval, 3 + 2 = 5.
  EXPECT_EQ(c.total_time_s, (std::vector<double>{0, 1, 2, 3, 5}));
  EXPECT_EQ(c.segment_time_s, (std::vector<double>{0, 1, 2, 0, 2}));
  EXPECT_EQ(c.segment_index, (std::vector<std::size_t>{1, 1, 1, 2, 2}));
  EXPECT_EQ(c.voltage_v, (std::vector<double>{3.0, 3.1, 3.2, 3.3, 3.4}));
  EXPECT_EQ(c.source_file,
            (std::vector<std::string>{"a_CC_3P9V.bin", "a_CC_3P9V.bin", "a_CC_3P9V.bin", "a_CC_4P1V.bin", "a_CC_4P1V.bin"}));

  // 1000 segments of 7 samples at 0.1 s: the start of the last one is 999 × fl(7 × 0.1) correctly
  // rounded (699.3000000000001); plain summation drifts to 699.3000000000063.
  std::vector<CCSegment> many;
  for (int k = 0; k < 1000; ++k)
    many.push_back(seg("m_CC_T" + std::to_string(k) + "M.bin", "m", "charge", std::vector<double>(7, 3.0), 0.1,
                       std::nullopt, k));
  const auto long_curve = assemble_cc_curves(many);
  ASSERT_TRUE(long_curve.ok());
  // Index 7 × 999 = 6993 is the first sample of the last segment. The comparison is exact, so an
  // offset summed up segment by segment fails here.
  EXPECT_EQ((*long_curve)[0].total_time_s[7 * 999], 699.3000000000001);
}

TEST(CcStitch, GroupsInByteOrderOfSampleThenMode) {
  const auto curves = assemble_cc_curves({seg("x1.txt", "a", "discharge", {4, 3}), seg("x2.txt", "a", "charge", {3, 4}),
                                          seg("x3.txt", "B", "discharge", {4, 3}), seg("x4.txt", "B", "charge", {3, 4})});
  ASSERT_TRUE(curves.ok());
  std::vector<std::string> order;
  for (const CCCurve& c : *curves) order.push_back(c.sample_id + "/" + c.mode);
  // Capital letters come before small ones in byte order, so B precedes a, and charge precedes
  // discharge within a sample.
  EXPECT_EQ(order, (std::vector<std::string>{"B/charge", "B/discharge", "a/charge", "a/discharge"}));
  // No segments is a success with no curves, not an error.
  EXPECT_TRUE(assemble_cc_curves({})->empty());
}

TEST(CcStitch, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With three points at this interval the second time is still finite, but the third, twice the
  // largest double, overflows.
  const double big = std::numeric_limits<double>::max();
  // In the stalled case the first segment has two points 1e17 s apart, so the second starts at
  // 2e17 s. Doubles are 32 apart there, and adding 1 s gives the same time again.
  const struct {
    const char* label;
    std::vector<CCSegment> segments;
    std::string error;
  } cases[] = {
      {"capitalised mode", {seg("a.bin", "a", "Charge", {3, 4})}, "Unsupported CC mode: Charge"},
      {"zero interval", {seg("a.bin", "a", "charge", {3, 4}, 0.0)}, "a.bin 的采样间隔、电压或分段顺序无效，无法拼接。"},
      {"NaN interval", {seg("a.bin", "a", "charge", {3, 4}, nan)}, "a.bin 的采样间隔、电压或分段顺序无效，无法拼接。"},
      {"no potentials", {seg("a.bin", "a", "charge", {})}, "a.bin 的采样间隔、电压或分段顺序无效，无法拼接。"},
      {"NaN potential", {seg("a.bin", "a", "charge", {3, nan, 4})}, "a.bin 的采样间隔、电压或分段顺序无效，无法拼接。"},
      {"infinite target", {seg("a.bin", "a", "charge", {3, 4}, 1, INFINITY)},
       "a.bin 的采样间隔、电压或分段顺序无效，无法拼接。"},
      {"NaN key", {seg("a.bin", "a", "charge", {3, 4}, 1, std::nullopt, nan)},
       "a.bin 的采样间隔、电压或分段顺序无效，无法拼接。"},
      // The first check that fails ends the call, in list order.
      {"first failure wins", {seg("a.bin", "a", "charge", {}), seg("b.bin", "b", "up", {3, 4})},
       "a.bin 的采样间隔、电压或分段顺序无效，无法拼接。"},
      {"time overflow", {seg("a.bin", "a", "charge", {3, 3.5, 4}, big)}, "a.bin 拼接后的时间溢出或不再递增。"},
      // A tiny interval after a huge offset no longer advances the time.
      {"time stalls", {seg("a_CC_T1M.bin", "a", "charge", {3, 3.5}, 1e17, std::nullopt, 1.0),
                       seg("a_CC_T2M.bin", "a", "charge", {3.6, 4}, 1.0, std::nullopt, 2.0)},
       "a_CC_T2M.bin 拼接后的时间溢出或不再递增。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = assemble_cc_curves(c.segments);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(CcStitch, SampleIdsSharedByPrefixesAreToldApart) {
  std::vector<CCSegment> s = {seg("A_S1_CC_4P2V.bin", "S1", "charge", {3, 4}),
                              seg("B_S1_CC_4P2V.bin", "S1", "charge", {3, 4}),
                              seg("a_S2_CC_4P2V.bin", "S2", "charge", {3, 4}),
                              seg("A_S2_CC_3P9V.bin", "S2", "charge", {3, 4}),
                              seg("S2_loose.txt", "S2", "charge", {3, 4})};
  // S1 occurs under two prefixes, A_S1 and B_S1, so its segments take the whole prefix as id. For
  // S2 the prefixes differ only in case and the loose file has none, so that id stays.
  disambiguate_sample_ids(s);
  EXPECT_EQ(s[0].sample_id, "A_S1");
  EXPECT_EQ(s[1].sample_id, "B_S1");
  EXPECT_EQ(s[2].sample_id, "S2");  // a_S2 and A_S2 are one prefix without regard to case
  EXPECT_EQ(s[3].sample_id, "S2");
  EXPECT_EQ(s[4].sample_id, "S2");
  const std::vector<CCSegment> once = s;
  disambiguate_sample_ids(s);
  // A second pass changes nothing. That matters because assemble_cc_curves tells the ids apart
  // itself, and a caller may already have done so.
  EXPECT_EQ(s, once);

  // Stitching sees the disambiguated ids.
  const auto curves = assemble_cc_curves({seg("A_S1_CC_4P2V.bin", "S1", "charge", {3, 4}),
                                          seg("B_S1_CC_4P2V.bin", "S1", "charge", {3, 4})});
  ASSERT_TRUE(curves.ok());
  // Under the shared id S1 both segments would have been joined into one charge curve.
  ASSERT_EQ(curves->size(), 2u);
  EXPECT_EQ((*curves)[0].sample_id, "A_S1");
  EXPECT_EQ((*curves)[0].segments[0].sample_id, "A_S1");
}

TEST(CcStitch, TimedSequenceDirectionIsTheWholeSequences) {
  // Three steps: the first falls, the sequence as a whole rises.
  std::vector<CCSegment> s = {seg("S3_CC_T10M.bin", "S3", "charge", {3.4, 3.6}, 1, std::nullopt, 10.0),
                              seg("S3_CC_T2M.bin", "S3", "discharge", {3.3, 3.2}, 1, std::nullopt, 2.0),
                              seg("S3_CC_T5M.bin", "S3", "charge", {3.2, 3.4}, 1, std::nullopt, 5.0),
                              seg("S4_CC_T1M.bin", "S4", "discharge", {3.3, 3.2}, 1, std::nullopt, 1.0),
                              seg("S5_CC_T1M.bin", "S5", "charge", {3.0, 3.2}, 1, std::nullopt, 1.0),
                              seg("S5_CC_T2M.bin", "S5", "discharge", {3.2, 3.0}, 1, std::nullopt, 2.0)};
  // The ends of a sequence are found by key, not by place in the list: S3 runs from 3.3 V at T2M
  // to 3.6 V at T10M, so it is a charge. By list position it would go from 3.4 to 3.4 V and show
  // no change. The segments come back in the order they were given.
  s = fix_timed_directions(std::move(s));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s[i].mode, "charge") << i;
    EXPECT_EQ(s[i].current_sign_raw, -1) << i;
  }
  EXPECT_EQ(s[3].mode, "discharge");  // a single step keeps its own direction
  EXPECT_EQ(s[4].mode, "charge");     // no net change: as read
  EXPECT_EQ(s[5].mode, "discharge");
}

TEST(CcStitch, LargeInputsBuiltInParallelKeepOrderAndFirstFailure) {
  // 40 samples × 10,000 points: enough for the worker threads.
  std::vector<CCSegment> s;
  // Samples are added from last to first and T2M before T1M, so both orders checked below have to
  // come from sorting. Adding 100 gives each id three digits, which makes byte order agree with
  // number order.
  for (int k = 39; k >= 0; --k) {
    const std::string id = "S" + std::to_string(100 + k);
    s.push_back(seg(id + "_CC_T2M.bin", id, "charge", std::vector<double>(5000, 3.5), 0.5, std::nullopt, 2.0));
    s.push_back(seg(id + "_CC_T1M.bin", id, "charge", std::vector<double>(5000, 3.0), 0.5, std::nullopt, 1.0));
  }
  auto curves = assemble_cc_curves(s);
  ASSERT_TRUE(curves.ok()) << curves.error();
  ASSERT_EQ(curves->size(), 40u);
  for (std::size_t k = 0; k < 40; ++k) {
    const CCCurve& c = (*curves)[k];
    ASSERT_EQ(c.sample_id, "S" + std::to_string(100 + k));
    ASSERT_EQ(c.total_time_s.size(), 10000u);
    // Sample 5000 is the first of the second segment: 5000 points × 0.5 s = 2500 s.
    EXPECT_EQ(c.total_time_s[5000], 2500.0);
    EXPECT_EQ(c.voltage_v[4999], 3.0);
    EXPECT_EQ(c.voltage_v[5000], 3.5);
    EXPECT_EQ(c.segment_index[5000], 2u);
    EXPECT_EQ(c.source_file[9999], c.sample_id + "_CC_T2M.bin");
  }
  // Two samples whose time axis overflows: the first in output order is named.
  s[10].sample_interval_s = s[30].sample_interval_s = 1e305;
  curves = assemble_cc_curves(s);
  ASSERT_FALSE(curves.ok());
  // Entry 30 belongs to S124 and entry 10 to S134, so the later entry comes first in the output.
  // At 1e305 s per step, 5000 points pass the largest double, about 1.8e308. The message must not
  // depend on which thread fails first.
  EXPECT_EQ(curves.error(), s[30].source_name + " 拼接后的时间溢出或不再递增。");
}

// A long list of curves is written in parallel pieces; the text must be the list written curve by
// curve, and a path that is not UTF-8 in any curve still fails the whole write.
TEST(CcStitch, LargeCurveListsEncodeAsTheirCurvesJoinedInOrder) {
  std::vector<CCSegment> s;
  for (int k = 0; k < 24; ++k) {
    const std::string id = "S" + std::to_string(100 + k);
    std::vector<double> v(10000);
    // Dividing by 3 gives potentials with long decimal expansions, and the factor k + 1 makes the
    // slope differ per curve, so lost digits or pieces joined in the wrong order change the text.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 3.0 + 1e-5 * static_cast<double>(i * (k + 1)) / 3.0;
    s.push_back(seg(id + "_CC_T1M.bin", id, "charge", v, 0.1 * (k + 1), std::nullopt, 1.0));
  }
  auto curves = assemble_cc_curves(s);
  ASSERT_TRUE(curves.ok()) << curves.error();
  std::string expected = "[";
  for (std::size_t k = 0; k < curves->size(); ++k) {
    // Each curve is encoded by itself to build the reference, so the joined text does not come
    // from the list encoder under test.
    auto one = json::to_json((*curves)[k]);
    ASSERT_TRUE(one.ok());
    expected += (k > 0 ? "," : "") + *one;
  }
  expected += "]";
  auto all = json::to_json(*curves);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(*all == expected);  // not EXPECT_EQ: a mismatch would print megabytes

  (*curves)[17].segments[0].source_path = "\xED\xA0\x80.bin";
  // The bytes ED A0 80 would encode a surrogate, which UTF-8 forbids. Curve 17 of 24 lies well
  // inside the list, so its error has to come through from the middle of the work.
  all = json::to_json(*curves);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kelvora
