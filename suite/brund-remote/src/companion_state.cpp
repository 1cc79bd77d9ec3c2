/*
 * Keeps the pairing state of one program in the suite, next to the two other programs. Pairing
 * records and revocations live in a shared pairings.json that locked_update rewrites under a file
 * lock, secrets live in the credential store, and received items and the port live in the
 * program's own state file. shared_pairings_sync ties these together: it rereads the shared file,
 * drops revoked secrets, tidies up and passes pairing keys between programs as sealed files. A
 * pairing goes from pairing_store_pending through pending_claim_accept to pairing_key_confirm, and
 * ends in pairing_revoke or housekeeping. Caches are guarded by separate mutexes, and
 * operation_mutex_ serialises the multi-step changes.
 */
#include "brund-remote/companion_state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "brund-json/json.h"
#include "brund-remote/messages.h"
#include "brund-support/unique_fd.h"

namespace brund::remote {
namespace {

namespace fs = std::filesystem;
using json::Value;

// read_app casts the position found here straight to RemoteApp, so the order has to match the
// enumerators.
constexpr std::array<std::string_view, 3> suite_app_names = {"sorle", "norv", "wesk"};
// 180 days of 86'400 seconds. Once an entry is dropped at this age, item_already_received no
// longer recognises the item.
constexpr std::int64_t received_keep_seconds = 15'552'000;
// One day of grace after expires_at before an unclaimed offer of this program is removed from the
// shared file.
constexpr std::int64_t stale_offer_seconds = 86'400;
// After a failed read of the credential store, pairing_secrets_ready answers false for this long
// instead of asking the store again.
constexpr auto load_retry_pause = std::chrono::seconds(60);

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

std::expected<RemoteApp, std::string> read_app(const Value& value) {
    auto index = json::read_named_index(value, suite_app_names);
    if (!index) return std::unexpected(std::move(index).error());
    return static_cast<RemoteApp>(*index);
}

std::expected<std::int64_t, std::string> read_time(const Value& value) {
    return json::read_i64(value);
}

// Builds one record through a chained reader whose outcome is checked once, at finish().
// lastSeenAt and holders go through local optionals, so that the record keeps its own empty
// containers when they are not given.
std::expected<SuitePairing, std::string> read_pairing(const Value& value) {
    SuitePairing p;
    auto reader = json::ObjectReader::open(value, "struct SuitePairing");
    if (!reader) return std::unexpected(std::move(reader).error());
    std::optional<std::map<RemoteApp, std::int64_t>> seen;
    std::optional<std::vector<RemoteApp>> holders;
    reader->required("id", p.id, json::read_string)
        .required("createdAt", p.created_at, read_time)
        .required("expiresAt", p.expires_at, read_time)
        .required("originApp", p.origin_app, read_app)
        .optional("deviceName", p.device_name, json::read_string)
        .optional("claimedAt", p.claimed_at, read_time)
        .optional("claimCode", p.claim_code, json::read_string)
        .optional("lastSeenAt", seen,
                  [](const Value& v) -> std::expected<std::map<RemoteApp, std::int64_t>, std::string> {
                      if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
                      std::map<RemoteApp, std::int64_t> out;
                      for (auto it = v.begin(); it != v.end(); ++it) {
                          // Map keys arrive as plain text, so the key is wrapped in a Value to go
                          // through the same name check as originApp. An unknown program name
                          // fails the whole record.
                          auto app = read_app(Value(it.key()));
                          if (!app) return std::unexpected(std::move(app).error());
                          auto at = read_time(it.value());
                          if (!at) return std::unexpected(std::move(at).error());
                          out[*app] = *at;
                      }
                      return out;
                  })
        .optional("holders", holders, [](const Value& v) { return json::read_list(v, read_app); });
    if (auto done = reader->finish(); !done) return std::unexpected(std::move(done).error());
    if (seen) p.last_seen_at = std::move(*seen);
    if (holders) p.holders = std::move(*holders);
    return p;
}

std::expected<SuiteRevoked, std::string> read_revoked(const Value& value) {
    SuiteRevoked r;
    auto reader = json::ObjectReader::open(value, "struct SuiteRevoked");
    if (!reader) return std::unexpected(std::move(reader).error());
    reader->required("id", r.id, json::read_string).required("at", r.at, read_time);
    if (auto done = reader->finish(); !done) return std::unexpected(std::move(done).error());
    return r;
}

// Both state files are parsed through here. A repeated key is an error rather than a silent choice
// between two values, which could lose a pairing list at the next rewrite.
std::expected<Value, std::string> parse_refusing_duplicates(std::string_view text) {
    json::ParseOptions options;
    options.duplicates = json::Duplicates::Refuse;
    auto value = json::parse(text, options);
    if (!value) return std::unexpected(value.error().message());
    return std::move(*value);
}

// The pretty form both files share: two spaces a level, ": ", no final
// line break.
class PrettyWriter {
public:
    // Every open needs a matching close. The flag pushed here says that the container has no
    // element yet, and the depth of the stack gives the indentation.
    void open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
    }
    // The level is popped before indenting, so the bracket lines up with the line that opened it.
    // A container without elements closes at once, which gives [] or {} on one line.
    void close(char bracket) {
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty) {
            out_ += '\n';
            indent();
        }
        out_ += bracket;
    }
    void key(std::string_view name) {
        element();
        json::append_quoted(out_, name);
        out_ += ": ";
    }
    // Starts a new line for the next element, with a comma before it unless it is the first. In
    // arrays the caller has to call this before each value; in objects key() does it.
    void element() {
        out_ += first_.back() ? "\n" : ",\n";
        first_.back() = false;
        indent();
    }
    void string(std::string_view text) { json::append_quoted(out_, text); }
    void integer(std::int64_t value) { out_ += std::to_string(value); }
    void null() { out_ += "null"; }
    std::string take() { return std::move(out_); }

private:
    // Two open containers give 2 * 2 = 4 spaces.
    void indent() { out_.append(2 * first_.size(), ' '); }
    std::string out_;
    std::vector<bool> first_;
};

std::string hex_id(const PairingId& id) {
    return hex_encode(id);
}

// Reads in binary so that the bytes arrive unchanged, which matters for the sealed keys. A stream
// that breaks while being read gives no code of its own, so it is reported as EIO.
std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(system_text(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(system_text(EIO));
    return text.str();
}

// Makes a finished rename survive a power loss by flushing the directory entry. It is best effort:
// the new file is already in place, so a failure here is not reported.
void sync_dir(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return;
    while (::fsync(fd.get()) != 0 && errno == EINTR) {
    }
}

// Writes everything, continuing after short writes and interrupted calls, then flushes the file to
// disk. Callers rename only after this succeeds, so the final name does not come to stand for
// half-written data.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_text(errno));
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(system_text(errno));
    }
    return {};
}

constexpr std::string_view base64url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Decodes a 32-byte key without padding. 43 characters carry 43 * 6 = 258 bits, which is 32 bytes
// and two spare bits. Any other length, a foreign character or a nonzero spare bit gives nullopt,
// so each key has exactly one accepted spelling.
std::optional<noise::Key> base64url_key(std::string_view text) {
    if (text.size() != 43) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = base64url_alphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        // Older bits may run off the top of the 32-bit buffer, since only the lowest ones are
        // still needed. The first character leaves 6 bits, the second makes 12, which emits a byte
        // and keeps 4, the third emits another and keeps 2.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    // The two bits left over must be zero in the canonical form.
    if ((buffer & ((1u << bits) - 1)) != 0 || out.size() != 32) return std::nullopt;
    noise::Key key{};
    std::copy(out.begin(), out.end(), key.begin());
    return key;
}

noise::Key random_bytes_key() {
    noise::Key key{};
    std::size_t done = 0;
    while (done < key.size()) {
        const ssize_t n = ::getrandom(key.data() + done, key.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Ending the process is preferred to returning a key that is partly zero. The function has
        // no way to report an error, and callers use the result as key material.
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return key;
}

std::string pin_entry(RemoteApp app) {
    return fmt::format("brund-remote-pin-{}", to_text(app));
}

// These words are part of the entry names in the credential store. Changing one would leave
// secrets stored under the old name unreachable.
std::string_view kind_text(SecretKind kind) {
    switch (kind) {
        case SecretKind::Qr:
            return "qr";
        case SecretKind::Pending:
            return "pending";
        case SecretKind::Key:
            return "key";
    }
    return "key";
}

// An empty key clears the slot; the other two slots stay as they are.
void set_slot(PairingSecrets& secrets, SecretKind kind, std::optional<noise::Key> key) {
    if (kind == SecretKind::Qr) {
        secrets.qr = key;
    } else if (kind == SecretKind::Pending) {
        secrets.pending = key;
    } else {
        secrets.key = key;
    }
}

}  // namespace

// ---- files -------------------------------------------------------------------

std::expected<SuiteFile, std::string> suite_file_parse(std::string_view text) {
    auto value = parse_refusing_duplicates(text);
    if (!value) return std::unexpected(std::move(value).error());
    SuiteFile file;
    auto reader = json::ObjectReader::open(*value, "struct SuiteFile");
    if (!reader) return std::unexpected(std::move(reader).error());
    reader
        ->defaulted("pairings", file.pairings,
                    [](const Value& v) { return json::read_list(v, read_pairing); })
        .defaulted("revoked", file.revoked, [](const Value& v) { return json::read_list(v, read_revoked); });
    if (auto done = reader->finish(); !done) return std::unexpected(std::move(done).error());
    return file;
}

// Writes the fields in a fixed order. A missing device name, claim time or claim code keeps its
// key and gets null, and empty lists are written as well, unlike in state_file_to_json.
std::string suite_file_to_json(const SuiteFile& file) {
    PrettyWriter w;
    w.open('{');
    w.key("pairings");
    w.open('[');
    for (const SuitePairing& p : file.pairings) {
        w.element();
        w.open('{');
        w.key("id");
        w.string(p.id);
        w.key("createdAt");
        w.integer(p.created_at);
        w.key("expiresAt");
        w.integer(p.expires_at);
        w.key("originApp");
        w.string(to_text(p.origin_app));
        w.key("deviceName");
        p.device_name ? w.string(*p.device_name) : w.null();
        w.key("claimedAt");
        p.claimed_at ? w.integer(*p.claimed_at) : w.null();
        w.key("claimCode");
        p.claim_code ? w.string(*p.claim_code) : w.null();
        w.key("lastSeenAt");
        w.open('{');
        for (const auto& [app, at] : p.last_seen_at) {
            w.key(to_text(app));
            w.integer(at);
        }
        w.close('}');
        w.key("holders");
        w.open('[');
        for (RemoteApp app : p.holders) {
            w.element();
            w.string(to_text(app));
        }
        w.close(']');
        w.close('}');
    }
    w.close(']');
    w.key("revoked");
    w.open('[');
    for (const SuiteRevoked& r : file.revoked) {
        w.element();
        w.open('{');
        w.key("id");
        w.string(r.id);
        w.key("at");
        w.integer(r.at);
        w.close('}');
    }
    w.close(']');
    w.close('}');
    return w.take();
}

// Reads the program's own state. Of the old pairings only the ids are kept, since
// legacy_pairings_forget needs nothing else to delete their secrets.
std::expected<CompanionStateFile, std::string> state_file_parse(std::string_view text) {
    auto value = parse_refusing_duplicates(text);
    if (!value) return std::unexpected(std::move(value).error());
    CompanionStateFile file;
    auto reader = json::ObjectReader::open(*value, "struct CompanionStateFile");
    if (!reader) return std::unexpected(std::move(reader).error());
    std::optional<std::uint16_t> port;
    reader
        ->defaulted("pairings", file.pairings,
                    [](const Value& v) {
                        return json::read_list(
                            v, [](const Value& e) -> std::expected<std::string, std::string> {
                                std::string id;
                                auto legacy = json::ObjectReader::open(e, "struct LegacyPairing");
                                if (!legacy) return std::unexpected(std::move(legacy).error());
                                legacy->required("id", id, json::read_string);
                                if (auto done = legacy->finish(); !done)
                                    return std::unexpected(std::move(done).error());
                                return id;
                            });
                    })
        .defaulted("received", file.received,
                   [](const Value& v) -> std::expected<std::map<std::string, std::int64_t>, std::string> {
                       if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
                       std::map<std::string, std::int64_t> out;
                       for (auto it = v.begin(); it != v.end(); ++it) {
                           // Ids are brought to one spelling before they become map keys. If two
                           // keys come out the same, the one read later overwrites the earlier
                           // time.
                           auto id = uuid_text_normalize(it.key());
                           if (!id) return std::unexpected(std::move(id).error());
                           auto at = read_time(it.value());
                           if (!at) return std::unexpected(std::move(at).error());
                           out[*id] = *at;
                       }
                       return out;
                   })
        .optional("port", port, [](const Value& v) -> std::expected<std::uint16_t, std::string> {
            auto n = json::read_u64(v);
            if (!n) return std::unexpected(std::move(n).error());
            // Checked before the cast, because a larger number would wrap around: 65536 would
            // become port 0.
            if (*n > 65535) return std::unexpected(json::invalid_value(std::to_string(*n), "u16"));
            return static_cast<std::uint16_t>(*n);
        });
    if (auto done = reader->finish(); !done) return std::unexpected(std::move(done).error());
    file.port = port;
    return file;
}

// The old pairing list disappears from the file once it is empty, and the port is left out while
// none is set. The received map is written even when empty.
std::string state_file_to_json(const CompanionStateFile& file) {
    PrettyWriter w;
    w.open('{');
    if (!file.pairings.empty()) {
        w.key("pairings");
        w.open('[');
        for (const std::string& id : file.pairings) {
            w.element();
            w.open('{');
            w.key("id");
            w.string(id);
            w.close('}');
        }
        w.close(']');
    }
    w.key("received");
    w.open('{');
    for (const auto& [id, at] : file.received) {
        w.key(id);
        w.integer(at);
    }
    w.close('}');
    if (file.port) {
        w.key("port");
        w.integer(*file.port);
    }
    w.close('}');
    return w.take();
}

// A file that does not exist yet counts as an empty one. All other trouble is an error, because
// locked_update writes back what it gets from here and would otherwise replace existing pairings
// with an empty list.
std::expected<SuiteFile, std::string> suite_file_read(const fs::path& remote_folder) {
    const fs::path path = remote_folder / "pairings.json";
    std::error_code error;
    // Only a clear "not there" takes this exit. If the check itself fails, read_whole is tried and
    // reports the reason.
    if (!fs::exists(path, error) && !error) return SuiteFile{};
    auto text = read_whole(path);
    if (!text) return std::unexpected(std::move(text).error());
    auto file = suite_file_parse(*text);
    if (!file) return std::unexpected("pairings.json: " + file.error());
    return std::move(*file);
}

// Replaces a file in one step: write a temporary file, flush it, rename it over the target.
// Readers, including the other programs, see either the old content or the new, and on failure the
// old file stays.
std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
    const fs::path name = path.filename();
    if (name.empty()) return std::unexpected(std::string("bad path"));
    // The temporary file sits in the target's folder because rename cannot cross file systems. The
    // process id keeps programs that write the same target apart: pairings.json in process 4242
    // uses .pairings.json.4242.tmp.
    const fs::path temporary = path.parent_path() / fmt::format(".{}.{}.tmp", name.string(), ::getpid());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(system_text(errno));
    auto written = write_all(fd.get(), bytes);
    fd.reset();
    // The rename is tried only after a complete write. Either failure ends in the branch below,
    // which removes the temporary file and returns the first error.
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = std::unexpected(system_text(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    sync_dir(path.parent_path());
    return {};
}

fs::path port_file_path(const fs::path& remote_folder, RemoteApp app) {
    return remote_folder / "apps" / fmt::format("{}.port", to_text(app));
}

std::expected<void, std::string> port_file_write(const fs::path& remote_folder, RemoteApp app,
                                                 std::uint16_t port) {
    return write_atomic(port_file_path(remote_folder, app), std::to_string(port));
}

// Reads the port another program has published. Missing, blank or malformed content and ports
// outside 1024 to 65535 all give nullopt, so a caller cannot tell them apart. "+8080" followed by
// a line break gives 8080.
std::optional<std::uint16_t> port_file_read(const fs::path& remote_folder, RemoteApp app) {
    auto text = read_whole(port_file_path(remote_folder, app));
    if (!text) return std::nullopt;
    std::string_view t = *text;
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = t.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    // A character that is not a space was found from the front, so the search from the back finds
    // one too and the length is valid.
    t = t.substr(first, t.find_last_not_of(space) - first + 1);
    if (t.starts_with('+')) t.remove_prefix(1);
    // At most five digits, so the largest possible value is 99999 and the sum below cannot
    // overflow. A sixth digit is refused even if it is a leading zero.
    if (t.empty() || t.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value < 1024 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Turns the host name into a label: trim, drop each trailing ".local", clean and limit the text.
// "studio.local.local" becomes "studio". A missing or blank name, or one that cleaning empties,
// gives the fallback.
std::string desktop_display_name(std::optional<std::string> host_name) {
    constexpr std::string_view fallback = "Dieser Rechner";
    if (!host_name) return std::string(fallback);
    std::string_view name = *host_name;
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = name.find_first_not_of(space);
    if (first == std::string_view::npos) return std::string(fallback);
    name = name.substr(first, name.find_last_not_of(space) - first + 1);
    while (name.ends_with(".local")) name.remove_suffix(6);
    std::string cleaned = clean_display_text(name, 48, false);
    return cleaned.empty() ? std::string(fallback) : cleaned;
}

std::optional<noise::Key> key_from_base64url(std::string_view text) {
    return base64url_key(text);
}

fs::path public_key_path(const fs::path& remote_folder, RemoteApp app) {
    return remote_folder / "apps" / fmt::format("{}.pub", to_text(app));
}

// Gives nullopt for a missing file as well as for a malformed key. suite_apps and sealed_keys_send
// both take that to mean that the program is not taking part.
std::optional<noise::Key> public_key_read(const fs::path& remote_folder, RemoteApp app) {
    auto text = read_whole(public_key_path(remote_folder, app));
    if (!text) return std::nullopt;
    constexpr std::string_view space = " \t\r\n\f\v";
    std::string_view t = *text;
    const auto first = t.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    return base64url_key(t.substr(first, t.find_last_not_of(space) - first + 1));
}

// The id becomes part of a file name, so only hex digits are let through. That keeps separators
// and dots out, and the path stays inside the sealed folder.
std::optional<fs::path> sealed_key_path(const fs::path& remote_folder, std::string_view id, RemoteApp app) {
    const bool hex = std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    // The empty id needs its own test, because all_of is true for an empty range.
    if (id.empty() || id.size() > 64 || !hex) return std::nullopt;
    return remote_folder / "sealed" / fmt::format("{}.{}", id, to_text(app));
}

std::expected<void, std::string> public_key_write(const fs::path& remote_folder, RemoteApp app,
                                                  const noise::Key& key) {
    return write_atomic(public_key_path(remote_folder, app), key_to_base64url(key));
}

bool sealed_key_exists(const fs::path& remote_folder, std::string_view id, RemoteApp app) {
    const auto path = sealed_key_path(remote_folder, id, app);
    std::error_code error;
    return path && fs::is_regular_file(*path, error) && !error;
}

// Reads a sealed key and removes its file, so that it is consumed once. Callers get the bytes only
// if the file is really gone.
std::optional<std::vector<std::uint8_t>> sealed_key_take(const fs::path& remote_folder, std::string_view id,
                                                         RemoteApp app) {
    const auto path = sealed_key_path(remote_folder, id, app);
    if (!path) return std::nullopt;
    auto text = read_whole(*path);
    if (!text) return std::nullopt;
    // If the file cannot be removed, the bytes just read are discarded and the file stays for a
    // later round.
    if (::unlink(path->c_str()) != 0) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::expected<void, std::string> sealed_key_write(const fs::path& remote_folder, std::string_view id,
                                                  RemoteApp app, std::span<const std::uint8_t> bytes) {
    const auto path = sealed_key_path(remote_folder, id, app);
    if (!path) return std::unexpected(std::string(invalid_pairing_id_text));
    return write_atomic(*path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Removes what is still waiting for any of the three programs. Missing files and errors are
// ignored, and revocations_honour repeats the call in each sync for as long as the revocation is
// listed.
void sealed_keys_remove(const fs::path& remote_folder, std::string_view id) {
    for (RemoteApp app : {RemoteApp::Sorle, RemoteApp::Norv, RemoteApp::Wesk}) {
        std::error_code ignored;
        if (auto sealed = sealed_key_path(remote_folder, id, app)) fs::remove(*sealed, ignored);
    }
}

// Creates the shared folders, parent first, and names the folder in any error.
std::expected<fs::path, std::string> share_folders_prepare(const fs::path& remote_folder) {
    for (const fs::path& folder : {remote_folder, remote_folder / "apps", remote_folder / "sealed"}) {
        std::error_code error;
        fs::create_directories(folder, error);
        // Set on existing folders too, replacing whatever mode they had, so that only the owner
        // can enter them.
        if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
        if (error) return std::unexpected(fmt::format("{}: {}", folder.string(), error.message()));
    }
    return remote_folder;
}

// pairing_secret_put, secret_read and the forget methods all build their names here, so they agree
// on one entry per id and kind, such as brund-remote-<id>-qr.
std::string pairing_secret_entry(std::string_view id, SecretKind kind) {
    return fmt::format("brund-remote-{}-{}", id, kind_text(kind));
}

// Takes exactly 32 hex digits in either case and gives 16 bytes. The pair "a3" becomes 10 * 16 + 3
// = 163. Any other length or character gives nullopt.
std::optional<PairingId> pairing_id_decode(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    PairingId id{};
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return id;
}

// ---- load ----------------------------------------------------------------------

std::expected<std::shared_ptr<CompanionState>, std::string> CompanionState::load(
    Env env, CompanionLoadOptions options) {
    // Loading fails if the program's own folder, staging store, state file or the shared folders
    // cannot be used. An unreadable shared pairings file only causes a warning, since a later sync
    // can read it again.
    std::error_code error;
    fs::create_directories(options.companion_folder, error);
    if (error) return std::unexpected(error.message());
    auto staging = StagingStore::open(options.companion_folder / "staging");
    if (!staging) return std::unexpected(staging.error().message());

    CompanionStateFile state_file;
    const fs::path own_file = options.companion_folder / "pairings.json";
    // No file means a first start with empty state. A file that cannot be read or parsed stops the
    // load, so the next write does not replace it.
    if (fs::exists(own_file, error)) {
        auto text = read_whole(own_file);
        if (!text) return std::unexpected(std::move(text).error());
        auto parsed = state_file_parse(*text);
        if (!parsed) return std::unexpected("pairings.json: " + parsed.error());
        state_file = std::move(*parsed);
    }

    if (auto prepared = share_folders_prepare(options.remote_folder); !prepared) {
        return std::unexpected("remote folder: " + prepared.error());
    }

    // env and options are moved into the object here, so the steps after this line take the folder
    // from state instead of options.
    std::shared_ptr<CompanionState> state(new CompanionState(std::move(env), std::move(options)));
    state->staging_ = std::move(*staging);
    state->state_file_ = std::move(state_file);
    // Taken before the content is read. If another program writes in between, the older time is
    // kept, and suite_pairings_changed then reports a change instead of missing it.
    std::optional<fs::file_time_type> modified;
    if (auto t = fs::last_write_time(state->remote_folder() / "pairings.json", error); !error) modified = t;
    if (auto suite = suite_file_read(state->remote_folder())) {
        state->cache_file_ = std::move(*suite);
        state->cache_modified_ = modified;
    } else {
        // The cache stays empty and has no modification time, which makes suite_pairings_changed
        // answer true, so the next pairing_keys call tries a sync.
        state->warn(fmt::format("brund remote: shared pairings not readable: {}", suite.error()));
    }
    return state;
}

void CompanionState::warn(std::string text) const {
    env_.log({LogLevel::Warn, std::move(text), "", ""});
}

// The callers here release their mutexes before they get to this point, so the callback can call
// back into this object. Keep it that way when adding a call.
void CompanionState::changed() const {
    if (options_.changed) options_.changed();
}

std::optional<std::uint16_t> CompanionState::remembered_port() const {
    std::lock_guard lock(state_file_mutex_);
    return state_file_.port;
}

std::expected<void, std::string> CompanionState::remember_port(std::uint16_t port) {
    std::lock_guard lock(state_file_mutex_);
    state_file_.port = port;
    return state_file_write_locked();
}

// The caller must hold state_file_mutex_. It protects the state being written and also allows one
// fixed temporary name, since only one thread of this object writes at a time.
std::expected<void, std::string> CompanionState::state_file_write_locked() {
    const std::string text = state_file_to_json(state_file_);
    const fs::path temporary = companion_folder() / ".pairings.json.tmp";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(system_text(errno));
    if (auto written = write_all(fd.get(), text); !written) return written;
    fd.reset();
    if (::rename(temporary.c_str(), (companion_folder() / "pairings.json").c_str()) != 0) {
        return std::unexpected(system_text(errno));
    }
    sync_dir(companion_folder());
    return {};
}

// ---- the suite file ---------------------------------------------------------------

std::expected<void, std::string> CompanionState::locked_update(
    const std::function<void(SuiteFile&)>& change) {
    // The lock is held on a file of its own. pairings.json is replaced by rename at each write, so
    // a lock on it would stay with the old file and no longer keep others out. The flock call
    // blocks until the other holder is done, and each early return releases it through UniqueFd.
    const fs::path lock_path = remote_folder() / ".lock";
    UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) return std::unexpected(system_text(errno));
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(system_text(errno));
    }
    // Read again under the lock instead of taken from the cache, so that changes made by other
    // programs since the last sync are kept.
    auto file = suite_file_read(remote_folder());
    if (!file) return std::unexpected(std::move(file).error());
    // Runs once with the file lock held. The callback must not call locked_update itself: the
    // second open would wait for the first lock forever. The file is rewritten even when the
    // callback changes nothing.
    change(*file);
    if (auto written = write_atomic(remote_folder() / "pairings.json", suite_file_to_json(*file)); !written) {
        return written;
    }
    lock.reset();
    std::lock_guard cache(cache_mutex_);
    cache_file_ = std::move(*file);
    // The time of this write is not recorded. suite_pairings_changed therefore answers true until
    // the next sync has read the file again.
    cache_modified_.reset();
    return {};
}

SuiteFile CompanionState::cached_suite_file() const {
    std::lock_guard lock(cache_mutex_);
    return cache_file_;
}

// Compares modification times without reading the file. An unknown earlier time or a failed query
// counts as changed, which costs a sync at worst.
bool CompanionState::suite_pairings_changed() const {
    std::lock_guard lock(cache_mutex_);
    if (!cache_modified_) return true;
    std::error_code error;
    const auto now_modified = fs::last_write_time(remote_folder() / "pairings.json", error);
    return error || now_modified != *cache_modified_;
}

// One full round against the shared file. Returns true if the file differed from the cache,
// secrets of a revoked pairing were forgotten, or a key or holder entry was gained. It returns
// false without doing anything while the credential store cannot be read. It locks
// operation_mutex_ itself, so callers must not hold it.
bool CompanionState::shared_pairings_sync() {
    std::lock_guard operation(operation_mutex_);
    if (!pairing_secrets_ready()) return false;
    std::error_code error;
    // Taken before reading, as in load, so that a write in between shows up as a change next time.
    std::optional<fs::file_time_type> modified;
    if (auto t = fs::last_write_time(remote_folder() / "pairings.json", error); !error) modified = t;
    auto file = suite_file_read(remote_folder());
    if (!file) {
        warn(
            fmt::format("brund remote: shared pairings not readable, skipping this round: {}", file.error()));
        return false;
    }
    bool changed = false;
    {
        std::lock_guard lock(cache_mutex_);
        // Compared before the assignment, with both under one lock, so that no other update slips
        // in between.
        changed = *file != cache_file_;
        cache_file_ = *file;
        cache_modified_ = modified;
    }
    // Comes before the key exchange: once the secrets are cached, pairing_secrets_get answers from
    // the cache alone and would report a newly added pairing as having no keys.
    secrets_complete(*file);
    if (revocations_honour(*file)) changed = true;
    revocations_prune(*file);
    companion_housekeeping();
    // Receiving comes before sending, so a key opened in this round can go on to a third program
    // in the same round. Without a key pair nothing can be opened, but keys already held are still
    // sent.
    if (const auto pair = app_keypair_load()) {
        if (sealed_keys_receive(*pair)) changed = true;
    }
    sealed_keys_send();
    return changed;
}

// Keys of pairings that appeared since the keys were read.
void CompanionState::secrets_complete(const SuiteFile& file) {
    // Ids are collected under the lock and the credential store is asked after it is released, so
    // that a slow store does not block other users of the secrets.
    std::vector<std::string> missing;
    {
        std::lock_guard lock(secrets_mutex_);
        if (!secrets_) return;
        for (const SuitePairing& p : file.pairings) {
            if (!secrets_->contains(p.id)) missing.push_back(p.id);
        }
    }
    for (const std::string& id : missing) {
        // One flag per id. A pairing with any unreadable entry is left out of the cache and tried
        // again next round, while the others are still added.
        bool readable = true;
        PairingSecrets s{secret_read(id, SecretKind::Qr, readable),
                         secret_read(id, SecretKind::Pending, readable),
                         secret_read(id, SecretKind::Key, readable)};
        if (!readable) continue;
        std::lock_guard lock(secrets_mutex_);
        // A cache dropped meanwhile is read whole again by its next load.
        if (secrets_) secrets_->emplace(id, s);
    }
}

// Carries out revocations made by any of the programs. The result is true only if secrets were
// known. After they are forgotten the lookup comes back empty, so later rounds do not report the
// same revocation again.
bool CompanionState::revocations_honour(const SuiteFile& file) {
    bool forgotten = false;
    for (const SuiteRevoked& r : file.revoked) {
        sealed_keys_remove(remote_folder(), r.id);
        const PairingSecrets secrets = pairing_secrets_get(r.id);
        if (secrets.qr || secrets.pending || secrets.key) {
            pairing_secrets_forget(r.id);
            forgotten = true;
        }
    }
    return forgotten;
}

// Drops revocations older than 30 days (30 * 86'400 = 2'592'000 seconds). An entry exactly that
// old is still kept.
void CompanionState::revocations_prune(const SuiteFile& file) {
    constexpr std::int64_t revoked_keep_seconds = 2'592'000;
    const std::int64_t limit = now() - revoked_keep_seconds;
    // Checked on the snapshot first, so that a normal round neither takes the file lock nor
    // rewrites the file. The same test runs again on the current content under the lock.
    if (std::ranges::none_of(file.revoked, [&](const SuiteRevoked& r) { return r.at < limit; })) return;
    auto pruned = locked_update(
        [&](SuiteFile& f) { std::erase_if(f.revoked, [&](const SuiteRevoked& r) { return r.at < limit; }); });
    if (!pruned) warn(fmt::format("brund remote: old revocations not pruned: {}", pruned.error()));
}

// Adds this program to the pairing's holders, which tells the others to stop sealing the key for
// it. Returns true only if the entry was new and the file was written; an id that is no longer
// listed gives false.
bool CompanionState::holder_register(const std::string& id) {
    bool added = false;
    auto registered = locked_update([&](SuiteFile& file) {
        for (SuitePairing& p : file.pairings) {
            if (p.id != id) continue;
            if (std::ranges::count(p.holders, own_app()) == 0) {
                p.holders.push_back(own_app());
                added = true;
            }
            return;
        }
    });
    if (!registered) {
        warn(fmt::format("brund remote: holder not registered: {}", registered.error()));
        return false;
    }
    return added;
}

// Picks up the keys that other holders have sealed for this program, for claimed pairings only.
// Each key goes into the credential store before this program registers as a holder, because the
// other programs skip registered holders.
bool CompanionState::sealed_keys_receive(const AppKeyPair& pair) {
    const RemoteApp self = own_app();
    std::vector<std::pair<std::string, bool>> claimed;  // id, already a holder
    {
        // The list is copied so that cache_mutex_ is free during the loop, where
        // pairing_secrets_get and locked_update may lock it themselves.
        std::lock_guard lock(cache_mutex_);
        for (const SuitePairing& p : cache_file_.pairings) {
            if (p.claimed_at) claimed.emplace_back(p.id, std::ranges::count(p.holders, self) > 0);
        }
    }
    bool changed = false;
    for (const auto& [id, holder] : claimed) {
        const PairingSecrets secrets = pairing_secrets_get(id);
        if (secrets.key) {
            // Sealed again by another holder before it saw this one: not needed.
            if (sealed_key_exists(remote_folder(), id, self))
                (void)sealed_key_take(remote_folder(), id, self);
            // Catches up on a registration that failed in an earlier round, when the key was
            // stored but the shared file could not be updated.
            if (!holder && holder_register(id)) changed = true;
            continue;
        }
        if (!sealed_key_exists(remote_folder(), id, self)) continue;
        // The file is gone before the key is opened. If opening fails, its absence lets a holder
        // seal a fresh one, because sealed_keys_send skips only files that exist.
        const auto sealed = sealed_key_take(remote_folder(), id, self);
        if (!sealed) continue;
        // The bytes of the id and the receiving program are passed when sealing and when opening.
        // sealed_keys_send has to use the same two values for the key to open here.
        const std::span<const std::uint8_t> context(reinterpret_cast<const std::uint8_t*>(id.data()),
                                                    id.size());
        const auto key = seal_open_with_private_key(pair.private_key, *sealed, context, self);
        if (!key) {
            warn("brund remote: sealed pairing key could not be opened");
            continue;
        }
        // The sealed file has already been consumed at this point. On a storage error the key is
        // sealed once more to this program's own public key, so that the next round can try again.
        if (auto stored = pairing_secret_put(id, SecretKind::Key, *key); !stored) {
            warn(fmt::format("brund remote: pairing key not stored: {}", stored.error()));
            // Kept for this program's next round.
            if (auto again = seal_to_public_key(pair.public_key, *key, context, self)) {
                (void)sealed_key_write(remote_folder(), id, self, *again);
            }
            continue;
        }
        (void)holder_register(id);
        // Counts as a change even if registering failed, since the key itself is now available.
        // The next round registers through the branch above.
        changed = true;
    }
    return changed;
}

// Seals each key this program holds for the programs that lack it. A program is skipped if it is
// already a holder or a sealed file is still waiting for it, so repeated rounds do not write the
// same file again.
void CompanionState::sealed_keys_send() {
    const RemoteApp self = own_app();
    const std::vector<SuitePairing> pairings = cached_suite_file().pairings;
    std::vector<RemoteApp> others;
    for (RemoteApp app : {RemoteApp::Sorle, RemoteApp::Norv, RemoteApp::Wesk}) {
        if (app != self && public_key_read(remote_folder(), app)) others.push_back(app);
    }
    for (const SuitePairing& p : pairings) {
        if (!p.claimed_at) continue;
        const auto key = pairing_secrets_get(p.id).key;
        if (!key) continue;
        for (RemoteApp app : others) {
            if (std::ranges::count(p.holders, app) > 0) continue;
            if (sealed_key_exists(remote_folder(), p.id, app)) continue;
            // Read again for each pairing, and the same value goes to the pin check and the
            // sealing. The key that is compared is therefore the one that is used, even if the
            // file changes during the loop.
            const auto public_key = public_key_read(remote_folder(), app);
            if (!public_key) continue;
            if (!pin_trusted(app, *public_key)) {
                warn(fmt::format("brund remote: public key of {} changed; not sharing the pairing with it",
                                 to_text(app)));
                continue;
            }
            const std::span<const std::uint8_t> context(reinterpret_cast<const std::uint8_t*>(p.id.data()),
                                                        p.id.size());
            auto sealed = seal_to_public_key(*public_key, *key, context, app);
            std::expected<void, std::string> written =
                sealed ? sealed_key_write(remote_folder(), p.id, app, *sealed)
                       : std::expected<void, std::string>(std::unexpected(sealed.error()));
            if (!written) {
                warn(fmt::format("brund remote: pairing key not sealed for {}: {}", to_text(app),
                                 written.error()));
            }
        }
    }
}

// Trust on first use: the first public key seen for a program is stored as its pin, and later keys
// must equal it. The order is memory, then credential store, then a new pin. A failed read or a
// malformed pin gives false and is never taken as "no pin yet".
bool CompanionState::pin_trusted(RemoteApp app, const noise::Key& key) {
    {
        std::lock_guard lock(pins_mutex_);
        if (const auto pinned = pins_.find(app); pinned != pins_.end()) return pinned->second == key;
    }
    const auto stored = options_.store.read(pin_entry(app));
    if (!stored) return false;
    if (!*stored) {
        // The pin has to be in the store before it is remembered and accepted. Otherwise a
        // different key could be taken as the first one after a restart.
        if (!options_.store.write(pin_entry(app), key_to_base64url(key))) return false;
        std::lock_guard lock(pins_mutex_);
        pins_[app] = key;
        return true;
    }
    const auto pinned = base64url_key(**stored);
    if (!pinned) return false;
    std::lock_guard lock(pins_mutex_);
    // The stored pin is remembered whether or not it matches, so later calls are answered from
    // memory.
    pins_[app] = *pinned;
    return *pinned == key;
}

// Called when a new pairing offer is stored, after which the next key seen for each program is
// pinned anew. The remembered pin is dropped even if the store refuses the removal; in that case
// pin_trusted reads the old pin back from the store.
void CompanionState::pins_clear() {
    std::lock_guard lock(pins_mutex_);
    for (RemoteApp app : {RemoteApp::Sorle, RemoteApp::Norv, RemoteApp::Wesk}) {
        if (auto removed = options_.store.remove(pin_entry(app)); !removed) {
            warn(fmt::format("brund remote: pin of {} not removed: {}", to_text(app), removed.error()));
        }
        pins_.erase(app);
    }
}

// Reads the file directly and leaves the cache alone. If that fails, the cached pairings are
// returned, so callers get an answer that may be out of date.
SuiteFile CompanionState::shared_pairings_current() const {
    auto file = suite_file_read(remote_folder());
    if (file) return std::move(*file);
    warn(fmt::format("brund remote: shared pairings not readable: {}", file.error()));
    return cached_suite_file();
}

std::uint32_t CompanionState::received_this_session() const {
    std::lock_guard lock(received_mutex_);
    return received_this_session_;
}

// ---- keys ----------------------------------------------------------------------------

std::optional<noise::Key> CompanionState::secret_read(const std::string& id, SecretKind kind,
                                                      bool& all_readable) const {
    // A store error clears the flag, whereas a missing entry or malformed text is just an absent
    // key. The flag is never set to true here, so one flag can collect the outcome of several
    // reads.
    auto text = options_.store.read(pairing_secret_entry(id, kind));
    if (!text) {
        warn(fmt::format("brund remote: credential store not readable: {}", text.error()));
        all_readable = false;
        return std::nullopt;
    }
    if (!*text) return std::nullopt;
    return base64url_key(**text);
}

// Reads the three secrets of every known id from the credential store. The result may have gaps;
// all_readable tells the caller whether it may be cached.
std::map<std::string, PairingSecrets> CompanionState::fresh_secrets(bool& all_readable) const {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(cache_mutex_);
        for (const auto& p : cache_file_.pairings) ids.push_back(p.id);
        // Revoked ids are read as well. That is how revocations_honour notices secrets which are
        // still in the store for a pairing already removed from the list.
        for (const auto& r : cache_file_.revoked) ids.push_back(r.id);
    }
    all_readable = true;
    std::map<std::string, PairingSecrets> fresh;
    for (const std::string& id : ids) {
        PairingSecrets s;
        s.qr = secret_read(id, SecretKind::Qr, all_readable);
        s.pending = secret_read(id, SecretKind::Pending, all_readable);
        s.key = secret_read(id, SecretKind::Key, all_readable);
        fresh[id] = s;
    }
    return fresh;
}

// Under secrets_mutex_.
void CompanionState::install_secrets(std::map<std::string, PairingSecrets> fresh, bool all_readable) {
    // Another thread may have installed its map while this one was reading. That one stays,
    // because it may already contain later changes.
    if (secrets_) return;
    // An incomplete map is not cached, since a key missing through a read error would then look as
    // if it did not exist. Instead the time of the failure is noted for pairing_secrets_ready.
    if (all_readable) {
        secrets_ = std::move(fresh);
        return;
    }
    std::lock_guard lock(load_failed_mutex_);
    load_failed_at_ = env_.steady_now();
}

// Checks, reads without the lock, then locks again to install. Two threads may both read the
// store, but only the first result is kept.
void CompanionState::pairing_secrets_load() {
    {
        std::lock_guard lock(secrets_mutex_);
        if (secrets_) return;
    }
    bool readable = true;
    auto fresh = fresh_secrets(readable);
    std::lock_guard lock(secrets_mutex_);
    install_secrets(std::move(fresh), readable);
}

// Loads the secrets when needed and tells whether they are complete. After a failure at steady
// second 100, calls before second 160 return false without touching the store, and the next one
// tries again.
bool CompanionState::pairing_secrets_ready() {
    {
        std::lock_guard lock(secrets_mutex_);
        if (secrets_) return true;
    }
    {
        std::lock_guard lock(load_failed_mutex_);
        if (load_failed_at_) {
            const auto now_steady = env_.steady_now();
            if (now_steady < *load_failed_at_ + load_retry_pause) return false;
        }
    }
    pairing_secrets_load();
    std::lock_guard lock(secrets_mutex_);
    return secrets_.has_value();
}

// Unknown ids give an empty record. Without a cache the store is read at each call, regardless of
// the retry pause, and the caller gets what could be read even if some entries failed.
PairingSecrets CompanionState::pairing_secrets_get(const std::string& id) {
    {
        std::lock_guard lock(secrets_mutex_);
        if (secrets_) {
            const auto found = secrets_->find(id);
            return found == secrets_->end() ? PairingSecrets{} : found->second;
        }
    }
    bool readable = true;
    auto fresh = fresh_secrets(readable);
    std::lock_guard lock(secrets_mutex_);
    // from may refer to fresh, so the record is copied out before fresh is moved into the cache
    // below.
    const auto& from = secrets_ ? *secrets_ : fresh;
    const auto found = from.find(id);
    PairingSecrets out = found == from.end() ? PairingSecrets{} : found->second;
    install_secrets(std::move(fresh), readable);
    return out;
}

// Applies a change to the cached secrets after the credential store has been updated. If nothing
// is cached yet, the map is first read from the store, without holding the lock.
template <class Change>
void CompanionState::change_secrets(const std::string& id, Change&& change) {
    {
        std::lock_guard lock(secrets_mutex_);
        if (secrets_) {
            change(*secrets_, id);
            return;
        }
    }
    bool readable = true;
    auto fresh = fresh_secrets(readable);
    std::lock_guard lock(secrets_mutex_);
    // Another thread may have filled the cache during the read. The change must go into that map,
    // because install_secrets would ignore the one built here.
    if (secrets_) {
        change(*secrets_, id);
        return;
    }
    // Applied before installing, so that the cache starts out with the change. If the read was
    // incomplete both are dropped, and a later load takes the value from the store.
    change(fresh, id);
    install_secrets(std::move(fresh), readable);
}

// Writes one secret, or removes it when key is empty. The store comes first and the cache follows
// only on success, so the cache does not claim a secret that would be gone after a restart.
std::expected<void, std::string> CompanionState::pairing_secret_put(const std::string& id, SecretKind kind,
                                                                    std::optional<noise::Key> key) {
    const std::string entry = pairing_secret_entry(id, kind);
    auto stored = key ? options_.store.write(entry, key_to_base64url(*key)) : options_.store.remove(entry);
    if (!stored) return stored;
    change_secrets(id, [&](std::map<std::string, PairingSecrets>& map, const std::string& which) {
        set_slot(map[which], kind, key);
    });
    return {};
}

// Removes all three secrets of a pairing. Store errors are ignored and the cache entry is dropped
// either way, so this program stops using the keys at once.
void CompanionState::pairing_secrets_forget(const std::string& id) {
    for (SecretKind kind : {SecretKind::Qr, SecretKind::Pending, SecretKind::Key}) {
        (void)options_.store.remove(pairing_secret_entry(id, kind));
    }
    change_secrets(
        id, [](std::map<std::string, PairingSecrets>& map, const std::string& which) { map.erase(which); });
}

// Deletes the secrets of pairings from the old state format. An id leaves the state file only when
// all three of its entries are removed; otherwise it stays listed and the next call tries again.
void CompanionState::legacy_pairings_forget() {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(state_file_mutex_);
        ids = state_file_.pairings;
    }
    if (ids.empty()) return;
    std::vector<std::string> forgotten;
    for (const std::string& id : ids) {
        bool all = true;
        for (SecretKind kind : {SecretKind::Qr, SecretKind::Pending, SecretKind::Key}) {
            if (!options_.store.remove(pairing_secret_entry(id, kind))) {
                warn("brund remote: old pairing key not deleted yet");
                all = false;
                break;
            }
        }
        if (all) forgotten.push_back(id);
    }
    if (forgotten.empty()) return;
    std::lock_guard lock(state_file_mutex_);
    // Erases the finished ids from the current list instead of writing back the copy, since the
    // mutex was free while the store was being worked on.
    std::erase_if(state_file_.pairings,
                  [&](const std::string& id) { return std::ranges::count(forgotten, id) > 0; });
    if (auto written = state_file_write_locked(); !written) {
        warn(fmt::format("brund remote: old pairings not forgotten: {}", written.error()));
    }
}

// ---- the program's key pair ----------------------------------------------------------------

constexpr std::string_view app_private_entry = "brund-remote-app-private";

// A pair that could not be stored is not handed out. Its public key would be published and pinned
// by other programs, while the private half would be lost at the next start.
std::optional<AppKeyPair> CompanionState::app_keypair_create() {
    const AppKeyPair made = app_keypair_generate();
    if (auto written = options_.store.write(app_private_entry, key_to_base64url(made.private_key));
        !written) {
        warn(fmt::format("brund remote: app key not stored: {}", written.error()));
        return std::nullopt;
    }
    return made;
}

// Gives the program's own key pair, creating one when the store has none or holds unreadable text.
// The first successful call also publishes the public key; later calls return the remembered pair
// without writing.
std::optional<AppKeyPair> CompanionState::app_keypair_load() {
    std::optional<AppKeyPair> pair;
    {
        // Held across the store access, so that two threads starting together cannot create two
        // different pairs. It is released before the public key is written.
        std::lock_guard lock(keypair_mutex_);
        if (keypair_) return keypair_;
        auto stored = options_.store.read(app_private_entry);
        if (!stored) {
            // Never replaced because of a read error: other programs pin its public key.
            warn(fmt::format("brund remote: credential store not readable: {}", stored.error()));
            return std::nullopt;
        }
        if (!*stored) {
            pair = app_keypair_create();
        } else if (const auto private_key = base64url_key(**stored)) {
            pair = app_keypair_from_private(*private_key);
        } else {
            warn("brund remote: app key unreadable, creating a new one");
            pair = app_keypair_create();
        }
        if (!pair) return std::nullopt;
        keypair_ = pair;
    }
    if (auto published = public_key_write(remote_folder(), own_app(), pair->public_key); !published) {
        warn(fmt::format("brund remote: public key not published: {}", published.error()));
    }
    return pair;
}

// Writes the public key file even if the pair is already in memory, which app_keypair_load alone
// does not do.
void CompanionState::app_public_key_publish() {
    const auto pair = app_keypair_load();
    if (!pair) return;
    if (auto published = public_key_write(remote_folder(), own_app(), pair->public_key); !published) {
        warn(fmt::format("brund remote: public key not published: {}", published.error()));
    }
}

// ---- pairing operations ---------------------------------------------------------------------

std::expected<void, std::string> CompanionState::pairing_store_pending(const PendingPairing& offer,
                                                                       std::int64_t now_seconds) {
    // Stores a new offer made by this program. The pins are cleared first, so the other programs'
    // public keys are pinned afresh when this pairing is shared.
    std::lock_guard operation(operation_mutex_);
    pins_clear();
    const std::string id = hex_encode(offer.id);
    // The QR key goes into the store before the record appears in the shared file, so a listed
    // offer already has its secret. If the file cannot be updated, the secret is removed again
    // below.
    if (auto stored = pairing_secret_put(id, SecretKind::Qr, offer.qr_key); !stored) return stored;
    SuitePairing record;
    record.id = id;
    record.created_at = now_seconds;
    record.expires_at = offer.expires_at;
    record.origin_app = own_app();
    auto saved = locked_update([&](SuiteFile& file) { file.pairings.push_back(record); });
    if (!saved) {
        pairing_secrets_forget(id);
        return saved;
    }
    return {};
}

// Takes a phone's claim on an offer, but only as pending: key, device name and check code are
// stored, while claimed_at stays empty until pairing_key_confirm. Until then a further claim
// replaces these values.
std::expected<void, std::string> CompanionState::pending_claim_accept(const PairingId& pairing,
                                                                      const noise::Key& key,
                                                                      const std::string& device_name,
                                                                      const std::string& check_code) {
    const std::string id = hex_id(pairing);
    std::lock_guard operation(operation_mutex_);
    auto file = suite_file_read(remote_folder());
    if (!file) return std::unexpected(std::move(file).error());
    // Only an unclaimed offer that this program made itself can be claimed here, and a final key
    // must not exist yet.
    const bool claimable = std::ranges::any_of(file->pairings, [&](const SuitePairing& p) {
        return p.id == id && !p.claimed_at && p.origin_app == own_app();
    });
    if (!claimable || pairing_secrets_get(id).key) return std::unexpected(std::string(not_claimable_text));
    if (auto stored = pairing_secret_put(id, SecretKind::Pending, key); !stored) return stored;
    std::string name = clean_display_text(device_name, 64, false);
    if (name.empty()) name = "Handy";
    bool found = false;
    // The condition is tested again under the file lock, since another program may have changed or
    // removed the record after the first look.
    auto updated = locked_update([&](SuiteFile& f) {
        for (SuitePairing& p : f.pairings) {
            if (p.id == id && !p.claimed_at) {
                p.device_name = name;
                p.claim_code = check_code;
                found = true;
                return;
            }
        }
    });
    if (!updated) return updated;
    // The record was claimed or removed in the meantime, so the pending key stored above is taken
    // back.
    if (!found) {
        (void)pairing_secret_put(id, SecretKind::Pending, std::nullopt);
        return std::unexpected(std::string(not_claimable_text));
    }
    return {};
}

// Turns the pending key into the final one and marks the pairing as claimed. Confirming a key that
// is already final succeeds without writing, so a repeated message does no harm; a different key
// is refused.
std::expected<void, std::string> CompanionState::pairing_key_confirm(const PairingId& pairing,
                                                                     const noise::Key& key) {
    const std::string id = hex_id(pairing);
    {
        std::lock_guard operation(operation_mutex_);
        auto file = suite_file_read(remote_folder());
        if (!file) return std::unexpected(std::move(file).error());
        if (std::ranges::none_of(file->pairings, [&](const SuitePairing& p) { return p.id == id; })) {
            return std::unexpected(std::string(pairing_gone_text));
        }
        const PairingSecrets secrets = pairing_secrets_get(id);
        if (secrets.key) {
            if (*secrets.key == key) return {};
            return std::unexpected(std::string("pending key changed"));
        }
        // pending is optional, and an empty one never equals a key, so a confirmation without a
        // preceding claim ends here too.
        if (secrets.pending != key) return std::unexpected(std::string("pending key changed"));
        // The final key is written before the pending one is removed. If the program stops in
        // between, the key still exists under at least one of the two names.
        if (auto stored = pairing_secret_put(id, SecretKind::Key, key); !stored) return stored;
        if (auto removed = pairing_secret_put(id, SecretKind::Pending, std::nullopt); !removed)
            return removed;
        const std::int64_t at = now();
        bool found = false;
        auto recorded = locked_update([&](SuiteFile& f) {
            for (SuitePairing& p : f.pairings) {
                if (p.id != id) continue;
                // The first claim time is kept, whereas the last-seen time is updated each time.
                if (!p.claimed_at) p.claimed_at = at;
                p.last_seen_at[own_app()] = at;
                if (std::ranges::count(p.holders, own_app()) == 0) p.holders.push_back(own_app());
                found = true;
                return;
            }
        });
        if (!recorded) return recorded;
        if (!found) {
            // The pairing was removed between the check and the update, so its keys must not stay
            // behind.
            pairing_secrets_forget(id);
            return std::unexpected(std::string(pairing_gone_text));
        }
    }
    // Runs after the block has released operation_mutex_, which the sync locks itself. The sync
    // also seals the new key for the other programs straight away.
    shared_pairings_sync();
    changed();
    return {};
}

// Removes the record and lists the id as revoked in one update of the shared file. The other
// programs find it there in their next sync and drop their own copies of the secrets.
std::expected<void, std::string> CompanionState::pairing_revoke(const std::string& id) {
    std::lock_guard operation(operation_mutex_);
    const std::int64_t at = now();
    bool removed = false;
    auto updated = locked_update([&](SuiteFile& file) {
        removed = std::erase_if(file.pairings, [&](const SuitePairing& p) { return p.id == id; }) > 0;
        if (removed &&
            std::ranges::none_of(file.revoked, [&](const SuiteRevoked& r) { return r.id == id; })) {
            file.revoked.push_back({id, at});
        }
    });
    if (!updated) return updated;
    if (!removed) return std::unexpected(std::string(revoked_missing_text));
    // Only after the shared file has been written. If that update fails, the pairing is still
    // listed and keeps its keys.
    pairing_secrets_forget(id);
    sealed_keys_remove(remote_folder(), id);
    return {};
}

// After a successful session, updates the last-seen time of its pairing and adds the delivered
// items to a counter held in memory. A failed session only triggers the notification.
void CompanionState::session_finished(const SessionResult& result) {
    if (result) {
        if (result->pairing) {
            const std::string id = hex_id(*result->pairing);
            const std::int64_t at = now();
            auto updated = locked_update([&](SuiteFile& file) {
                for (SuitePairing& p : file.pairings) {
                    if (p.id == id) {
                        p.last_seen_at[own_app()] = at;
                        return;
                    }
                }
            });
            if (!updated) warn(fmt::format("brund remote: last seen not saved: {}", updated.error()));
        }
        std::lock_guard lock(received_mutex_);
        received_this_session_ += static_cast<std::uint32_t>(result->delivered.size());
    }
    changed();
}

// Forgets old received items, purges old staging data and removes offers that nobody claimed. It
// can call locked_update, so it must not run inside such a callback.
void CompanionState::companion_housekeeping() {
    const std::int64_t at = now();
    {
        std::lock_guard lock(state_file_mutex_);
        // An entry exactly 180 days old is already removed. The file is written only if something
        // was erased.
        const auto removed = std::erase_if(state_file_.received, [&](const auto& entry) {
            return at - entry.second >= received_keep_seconds;
        });
        if (removed > 0) {
            if (auto written = state_file_write_locked(); !written) {
                warn(fmt::format("brund remote: received list not saved: {}", written.error()));
            }
        }
    }
    staging_->staging_purge_old();
    std::vector<std::string> stale;
    for (const SuitePairing& p : shared_pairings_current().pairings) {
        // With expires_at 1'000'000 the offer counts as stale from second 1'086'401 on. Only
        // offers of this program qualify; the other programs look after their own.
        if (p.origin_app == own_app() && !p.claimed_at && p.expires_at + stale_offer_seconds < at) {
            stale.push_back(p.id);
        }
    }
    // An offer with a pending key has been claimed and may still be confirmed, so it is kept.
    std::erase_if(stale, [&](const std::string& id) { return pairing_secrets_get(id).pending.has_value(); });
    if (stale.empty()) return;
    auto updated = locked_update([&](SuiteFile& file) {
        std::erase_if(file.pairings,
                      [&](const SuitePairing& p) { return std::ranges::count(stale, p.id) > 0; });
    });
    if (!updated) {
        warn(fmt::format("brund remote: stale pairing not removed: {}", updated.error()));
        return;
    }
    // Secrets go last. If the update failed, the records are still listed, and the return above
    // leaves their keys in place.
    for (const std::string& id : stale) pairing_secrets_forget(id);
}

// Tells whether any pairing still needs incoming connections. A final or pending key is enough
// whatever the expiry time; a bare QR key counts up to and including the second expires_at.
bool CompanionState::listener_wanted() {
    const std::int64_t at = now();
    std::vector<std::pair<std::string, std::int64_t>> pairings;
    {
        // Copied out because pairing_secrets_get may read the ids under the same mutex.
        std::lock_guard lock(cache_mutex_);
        for (const auto& p : cache_file_.pairings) pairings.emplace_back(p.id, p.expires_at);
    }
    for (const auto& [id, expires_at] : pairings) {
        const PairingSecrets secrets = pairing_secrets_get(id);
        if (secrets.key || secrets.pending) return true;
        if (secrets.qr && at <= expires_at) return true;
    }
    return false;
}

// ---- CompanionHost ----------------------------------------------------------------------------

std::vector<RemoteApp> CompanionState::suite_apps() const {
    // This program is listed even without a public key file; the others need a readable one.
    std::vector<RemoteApp> apps;
    for (RemoteApp app : {RemoteApp::Sorle, RemoteApp::Norv, RemoteApp::Wesk}) {
        if (app == own_app() || public_key_read(remote_folder(), app)) apps.push_back(app);
    }
    return apps;
}

// Programs without a valid port file are left out, so the result can be shorter than suite_apps.
std::vector<std::pair<RemoteApp, std::uint16_t>> CompanionState::suite_ports() const {
    std::vector<std::pair<RemoteApp, std::uint16_t>> ports;
    for (RemoteApp app : suite_apps()) {
        if (auto port = port_file_read(remote_folder(), app)) ports.emplace_back(app, *port);
    }
    return ports;
}

std::expected<void, std::string> CompanionState::revoke_pairing(const PairingId& pairing) {
    auto revoked = pairing_revoke(hex_id(pairing));
    if (revoked) changed();
    return revoked;
}

// Gives the keys for recognising a phone and brings them up to date first if the shared file has
// changed. The const_cast is needed because the sync and the lazy loading of secrets modify the
// caches.
std::vector<PairingKeyRecord> CompanionState::pairing_keys() const {
    auto* self = const_cast<CompanionState*>(this);
    if (suite_pairings_changed() && self->shared_pairings_sync()) changed();
    std::vector<PairingKeyRecord> records;
    for (const SuitePairing& p : cached_suite_file().pairings) {
        const PairingSecrets secrets = self->pairing_secrets_get(p.id);
        // Without any secret a pairing cannot be used on this program yet, for example while its
        // sealed key has not arrived.
        if (!secrets.qr && !secrets.pending && !secrets.key) continue;
        const auto id = pairing_id_decode(p.id);
        if (!id) continue;
        // A missing QR key is a random one that no phone can match.
        records.push_back(
            {secrets.qr.value_or(random_bytes_key()), *id, p.expires_at, secrets.pending, secrets.key});
    }
    return records;
}

bool CompanionState::keys_available() const {
    return const_cast<CompanionState*>(this)->pairing_secrets_ready();
}

// Reserves a pairing for one claim at a time. False means remote use is switched off or another
// claim is running. Only a caller that got true may call claim_end, or it would release someone
// else's reservation.
bool CompanionState::claim_begin(const PairingId& pairing) {
    if (!remote_enabled(remote_folder())) return false;
    std::lock_guard lock(claims_mutex_);
    return claims_.insert(pairing).second;
}

void CompanionState::claim_end(const PairingId& pairing) {
    std::lock_guard lock(claims_mutex_);
    claims_.erase(pairing);
}

std::expected<void, std::string> CompanionState::claim_store_key(const PairingId& pairing,
                                                                 const noise::Key& key,
                                                                 const std::string& device_name,
                                                                 const std::string& check_code) {
    return pending_claim_accept(pairing, key, device_name, check_code);
}

std::expected<void, std::string> CompanionState::claim_confirm_key(const PairingId& pairing,
                                                                   const noise::Key& key) {
    return pairing_key_confirm(pairing, key);
}

// Compares the text as it is. Entries loaded from the file were normalised, so the id passed in
// has to be in that form to match them.
bool CompanionState::item_already_received(const std::string& item) const {
    std::lock_guard lock(state_file_mutex_);
    return state_file_.received.contains(item);
}

// Marks an item as being in transfer; false means another transfer of the same item is running. As
// with claims, only the caller that got true may call item_end.
bool CompanionState::item_begin(const std::string& item) {
    std::lock_guard lock(items_mutex_);
    return items_.insert(item).second;
}

void CompanionState::item_end(const std::string& item) {
    std::lock_guard lock(items_mutex_);
    items_.erase(item);
}

// This and the next methods pass straight on to the receiver, which is used without a check and
// therefore has to be set in the options.
bool CompanionState::item_kind_accepted(ItemKind kind) const {
    return options_.receiver->accepts_kind(kind);
}

std::uint64_t CompanionState::item_max_len(ItemKind kind) const {
    return options_.receiver->max_item_bytes(kind);
}

std::optional<LaterCode> CompanionState::item_later_code() const {
    return options_.receiver->readiness();
}

// Hands a finished item to the receiver and translates its answer. The pairing is looked up in the
// cached list first, so an item from a pairing revoked during the transfer is rejected.
DeliverOutcome CompanionState::item_deliver(const PairingId& pairing, const ItemMeta& item,
                                            const fs::path& file) {
    const std::string id = hex_id(pairing);
    const auto pairings = cached_suite_file().pairings;
    if (std::ranges::none_of(pairings, [&](const SuitePairing& p) { return p.id == id; })) {
        return {DeliverOutcome::Kind::Rejected, {}, "rejected.gone"};
    }
    const ReceiveOutcome outcome = hand_over_item(*options_.receiver, item, file);
    switch (outcome.kind) {
        case ReceiveOutcome::Kind::Done: {
            // Only a completed item is remembered. One answered with Later or Rejected is not
            // recorded, so item_already_received does not hold back another attempt.
            std::lock_guard lock(state_file_mutex_);
            state_file_.received[item.item_id] = now();
            // A failed write does not undo the delivery. The entry stays in memory and still
            // catches repeats until the program ends.
            if (auto written = state_file_write_locked(); !written) {
                warn(fmt::format("brund remote: received list not saved: {}", written.error()));
            }
            return {};
        }
        case ReceiveOutcome::Kind::Later:
            return {DeliverOutcome::Kind::Later, outcome.code, {}};
        case ReceiveOutcome::Kind::Rejected:
            return {DeliverOutcome::Kind::Rejected, {}, outcome.reason};
    }
    return {};
}

std::optional<std::pair<std::int64_t, std::string>> CompanionState::catalog_for(
    const PairingId&, std::optional<std::int64_t> have) {
    // The pairing plays no part in the answer. have is passed to the receiver, and if it returns
    // nothing the caller gets nullopt.
    auto catalog = options_.receiver->catalog(have);
    if (!catalog) return std::nullopt;
    return std::pair{catalog->generated_at, std::move(catalog->content)};
}

}  // namespace brund::remote
