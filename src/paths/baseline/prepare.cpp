// Preparation on the baseline path: one box per step, the six fixed-point
// coordinates two per conversion.

#include <emmintrin.h>

#include "paths/kernels.h"
#include "paths/generic/prepare_one.h"

namespace quorvex::baseline {

SortKeyRange prepareBoxes(const PrepareArgs& args, int32_t begin, int32_t end) {
    SortKeyRange range;
    for (int32_t i = begin; i < end; ++i) prepareOneBoxInPairs(args, i, range);
    return range;
}

}  // namespace quorvex::baseline
