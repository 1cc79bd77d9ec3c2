// Finds the time ranges that share some time with a query range without
// scanning all of them: the ranges sorted by start, with a tree of the
// largest end over each stretch of that order. A query [s, e) can only meet
// ranges that start before e and end after s.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace norv {

class IntervalIndex {
public:
    // `start_of(i)` and `end_of(i)` give range i of `count`.
    template <typename Start, typename End>
    IntervalIndex(std::size_t count, Start start_of, End end_of) : order_(count) {
        for (std::size_t i = 0; i < count; ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return start_of(a) < start_of(b); });
        starts_.reserve(count);
        for (std::size_t i : order_) starts_.push_back(start_of(i));
        while (leaves_ < count) leaves_ *= 2;
        max_end_.assign(2 * leaves_, std::numeric_limits<std::int64_t>::min());
        for (std::size_t i = 0; i < count; ++i) max_end_[leaves_ + i] = end_of(order_[i]);
        for (std::size_t node = leaves_ - 1; node >= 1; --node) {
            max_end_[node] = std::max(max_end_[2 * node], max_end_[2 * node + 1]);
        }
    }

    // Into `out` (cleared first), ascending: the ranges with start < `end`
    // and end > `start`. Nothing for an empty query.
    void collect(std::int64_t start, std::int64_t end, std::vector<std::size_t>& out) const {
        out.clear();
        if (end <= start) return;
        auto const limit =
            static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), end) - starts_.begin());
        visit(1, 0, leaves_, limit, start, out);
        std::sort(out.begin(), out.end());
    }

private:
    void visit(std::size_t node, std::size_t lo, std::size_t hi, std::size_t limit, std::int64_t start,
               std::vector<std::size_t>& out) const {
        if (lo >= limit || max_end_[node] <= start) return;
        if (hi - lo == 1) {
            out.push_back(order_[lo]);
            return;
        }
        std::size_t const mid = lo + (hi - lo) / 2;
        visit(2 * node, lo, mid, limit, start, out);
        visit(2 * node + 1, mid, hi, limit, start, out);
    }

    std::vector<std::size_t> order_;
    std::vector<std::int64_t> starts_;
    std::vector<std::int64_t> max_end_;
    std::size_t leaves_ = 1;
};

}  // namespace norv
