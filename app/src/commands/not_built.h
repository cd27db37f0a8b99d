// The answer of a command whose work belongs to a part of the program that is not built yet.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace nerovix::commands {

// "{command}: 尚未实现 ({what} is not built yet)".
inline kelvora::Err not_built(std::string_view command, std::string_view what) {
  return kelvora::Err(std::string(command) + ": 尚未实现 (" + std::string(what) + " is not built yet)");
}

}  // namespace nerovix::commands
