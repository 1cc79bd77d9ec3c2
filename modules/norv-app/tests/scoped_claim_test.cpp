/*
 * Proves that an entry is given back once on each way a claim can end: destruction, explicit
 * release, move construction and move assignment. A table of steps runs on two claims that write
 * to one shared log, which is compared while the claims still live and again after they are gone.
 * A second test covers a default-made claim, alone and as the source of a move.
 */
#include "norv-app/state/scoped_claim.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv {
namespace {

// Gives back entry `id` by writing it to the shared log.
struct LogRelease {
    // Shared, so that the loop can still read the log after the claims that wrote to it are
    // destroyed.
    std::shared_ptr<std::vector<int>> log;
    int id = 0;
    void operator()() const { log->push_back(id); }
};
using Claim = ScopedClaim<LogRelease>;

struct Case {
    std::string name;
    // Runs against claims of entries 1 and 2; returns which claims hold at its end.
    std::function<std::vector<bool>(Claim& a, Claim& b)> steps;
    // The values for a, then b, then the third value that some steps add.
    std::vector<bool> holds;
    std::vector<int> released_in_scope;  // before the claims are destroyed
    std::vector<int> released_in_all;    // after
};

TEST(ScopedClaim, ReleasesEachEntryExactlyOnceWhateverPathItTakes) {
    const std::vector<Case> cases = {
        {"dropped",
         [](Claim& a, Claim& b) {
             return std::vector{a.holds(), b.holds()};
         },
         {true, true},
         {},
         {2, 1}},
        {"released, then dropped",
         [](Claim& a, Claim& b) {
             a.release();
             return std::vector{a.holds(), b.holds()};
         },
         {false, true},
         {1},
         {1, 2}},
        {"released twice",
         [](Claim& a, Claim& b) {
             a.release();
             a.release();
             return std::vector{a.holds(), b.holds()};
         },
         {false, true},
         {1},
         {1, 2}},
        {"moved into a new claim that is then dropped",
         [](Claim& a, Claim& b) {
             // Destroyed as the steps return, after the result is built: held is true, yet entry 1
             // is already in the log.
             Claim moved(std::move(a));
             const bool held = moved.holds() && moved.entry().id == 1;
             return std::vector{a.holds(), b.holds(), held};
         },
         {false, true, true},
         {1},
         {1, 2}},
        {"moved over a holding claim",
         [](Claim& a, Claim& b) {
             // Gives back entry 1, which a held, and takes over 2. b is left empty, so 2 is logged
             // once, by a's destructor.
             a = std::move(b);
             return std::vector{a.holds(), b.holds(), a.entry().id == 2};
         },
         {true, false, true},
         {1},
         {1, 2}},
        {"moved onto itself",
         [](Claim& a, Claim& b) {
             // Both sides are one object: the assignment must neither give back entry 1 nor leave
             // a empty.
             Claim& same = a;
             a = std::move(same);
             return std::vector{a.holds(), b.holds()};
         },
         {true, true},
         {},
         {2, 1}},
        {"moved from, then the source released",
         [](Claim& a, Claim& b) {
             Claim moved(std::move(a));
             // Must log nothing, or entry 1 would appear twice once moved releases it.
             a.release();
             const bool held = moved.holds();
             moved.release();
             return std::vector{a.holds(), b.holds(), held};
         },
         {false, true, true},
         {1},
         {1, 2}},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<std::vector<int>>();
        {
            // b is declared last and so destroyed first: untouched claims log {2, 1}, while an
            // early release of 1 gives {1, 2}.
            Claim a(LogRelease{log, 1});
            Claim b(LogRelease{log, 2});
            EXPECT_EQ(c.steps(a, b), c.holds) << c.name;
            EXPECT_EQ(*log, c.released_in_scope) << c.name;
        }
        EXPECT_EQ(*log, c.released_in_all) << c.name;
    }
}

TEST(ScopedClaim, AnEmptyClaimReleasesNothing) {
    ScopedClaim<LogRelease> empty;
    EXPECT_FALSE(empty.holds());
    empty.release();
    auto log = std::make_shared<std::vector<int>>();
    Claim held(LogRelease{log, 3});
    held = std::move(empty);
    EXPECT_EQ(*log, std::vector<int>{3}) << "the claim moved over was released";
    EXPECT_FALSE(held.holds());
}

}  // namespace
}  // namespace norv
