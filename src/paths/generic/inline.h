#pragma once

// Steps of the per-path loops inline into them, so that their vectors stay
// in registers.
#define QUORVEX_INLINE inline __attribute__((always_inline))
