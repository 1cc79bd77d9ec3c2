/*
 * Writes organizations and engagements to the core store, and refuses writes and node properties
 * that touch an entry marked deleted. The marks are rows of the meta table keyed by urn, apart
 * from the entries' own rows, and both upserts and CatalogCheck read them through
 * catalog_state_get. An upsert checks the mark, writes the row and adds an event_log row inside
 * one core_write call, then posts on the ChangeBus once that call has succeeded. CatalogCheck
 * works the other way round: it lists the deleted marks and searches a node's JSON for each.
 */
#include "brund-graph/catalog.h"

#include <sys/stat.h>

#include "brund-graph/change_bus.h"
#include "brund-json/json.h"
#include "catalog_internal.h"
#include "store_internal.h"

namespace brund::graph {

// The type text "org" is also what json_refers_to tests to choose the property name it looks for,
// so the two must change together.
Urn client_urn(std::string_view org_id) {
    return Urn::make(SuiteApp::Core, "org", org_id);
}
Urn project_urn(std::string_view engagement_id) {
    return Urn::make(SuiteApp::Core, "engagement", engagement_id);
}

// A missing row or a NULL value means None, the normal state of an entry nobody archived or
// deleted. A value other than the two known words is an error rather than None, so callers stop
// instead of treating the entry as live.
std::expected<CatalogState, GraphError> catalog_state_get(sqlite::Connection& db, const Urn& urn) {
    auto stmt = db.prepare("SELECT value FROM meta WHERE key = ?");
    if (!stmt) return std::unexpected(stmt.error());
    BRUND_TRY(stmt->bind_all("catalog.state." + urn.text()));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->row().column_type(0) == sqlite::ValueType::Null) return CatalogState::None;
    std::string value = stmt->row().as_text(0);
    if (value == "archived") return CatalogState::Archived;
    if (value == "deleted") return CatalogState::Deleted;
    return std::unexpected(GraphError::store_unavailable(std::string(catalog_state_invalid_text)));
}

// The row identifies the entry by urn alone; its payload is an empty JSON object. Both upserts
// call this last, on the connection that wrote the entry, and return its result, so a failure here
// fails the whole write.
std::expected<void, GraphError> catalog_changed_log(sqlite::Connection& db, const Urn& urn) {
    auto stmt = db.prepare("INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES (?,?, '{}','core',?)");
    if (!stmt) return std::unexpected(stmt.error());
    BRUND_TRY(stmt->bind_all("catalog.changed", urn.text(), datetime_to_column(utc_now())));
    return stmt->execute();
}

namespace {

// None and Archived pass. A state that cannot be read is returned as an error too, so the caller
// goes on only when the entry is known not to be deleted.
std::expected<void, GraphError> refuse_deleted(sqlite::Connection& db, const Urn& urn) {
    auto state = catalog_state_get(db, urn);
    if (!state) return std::unexpected(state.error());
    if (*state == CatalogState::Deleted) {
        return std::unexpected(GraphError::store_unavailable(std::string(catalog_deleted_text)));
    }
    return {};
}

// The bus lives in the folder that holds the store file. A bare file name such as "core.sqlite"
// has no parent path, so nothing is posted for it.
void post_after_commit(const CoreStore& store) {
    if (store.path.has_parent_path()) ChangeBus(store.env, store.path.parent_path()).post();
}

}  // namespace

std::expected<void, GraphError> engagement_upsert(CoreStore& store, const Engagement& e) {
    auto written = core_write(store, core_lock_wait, [&](auto& db) -> std::expected<void, GraphError> {
        Urn project = project_urn(e.id);
        // Read directly rather than through refuse_deleted, because the Archived answer is needed
        // again below.
        auto state = catalog_state_get(db, project);
        if (!state) return std::unexpected(state.error());
        if (*state == CatalogState::Deleted) {
            return std::unexpected(GraphError::store_unavailable(std::string(catalog_deleted_text)));
        }
        // An engagement without an organization skips this check. With one, only a deleted
        // organization blocks the write; an archived one does not.
        if (e.org_id) {
            if (auto r = refuse_deleted(db, client_urn(*e.org_id)); !r) return r;
        }
        // The mark in meta outranks the caller: with an archived mark and e.status Active, the row
        // is still stored as "archived". Saving an engagement therefore cannot bring it back while
        // the mark stands.
        bool archived = *state == CatalogState::Archived || e.status == EngagementStatus::Archived;
        // createdAt is missing from the update list on purpose: when the id already exists, the
        // first creation time stays and the one passed in is ignored.
        auto stmt = db.prepare(
            "INSERT INTO engagements (id, title, orgId, contactId, status, defaultHourlyRate, currencyCode, "
            "createdAt, updatedAt)\n"
            "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
            "                 ON CONFLICT(id) DO UPDATE SET\n"
            "                   title = excluded.title, orgId = excluded.orgId, contactId = "
            "excluded.contactId,\n"
            "                   status = excluded.status, defaultHourlyRate = excluded.defaultHourlyRate,\n"
            "                   currencyCode = excluded.currencyCode, updatedAt = excluded.updatedAt");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(e.id, e.title, e.org_id, e.contact_id, archived ? "archived" : "active",
                                 e.default_hourly_rate, e.currency_code, datetime_to_column(e.created_at),
                                 datetime_to_column(e.updated_at)));
        if (auto r = stmt->execute(); !r) return r;
        return catalog_changed_log(db, project);
    });
    // Posted only after core_write has returned success, so a refused or failed write does not
    // wake subscribers.
    if (written) post_after_commit(store);
    return written;
}

std::expected<void, GraphError> organization_upsert(CoreStore& store, const Organization& o) {
    auto written = core_write(store, core_lock_wait, [&](auto& db) -> std::expected<void, GraphError> {
        Urn client = client_urn(o.id);
        // An archived organization can still be edited. The statement below has no status column,
        // so this write leaves the archived mark in meta as it is.
        if (auto r = refuse_deleted(db, client); !r) return r;
        auto stmt = db.prepare(
            "INSERT INTO organizations (id, name, domain, vatId, address, color, createdAt, updatedAt)\n"
            "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
            "                 ON CONFLICT(id) DO UPDATE SET\n"
            "                   name = excluded.name, domain = excluded.domain, vatId = excluded.vatId,\n"
            "                   address = excluded.address, color = excluded.color, updatedAt = "
            "excluded.updatedAt");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(o.id, o.name, o.domain, o.vat_id, o.address, o.color,
                                 datetime_to_column(o.created_at), datetime_to_column(o.updated_at)));
        if (auto r = stmt->execute(); !r) return r;
        return catalog_changed_log(db, client);
    });
    if (written) post_after_commit(store);
    return written;
}

namespace {

// Folds only A to Z, independent of locale; other bytes, including those of multibyte UTF-8
// characters, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Searches the whole tree for either form of reference: a string equal to the full urn anywhere,
// or the bare id under orgId or engagementId. For an org urn with id "ab1",
// {"a":[{"orgId":"AB1"}]} matches, while {"name":"ab1"} does not. Values ignore ASCII case but
// property names must match exactly. Numbers, booleans and null never match.
bool json_refers_to(const json::Value& value, const Urn& urn) {
    if (value.is_string()) return ascii_iequal(value.get_ref<const std::string&>(), urn.text());
    if (value.is_array()) {
        for (const auto& element : value) {
            if (json_refers_to(element, urn)) return true;
        }
        return false;
    }
    if (value.is_object()) {
        std::string_view reference_key = urn.type == "org" ? "orgId" : "engagementId";
        for (const auto& [key, member] : value.items()) {
            if (key == reference_key && member.is_string() &&
                ascii_iequal(member.get_ref<const std::string&>(), urn.id)) {
                return true;
            }
            if (json_refers_to(member, urn)) return true;
        }
    }
    return false;
}

CatalogCheck::CatalogCheck(std::filesystem::path container)
    : core_path_(std::move(container) / "core.sqlite") {}
CatalogCheck::~CatalogCheck() = default;

// The connection is dropped here, not in check_locked, because by now that method's statement has
// been destroyed. Errors of other kinds, such as a refusal, keep the connection for the next
// check.
std::expected<void, GraphError> CatalogCheck::check(std::string_view props_json) {
    std::lock_guard guard(mutex_);
    auto result = check_locked(props_json);
    if (!result && result.error().kind() == GraphErrorKind::Sqlite) db_.reset();
    return result;
}

// The caller must hold mutex_. Without a regular file at the path there are no marks to consult,
// so the properties pass.
std::expected<void, GraphError> CatalogCheck::check_locked(std::string_view props_json) {
    struct stat st {};
    if (::stat(core_path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        db_.reset();
        return {};
    }
    // Device and inode together identify the file, since an inode number is unique only within its
    // device.
    if (db_ && file_ != std::pair{st.st_dev, st.st_ino}) db_.reset();
    if (!db_) {
        auto db = sqlite::Connection::open(core_path_.string(), read_only_options);
        if (!db) return std::unexpected(db.error());
        (void)db->set_busy_timeout(std::chrono::seconds(5));
        db_ = std::make_unique<sqlite::Connection>(std::move(*db));
        // This identity was taken before the open. If the file was replaced in between, the next
        // check sees a different pair and opens again.
        file_ = {st.st_dev, st.st_ino};
    }
    auto props = json::parse(props_json);
    // Text that is not JSON cannot be searched for references, so it passes here.
    if (!props) return {};
    // 14 is the length of "catalog.state.", and the same number cuts the prefix off below. All
    // three must change together if the prefix does.
    auto stmt =
        db_->prepare("SELECT key FROM meta WHERE substr(key,1,14)='catalog.state.' AND value='deleted'");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (stmt->row().column_type(0) != sqlite::ValueType::Text) continue;
        std::string key(stmt->row().raw_bytes(0));
        auto urn = urn_parse(std::string_view(key).substr(14));
        // A key whose remainder is not a urn is skipped, so one odd row does not block every node.
        if (!urn) continue;
        if (!json_refers_to(*props, *urn)) continue;
        // Looks the mark up again under the urn's own text, which gives the same error as the
        // upserts do. The first deleted entry found ends the check.
        if (auto r = refuse_deleted(*db_, *urn); !r) return r;
    }
    return {};
}

// For a single check: the connection lasts only for this call. Callers with many nodes should keep
// one CatalogCheck instead.
std::expected<void, GraphError> node_catalog_check(const std::filesystem::path& container,
                                                   std::string_view props_json) {
    return CatalogCheck(container).check(props_json);
}

// Columns are found by name, so the query must return them under these names. The first one that
// fails to read ends the function with its error, and no partly filled value gets out.
std::expected<Organization, GraphError> organization_from_row(const sqlite::Row& row) {
    Organization o;
    o.id = BRUND_TRY(row.get_text("id"));
    o.name = BRUND_TRY(row.get_text("name"));
    o.domain = BRUND_TRY(row.get_optional_text("domain"));
    o.vat_id = BRUND_TRY(row.get_optional_text("vatId"));
    o.address = BRUND_TRY(row.get_optional_text("address"));
    o.color = BRUND_TRY(row.get_optional_text("color"));
    o.created_at = BRUND_TRY(row_get_datetime(row, "createdAt"));
    o.updated_at = BRUND_TRY(row_get_datetime(row, "updatedAt"));
    return o;
}

std::expected<Engagement, GraphError> engagement_from_row(const sqlite::Row& row) {
    Engagement e;
    e.id = BRUND_TRY(row.get_text("id"));
    e.title = BRUND_TRY(row.get_text("title"));
    e.org_id = BRUND_TRY(row.get_optional_text("orgId"));
    e.contact_id = BRUND_TRY(row.get_optional_text("contactId"));
    auto status = row.get_text("status");
    if (!status) return std::unexpected(status.error());
    // Any status text other than "archived" reads as Active, so an unknown word does not make the
    // row unreadable.
    e.status = *status == "archived" ? EngagementStatus::Archived : EngagementStatus::Active;
    e.default_hourly_rate = BRUND_TRY(row.get_optional_double("defaultHourlyRate"));
    e.currency_code = BRUND_TRY(row.get_optional_text("currencyCode"));
    e.created_at = BRUND_TRY(row_get_datetime(row, "createdAt"));
    e.updated_at = BRUND_TRY(row_get_datetime(row, "updatedAt"));
    return e;
}

}  // namespace brund::graph
