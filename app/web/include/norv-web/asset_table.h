// The front end's files, compressed into the program when it is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norv::web {

// One file: its key is its path below the front-end folder with a leading
// "/", its bytes one Brotli stream of the file's bytes as served.
struct EmbeddedAsset {
    std::string_view key;
    std::span<const unsigned char> compressed;
    std::size_t plain_size = 0;
};

struct InlineScriptHashes {
    std::string_view key;  // an HTML file's asset key
    std::span<const std::string_view> hashes;
};

// A constant made by the build tool (tools/embed-assets). Keys are found
// through a perfect hash (perfect_hash.h): the seeded hash of a key picks a
// bucket, the bucket's displacement picks the slot, the slot names the entry
// (or none), and only that one entry's key is compared.
struct EmbeddedAssetTable {
    std::span<const EmbeddedAsset> entries;  // in stored order
    std::uint64_t seed = 0;
    std::span<const std::uint32_t> displacements;  // one per bucket
    std::span<const std::uint16_t> slots;          // slot -> index into entries, 0xffff for none
    // "'sha256-…'" of every script file, in stored order.
    std::span<const std::string_view> script_hashes;
    std::span<const InlineScriptHashes> inline_script_hashes;

    // The entry of `key`, without allocating; nullptr when there is none.
    const EmbeddedAsset* find(std::string_view key) const;
    // The plain bytes of `key`, decompressed into a new buffer on every
    // call; nothing when the key is absent or its stream does not decompress
    // to the size recorded for it.
    std::optional<std::string> lookup(std::string_view key) const;
    // The inline-script hashes of an HTML file; empty for any other key.
    std::span<const std::string_view> inline_hashes_of(std::string_view key) const;
};

// The table of the front end this program was built with.
const EmbeddedAssetTable& embedded_asset_table();

// The hash shared by the build tool and the lookup; both must agree bit for
// bit, so it lives here and nowhere else.
constexpr std::uint64_t asset_hash_mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ asset_hash_mix(seed);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return asset_hash_mix(h);
}

constexpr std::size_t asset_bucket(std::uint64_t hash, std::size_t bucket_count) {
    return static_cast<std::size_t>(hash % bucket_count);
}

constexpr std::size_t asset_slot(std::uint64_t hash, std::uint32_t displacement, std::size_t slot_count) {
    return static_cast<std::size_t>(
        asset_hash_mix(hash ^ (0x9e3779b97f4a7c15ULL * (std::uint64_t{displacement} + 1))) % slot_count);
}

}  // namespace norv::web
