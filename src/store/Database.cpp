/*
 * Runs SQL on one SQLite connection and returns rows whose values are looked up by column name.
 * query and exec take the same path: lock, fetch the compiled statement from the cache, bind the
 * parameters by name, step to the end, and reset the statement through a guard however they leave.
 * transaction holds the same lock from BEGIN to COMMIT or ROLLBACK, which keeps other threads'
 * statements out of it. SQLite's failures surface as DbError with the connection's message.
 */
#include "Database.h"

#include "Flag.h"
#include "SchemaUpgrade.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <thread>

namespace tarnwick::store {

namespace {

// Used for SQLite's own wait and for the sliced wait of setCancelCheck, so both give up after the
// same time.
constexpr int kBusyTimeoutMs = 5000;

// NULL becomes an empty text, and a double is written with six decimals: 0.5 gives "0.500000".
std::string columnText(const Value& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v))
        return std::to_string(*d);
    return {};
}

// Resets a statement when the scope ends, so it can be reused.
struct ResetGuard {
    // Clearing the bindings matters as much as the reset: sqlite3_reset keeps them, so a parameter
    // left out of the next call would still have its old value instead of NULL.
    sqlite3_stmt* stmt;
    ~ResetGuard()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values))
{
}

// Compares without regard to ASCII case and returns the number of columns when nothing matches.
// Where two columns share a name, as in a join, the first one wins.
std::size_t Row::indexOf(std::string_view column) const
{
    for (std::size_t i = 0; i < names_->size(); ++i) {
        if (sqlite3_stricmp((*names_)[i].c_str(), std::string(column).c_str()) == 0)
            return i;
    }
    return names_->size();
}

bool Row::has(std::string_view column) const { return indexOf(column) < names_->size(); }

const Value& Row::value(std::string_view column) const
{
    std::size_t i = indexOf(column);
    if (i >= names_->size())
        throw DbError("no such column in the result: " + std::string(column));
    return values_[i];
}

bool Row::isNull(std::string_view column) const
{
    return std::holds_alternative<std::monostate>(value(column));
}

std::string Row::text(std::string_view column) const { return columnText(value(column)); }

// A double loses its fraction, so 2.9 gives 2 and -2.9 gives -2. Text must be a whole number from
// first to last character: "12" converts, "12 " and "+12" throw. NULL and empty text count as 0.
std::int64_t Row::integer(std::string_view column) const
{
    const Value& v = value(column);
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        // Only a value inside the 64-bit range converts (the fraction cut
        // off); 2^63 is the first double beyond it, and NaN fails both tests.
        if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0))
            throw DbError("'" + columnText(v) + "' is beyond the 64-bit integer range in column " +
                          std::string(column));
        return static_cast<std::int64_t>(*d);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty())
            return 0;
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
        // from_chars stops quietly at the first character it cannot use, so the end is compared as
        // well; a number too large for 64 bits is reported through ec.
        if (ec != std::errc() || end != s->data() + s->size())
            throw DbError("'" + *s + "' is not a valid integer value in column " + std::string(column));
        return n;
    }
    return 0;
}

bool Row::flag(std::string_view column) const
{
    const Value& v = value(column);
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i != 0;
    if (const auto* d = std::get_if<double>(&v))
        return *d != 0;
    if (const auto* s = std::get_if<std::string>(&v))
        return flagFromText(*s);
    return false;
}

std::unique_ptr<Database> Database::open(const std::string& path)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error rather than a new empty database.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails; it carries the message, which
        // is copied before the close, and it must be closed all the same.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw DbError(message);
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<Database> result(new Database(db, path));
    result->execScript("PRAGMA synchronous=NORMAL;");
    // A file that a later release has upgraded may hold what this program
    // cannot keep right; it is refused before anything is written to it.
    if (int version = schemaVersionOf(*result); version > currentSchemaVersion())
        throw SchemaTooNew(tooNewMessage(path, version));
    return result;
}

Database::Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

Database::~Database()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has some and
    // would leave it open.
    for (auto& [sql, stmt] : cache_)
        sqlite3_finalize(stmt);
    sqlite3_close(db_);
}

// Reads the connection's latest error, so it has to be called right after the failing call, with
// mutex_ still held.
void Database::fail() { throw DbError(sqlite3_errmsg(db_)); }

void Database::setCancelCheck(std::function<bool()> cancelled, Cancels what)
{
    // Statements run under this lock, so the check is never swapped while one is calling it. The
    // check itself runs in the middle of a statement and must not use this connection.
    std::lock_guard lock(mutex_);
    cancelled_ = std::move(cancelled);
    if (!cancelled_) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        // A connection has a single busy handler, and setting a timeout replaces it; this takes
        // out the one installed below.
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        return;
    }
    // Asked every thousand virtual machine steps: a non-zero answer interrupts the statement.
    if (what == Cancels::StatementsAndLockWaits)
        sqlite3_progress_handler(
            db_, 1000, [](void* self) -> int { return static_cast<Database*>(self)->cancelled_() ? 1 : 0; }, this);
    else
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    // SQLite's own wait for a lock does not look at an interruption: this one
    // waits in short slices, as long as the busy timeout, and asks in between.
    sqlite3_busy_handler(
        db_,
        [](void* self, int tries) -> int {
            auto* database = static_cast<Database*>(self);
            // SQLite counts tries from 0 for each new wait, so the time already waited starts over
            // there.
            if (tries == 0)
                database->waitedMs_ = 0;
            constexpr int kSliceMs = 5;
            // Returning 0 gives up and the statement fails as busy. With slices of 5 ms against
            // 5000 ms that is after 1000 sleeps, or within about one slice of a cancellation.
            if (database->cancelled_() || database->waitedMs_ >= kBusyTimeoutMs)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
            database->waitedMs_ += kSliceMs;
            return 1;
        },
        this);
}

// Statements are cached by their exact text and stay until the database closes, so values belong
// in parameters: SQL with values written into it would add an entry for each value. Only the first
// statement of the text is compiled; several at once go through execScript.
sqlite3_stmt* Database::prepared(std::string_view sql)
{
    auto it = cache_.find(sql);
    if (it != cache_.end())
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        fail();
    // SQLite reports success but gives no statement for a text of only spaces or comments.
    if (!stmt)
        throw DbError("empty statement");
    cache_.emplace(std::string(sql), stmt);
    return stmt;
}

void Database::bindAll(sqlite3_stmt* stmt, const Params& params)
{
    for (const auto& [name, param] : params) {
        // The name includes its prefix character, as in ":id"; without it the index is 0. A
        // parameter of the statement that params does not mention stays NULL.
        int index = sqlite3_bind_parameter_index(stmt, name.c_str());
        if (index == 0)
            throw DbError("no such parameter in the statement: " + name);
        int rc = SQLITE_OK;
        // SQLITE_TRANSIENT makes SQLite copy the text at once; the literals "Y" and "N" below
        // outlive the statement and need no copy.
        if (const auto* s = std::get_if<std::string>(&param))
            rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (const auto* i = std::get_if<std::int64_t>(&param))
            rc = sqlite3_bind_int64(stmt, index, *i);
        else if (const auto* f = std::get_if<Flag>(&param))
            rc = sqlite3_bind_text(stmt, index, f->value ? "Y" : "N", 1, SQLITE_STATIC);
        else
            rc = sqlite3_bind_null(stmt, index);
        if (rc != SQLITE_OK)
            fail();
    }
}

Rows Database::query(std::string_view sql, const Params& params)
{
    std::lock_guard lock(mutex_);
    sqlite3_stmt* stmt = prepared(sql);
    ResetGuard guard{stmt};
    bindAll(stmt, params);

    int count = sqlite3_column_count(stmt);
    // One list of names is shared by all rows of the result, and each row keeps it alive.
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < count; ++i)
        names->emplace_back(sqlite3_column_name(stmt, i));

    Rows rows;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail();
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
                break;
            case SQLITE_FLOAT:
                values.emplace_back(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_NULL:
                values.emplace_back(std::monostate{});
                break;
            default: {
                // The text is fetched before its length, since fetching may convert the value and
                // change the number of bytes. The length keeps NUL characters inside the value.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                int n = sqlite3_column_bytes(stmt, i);
                values.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(n)));
            }
            }
        }
        rows.emplace_back(names, std::move(values));
    }
    return rows;
}

std::optional<Row> Database::queryOne(std::string_view sql, const Params& params)
{
    Rows rows = query(sql, params);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::int64_t Database::exec(std::string_view sql, const Params& params)
{
    std::lock_guard lock(mutex_);
    sqlite3_stmt* stmt = prepared(sql);
    ResetGuard guard{stmt};
    bindAll(stmt, params);
    int rc;
    // Rows that the statement gives, for instance through RETURNING, are dropped; it must still be
    // stepped to the end to finish its work.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail();
    // Counts the rows of the latest INSERT, UPDATE or DELETE; after another kind of statement it
    // is still the earlier count.
    return sqlite3_changes64(db_);
}

void Database::execScript(const std::string& sql)
{
    std::lock_guard lock(mutex_);
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied before it is freed.
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw DbError(message);
    }
}

void Database::transaction(const std::function<void()>& work)
{
    // execScript and the calls made by work lock mutex_ again in the same thread, so it has to be
    // a recursive mutex.
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock now, so a wait for another writer happens before work has
    // done anything. It stands outside the try: when BEGIN fails, as in a nested call, there is
    // nothing of this call to roll back.
    execScript("BEGIN IMMEDIATE");
    try {
        work();
        execScript("COMMIT");
    } catch (...) {
        // Some errors make SQLite roll back by itself, and a second ROLLBACK would then fail. Its
        // result is ignored here so that the caller gets the original exception.
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool Database::inTransaction()
{
    std::lock_guard lock(mutex_);
    // Autocommit is off exactly between BEGIN and the end of the transaction.
    return sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Database::lastInsertRowId()
{
    std::lock_guard lock(mutex_);
    return sqlite3_last_insert_rowid(db_);
}

}  // namespace tarnwick::store
