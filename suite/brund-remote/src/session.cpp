/*
 * Runs the desktop end of one companion connection, from reading the pairing keys to reporting how
 * it ended. connection_task wraps companion_session, which learns from the channel which key the
 * phone used, then claims the pairing or greets a known phone, and hands over to serve. serve
 * answers one message at a time until a bye, a revoke, a close or an error. One Session in
 * companion_session's frame is passed down by reference and gathers the report. An offered item
 * passes admission, a resumable chunk transfer and a digest check before the host gets its file.
 */
#include "brund-remote/session.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

#include "brund-support/text.h"

namespace brund::remote {
namespace {

using Done = std::expected<void, SessionError>;

// Covers the wait for the claim and for serve's first message, so a peer that connects and stays
// silent is given up after 3 seconds and not after 30.
constexpr auto first_receive_limit = std::chrono::seconds(3);

// These helpers fill only the member that belongs to their kind and leave the others empty, so a
// reader must look at the kind first.
SessionError channel_error(ChannelError error) {
    return {SessionError::Kind::Channel, std::move(error), {}, {}};
}
SessionError protocol_error(std::string text) {
    return channel_error(ChannelError::protocol(std::move(text)));
}
SessionError storage_error(std::string text) {
    return {SessionError::Kind::Storage, {}, {}, std::move(text)};
}

// A SHA-256 digest has 32 bytes, hence 64 hex digits. Both letter cases pass, because receive_item
// compares digests without regard to ASCII case.
bool is_hex_digest(const std::string& text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The length bound also protects later arithmetic, since handle_offer narrows chunk numbers to 32
// bits. A missing name hint is accepted; a present one may have at most 255 bytes.
bool offer_valid(const ItemMeta& item) {
    return item.plain_len <= largest_plain_len && is_hex_digest(item.sha256) &&
           (!item.name_hint || item.name_hint->size() < 256);
}

// Disk and credential-store work runs on the blocking pool, so that the
// runtime's threads keep serving other connections meanwhile.
template <class F>
Task<std::expected<std::invoke_result_t<F&>, SessionError>> off_thread(F f) {
    // Two kinds of failure stay apart: a pool that could not run the work gives this function's
    // storage error, while anything f returns, even a failed std::expected, comes back as the
    // value. Callers whose f can fail therefore test the outer result and then the inner one.
    auto result = co_await spawn_blocking(std::move(f));
    if (!result) co_return std::unexpected(storage_error(result.error().description()));
    co_return std::move(*result);
}

// A chunk's write: the session stays on the pool thread that wrote it, so
// the next chunk, usually read already, is opened and written without a
// runtime thread woken in between.
template <class F>
Task<std::expected<std::invoke_result_t<F&>, SessionError>> off_thread_here(F f) {
    auto result = co_await spawn_blocking_here(std::move(f));
    if (!result) co_return std::unexpected(storage_error(result.error().description()));
    co_return std::move(*result);
}

// The state one session works on.
struct Session {
    const Env& env;
    SecureChannel& channel;
    CompanionHost& host;
    PairingId pairing{};
    SessionReport report;
};

Task<Done> send(Session& s, const Msg& message, std::span<const std::uint8_t> body = {}) {
    auto sent = co_await channel_send(s.channel, message, body);
    if (!sent) co_return std::unexpected(channel_error(std::move(sent).error()));
    co_return Done{};
}

Task<std::expected<DecodedMsg, SessionError>> receive(Session& s, std::chrono::steady_clock::duration limit) {
    auto received = co_await channel_recv(s.channel, limit);
    if (!received) co_return std::unexpected(channel_error(std::move(received).error()));
    co_return std::move(*received);
}

// A chunk's message, its body still in the channel's buffer.
Task<std::expected<MsgView, SessionError>> receive_view(Session& s,
                                                        std::chrono::steady_clock::duration limit) {
    // The body is not copied out, so it has to be used up before the channel receives again.
    // receive_item waits for each write before it asks for the next chunk.
    auto received = co_await channel_recv_view(s.channel, limit);
    if (!received) co_return std::unexpected(channel_error(std::move(received).error()));
    co_return std::move(*received);
}

// Takes three forms: claim required with a reason for a refused claim, claim required without one
// when the claim may go on, and neither for a phone that used an active or pending key.
msg::Welcome welcome(const CompanionHost& host, bool claim_required, std::optional<RefuseReason> refused) {
    return {host.own_app(), host.desktop_name(), host.desktop_time(), claim_required,
            refused,        host.suite_apps(),   host.suite_ports()};
}

// Answers to an offer, each recorded once its message went out.
Task<Done> answer_later(Session& s, const std::string& item, LaterCode code) {
    const Msg later = msg::Later{item, code};
    auto sent = co_await send(s, later);
    if (!sent) co_return sent;
    s.report.later.emplace_back(item, code);
    co_return Done{};
}
Task<Done> answer_rejected(Session& s, const std::string& item, std::string reason) {
    const Msg rejected = msg::Rejected{item, reason};
    auto sent = co_await send(s, rejected);
    if (!sent) co_return sent;
    s.report.rejected.emplace_back(item, std::move(reason));
    co_return Done{};
}
Task<Done> answer_delivered(Session& s, const std::string& item) {
    const Msg delivered = msg::Delivered{item};
    auto sent = co_await send(s, delivered);
    if (!sent) co_return sent;
    s.report.delivered.push_back(item);
    co_return Done{};
}

// Releases an admitted item's mark and reservation however its handling ends.
struct ItemHold {
    // Made only after item_begin succeeded, so a busy answer does not end the mark that another
    // handling of the item holds.
    CompanionHost& host;
    StagingStore* store = nullptr;
    std::string item;
    ~ItemHold() {
        // The reservation goes before the mark. In the other order, the next handling of this item
        // could begin, reserve, and lose its fresh reservation here.
        if (store) store->locked_map_remove(item);
        host.item_end(item);
    }
};

// The chunks from `from` on, then the check of the whole part file and the
// hand-over.
Task<Done> receive_item(Session& s, StagingStore& store, const ItemMeta& item, std::uint32_t from,
                        std::uint32_t count) {
    // Open from the first chunk on; closed on the blocking pool once all
    // chunks are in (a session that ends early closes it as it unwinds).
    std::optional<PartFile> file;
    // Chunks must come in strict order; a gap, a repeat or another message ends the session. When
    // `from` equals `count` the loop does not run and only the check of the file remains.
    for (std::uint32_t index = from; index < count; ++index) {
        auto received = co_await receive_view(s, std::chrono::seconds(30));
        if (!received) co_return std::unexpected(std::move(received).error());
        const auto* chunk = std::get_if<msg::Chunk>(&received->message);
        if (!chunk || chunk->item_id != item.item_id || chunk->index != index) {
            co_return std::unexpected(protocol_error(
                fmt::format("expected chunk {}, got {}", index, msg_kind_name(received->message))));
        }
        // The index is widened before multiplying, so the product cannot wrap at 32 bits. The cap
        // on `end` makes the last chunk short: for an item of two and a half chunks, index 2
        // accepts a body of exactly half a chunk.
        const std::uint64_t start =
            std::min<std::uint64_t>(std::uint64_t{index} * chunk_size, item.plain_len);
        const std::uint64_t end = std::min<std::uint64_t>(start + chunk_size, item.plain_len);
        if (received->body.size() != end - start)
            co_return std::unexpected(protocol_error("chunk has the wrong size"));
        const std::span<const std::uint8_t> body = received->body;
        auto write = [&s, &store, &item, &file, start, body]() -> std::expected<void, IoError> {
            // The first chunk opens the file here so that this disk work also runs on the pool.
            // The captured references and the span stay valid, as the coroutine is suspended until
            // the write returns.
            if (!file) {
                auto opened = store.part_file_open(item.item_id, &s.env);
                if (!opened) return std::unexpected(std::move(opened).error());
                file = std::move(*opened);
            }
            return file->write_chunk(start, body);
        };
        auto written = co_await off_thread_here(std::move(write));
        if (!written) co_return std::unexpected(std::move(written).error());
        if (!*written) co_return std::unexpected(storage_error(written->error().message()));
    }
    // An empty item still leaves an (empty) part file to check.
    const bool empty = item.plain_len == 0;
    auto finish = [&store, &item, &file, empty]() -> std::expected<std::string, IoError> {
        // The digest kept as the chunks were written is the file's; a file
        // complete from an earlier session is read for it.
        std::optional<std::string> kept;
        if (file) {
            // Fetched before the file object is reset, because the digest lives in it. When none
            // could be kept, the whole file is read further down.
            kept = file->kept_sha256_hex();
            auto closed = file->close();
            file.reset();
            if (!closed) return std::unexpected(closed.error());
        }
        if (empty) {
            if (auto written = store.part_file_write_chunk(item.item_id, 0, {}); !written) {
                return std::unexpected(written.error());
            }
        }
        // Syncing comes before the digest is judged, so an item is handed to the host only after
        // its bytes were forced to disk.
        if (auto synced = store.part_file_sync(item.item_id); !synced) return std::unexpected(synced.error());
        if (kept) return std::move(*kept);
        return store.part_file_sha256_hex(item.item_id);
    };
    auto finished = co_await off_thread(std::move(finish));
    if (!finished) co_return std::unexpected(std::move(finished).error());
    const auto& digest = *finished;
    if (!digest) co_return std::unexpected(storage_error(digest.error().message()));
    // The corrupt file has to go, or the next offer of this item would resume from the bad bytes
    // and fail again.
    if (!equals_ignore_ascii_case(*digest, item.sha256)) {
        store.part_file_remove(item.item_id);
        co_return co_await answer_rejected(s, item.item_id, "rejected.corrupt");
    }
    // Asked again, because the answer may have changed during the transfer. Answering later leaves
    // the complete part file in place; if it is still there at the next offer, no chunks are
    // requested and only the check is repeated.
    if (const auto code = s.host.item_later_code()) co_return co_await answer_later(s, item.item_id, *code);
    const DeliverOutcome outcome = s.host.item_deliver(s.pairing, item, store.part_file_path(item.item_id));
    switch (outcome.kind) {
        case DeliverOutcome::Kind::Delivered:
            store.part_file_remove(item.item_id);
            co_return co_await answer_delivered(s, item.item_id);
        case DeliverOutcome::Kind::Later:
            co_return co_await answer_later(s, item.item_id, outcome.code);
        case DeliverOutcome::Kind::Rejected:
            break;
    }
    store.part_file_remove(item.item_id);
    co_return co_await answer_rejected(s, item.item_id, outcome.reason);
}

// Admits an offer step by step. A rejection or postponement is sent as an answer and counts as
// success, so the session goes on; an error comes back only when a send, the pool or the transfer
// fails.
Task<Done> handle_offer(Session& s, const ItemMeta& item) {
    if (!s.host.item_begin(item.item_id)) co_return co_await answer_later(s, item.item_id, LaterCode::Busy);
    ItemHold hold{s.host, nullptr, item.item_id};
    if (!offer_valid(item))
        co_return co_await answer_rejected(s, item.item_id, std::string(rejected_invalid));
    // Answered as delivered without a transfer, so a phone that missed the first answer can offer
    // the item again without causing a duplicate.
    if (s.host.item_already_received(item.item_id)) co_return co_await answer_delivered(s, item.item_id);
    if (!s.host.item_kind_accepted(item.kind)) {
        co_return co_await answer_rejected(s, item.item_id, std::string(rejected_not_accepted));
    }
    if (item.plain_len > s.host.item_max_len(item.kind)) {
        co_return co_await answer_rejected(s, item.item_id, std::string(rejected_too_large));
    }
    StagingStore& store = s.host.companion_staging_store();
    const std::uint64_t total = store.staging_total_len();
    const std::uint64_t own = store.part_file_len(item.item_id);
    // What the folder would hold with this item complete, its partial bytes not counted twice: 100
    // in total, 30 of them its own, and a length of 50 give 120. The guard avoids unsigned wrap,
    // as files can change between the two readings.
    const std::uint64_t projected = (total > own ? total - own : 0) + item.plain_len;
    if (projected > staging_budget) {
        auto prune = [&store, &item, projected] {
            store.staging_prune(projected - staging_budget, item.item_id);
            return true;
        };
        auto pruned = co_await off_thread(std::move(prune));
        if (!pruned) co_return std::unexpected(std::move(pruned).error());
    }
    if (const auto code = s.host.item_later_code()) co_return co_await answer_later(s, item.item_id, *code);
    // Set before reserving, so each way out from here gives the reservation back; removing one
    // that was not made does nothing. Pruning only tried to make room, and the call below decides.
    hold.store = &store;
    if (!store.staging_reserve(item.item_id, item.plain_len, staging_budget)) {
        co_return co_await answer_later(s, item.item_id, LaterCode::NoSpace);
    }
    // Offered lengths are far below the largest countable one.
    const std::uint32_t count = item_chunk_count(item).value_or(1);
    const std::uint64_t held = store.part_file_len(item.item_id);
    // Resumes after the last whole chunk held. If a chunk were 100 bytes and the item 250, 170
    // held bytes give 1, and the first write at offset 100 cuts the surplus 70. With all 250 held
    // the division gives 2, so the next line raises it to the count of 3 and nothing is resent.
    // With 60 held the file is removed and the item starts over.
    std::uint32_t from = static_cast<std::uint32_t>(std::min(held, item.plain_len) / chunk_size);
    if (item.plain_len > 0 && held >= item.plain_len) from = count;
    if (from == 0 && held != 0) store.part_file_remove(item.item_id);
    const Msg need = msg::Need{item.item_id, from};
    auto sent = co_await send(s, need);
    if (!sent) co_return sent;
    co_return co_await receive_item(s, store, item, from, count);
}

Task<Done> handle_catalog(Session& s, std::optional<std::int64_t> have) {
    auto ask = [&s, have] { return s.host.catalog_for(s.pairing, have); };
    auto asked = co_await off_thread(std::move(ask));
    if (!asked) co_return std::unexpected(std::move(asked).error());
    const auto& catalog = *asked;
    if (!catalog) {
        const Msg unchanged = msg::CatalogUnchanged{};
        co_return co_await send(s, unchanged);
    }
    const std::string& bytes = catalog->second;
    // Rounds up to at least one part, so an empty catalog goes out as one empty part. One byte
    // more than chunk_size gives two parts, the second with 1 byte. The head announces the count
    // that the loop then sends.
    const auto parts =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, (bytes.size() + chunk_size - 1) / chunk_size));
    const Msg head = msg::Catalog{catalog->first, parts};
    auto sent = co_await send(s, head);
    if (!sent) co_return sent;
    for (std::uint32_t index = 0; index < parts; ++index) {
        const std::size_t start = std::size_t{index} * chunk_size;
        const std::size_t length = std::min<std::size_t>(chunk_size, bytes.size() - start);
        const auto body = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + start, length);
        const Msg part = msg::CatalogPart{index};
        auto part_sent = co_await send(s, part, body);
        if (!part_sent) co_return part_sent;
    }
    s.report.catalog_sent = true;
    co_return Done{};
}

// The claim of a pairing by its QR key; serving follows when it succeeds.
Task<Done> run_claim(Session& s, const PairingKeyRecord& record) {
    std::optional<RefuseReason> refused;
    // claim_begin comes last because its success must be paired with claim_end, while the earlier
    // checks leave nothing to undo. A claim at exactly expires_at is still accepted.
    if (record.active_key) {
        refused = RefuseReason::AlreadyClaimed;
    } else if (s.host.desktop_time() > record.expires_at) {
        refused = RefuseReason::QrExpired;
    } else if (!s.host.claim_begin(record.id)) {
        refused = RefuseReason::Busy;
    }
    if (refused) {
        const Msg refusing = welcome(s.host, true, refused);
        // The refusal stands even when it could not be told.
        [[maybe_unused]] auto told = co_await send(s, refusing);
        co_return std::unexpected(SessionError{SessionError::Kind::Refused, {}, *refused, {}});
    }
    // Ends the claim on each path from here, including a failed send or receive, so a broken
    // attempt does not keep the pairing busy.
    struct ClaimHold {
        CompanionHost& host;
        PairingId id;
        ~ClaimHold() { host.claim_end(id); }
    } hold{s.host, record.id};

    const Msg claiming = welcome(s.host, true, std::nullopt);
    auto sent = co_await send(s, claiming);
    if (!sent) co_return sent;
    auto claim = co_await receive(s, first_receive_limit);
    if (!claim) co_return std::unexpected(std::move(claim).error());
    const auto* claimed = std::get_if<msg::Claim>(&claim->message);
    if (!claimed) co_return std::unexpected(protocol_error("expected claim"));
    const std::string code = session_check_code(s.channel.handshake_hash);
    const noise::Key key = noise::random_key();
    // Stored before it is sent, so the phone does not get a key that this side failed to record.
    // Confirmation waits until the phone reports the key stored; serve makes the same confirming
    // call when a phone connects with a pending key.
    if (auto stored = s.host.claim_store_key(record.id, key, claimed->device_name, code); !stored) {
        co_return std::unexpected(storage_error(stored.error()));
    }
    const Msg new_key = msg::NewKey{key_to_base64url(key)};
    auto key_sent = co_await send(s, new_key);
    if (!key_sent) co_return key_sent;
    auto answer = co_await receive(s, std::chrono::seconds(30));
    if (!answer) co_return std::unexpected(std::move(answer).error());
    if (!std::holds_alternative<msg::KeyStored>(answer->message)) {
        co_return std::unexpected(
            protocol_error(fmt::format("expected key stored, got {}", msg_kind_name(answer->message))));
    }
    auto confirm = [h = &s.host, id = record.id, key] { return h->claim_confirm_key(id, key); };
    auto confirmed = co_await off_thread(std::move(confirm));
    if (!confirmed) co_return std::unexpected(std::move(confirmed).error());
    if (!*confirmed) co_return std::unexpected(storage_error(confirmed->error()));
    s.report.check_code = code;
    s.report.key_confirmed = true;
    co_return Done{};
}

Task<SessionResult> serve(Session& s, const CandidateKey& candidate) {
    for (bool first = true;; first = false) {
        const auto limit = first ? std::chrono::steady_clock::duration(first_receive_limit)
                                 : std::chrono::steady_clock::duration(std::chrono::seconds(30));
        auto received = co_await receive(s, limit);
        if (!received) {
            const SessionError& error = received.error();
            // A link closed between messages is a normal end and returns the report. A close while
            // an offer is being transferred comes back through `handled` instead and ends the
            // session with an error.
            if (error.kind == SessionError::Kind::Channel && error.channel.kind == ChannelError::Kind::Link &&
                error.channel.link.kind == LinkError::Kind::Closed) {
                co_return std::move(s.report);
            }
            co_return std::unexpected(error);
        }
        // The first message over a channel opened with a pending key shows that the phone holds
        // it, so the key is confirmed before the message is acted on. After a QR claim this is not
        // needed, as run_claim has confirmed the new key already.
        if (first && candidate.kind == CandidateKind::Pending) {
            auto confirm = [h = &s.host, id = s.pairing, key = candidate.key] {
                return h->claim_confirm_key(id, key);
            };
            auto confirmed = co_await off_thread(std::move(confirm));
            if (!confirmed) co_return std::unexpected(std::move(confirmed).error());
            if (!*confirmed) co_return std::unexpected(storage_error(confirmed->error()));
            s.report.key_confirmed = true;
        }
        const Msg& message = received->message;
        if (const auto* offer = std::get_if<msg::Offer>(&message)) {
            auto handled = co_await handle_offer(s, offer->item);
            if (!handled) co_return std::unexpected(std::move(handled).error());
        } else if (const auto* request = std::get_if<msg::CatalogRequest>(&message)) {
            auto handled = co_await handle_catalog(s, request->have);
            if (!handled) co_return std::unexpected(std::move(handled).error());
        } else if (std::holds_alternative<msg::Bye>(message)) {
            co_return std::move(s.report);
        } else if (std::holds_alternative<msg::Revoke>(message)) {
            auto revoke = [&s] { return s.host.revoke_pairing(s.pairing); };
            auto ran = co_await off_thread(std::move(revoke));
            if (!ran) co_return std::unexpected(std::move(ran).error());
            const auto& revoked = *ran;
            if (!revoked) {
                s.env.log({LogLevel::Warn,
                           fmt::format("brund remote: revoke from the phone failed: {}", revoked.error()), "",
                           ""});
                co_return std::unexpected(storage_error(revoked.error()));
            }
            // Sent only after the revocation succeeded; when it fails, the session ends without a
            // bye.
            const Msg bye = msg::Bye{};
            auto sent = co_await send(s, bye);
            if (!sent) co_return std::unexpected(std::move(sent).error());
            co_return std::move(s.report);
        } else {
            co_return std::unexpected(protocol_error(fmt::format("unexpected {}", msg_kind_name(message))));
        }
    }
}

}  // namespace

// The QR key is included even for a claimed record, so a reused code still connects and can be
// refused with a reason. `i` leads back to the record: a first record with an active key and a
// second with a pending one give active 0, QR 0, pending 1, QR 1, so key index 2 means record 1.
std::vector<CandidateKey> candidate_keys(const std::vector<PairingKeyRecord>& records) {
    std::vector<CandidateKey> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].active_key) out.push_back({*records[i].active_key, i, CandidateKind::Active});
        if (records[i].pending_key) out.push_back({*records[i].pending_key, i, CandidateKind::Pending});
        out.push_back({records[i].qr_key, i, CandidateKind::Qr});
    }
    return out;
}

std::string key_to_base64url(const noise::Key& key) {
    // Base64 turns three bytes into four characters and EVP_EncodeBlock adds a terminating zero,
    // so a 32-byte key takes 45 of these 48 bytes. Its 44 characters end in one '=', and stripping
    // that leaves 43.
    std::array<unsigned char, 48> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), key.data(), static_cast<int>(key.size()));
    std::string out(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    while (!out.empty() && out.back() == '=') out.pop_back();
    std::ranges::replace(out, '+', '-');
    std::ranges::replace(out, '/', '_');
    return out;
}

Task<SessionResult> companion_session(Env env, asio::ip::tcp::socket stream,
                                      std::shared_ptr<CompanionHost> host) {
    // The keys may need a sharing round first: credential store, files and
    // key agreement, so off the runtime's threads.
    auto read_keys = [h = host.get()] {
        return h->keys_available() ? std::optional(h->pairing_keys()) : std::nullopt;
    };
    auto read = co_await off_thread(std::move(read_keys));
    if (!read) co_return std::unexpected(std::move(read).error());
    if (!*read) co_return std::unexpected(storage_error("keys not available"));
    const auto records = std::move(**read);
    const auto candidates = candidate_keys(records);
    std::vector<noise::Key> keys;
    keys.reserve(candidates.size());
    // Must keep the order of `candidates`, because the channel names the matching key only by its
    // index.
    for (const auto& c : candidates) keys.push_back(c.key);
    auto accepted = co_await channel_accept(std::move(stream), std::move(keys));
    if (!accepted) co_return std::unexpected(channel_error(std::move(accepted).error()));
    const CandidateKey candidate = candidates[accepted->key_index];
    const PairingKeyRecord& record = records[candidate.record];
    Session s{env, accepted->channel, *host, record.id, {}};
    s.report.pairing = record.id;
    if (candidate.kind == CandidateKind::Qr) {
        auto claimed = co_await run_claim(s, record);
        if (!claimed) co_return std::unexpected(std::move(claimed).error());
    } else {
        const Msg greeting = welcome(*host, false, std::nullopt);
        auto sent = co_await send(s, greeting);
        if (!sent) co_return std::unexpected(std::move(sent).error());
    }
    co_return co_await serve(s, candidate);
}

Task<void> connection_task(Env env, asio::ip::tcp::socket stream, std::shared_ptr<CompanionHost> host,
                           std::shared_ptr<const SessionEnd> on_session_end, std::shared_ptr<void> permit,
                           std::shared_ptr<void> slot) {
    std::error_code ignored;
    stream.set_option(asio::ip::tcp::no_delay(true), ignored);
    SessionResult result = co_await companion_session(env, std::move(stream), host);
    if (!result) {
        env.log({LogLevel::Info,
                 fmt::format("companion session ended: {}", session_error_message(result.error())), "", ""});
    }
    (*on_session_end)(std::move(result));
    // Released by hand to fix the order: the callback has returned before the permit and slot are
    // given up, so whoever gets them next finds this session already reported.
    permit.reset();
    slot.reset();
    host.reset();
    on_session_end.reset();
}

}  // namespace brund::remote
