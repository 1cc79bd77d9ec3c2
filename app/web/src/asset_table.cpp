/*
 * Finds embedded assets by key through a two-level hash and unpacks them with Brotli. The key's
 * hash picks a bucket, the bucket's displacement picks a slot, and the slot holds an index into
 * the entries. The hashes of inline scripts sit in a separate list that is searched in order.
 */
#include "norv-web/asset_table.h"

#include <brotli/decode.h>

namespace norv::web {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
    if (slots.empty() || displacements.empty()) {
        return nullptr;
    }
    std::uint64_t hash = asset_key_hash(key, seed);
    std::uint32_t displacement = displacements[asset_bucket(hash, displacements.size())];
    // An unknown key lands on some slot too, so only the full key comparison below proves a hit.
    // The bound check rejects a slot whose index names no entry.
    std::size_t index = slots[asset_slot(hash, displacement, slots.size())];
    if (index >= entries.size() || entries[index].key != key) {
        return nullptr;
    }
    return &entries[index];
}

std::optional<std::string> EmbeddedAssetTable::lookup(std::string_view key) const {
    const EmbeddedAsset* asset = find(key);
    if (asset == nullptr) {
        return std::nullopt;
    }
    std::string plain(asset->plain_size, '\0');
    // Goes in as the room available and comes back as the bytes written, so a stream that unpacks
    // to less than the recorded size is refused as well.
    std::size_t size = plain.size();
    // The output buffer is exactly the recorded size: a stream that would
    // write more fails rather than growing it.
    BrotliDecoderResult result =
        BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &size,
                                reinterpret_cast<std::uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != plain.size()) {
        return std::nullopt;
    }
    return plain;
}

std::span<const std::string_view> EmbeddedAssetTable::inline_hashes_of(std::string_view key) const {
    for (const InlineScriptHashes& entry : inline_script_hashes) {
        if (entry.key == key) {
            return entry.hashes;
        }
    }
    return {};
}

}  // namespace norv::web
