// The messages a paired phone and the desktop exchange once the encrypted
// channel is open: their JSON header, the raw body behind it, and the one
// payload that carries both. Pure functions, no state, no input or output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brund-remote/item_receiver.h"
#include "brund-remote/pairing_offer.h"

namespace brund::remote {

// Why a claim is refused.
enum class RefuseReason : std::uint8_t { QrExpired, AlreadyClaimed, NotAllowed, Busy };

std::string_view to_text(RefuseReason reason);
std::string_view to_text(ItemKind kind);
std::string_view to_text(LaterCode code);

// Content travels in chunks of this many bytes, the last one holding the rest.
inline constexpr std::uint64_t chunk_size = 32768;

namespace msg {

struct Welcome {
    RemoteApp app = RemoteApp::Norv;
    std::string desktop_name;
    std::int64_t desktop_time = 0;
    bool claim_required = false;
    std::optional<RefuseReason> refused;
    std::vector<RemoteApp> apps;
    std::vector<std::pair<RemoteApp, std::uint16_t>> ports;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct Claim {
    std::string device_name;
    friend bool operator==(const Claim&, const Claim&) = default;
};
struct NewKey {
    std::string key;  // 32 bytes, URL-safe Base64 without padding
    friend bool operator==(const NewKey&, const NewKey&) = default;
};
struct KeyStored {
    friend bool operator==(const KeyStored&, const KeyStored&) = default;
};
struct Refused {
    RefuseReason reason = RefuseReason::NotAllowed;
    friend bool operator==(const Refused&, const Refused&) = default;
};
struct Offer {
    ItemMeta item;
    friend bool operator==(const Offer&, const Offer&) = default;
};
// Item identifiers below are in the lower-case hyphenated UUID form.
struct Need {
    std::string item_id;
    std::uint32_t from = 0;
    friend bool operator==(const Need&, const Need&) = default;
};
struct Chunk {
    std::string item_id;
    std::uint32_t index = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};
struct Delivered {
    std::string item_id;
    friend bool operator==(const Delivered&, const Delivered&) = default;
};
struct Rejected {
    std::string item_id;
    std::string reason;
    friend bool operator==(const Rejected&, const Rejected&) = default;
};
struct Later {
    std::string item_id;
    LaterCode code = LaterCode::NotReady;
    friend bool operator==(const Later&, const Later&) = default;
};
struct CatalogRequest {
    std::optional<std::int64_t> have;
    friend bool operator==(const CatalogRequest&, const CatalogRequest&) = default;
};
struct Catalog {
    std::int64_t generated_at = 0;
    std::uint32_t parts = 1;
    friend bool operator==(const Catalog&, const Catalog&) = default;
};
struct CatalogPart {
    std::uint32_t index = 0;
    friend bool operator==(const CatalogPart&, const CatalogPart&) = default;
};
struct CatalogUnchanged {
    friend bool operator==(const CatalogUnchanged&, const CatalogUnchanged&) = default;
};
struct Bye {
    friend bool operator==(const Bye&, const Bye&) = default;
};
struct Revoke {
    friend bool operator==(const Revoke&, const Revoke&) = default;
};

}  // namespace msg

// The alternatives' order is the wire-name order of msg_kind_name.
using Msg =
    std::variant<msg::Welcome, msg::Claim, msg::NewKey, msg::KeyStored, msg::Refused, msg::Offer, msg::Need,
                 msg::Chunk, msg::Delivered, msg::Rejected, msg::Later, msg::CatalogRequest, msg::Catalog,
                 msg::CatalogPart, msg::CatalogUnchanged, msg::Bye, msg::Revoke>;

struct DecodedMsg {
    Msg message;
    std::vector<std::uint8_t> body;
};

// Header length (4 bytes, big-endian), the compact JSON header, the body.
std::vector<std::uint8_t> msg_encode(const Msg& message, std::span<const std::uint8_t> body);

// "short message", "truncated header" or "bad header: …" with the JSON
// reader's description and position.
std::expected<DecodedMsg, std::string> msg_decode(std::span<const std::uint8_t> payload);

// A decoded message whose body is left where it was, inside the payload.
struct MsgView {
    Msg message;
    std::span<const std::uint8_t> body;
};
// As msg_decode, without copying the body.
std::expected<MsgView, std::string> msg_decode_view(std::span<const std::uint8_t> payload);

// Any standard UUID text form as the lower-case hyphenated one, else
// "UUID parsing failed: …".
std::expected<std::string, std::string> uuid_text_normalize(std::string_view text);

// max(1, ceil(plain_len / chunk_size)); "item larger than u32 chunks" beyond.
std::expected<std::uint32_t, std::string> item_chunk_count(const ItemMeta& item);

// "welcome" … "revoke".
std::string_view msg_kind_name(const Msg& message);

// A display name from a message: control and invisible formatting characters
// dropped (line feeds kept when asked), at most `max_chars` characters kept,
// then white space trimmed. May be empty.
std::string clean_display_text(std::string_view text, std::size_t max_chars, bool keep_line_feeds);

}  // namespace brund::remote
