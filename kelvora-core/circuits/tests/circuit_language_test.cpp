/*
 * Checks the circuit language from text to compiled circuit: which expressions are accepted, the
 * tree they produce, and the parameters and element kinds that result. A JSON fixture drives the
 * broad accept/reject cases, while the tables and single expressions below pin down tree
 * structure, sharing and naming. Trees are compared as short strings, so a wrong nesting shows up
 * directly in the failure text. The tests share no state and can run in any order.
 */
#include "circuits/circuit_expr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvora::circuits {
namespace {

using Type = CircuitNode::Type;

// A file that cannot be opened records a failure and yields an empty array, so the caller's loop
// is skipped instead of parsing a bad stream.
nlohmann::json load_language_cases() {
  const std::string path = std::string(NEROVIX_SOURCE_DIR) + "/testdata/circuit_language.json";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  if (!in.good()) return nlohmann::json::array();
  return nlohmann::json::parse(in);
}

// Every case of the shared fixture, as the back end decides it.
TEST(CircuitLanguage, SharedFixtureCases) {
  const nlohmann::json cases = load_language_cases();
  int checked = 0;
  for (const auto& c : cases) {
    if (!c.contains("expr")) continue;  // the schema note
    // Checked before the typed reads below, since get<>() on a missing or mistyped field would
    // throw and end the test; a malformed entry costs one failure and the loop goes on.
    if (!c.at("expr").is_string() || !c.contains("ok") || !c.at("ok").is_boolean()) {
      ADD_FAILURE() << "malformed case: " << c.dump();
      continue;
    }
    const std::string expr = c.at("expr").get<std::string>();
    SCOPED_TRACE("expr: " + expr + (c.contains("note") ? "  (" + c.at("note").get<std::string>() + ")" : ""));
    const auto compiled = compile_custom_circuit(expr);
    // A mismatch ends the whole test, so later cases do not run. The error text is read only when
    // compilation failed.
    ASSERT_EQ(compiled.ok(), c.at("ok").get<bool>()) << (compiled.ok() ? "" : compiled.error());
    if (compiled.ok()) {
      if (c.contains("param_names")) {
        EXPECT_EQ(compiled->param_names, c.at("param_names").get<std::vector<std::string>>());
      }
      if (c.contains("bounds")) {
        const auto bounds = c.at("bounds").get<std::vector<std::vector<double>>>();
        // The sizes must agree before the loop indexes by fixture row. The bounds are then
        // compared exactly, without a tolerance.
        ASSERT_EQ(bounds.size(), compiled->param_names.size());
        for (std::size_t i = 0; i < bounds.size(); ++i) {
          EXPECT_EQ(compiled->lower_bounds[i], bounds[i].at(0)) << compiled->param_names[i];
          EXPECT_EQ(compiled->upper_bounds[i], bounds[i].at(1)) << compiled->param_names[i];
        }
      }
    } else if (c.contains("error")) {
      EXPECT_EQ(compiled.error(), c.at("error").get<std::string>());
    }
    ++checked;
  }
  // Without this, a fixture holding no expressions would pass having tested nothing.
  EXPECT_GT(checked, 0);
}

// Compact rendering of a tree: elements by id, S[...] series, P[...] parallel.
std::string shape(const CustomCircuit& c, const CircuitNode& n) {
  // Recursion stops at an element, printed by its id; a group joins its children in stored order,
  // so child order is part of the comparison. R0+R1||C1 gives S[R0,P[R1,C1]] because || binds
  // tighter than +.
  if (n.type == Type::Element) return c.elements.at(n.element).id;
  std::string s = n.type == Type::Series ? "S[" : "P[";
  for (std::size_t i = 0; i < n.children.size(); ++i) s += (i ? "," : "") + shape(c, n.children[i]);
  return s + "]";
}

TEST(CircuitLanguage, TreesAreFlattenedWithPrecedence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"custom:R0+R1||C1", "S[R0,P[R1,C1]]"},
      {"custom:R1||C1", "P[R1,C1]"},
      {"custom:parallel(R1, C1)", "P[R1,C1]"},
      {"custom:(R1+R2)+R3", "S[R1,R2,R3]"},
      {"custom:R1-(R2-R3)", "S[R1,R2,R3]"},
      {"custom:parallel(R1, R2||R3)", "P[R1,R2,R3]"},
      {"custom:parallel(R1+C1, R2)", "P[S[R1,C1],R2]"},
      {"custom:((R1))", "R1"},
      {"custom:R0+Q1||(R1+Wo1)", "S[R0,P[Q1,S[R1,Wo1]]]"},
      {"custom:(R1||C1)||(R2||C2)", "P[R1,C1,R2,C2]"},
      {"custom:R1+@R1||C1", "S[R1,P[R1,C1]]"},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    const auto c = compile_custom_circuit(key);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(shape(*c, c->root), expected);
  }
}

TEST(CircuitLanguage, ReferencesShareTheElementAndItsParameters) {
  const auto c = compile_custom_circuit("custom:Q1||R1+shared(Q1)||@R1+Wo1");
  ASSERT_TRUE(c.ok()) << c.error();
  // Five leaves appear in the expression, but shared(Q1) and @R1 add no elements. Q1 takes
  // parameters 0 and 1, R1 takes 2, and Wo1 starts at 3.
  ASSERT_EQ(c->elements.size(), 3u);
  EXPECT_EQ(c->param_names, (std::vector<std::string>{"Q1_T", "Q1_P", "R1", "Wo1_R", "Wo1_T", "Wo1_P"}));
  EXPECT_EQ(c->elements[0].param_offset, 0u);
  EXPECT_EQ(c->elements[1].param_offset, 2u);
  EXPECT_EQ(c->elements[2].param_offset, 3u);
  EXPECT_EQ(c->elements[2].param_names, (std::vector<std::string>{"Wo1_R", "Wo1_T", "Wo1_P"}));
  // The second parallel group points at the same two elements as the first.
  const CircuitNode& second = c->root.children.at(1);
  ASSERT_EQ(second.type, Type::Parallel);
  EXPECT_EQ(second.children.at(0).element, 0u);
  EXPECT_EQ(second.children.at(1).element, 1u);
}

TEST(CircuitLanguage, ExpressionIsTrimmedAndLabelled) {
  const auto c = compile_custom_circuit("custom: R0+Q1||R1 ");
  ASSERT_TRUE(c.ok());
  // The blanks after the prefix and at the end are dropped, and the label is built from the
  // trimmed text.
  EXPECT_EQ(c->expression, "R0+Q1||R1");
  EXPECT_EQ(custom_model_label(*c), "Custom [R0+Q1||R1]");
  EXPECT_FALSE(c->has_element_kind(ElementKind::L));
  EXPECT_TRUE(compile_custom_circuit("custom:Lcab+R0")->has_element_kind(ElementKind::L));
}

// Letter case is ignored (rSEI, wo), and the longest kind wins: Tlmsf2 is Tlmsf, not Tlms. Word
// suffixes are accepted per kind, so Rct is valid but Cct is not, and a bare trailing underscore
// is rejected.
TEST(CircuitLanguage, ElementKindFromIdentifier) {
  const std::vector<std::pair<std::string, std::optional<ElementKind>>> cases = {
      {"R0", ElementKind::R},       {"Rct", ElementKind::R},     {"RS", ElementKind::R},
      {"R_bulk", ElementKind::R},   {"Rdiff", ElementKind::R},   {"rSEI", ElementKind::R},
      {"Cdl", ElementKind::C},      {"Lcab", ElementKind::L},    {"Qsei", ElementKind::Q},
      {"Wo1", ElementKind::Wo},     {"Ws_a", ElementKind::Ws},   {"G1", ElementKind::G},
      {"TLM", ElementKind::Tlm},    {"Tlms3", ElementKind::Tlms}, {"Tlmf", ElementKind::Tlmf},
      {"Tlmsf2", ElementKind::Tlmsf}, {"W", ElementKind::W},     {"wo", ElementKind::Wo},
      {"R_", std::nullopt},         {"Rx", std::nullopt},        {"Wx", std::nullopt},
      {"Wsx", std::nullopt},        {"Tlmx", std::nullopt},      {"Lead1", std::nullopt},
      {"X1", std::nullopt},         {"Cct", std::nullopt},       {"Qs", std::nullopt},
  };
  for (const auto& [id, kind] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(element_kind_from_id(id), kind);
  }
}

}  // namespace
}  // namespace kelvora::circuits
