#pragma once

// Broad phases of other libraries (and the scalar sweep), behind one small
// interface so that the comparison times them all the same way.

#include <cstdint>
#include <memory>
#include <vector>

#include "pair_check.h"

namespace quorvex::bench {

class Peer {
public:
    virtual ~Peer() = default;
    virtual const char* name() const = 0;
    // Uses every core (otherwise one thread).
    virtual bool parallel() const { return false; }
    // Reports boxes that merely touch, or are merely near, as pairs too; the
    // comparison keeps only the strict ones before checking.
    virtual bool closedBoxes() const { return false; }
    // Once, untimed, with the boxes of step 0: incremental peers build here.
    virtual void setup(const double* boxes, int32_t count) = 0;
    // One timed step: all pairs of the current boxes into `pairs`.
    virtual void step(const double* boxes, int32_t count, PairList& pairs) = 0;
    // Untimed, after each step: a rebuilding peer frees the structure it
    // built, so a step is charged for building it and not for tearing down
    // the previous one.
    virtual void discard() {}
};

using PeerList = std::vector<std::unique_ptr<Peer>>;

void addCgalPeers(PeerList& peers);
void addBulletPeers(PeerList& peers);
void addFclPeers(PeerList& peers);

}  // namespace quorvex::bench
