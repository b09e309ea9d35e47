// Test and benchmark peer of JNIBackend: the same six operations, reaching the
// plain C entry points of libQuorvex.so without the JNI bindings. Arrays are
// copied in and out with the region functions, so this path shares neither
// the pins nor the length tests of the bindings and can stand as their
// reference. Handles are the library's own pointers, shared with JNIBackend.
#include <jni.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <vector>

#include "quorvex.h"

namespace {

Cfg* cfgOf(jlong handle) { return reinterpret_cast<Cfg*>(static_cast<intptr_t>(handle)); }
Ctx* ctxOf(jlong handle) { return reinterpret_cast<Ctx*>(static_cast<intptr_t>(handle)); }
jlong handleOf(const void* p) { return static_cast<jlong>(reinterpret_cast<intptr_t>(p)); }

void throwIllegalState(JNIEnv* env, const char* what) {
    jclass type = env->FindClass("java/lang/IllegalStateException");
    if (type != nullptr) env->ThrowNew(type, what);
}

// A native copy of the caller's arrays; a null Java array stays a null pointer.
struct Copies {
    std::vector<double> boxes;
    std::vector<int32_t> pairFirst;
    std::vector<int32_t> pairSecond;
    std::vector<float> density;
    bool hasBoxes, hasFirst, hasSecond, hasDensity;

    Copies(JNIEnv* env, jdoubleArray b, jintArray f, jintArray s, jfloatArray d)
        : hasBoxes(b != nullptr), hasFirst(f != nullptr), hasSecond(s != nullptr),
          hasDensity(d != nullptr) {
        read(env, b, boxes, &JNIEnv::GetDoubleArrayRegion);
        read(env, f, pairFirst, &JNIEnv::GetIntArrayRegion);
        read(env, s, pairSecond, &JNIEnv::GetIntArrayRegion);
        read(env, d, density, &JNIEnv::GetFloatArrayRegion);
    }

    int32_t push(int32_t count, Ctx* ctx, const Cfg* cfg) {
        return ::push(hasBoxes ? boxes.data() : nullptr, hasFirst ? pairFirst.data() : nullptr,
                      hasSecond ? pairSecond.data() : nullptr, count,
                      hasDensity ? density.data() : nullptr, ctx, cfg);
    }

    void writeBack(JNIEnv* env, jintArray f, jintArray s, jfloatArray d) {
        write(env, f, pairFirst, &JNIEnv::SetIntArrayRegion);
        write(env, s, pairSecond, &JNIEnv::SetIntArrayRegion);
        write(env, d, density, &JNIEnv::SetFloatArrayRegion);
    }

private:
    // An empty std::vector may hand out a null data(), which push would take
    // for a missing array: one spare element keeps a present array non-null.
    template <class A, class T, class Get>
    static void read(JNIEnv* env, A array, std::vector<T>& to, Get get) {
        if (array == nullptr) return;
        const jsize n = env->GetArrayLength(array);
        to.resize(static_cast<size_t>(n) + 1);
        (env->*get)(array, 0, n, to.data());
    }
    template <class A, class T, class Set>
    static void write(JNIEnv* env, A array, const std::vector<T>& from, Set set) {
        if (array == nullptr) return;
        (env->*set)(array, 0, static_cast<jsize>(from.size() - 1), from.data());
    }
};

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tolmere_quorvex_testkit_CEntryPoints_createCfg(
    JNIEnv*, jclass, jint maxPairsPerBox, jint cellSize, jint reserved, jint threadCount) {
    return handleOf(createCfg(maxPairsPerBox, cellSize, reserved, threadCount));
}

JNIEXPORT void JNICALL Java_com_tolmere_quorvex_testkit_CEntryPoints_updateCfg(
    JNIEnv*, jclass, jlong cfg, jint maxPairsPerBox, jint cellSize, jint reserved,
    jint threadCount) {
    updateCfg(cfgOf(cfg), maxPairsPerBox, cellSize, reserved, threadCount);
}

JNIEXPORT void JNICALL Java_com_tolmere_quorvex_testkit_CEntryPoints_destroyCfg(JNIEnv*, jclass,
                                                                               jlong cfg) {
    destroyCfg(cfgOf(cfg));
}

JNIEXPORT jlong JNICALL Java_com_tolmere_quorvex_testkit_CEntryPoints_createCtx(JNIEnv*, jclass) {
    return handleOf(createCtx());
}

JNIEXPORT void JNICALL Java_com_tolmere_quorvex_testkit_CEntryPoints_destroyCtx(JNIEnv*, jclass,
                                                                               jlong ctx) {
    destroyCtx(ctxOf(ctx));
}

JNIEXPORT jint JNICALL Java_com_tolmere_quorvex_testkit_CEntryPoints_push(
    JNIEnv* env, jclass, jdoubleArray boxes, jintArray pairFirst, jintArray pairSecond,
    jint count, jfloatArray density, jlong ctx, jlong cfg) {
    try {
        Copies copies(env, boxes, pairFirst, pairSecond, density);
        const int32_t pairCount = copies.push(count, ctxOf(ctx), cfgOf(cfg));
        copies.writeBack(env, pairFirst, pairSecond, density);
        return pairCount;
    } catch (const std::exception& e) {
        throwIllegalState(env, e.what());
        return 0;
    }
}

// Times one push of the plain entry point per entry of `samples` (in
// nanoseconds) after `warmups` untimed ones, on native memory the caller
// owns and names by its addresses.
JNIEXPORT jint JNICALL Java_com_tolmere_quorvex_testkit_CEntryPoints_timePushesAt(
    JNIEnv* env, jclass, jlong boxesAddress, jlong pairFirstAddress, jlong pairSecondAddress,
    jint count, jlong densityAddress, jlong ctx, jlong cfg, jint warmups, jlongArray samples) {
    const auto* boxes = reinterpret_cast<const double*>(static_cast<intptr_t>(boxesAddress));
    auto* pairFirst = reinterpret_cast<int32_t*>(static_cast<intptr_t>(pairFirstAddress));
    auto* pairSecond = reinterpret_cast<int32_t*>(static_cast<intptr_t>(pairSecondAddress));
    auto* density = reinterpret_cast<float*>(static_cast<intptr_t>(densityAddress));
    try {
        int32_t pairCount = 0;
        for (jint i = 0; i < warmups; ++i)
            pairCount = push(boxes, pairFirst, pairSecond, count, density, ctxOf(ctx), cfgOf(cfg));
        std::vector<jlong> nanos(static_cast<size_t>(env->GetArrayLength(samples)));
        for (jlong& t : nanos) {
            const auto start = std::chrono::steady_clock::now();
            pairCount = push(boxes, pairFirst, pairSecond, count, density, ctxOf(ctx), cfgOf(cfg));
            const auto stop = std::chrono::steady_clock::now();
            t = std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count();
        }
        env->SetLongArrayRegion(samples, 0, static_cast<jsize>(nanos.size()), nanos.data());
        return pairCount;
    } catch (const std::exception& e) {
        throwIllegalState(env, e.what());
        return 0;
    }
}

}  // extern "C"
