/*
 * The C functions through which a host creates, overwrites and frees its configuration and
 * context, and pushes boxes on the path selected for this processor. The host owns both objects
 * and passes them to each push.
 */
#include "quorvex.h"

#include "interface/cfg.h"
#include "interface/code_paths.h"
#include "pipeline/ctx.h"

extern "C" {

Cfg* createCfg(int32_t maxPairsPerBox, int32_t cellSize, int32_t reserved, int32_t threadCount) {
    return new Cfg{maxPairsPerBox, cellSize, reserved, threadCount};
}

// Overwrites the record in place, so the host's pointer stays valid.
void updateCfg(Cfg* cfg, int32_t maxPairsPerBox, int32_t cellSize, int32_t reserved,
               int32_t threadCount) {
    if (cfg == nullptr) return;
    *cfg = Cfg{maxPairsPerBox, cellSize, reserved, threadCount};
}

// Deleting null does nothing, so a null pointer is accepted.
void destroyCfg(Cfg* cfg) { delete cfg; }

Ctx* createCtx(void) { return new Ctx; }

void destroyCtx(Ctx* ctx) { delete ctx; }

int32_t push(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
             float* density, Ctx* ctx, const Cfg* cfg) {
    return quorvex::pushOnPath(quorvex::selectedCodePath(), boxes, pairFirst, pairSecond, count,
                               density, ctx, cfg);
}

}  // extern "C"
