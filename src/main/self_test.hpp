// The headless self-test: builds a small ZIP in a new directory, reclaims it, checks
// the result and writes "result.json" there.
#pragma once

#include <string_view>

#include "platform/error.hpp"

namespace quarn {

Status run_self_test(std::string_view directory);

}  // namespace quarn
