// The native side of com.tolmere.quorvex.natives.JNIBackend. Each binding is
// a thin frame around the plain entry point: null and length tests, the
// pins, the call, the releases. No C++ exception may unwind into the
// virtual machine: push goes through tryPush, the allocating calls are
// fenced, and a failure status becomes the matching Java exception once no
// array is pinned any more.
#include <jni.h>

#include <cstdint>
#include <new>

#include "interface/cfg.h"
#include "quorvex.h"

namespace {

Cfg* cfgOf(jlong handle) { return reinterpret_cast<Cfg*>(static_cast<intptr_t>(handle)); }
Ctx* ctxOf(jlong handle) { return reinterpret_cast<Ctx*>(static_cast<intptr_t>(handle)); }
jlong handleOf(const void* p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }

// createCfg and createCtx only allocate; a failure there is reported in
// the statuses of tryPush, which push goes through.
template <class F>
int32_t fenced(F&& call) noexcept {
    try {
        call();
        return 0;
    } catch (const std::bad_alloc&) {
        return QUORVEX_OUT_OF_MEMORY;
    } catch (...) {
        return QUORVEX_NATIVE_FAILURE;
    }
}

// Turns a failure status into its Java exception. Calls into the virtual
// machine, so it must wait until the critical window has closed.
void raise(JNIEnv* env, int32_t status) {
    const bool memory = status == QUORVEX_OUT_OF_MEMORY;
    jclass type = env->FindClass(memory ? "java/lang/OutOfMemoryError"
                                        : "java/lang/IllegalStateException");
    // A failed lookup has left its own exception pending, which then stands.
    if (type == nullptr) return;
    const char* message = memory ? "Quorvex: native memory exhausted"
                          : status == QUORVEX_THREAD_START_REFUSED
                              ? "Quorvex: worker thread start refused"
                              : "Quorvex: native failure";
    env->ThrowNew(type, message);
}

// push writes into every array it is given within the lengths Cfg implies;
// a shorter Java array is refused here, before anything is pinned. Products
// are taken in 64 bits, so no count wraps into a small length.
bool lengthsSuffice(JNIEnv* env, jdoubleArray boxes, jintArray pairFirst, jintArray pairSecond,
                    jint count, jfloatArray density, const Cfg& cfg) {
    // Fewer than two boxes: push itself refuses them and touches nothing.
    if (count < 2) return true;
    const int64_t n = count;
    if (env->GetArrayLength(boxes) < 6 * n) return false;
    if (cfg.maxPairsPerBox > 0) {
        const int64_t slots = n * cfg.maxPairsPerBox;
        if (env->GetArrayLength(pairFirst) < slots || env->GetArrayLength(pairSecond) < slots)
            return false;
    }
    return density == nullptr || env->GetArrayLength(density) >= n;
}

struct PinnedArrays {
    double* boxes = nullptr;
    int32_t* pairFirst = nullptr;
    int32_t* pairSecond = nullptr;
    float* density = nullptr;
};

void* pin(JNIEnv* env, jarray array) {
    jboolean isCopy = JNI_FALSE;
    return env->GetPrimitiveArrayCritical(array, &isCopy);
}

// After a failed pin the virtual machine holds a pending exception, under
// which no further pin may be asked for; push then sees a null pointer and
// refuses (or, for density alone, skips the density stage).
PinnedArrays pinAll(JNIEnv* env, jdoubleArray boxes, jintArray pairFirst, jintArray pairSecond,
                    jfloatArray density) {
    PinnedArrays p;
    p.boxes = static_cast<double*>(pin(env, boxes));
    if (p.boxes == nullptr) return p;
    p.pairFirst = static_cast<int32_t*>(pin(env, pairFirst));
    if (p.pairFirst == nullptr) return p;
    p.pairSecond = static_cast<int32_t*>(pin(env, pairSecond));
    if (p.pairSecond == nullptr || density == nullptr) return p;
    p.density = static_cast<float*>(pin(env, density));
    return p;
}

void unpin(JNIEnv* env, jarray array, void* data, jint mode) {
    if (data != nullptr) env->ReleasePrimitiveArrayCritical(array, data, mode);
}

// Reverse order of pinning; boxes were only read, so their copy (if the
// virtual machine made one) is dropped rather than written back.
void releaseAll(JNIEnv* env, const PinnedArrays& p, jdoubleArray boxes, jintArray pairFirst,
                jintArray pairSecond, jfloatArray density) {
    unpin(env, density, p.density, 0);
    unpin(env, pairSecond, p.pairSecond, 0);
    unpin(env, pairFirst, p.pairFirst, 0);
    unpin(env, boxes, p.boxes, JNI_ABORT);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tolmere_quorvex_natives_JNIBackend_createCfg(
    JNIEnv* env, jclass, jint maxPairsPerBox, jint cellSize, jint reserved, jint threadCount) {
    Cfg* cfg = nullptr;
    const int32_t status =
        fenced([&] { cfg = createCfg(maxPairsPerBox, cellSize, reserved, threadCount); });
    if (status != 0) raise(env, status);
    return handleOf(cfg);
}

JNIEXPORT void JNICALL Java_com_tolmere_quorvex_natives_JNIBackend_updateCfg(
    JNIEnv*, jclass, jlong cfg, jint maxPairsPerBox, jint cellSize, jint reserved,
    jint threadCount) {
    updateCfg(cfgOf(cfg), maxPairsPerBox, cellSize, reserved, threadCount);
}

JNIEXPORT void JNICALL Java_com_tolmere_quorvex_natives_JNIBackend_destroyCfg(JNIEnv*, jclass,
                                                                              jlong cfg) {
    destroyCfg(cfgOf(cfg));
}

JNIEXPORT jlong JNICALL Java_com_tolmere_quorvex_natives_JNIBackend_createCtx(JNIEnv* env,
                                                                             jclass) {
    Ctx* ctx = nullptr;
    const int32_t status = fenced([&] { ctx = createCtx(); });
    if (status != 0) raise(env, status);
    return handleOf(ctx);
}

JNIEXPORT void JNICALL Java_com_tolmere_quorvex_natives_JNIBackend_destroyCtx(JNIEnv*, jclass,
                                                                              jlong ctx) {
    destroyCtx(ctxOf(ctx));
}

JNIEXPORT jint JNICALL Java_com_tolmere_quorvex_natives_JNIBackend_push(
    JNIEnv* env, jclass, jdoubleArray boxes, jintArray pairFirst, jintArray pairSecond,
    jint count, jfloatArray density, jlong ctx, jlong cfg) {
    if (pairSecond == nullptr || pairFirst == nullptr || boxes == nullptr || ctx == 0 || cfg == 0)
        return 0;
    if (!lengthsSuffice(env, boxes, pairFirst, pairSecond, count, density, *cfgOf(cfg))) return 0;

    const PinnedArrays p = pinAll(env, boxes, pairFirst, pairSecond, density);
    // The critical window: the whole pipeline, worker threads included, works
    // on the Java arrays in place, and no JNI call is made until the releases.
    const int32_t result =
        tryPush(p.boxes, p.pairFirst, p.pairSecond, count, p.density, ctxOf(ctx), cfgOf(cfg));
    releaseAll(env, p, boxes, pairFirst, pairSecond, density);

    if (result >= 0) return result;
    // A refusal is push's result 0, as from the plain entry point.
    if (result != QUORVEX_INVALID_ARGUMENT) raise(env, result);
    return 0;
}

}  // extern "C"
