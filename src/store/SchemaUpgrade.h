#pragma once

#include "Database.h"

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::store {

// The database carries the version of its schema in SQLite's user_version.
// A version is what schema/tarnstore.sql declares at that version: its
// tables, its indexes and its planner statistics (the number itself is the
// file's "PRAGMA user_version" line). Files made before versions were
// recorded read 0.

// The version this program's schema declares.
int currentSchemaVersion();

// The version the database carries.
int schemaVersionOf(Database& db);

// Refused: the file carries a version newer than this program's; it is left
// as it is.
class SchemaTooNew : public DbError {
public:
    using DbError::DbError;
};

// The text that refuses a file of version found at path.
std::string tooNewMessage(const std::string& path, int found);

// What the declarations cannot say: statements that bring a file from
// version - 1 to version (a new column, rows moved). They run, in order of
// version, before the file is given the declared indexes and statistics.
struct UpgradeStep {
    int version;
    std::string sql;
};
const std::vector<UpgradeStep>& upgradeSteps();

struct UpgradeOutcome {
    int from = 0;
    int to = 0;
    bool upgraded() const { return from != to; }
};

// Brings the database at path to the current version in one transaction:
// the steps above the file's version, then every index the schema declares
// (an index of the file that the schema does not declare, or declares
// otherwise, is dropped or made anew), the declared planner statistics in
// place of the file's, and the version. Every row is kept; when anything
// fails nothing has changed. A file at the current version is not written
// to. A file of a newer version throws SchemaTooNew and is left byte for
// byte as it was. announce, when given, hears one line before an upgrade
// begins (making indexes over a large log takes a while).
//
// An upgrade that fails throws UpgradeFailed, whose text says that the
// upgrade failed, the database library's reason, that the file was left
// unchanged and what to do.
UpgradeOutcome upgradeDatabase(const std::string& path,
                               const std::function<void(const std::string&)>& announce = {},
                               const std::vector<UpgradeStep>& steps = upgradeSteps());

// The upgrade failed; nothing in the file changed.
class UpgradeFailed : public DbError {
public:
    using DbError::DbError;
};

// Runs the upgrade as upgradeDatabase would, in a transaction that is rolled
// back whatever happens: whether the file can be upgraded, found out before
// anything is installed. The file is left as it was (programs that use it
// meanwhile wait for the transaction). Throws as upgradeDatabase does.
UpgradeOutcome tryUpgrade(const std::string& path, const std::vector<UpgradeStep>& steps = upgradeSteps());

}  // namespace tarnwick::store
