// FCL's dynamic AABB tree manager, rebuilt each step and refitted in place
// as the boxes move. Its AABB test is closed: touching boxes are reported,
// so its pairs are filtered by the strict test before the check.

#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/shape/box.h>
#include <fcl/narrowphase/collision_object.h>

#include <cstdint>

#include "peers.h"

namespace quorvex::bench {
namespace {

fcl::Vector3d centre(const double* b) {
    return {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2};
}

bool record(fcl::CollisionObjectd* a, fcl::CollisionObjectd* b, void* data) {
    auto& pairs = *static_cast<PairList*>(data);
    pairs.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(a->getUserData())));
    pairs.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(b->getUserData())));
    return false;  // keep going
}

class FclPeer final : public Peer {
public:
    explicit FclPeer(bool incremental) : incremental_(incremental) {}
    const char* name() const override { return incremental_ ? "fcl-update" : "fcl-rebuild"; }
    bool closedBoxes() const override { return true; }

    // The objects belong to the host and outlive the steps; only the manager
    // is rebuilt or refitted.
    void setup(const double* boxes, int32_t count) override {
        objects_.clear();
        handles_.clear();
        for (int32_t i = 0; i < count; ++i) {
            const double* b = boxes + 6 * static_cast<size_t>(i);
            auto shape = std::make_shared<fcl::Boxd>(b[3] - b[0], b[4] - b[1], b[5] - b[2]);
            objects_.push_back(std::make_unique<fcl::CollisionObjectd>(shape));
            objects_.back()->setUserData(reinterpret_cast<void*>(intptr_t{i}));
            objects_.back()->setTranslation(centre(b));
            objects_.back()->computeAABB();
            handles_.push_back(objects_.back().get());
        }
        if (incremental_) {
            manager_ = std::make_unique<fcl::DynamicAABBTreeCollisionManagerd>();
            manager_->registerObjects(handles_);
            manager_->setup();
        }
    }

    void step(const double* boxes, int32_t count, PairList& pairs) override {
        for (int32_t i = 0; i < count; ++i) {
            objects_[i]->setTranslation(centre(boxes + 6 * static_cast<size_t>(i)));
            objects_[i]->computeAABB();
        }
        if (incremental_) {
            manager_->update();
        } else {
            manager_ = std::make_unique<fcl::DynamicAABBTreeCollisionManagerd>();
            manager_->registerObjects(handles_);
            manager_->setup();
        }
        pairs.clear();
        manager_->collide(&pairs, record);
    }

    void discard() override {
        if (!incremental_) manager_.reset();
    }

private:
    bool incremental_;
    std::vector<std::unique_ptr<fcl::CollisionObjectd>> objects_;
    std::vector<fcl::CollisionObjectd*> handles_;
    std::unique_ptr<fcl::DynamicAABBTreeCollisionManagerd> manager_;
};

}  // namespace

void addFclPeers(PeerList& peers) {
    peers.push_back(std::make_unique<FclPeer>(false));
    peers.push_back(std::make_unique<FclPeer>(true));
}

}  // namespace quorvex::bench
