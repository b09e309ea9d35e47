#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex::fuzz {

// One configuration and one scene, pushed on every path this processor has
// with the decoded thread count and with one thread, and compared with the
// reference model at the path's lane width; "" when every result agrees and
// every contract check holds, else the first difference.
std::string runPushCase(const uint8_t* data, size_t size);

// One context per path driven through a sequence of pushes, configuration
// updates and thread-count changes; each push must equal a fresh context's
// and the reference model's.
std::string runSequenceCase(const uint8_t* data, size_t size);

}  // namespace quorvex::fuzz
