#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex::fuzz {

// One configuration and one scene, pushed on every path this processor has
// through contexts kept across inputs (one per path and thread count), and
// compared with the reference model at the path's lane width; "" when every
// result agrees and every contract check holds, else the first difference.
std::string runPushCase(const uint8_t* data, size_t size);

// One context per path, made for this input, driven through a sequence of
// pushes, configuration updates and thread-count changes; every push, and
// the same push on a context made and destroyed around it, must equal the
// reference model.
std::string runSequenceCase(const uint8_t* data, size_t size);

}  // namespace quorvex::fuzz
