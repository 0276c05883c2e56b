#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::store {

// A failed open or statement; what() carries SQLite's own error text.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A flag parameter: stored as the text Y or N.
struct Flag {
    bool value;
};

// A parameter value: NULL, text, 64-bit integer or flag.
using Param = std::variant<std::monostate, std::string, std::int64_t, Flag>;

// Named parameters, written as in the statement text (":ip").
using Params = std::vector<std::pair<std::string, Param>>;

// One column value of a result row as SQLite returned it.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// A result row whose columns are read by name.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    bool has(std::string_view column) const;
    const Value& value(std::string_view column) const;  // throws DbError for an unknown column
    bool isNull(std::string_view column) const;
    // The column as text: integers in decimal, NULL as empty text.
    std::string text(std::string_view column) const;
    // The column as a whole number: text is parsed (throws DbError when it is not a number),
    // NULL and empty text read as 0; a floating-point value loses its fraction
    // and throws DbError when it lies beyond the 64-bit range (or is NaN).
    std::int64_t integer(std::string_view column) const;
    // The column by the flag rule.
    bool flag(std::string_view column) const;

    const std::vector<std::string>& columns() const { return *names_; }
    const std::vector<Value>& values() const { return values_; }

private:
    std::size_t indexOf(std::string_view column) const;

    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

using Rows = std::vector<Row>;

// One connection to the monitoring database, shared by every thread of a
// program. Each statement runs to completion under the connection's mutex and
// commits on its own; prepared statements are kept and reused.
class Database {
public:
    // Opens an existing file for reading and writing. A missing file is an
    // error: no program creates the database. A file of a newer schema
    // version than this program's is refused (SchemaTooNew, in SchemaUpgrade.h).
    static std::unique_ptr<Database> open(const std::string& path);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs a query and returns all its rows.
    Rows query(std::string_view sql, const Params& params = {});
    // Runs a query and returns its first row, if any.
    std::optional<Row> queryOne(std::string_view sql, const Params& params = {});
    // Runs a statement that returns no rows; gives the number of changed rows.
    std::int64_t exec(std::string_view sql, const Params& params = {});
    // Runs one or more statements without parameters.
    void execScript(const std::string& sql);

    // Runs work, which runs statements on this connection from the calling
    // thread, as one transaction: all its changes are committed together, or
    // none when work throws (the error is passed on). Other threads'
    // statements wait until the transaction has ended.
    void transaction(const std::function<void()>& work);

    // True while a transaction is open on this connection.
    bool inTransaction();

    std::int64_t lastInsertRowId();
    const std::string& path() const { return path_; }

    // Lets a statement of this connection be given up: while cancelled()
    // answers true, a running statement stops with an "interrupted" DbError
    // and a wait for a lock held by another program ends at once (the wait is
    // otherwise bounded as always). cancelled is called from the thread that
    // runs the statement. An empty function takes the check away. With
    // LockWaitsOnly, only the wait for a lock ends: a statement that has its
    // lock runs to its end.
    enum class Cancels { StatementsAndLockWaits, LockWaitsOnly };
    void setCancelCheck(std::function<bool()> cancelled, Cancels what = Cancels::StatementsAndLockWaits);

private:
    Database(sqlite3* db, std::string path);
    sqlite3_stmt* prepared(std::string_view sql);
    void bindAll(sqlite3_stmt* stmt, const Params& params);
    // Throws DbError with the connection's last error text.
    [[noreturn]] void fail();

    sqlite3* db_;
    std::string path_;
    std::recursive_mutex mutex_;  // recursive: a transaction's statements take it again
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
    std::function<bool()> cancelled_;
    int waitedMs_ = 0;  // how long the statement has waited for a lock so far
};

}  // namespace tarnwick::store
