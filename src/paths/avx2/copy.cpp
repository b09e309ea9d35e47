// The copy of the bounds into sorted order on the AVX2 path: one position at a time.

#include "paths/kernels.h"
#include "paths/generic/copy_bounds.h"

namespace quorvex::avx2 {

int32_t countRunStarts(const SortRecord* records, int32_t begin, int32_t end) {
    return countRunStartsOneByOne(records, begin, end);
}

void copyBounds(const CopyArgs& args, int32_t begin, int32_t end, int32_t run, RunPart* ends) {
    copyBoundsOneByOne(args, begin, end, run, ends);
}

}  // namespace quorvex::avx2
