// pushAvx512: the one pipeline driver with the AVX-512 kernels plugged in.

#include "pipeline/driver.h"
#include "simd/wide_kernels.h"

namespace quorvex {

int32_t pushAvx512(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                   float* density, Ctx* ctx, const Cfg* cfg) {
    static constexpr PathKernels kernels{avx512::prepareBoxesAvx512, avx512::sapBlocksAvx512,
                                         avx512::moveEntriesAvx512};
    return runPipeline(kernels, boxes, pairFirst, pairSecond, count, density, ctx, cfg);
}

}  // namespace quorvex
