package com.tolmere.quorvex.natives;

import com.tolmere.quorvex.testkit.CEntryPoints;
import com.tolmere.quorvex.testkit.Scene;

/** The two ways into the library: the JNI bindings and the plain C entry points. */
enum Side {
    JNI {
        @Override
        long createCfg(int maxPairsPerBox, int cellSize, int reserved, int threadCount) {
            return JNIBackend.createCfg(maxPairsPerBox, cellSize, reserved, threadCount);
        }

        @Override
        void updateCfg(long cfg, int maxPairsPerBox, int cellSize, int reserved, int threadCount) {
            JNIBackend.updateCfg(cfg, maxPairsPerBox, cellSize, reserved, threadCount);
        }

        @Override
        void destroyCfg(long cfg) {
            JNIBackend.destroyCfg(cfg);
        }

        @Override
        long createCtx() {
            return JNIBackend.createCtx();
        }

        @Override
        void destroyCtx(long ctx) {
            JNIBackend.destroyCtx(ctx);
        }

        @Override
        int push(double[] boxes, int[] pairFirst, int[] pairSecond, int count, float[] density, long ctx,
                long cfg) {
            return JNIBackend.push(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
        }
    },
    C {
        @Override
        long createCfg(int maxPairsPerBox, int cellSize, int reserved, int threadCount) {
            return CEntryPoints.createCfg(maxPairsPerBox, cellSize, reserved, threadCount);
        }

        @Override
        void updateCfg(long cfg, int maxPairsPerBox, int cellSize, int reserved, int threadCount) {
            CEntryPoints.updateCfg(cfg, maxPairsPerBox, cellSize, reserved, threadCount);
        }

        @Override
        void destroyCfg(long cfg) {
            CEntryPoints.destroyCfg(cfg);
        }

        @Override
        long createCtx() {
            return CEntryPoints.createCtx();
        }

        @Override
        void destroyCtx(long ctx) {
            CEntryPoints.destroyCtx(ctx);
        }

        @Override
        int push(double[] boxes, int[] pairFirst, int[] pairSecond, int count, float[] density, long ctx,
                long cfg) {
            return CEntryPoints.push(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
        }
    };

    abstract long createCfg(int maxPairsPerBox, int cellSize, int reserved, int threadCount);

    abstract void updateCfg(long cfg, int maxPairsPerBox, int cellSize, int reserved, int threadCount);

    abstract void destroyCfg(long cfg);

    abstract long createCtx();

    abstract void destroyCtx(long ctx);

    abstract int push(double[] boxes, int[] pairFirst, int[] pairSecond, int count, float[] density, long ctx,
            long cfg);

    /** The other side. */
    Side other() {
        return this == JNI ? C : JNI;
    }

    /**
     * Pushes a scene into fresh output arrays (pair arrays sized for {@code maxPairsPerBox},
     * pre-filled with canaries) on the given handles.
     */
    PushResult push(Scene scene, int maxPairsPerBox, boolean withDensity, long ctx, long cfg) {
        Outputs out = new Outputs(scene.count, maxPairsPerBox, withDensity);
        int pairCount = push(scene.boxes, out.pairFirst, out.pairSecond, scene.count, out.density, ctx, cfg);
        return PushResult.of(pairCount, out);
    }

    /** Pushes a scene on fresh handles made on this side, then destroys them. */
    PushResult pushFresh(Scene scene, int maxPairsPerBox, int cellSize, int threadCount, boolean withDensity) {
        long cfg = createCfg(maxPairsPerBox, cellSize, 0, threadCount);
        long ctx = createCtx();
        try {
            return push(scene, maxPairsPerBox, withDensity, ctx, cfg);
        } finally {
            destroyCtx(ctx);
            destroyCfg(cfg);
        }
    }
}
