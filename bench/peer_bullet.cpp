// Bullet's dynamic AABB tree broad phase (btDbvtBroadphase), rebuilt from
// scratch each step and updated in place as the boxes move. Its boxes are
// closed and its pair cache keeps pairs of enlarged volumes until a lazy
// cleanup, so its pairs are filtered by the strict test before the check.

#include <btBulletCollisionCommon.h>

#include <cstdint>

#include "peers.h"

namespace quorvex::bench {
namespace {

btVector3 corner(const double* b) {
    return btVector3(static_cast<btScalar>(b[0]), static_cast<btScalar>(b[1]),
                     static_cast<btScalar>(b[2]));
}

class BulletPeer final : public Peer {
public:
    explicit BulletPeer(bool incremental) : incremental_(incremental) {}
    ~BulletPeer() override { release(); }
    const char* name() const override { return incremental_ ? "bullet-update" : "bullet-rebuild"; }
    bool closedBoxes() const override { return true; }

    void setup(const double* boxes, int32_t count) override {
        if (incremental_) build(boxes, count);
    }

    void step(const double* boxes, int32_t count, PairList& pairs) override {
        if (incremental_) {
            for (int32_t i = 0; i < count; ++i) {
                const double* b = boxes + 6 * static_cast<size_t>(i);
                broadphase_->setAabb(proxies_[i], corner(b), corner(b + 3), &dispatcher_);
            }
            broadphase_->calculateOverlappingPairs(&dispatcher_);
        } else {
            build(boxes, count);
        }
        pairs.clear();
        const btBroadphasePairArray& found =
            broadphase_->getOverlappingPairCache()->getOverlappingPairArray();
        for (int i = 0; i < found.size(); ++i) {
            pairs.push_back(static_cast<int32_t>(
                reinterpret_cast<intptr_t>(found[i].m_pProxy0->m_clientObject)));
            pairs.push_back(static_cast<int32_t>(
                reinterpret_cast<intptr_t>(found[i].m_pProxy1->m_clientObject)));
        }
    }

    void discard() override {
        if (!incremental_) release();
    }

private:
    void build(const double* boxes, int32_t count) {
        broadphase_ = new btDbvtBroadphase();
        proxies_.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const double* b = boxes + 6 * static_cast<size_t>(i);
            proxies_[i] = broadphase_->createProxy(corner(b), corner(b + 3), BOX_SHAPE_PROXYTYPE,
                                                   reinterpret_cast<void*>(intptr_t{i}), 1, -1,
                                                   &dispatcher_);
        }
        broadphase_->calculateOverlappingPairs(&dispatcher_);
    }

    // destroyProxy scans the whole pair cache once per proxy; instead the
    // broad phase goes first and then the proxies' own storage, which
    // createProxy took from btAlignedAlloc.
    void release() {
        delete broadphase_;
        broadphase_ = nullptr;
        for (btBroadphaseProxy* p : proxies_) btAlignedFree(p);
        proxies_.clear();
    }

    bool incremental_;
    btDefaultCollisionConfiguration config_;
    btCollisionDispatcher dispatcher_{&config_};
    btDbvtBroadphase* broadphase_ = nullptr;
    std::vector<btBroadphaseProxy*> proxies_;
};

}  // namespace

void addBulletPeers(PeerList& peers) {
    peers.push_back(std::make_unique<BulletPeer>(false));
    peers.push_back(std::make_unique<BulletPeer>(true));
}

}  // namespace quorvex::bench
