// The items a paired phone sends, and what the companion asks the program
// about them: the receiver interface the program implements, and the
// companion's two decisions that rest on it (admitting an offered item,
// handing over a completely received one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brund::remote {

enum class ItemKind : std::uint8_t { Receipt, Recording, TimeEntry };

// Why the desktop cannot take an item now.
enum class LaterCode : std::uint8_t { Busy, NotReady, ReadOnly, NoSpace };

inline constexpr std::string_view rejected_invalid = "rejected.invalid";
inline constexpr std::string_view rejected_not_accepted = "rejected.notAccepted";
inline constexpr std::string_view rejected_too_large = "rejected.tooLarge";

// One item as the phone describes it. The wire layer reads item_id only in a
// UUID form and hands it on in the lower-case hyphenated one.
struct ItemMeta {
    std::string item_id;
    ItemKind kind = ItemKind::Recording;
    std::int64_t created_at = 0;  // on the phone, Unix seconds; may be 0 or negative
    std::uint64_t plain_len = 0;
    std::string sha256;
    std::optional<std::string> name_hint;  // the phone's own, outside input

    friend bool operator==(const ItemMeta&, const ItemMeta&) = default;
};

// What became of an item handed to the program.
struct ReceiveOutcome {
    enum class Kind : std::uint8_t { Done, Later, Rejected };

    Kind kind = Kind::Done;
    LaterCode code = LaterCode::NotReady;  // Later only
    std::string reason;                    // Rejected only

    static ReceiveOutcome done() { return {}; }
    static ReceiveOutcome later(LaterCode code) { return {Kind::Later, code, {}}; }
    static ReceiveOutcome rejected(std::string reason) { return {Kind::Rejected, {}, std::move(reason)}; }

    friend bool operator==(const ReceiveOutcome&, const ReceiveOutcome&) = default;
};

// The catalog the program offers the phone: its stamp and content.
struct Catalog {
    std::int64_t generated_at = 0;
    std::string content;
};

// What the program takes from phones. Called from the companion's
// connection tasks, possibly several at once; receive_item may block.
class ItemReceiver {
public:
    virtual ~ItemReceiver() = default;

    virtual bool accepts_kind(ItemKind kind) const = 0;
    // Called only for a completely received item of an accepted kind; the
    // file stays the companion's: it is read, never moved or removed.
    virtual ReceiveOutcome receive_item(const ItemMeta& item, const std::filesystem::path& file) = 0;
    // None when items may come now, else the code the phone is told.
    virtual std::optional<LaterCode> readiness() const = 0;
    virtual std::uint64_t max_item_bytes(ItemKind kind) const = 0;
    // `have`: the stamp of the catalog the phone holds. None: the phone's
    // catalog stays as it is.
    virtual std::optional<Catalog> catalog(std::optional<std::int64_t> have) const = 0;
};

// The answer to an offer: Done means "send the item".
// Not accepted kinds are rejected first, then items above the receiver's
// size for their kind, then the receiver's readiness holds items back.
ReceiveOutcome admit_offer(const ItemReceiver& receiver, const ItemMeta& item);

// A completely received item: the kind is asked again (the program's
// answer may have changed during the transfer), then the receiver takes it.
ReceiveOutcome hand_over_item(ItemReceiver& receiver, const ItemMeta& item,
                              const std::filesystem::path& file);

}  // namespace brund::remote
