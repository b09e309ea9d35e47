// The copy of the bounds into sorted order on the baseline path: one position at a time.

#include "paths/kernels.h"
#include "paths/generic/copy_bounds.h"

namespace quorvex::baseline {

int32_t countRunStarts(const SortedBox* sorted, int32_t begin, int32_t end) {
    return countRunStartsOneByOne(sorted, begin, end);
}

void copyBounds(const CopyArgs& args, int32_t begin, int32_t end, int32_t run, RunPart* ends) {
    copyBoundsOneByOne(args, begin, end, run, ends);
}

}  // namespace quorvex::baseline
