// Until the wide drivers land, the wide entry points run the baseline.
#include "pipeline/driver.h"

namespace quorvex {
int32_t pushAvx2(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                 float* density, Ctx* ctx, const Cfg* cfg) {
    return pushBaseline(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
}
int32_t pushAvx512(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                   float* density, Ctx* ctx, const Cfg* cfg) {
    return pushBaseline(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
}
}  // namespace quorvex
