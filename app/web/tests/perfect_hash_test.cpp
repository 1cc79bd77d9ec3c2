/*
 * Checks that a hash built over a set of names leads each name to its own entry, and names outside
 * the set to none. The seed, displacements and slots of the built hash go into a lookup table
 * beside entries listed in key order. Sizes run from 1 to 30000 keys; the two refused sizes have
 * their own test.
 */
#include "norv-web/perfect_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace norv::web;

TEST(PerfectHash, EveryKeyFindsItsOwnEntryAndNoOtherKeyFindsOne) {
    for (std::size_t count : {1u, 2u, 3u, 10u, 257u, 5000u, 30000u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            names.push_back("/assets/chunk-" + std::to_string(i) + ".js");
        }
        std::vector<std::string_view> keys(names.begin(), names.end());
        std::optional<PerfectHash> hash = build_perfect_hash(keys);
        ASSERT_TRUE(hash.has_value());
        std::vector<EmbeddedAsset> entries;
        for (std::string_view key : keys) {
            entries.push_back({key, {}, 0});
        }
        EmbeddedAssetTable table;
        table.entries = entries;
        table.seed = hash->seed;
        table.displacements = hash->displacements;
        table.slots = hash->slots;
        for (std::size_t i = 0; i < count; ++i) {
            const EmbeddedAsset* found = table.find(keys[i]);
            ASSERT_EQ(found, &entries[i]) << keys[i];
        }
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(table.find(names[i] + "x"), nullptr);
            // With count 3 this asks for chunk-3 to chunk-5, names of the stored form that were
            // not given to the build.
            ASSERT_EQ(table.find("/assets/chunk-" + std::to_string(count + i) + ".js"), nullptr);
        }
    }
}

TEST(PerfectHash, NoKeysOrTooManyHaveNone) {
    EXPECT_FALSE(build_perfect_hash({}).has_value());
    // Exactly empty_asset_slot keys are already too many. Numbering them keeps them distinct, so
    // the refusal cannot come from duplicates.
    std::vector<std::string> names(empty_asset_slot, "");
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = std::to_string(i);
    }
    std::vector<std::string_view> keys(names.begin(), names.end());
    EXPECT_FALSE(build_perfect_hash(keys).has_value());
}

}  // namespace
