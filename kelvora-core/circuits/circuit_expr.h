// Circuit-expression language: "custom:R0+Q1||(R1+Wo1)" → a compiled circuit (tree, elements, parameters,
// bounds). Series is "+" or "-", parallel "||" or parallel(a, b, ...), "||" binding tighter; @ID and
// shared(ID) reuse an element defined earlier. Limits: 16 elements, 64 tree nodes, nesting depth 32.
// Every fault is one Chinese message, shown to the user unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kelvora::circuits {

// Element kinds in declared order. Parameter names (ID = the identifier as written):
//   R: ID            C: ID            L: ID            Q: ID_T, ID_P        W: ID_sigma
//   Wo, Ws, G: ID_R, ID_T, ID_P       Tlm, Tlms: ID_Rion, ID_Q, ID_n
//   Tlmf, Tlmsf: ID_Rion, ID_Rct, ID_Q, ID_n
enum class ElementKind { R, C, L, Q, W, Wo, Ws, G, Tlm, Tlms, Tlmf, Tlmsf };

struct CircuitElement {
  std::string id;                        // as written, case kept
  ElementKind kind = ElementKind::R;
  std::vector<std::string> param_names;  // in the kind's order
  std::size_t param_offset = 0;          // index of the first parameter in the circuit's vector
};

// Syntax tree after flattening: no Series directly under a Series, no Parallel under a Parallel;
// Series and Parallel have at least two children. A shared reference is an Element node carrying the
// index of the element it names.
struct CircuitNode {
  enum class Type { Element, Series, Parallel };
  Type type = Type::Element;
  std::size_t element = 0;             // Element: index into CustomCircuit::elements
  std::vector<CircuitNode> children;   // Series / Parallel
};

struct CustomCircuit {
  CircuitNode root;
  std::string expression;                // without the "custom:" prefix, trimmed
  std::vector<CircuitElement> elements;  // in order of definition, at most 16
  std::vector<std::string> param_names;  // in order of definition
  std::vector<double> lower_bounds;      // inclusive, one per parameter
  std::vector<double> upper_bounds;

  bool has_element_kind(ElementKind kind) const;
};

inline constexpr std::size_t kMaxCircuitElements = 16;
inline constexpr std::size_t kMaxCircuitNodes = 64;
inline constexpr int kMaxCircuitDepth = 32;

// Compiles a model key ("custom:"/"CUSTOM:" + expression; any other text is taken whole as the
// expression). Pure; the first fault ends compilation with its message.
Result<CustomCircuit> compile_custom_circuit(std::string_view model_key);

// Model label of a custom fit: "Custom [{expression}]".
std::string custom_model_label(const CustomCircuit& circuit);

// Element kind of an identifier by its prefix and the rest of the name, or nothing when unknown.
std::optional<ElementKind> element_kind_from_id(std::string_view id);
std::string_view element_kind_name(ElementKind kind);
// Number of parameters of a kind (1 to 4).
std::size_t element_kind_param_count(ElementKind kind);

}  // namespace kelvora::circuits
