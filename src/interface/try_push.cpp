// push() behind a fence, for hosts that cannot take a C++ exception: a C
// program, or a JVM downcall, where an unwinding exception would tear
// through frames that know nothing of it.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <system_error>

#include "interface/cfg.h"
#include "interface/code_paths.h"
#include "quorvex.h"

namespace {

// Every case in which push returns 0 before it touches anything, so that a
// refusal can be told from a push that found no pair: the checks push makes.
bool refused(const double* boxes, const int32_t* pairFirst, const int32_t* pairSecond,
             int32_t count, const Ctx* ctx, const Cfg* cfg) {
    using namespace quorvex;
    return !pushArgumentsValid(boxes, pairFirst, pairSecond, count, ctx, cfg) ||
           !sizesServable(count, pushSettings(*cfg));
}

}  // namespace

extern "C" int32_t tryPush(const double* boxes, int32_t* pairFirst, int32_t* pairSecond,
                           int32_t count, float* density, Ctx* ctx, const Cfg* cfg) {
    if (refused(boxes, pairFirst, pairSecond, count, ctx, cfg)) return QUORVEX_INVALID_ARGUMENT;
    try {
        return push(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
    } catch (const std::bad_alloc&) {
        return QUORVEX_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        // A size beyond what any allocation could serve: memory, as the JVM
        // counts an impossible array size.
        return QUORVEX_OUT_OF_MEMORY;
    } catch (const std::system_error&) {
        // The only system error push raises: a refused worker start.
        return QUORVEX_THREAD_START_REFUSED;
    } catch (...) {
        return QUORVEX_NATIVE_FAILURE;
    }
}
