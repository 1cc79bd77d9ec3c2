// The construction of the asset table's perfect hash, shared by the build
// tool that makes it and the tests that check it on many keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "norv-web/asset_table.h"

namespace norv::web {

inline constexpr std::uint16_t empty_asset_slot = 0xffff;

struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<std::uint32_t> displacements;  // one per bucket
    std::vector<std::uint16_t> slots;          // index into the keys, or empty_asset_slot
};

// Slots for distinct `keys` (at most 65,534) such that every key's bucket
// displacement sends it to its own slot; nothing when no seed tried works.
// Buckets hold about two keys; a fifth of the slots stays free, so the last
// keys placed still find room after a few displacements.
inline std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys) {
    const std::size_t n = keys.size();
    if (n == 0 || n >= empty_asset_slot) {
        return std::nullopt;
    }
    const std::size_t bucket_count = std::max<std::size_t>(1, (n + 1) / 2);
    const std::size_t slot_count = n + n / 4 + 1;
    for (std::uint64_t seed = 0; seed < 1000; ++seed) {
        std::vector<std::vector<std::size_t>> buckets(bucket_count);
        std::vector<std::uint64_t> hashes(n);
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = asset_key_hash(keys[i], seed);
            buckets[asset_bucket(hashes[i], bucket_count)].push_back(i);
        }
        std::vector<std::size_t> order(bucket_count);
        for (std::size_t b = 0; b < bucket_count; ++b) {
            order[b] = b;
        }
        // The fullest buckets first, while most slots are free.
        std::ranges::stable_sort(
            order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
        PerfectHash result{seed, std::vector<std::uint32_t>(bucket_count, 0),
                           std::vector<std::uint16_t>(slot_count, empty_asset_slot)};
        bool placed_all = true;
        std::vector<std::size_t> chosen;
        for (std::size_t b : order) {
            bool placed = buckets[b].empty();
            for (std::uint32_t d = 0; d < 65536 && !placed; ++d) {
                chosen.clear();
                for (std::size_t i : buckets[b]) {
                    std::size_t slot = asset_slot(hashes[i], d, slot_count);
                    if (result.slots[slot] != empty_asset_slot ||
                        std::ranges::find(chosen, slot) != chosen.end()) {
                        break;
                    }
                    chosen.push_back(slot);
                }
                if (chosen.size() != buckets[b].size()) {
                    continue;
                }
                for (std::size_t k = 0; k < chosen.size(); ++k) {
                    result.slots[chosen[k]] = static_cast<std::uint16_t>(buckets[b][k]);
                }
                result.displacements[b] = d;
                placed = true;
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all) {
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace norv::web
