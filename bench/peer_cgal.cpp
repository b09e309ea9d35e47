// CGAL's box_intersection_d with half-open boxes, whose test is exactly the
// strict one: sequential, and its TBB-parallel form.

#include <CGAL/box_intersection_d.h>
#include <tbb/enumerable_thread_specific.h>

#include "peers.h"

namespace quorvex::bench {
namespace {

using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, int32_t,
                                                      CGAL::Box_intersection_d::ID_EXPLICIT>;
constexpr std::ptrdiff_t kCutoff = 10;  // CGAL's default

// Both forms copy the boxes into CGAL's type within the timed step, so that conversion is part of
// their measured time. They differ in how pairs are collected: directly into the output, or
// through one list per thread.
class CgalPeer final : public Peer {
public:
    explicit CgalPeer(bool parallel) : parallel_(parallel) {}
    const char* name() const override { return parallel_ ? "cgal-tbb" : "cgal"; }
    bool parallel() const override { return parallel_; }
    void setup(const double*, int32_t) override {}

    void step(const double* boxes, int32_t count, PairList& pairs) override {
        pairs.clear();
        // Refilled every step because the algorithm reorders this range; clear() keeps the
        // capacity for the next step.
        boxes_.clear();
        for (int32_t i = 0; i < count; ++i) {
            double lo[3], hi[3];
            for (int k = 0; k < 3; ++k) {
                lo[k] = boxes[6 * static_cast<size_t>(i) + k];
                hi[k] = boxes[6 * static_cast<size_t>(i) + k + 3];
            }
            // The index travels with the box as its info, since after reordering the position no
            // longer tells which box it is.
            boxes_.emplace_back(lo, hi, i);
        }
        const auto topology = CGAL::Box_intersection_d::HALF_OPEN;
        if (!parallel_) {
            auto report = [&pairs](const Box& a, const Box& b) {
                pairs.push_back(a.info());
                pairs.push_back(b.info());
            };
            CGAL::box_self_intersection_d(boxes_.begin(), boxes_.end(), report, kCutoff, topology);
            return;
        }
        // The per-thread lists outlive the step, so pairs of the previous one would otherwise be
        // merged again.
        for (PairList& l : local_) l.clear();
        auto report = [this](const Box& a, const Box& b) {
            // The callback runs on several threads at once; local() returns the calling thread's
            // own list, so appending needs no lock.
            PairList& l = local_.local();
            l.push_back(a.info());
            l.push_back(b.info());
        };
        CGAL::box_self_intersection_d<CGAL::Parallel_tag>(boxes_.begin(), boxes_.end(), report,
                                                         kCutoff, topology);
        // Runs after the parallel call has returned, when no thread appends any more.
        for (const PairList& l : local_) pairs.insert(pairs.end(), l.begin(), l.end());
    }

private:
    bool parallel_;
    std::vector<Box> boxes_;
    tbb::enumerable_thread_specific<PairList> local_;
};

}  // namespace

void addCgalPeers(PeerList& peers) {
    peers.push_back(std::make_unique<CgalPeer>(false));
    peers.push_back(std::make_unique<CgalPeer>(true));
}

}  // namespace quorvex::bench
