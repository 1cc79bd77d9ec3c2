#include "brund-remote/item_receiver.h"

namespace brund::remote {

ReceiveOutcome admit_offer(const ItemReceiver& receiver, const ItemMeta& item) {
    if (!receiver.accepts_kind(item.kind))
        return ReceiveOutcome::rejected(std::string(rejected_not_accepted));
    if (item.plain_len > receiver.max_item_bytes(item.kind)) {
        return ReceiveOutcome::rejected(std::string(rejected_too_large));
    }
    if (auto code = receiver.readiness()) return ReceiveOutcome::later(*code);
    return ReceiveOutcome::done();
}

ReceiveOutcome hand_over_item(ItemReceiver& receiver, const ItemMeta& item,
                              const std::filesystem::path& file) {
    if (!receiver.accepts_kind(item.kind))
        return ReceiveOutcome::rejected(std::string(rejected_not_accepted));
    return receiver.receive_item(item, file);
}

}  // namespace brund::remote
