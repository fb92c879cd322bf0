#include "main/self_test.hpp"

namespace quarn {

Status run_self_test(std::string_view) {
    return fail("Self-test is not available in this build yet");
}

}  // namespace quarn
