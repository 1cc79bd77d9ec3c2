// The suite stores are a file format shared with the other suite programs:
// names, column order, types, defaults and keys must stay exactly as here.
#include "brund-graph/store.h"

namespace brund::graph {

namespace {

constexpr std::string_view core_v1 = R"sql(
CREATE TABLE contacts (
  id TEXT PRIMARY KEY,
  displayName TEXT NOT NULL,
  emails TEXT NOT NULL DEFAULT '[]',
  phones TEXT NOT NULL DEFAULT '[]',
  orgId TEXT,
  notes TEXT,
  mergedRefs TEXT NOT NULL DEFAULT '[]',
  createdAt DATETIME NOT NULL,
  updatedAt DATETIME NOT NULL
);
CREATE TABLE organizations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  domain TEXT,
  vatId TEXT,
  address TEXT,
  createdAt DATETIME NOT NULL,
  updatedAt DATETIME NOT NULL
);
CREATE TABLE engagements (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  orgId TEXT,
  contactId TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  defaultHourlyRate DOUBLE,
  currencyCode TEXT,
  createdAt DATETIME NOT NULL,
  updatedAt DATETIME NOT NULL
);
CREATE TABLE edges (
  id TEXT PRIMARY KEY,
  fromUrn TEXT NOT NULL,
  toUrn TEXT NOT NULL,
  type TEXT NOT NULL,
  propsJSON TEXT,
  createdBy TEXT NOT NULL,
  createdAt DATETIME NOT NULL,
  UNIQUE(fromUrn, toUrn, type)
);
CREATE INDEX idx_edges_from ON edges(fromUrn);
CREATE INDEX idx_edges_to   ON edges(toUrn);
CREATE TABLE event_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT NOT NULL,
  urn TEXT NOT NULL,
  payloadJSON TEXT NOT NULL DEFAULT '{}',
  app TEXT NOT NULL,
  ts DATETIME NOT NULL
);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta(key, value) VALUES ('minSeq', '0');
CREATE TABLE action_registry (
  actionId TEXT PRIMARY KEY,
  app TEXT NOT NULL,
  title TEXT NOT NULL,
  paramSchemaJSON TEXT NOT NULL,
  dispatchJSON TEXT NOT NULL,
  updatedAt DATETIME NOT NULL
);
)sql";

constexpr std::string_view core_v2 = "ALTER TABLE organizations ADD COLUMN color TEXT";

constexpr std::string_view core_v3 = R"sql(
CREATE TABLE action_queue (
  id TEXT PRIMARY KEY,
  actionId TEXT NOT NULL,
  paramsJSON TEXT NOT NULL DEFAULT '{}',
  state TEXT NOT NULL DEFAULT 'pending',
  resultJSON TEXT,
  errorText TEXT,
  createdAt DATETIME NOT NULL,
  updatedAt DATETIME NOT NULL
);
CREATE INDEX idx_action_queue_state ON action_queue(state);
)sql";

constexpr std::string_view proj_v1 = R"sql(
CREATE TABLE nodes (
  rowid INTEGER PRIMARY KEY,
  urn TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  app TEXT NOT NULL,
  title TEXT NOT NULL,
  subtitle TEXT,
  timestamp DATETIME,
  propsJSON TEXT NOT NULL DEFAULT '{}',
  searchText TEXT NOT NULL DEFAULT '',
  updatedAt DATETIME NOT NULL
);
CREATE VIRTUAL TABLE nodes_fts USING fts5(searchText, content='nodes', content_rowid='rowid');
CREATE TRIGGER nodes_ai AFTER INSERT ON nodes BEGIN
  INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
CREATE TRIGGER nodes_ad AFTER DELETE ON nodes BEGIN
  INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
END;
CREATE TRIGGER nodes_au AFTER UPDATE ON nodes BEGIN
  INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
  INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
)sql";

// The search leaves out the excluded types through this index instead of
// looking up the node of every full-text match. By type alone: rows of one
// type still come in rowid order, so ties of the other queries' sorts stay
// as they were.
constexpr std::string_view proj_v2 = "CREATE INDEX idx_nodes_type ON nodes(type)";

constexpr StoreMigration core_list[] = {{"core-v1", core_v1}, {"core-v2", core_v2}, {"core-v3", core_v3}};
constexpr StoreMigration projection_list[] = {{"proj-v1", proj_v1}, {"proj-v2", proj_v2}};

}  // namespace

std::span<const StoreMigration> core_migrations() {
    return core_list;
}
std::span<const StoreMigration> projection_migrations() {
    return projection_list;
}

}  // namespace brund::graph
