#pragma once

// Databases of earlier releases, for the tests of upgrades.

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::store {
class Database;
}

namespace tarnwick::testutils {

// Makes at path a database as the first installations had it: the schema of
// that time (tests/store/tarnstore-unversioned.sql: no version, no planner
// statistics, fewer indexes), holding rows in every one of the nine tables.
void makeUnversionedDatabase(const std::string& path);
// The same rows in a database of the release of schema version 1
// (tests/store/tarnstore-1.sql: its indexes and statistics, without the
// service's records of its bridge addresses and shuts).
void makeVersion1Database(const std::string& path);

// The same rows in a database of the release of schema version 2
// (tests/store/tarnstore-2.sql: the service's records, without the switches'
// SNMPv3 users).
void makeVersion2Database(const std::string& path);
// The same rows in a database of the release of schema version 3
// (tests/store/tarnstore-3.sql: the SNMPv3 users, and a re-enable's stay
// without the time it began).
void makeVersion3Database(const std::string& path);

// Every row of the nine tables, a line each, table by table in rowid order.
std::string tableRows(store::Database& db);

// The indexes (name and statement) and the planner statistics, a line each.
std::string indexesAndStatistics(store::Database& db);

// The plans SQLite makes for the console's views (what EXPLAIN QUERY PLAN
// says), each under a title, over the rows makeUnversionedDatabase writes.
std::vector<std::pair<std::string, std::string>> viewPlans(store::Database& db);

// Sets the file's schema version, as a later release would have.
void setSchemaVersion(const std::string& path, int version);

// Moves what the write-ahead log holds into the main file and empties the
// log, so that the main file's bytes show every change.
void checkpoint(const std::string& path);

// The bytes of a file.
std::string fileBytes(const std::string& path);

}  // namespace tarnwick::testutils
