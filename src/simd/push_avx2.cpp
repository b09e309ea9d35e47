// pushAvx2: the one pipeline driver with the AVX2 kernels plugged in.

#include "pipeline/driver.h"
#include "simd/wide_kernels.h"

namespace quorvex {

int32_t pushAvx2(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                 float* density, Ctx* ctx, const Cfg* cfg) {
    static constexpr PathKernels kernels{avx2::prepareBoxesAvx2, avx2::sapBlocksAvx2,
                                         avx2::moveEntriesAvx2};
    return runPipeline(kernels, boxes, pairFirst, pairSecond, count, density, ctx, cfg);
}

}  // namespace quorvex
