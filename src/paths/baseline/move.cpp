// Compaction moves on the baseline path: groups of four entries.

#include "paths/generic/move_tail.h"
#include "paths/kernels.h"

namespace quorvex::baseline {

void moveEntries(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src, int32_t n) {
    moveTail(pairFirst, pairSecond, dst, src, 0, n);
}

}  // namespace quorvex::baseline
