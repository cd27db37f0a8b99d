// Start vectors of a custom circuit. A few features of the spectrum (high-frequency intercept, arc
// width, frequency range, apex frequency, an inductance estimate) and one frequency, resistance and
// exponent per outermost parallel group (one group per expected arc, taken from the arc segmentation
// and, for two or more groups, from the native DRT peaks) give a value to every parameter of every
// element; four or five vectors are built with different scalings, each clamped into the bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "circuits/circuit_expr.h"
#include "lib/records.h"

namespace kelvora::fitting {

// Group index of every element (the outermost Parallel node that first contains it in a depth-first
// walk; groups numbered in the order the walk enters them), none for elements outside every group.
struct ParallelGroups {
  std::vector<std::optional<std::size_t>> element_group;  // one per element
  std::size_t count = 0;                                   // M, the number of outermost groups
};
ParallelGroups assign_parallel_groups(const circuits::CustomCircuit& circuit);

// Never fails. With no point or no parameter: one vector of ones (not clamped). `splits` are indices
// into the spectrum as stored. The spectrum is read from its highest frequency down, so a sweep stored
// in either direction gives the same starts.
std::vector<std::vector<double>> guess_custom_circuit_initial(const circuits::CustomCircuit& circuit,
                                                              const SpectrumData& spectrum,
                                                              std::span<const std::size_t> splits);

}  // namespace kelvora::fitting
