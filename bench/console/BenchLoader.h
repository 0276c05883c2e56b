#pragma once

// What the console's benchmarks share: a raw connection for loading a large
// database quickly, and the date texts of the rows they write.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A raw connection for the bulk load: one transaction, prepared inserts.
class Loader {
public:
    explicit Loader(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        run("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1000000;");
    }
    ~Loader()
    {
        for (sqlite3_stmt* s : statements_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    void run(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(text + " in: " + sql);
        }
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        statements_.push_back(s);
        return s;
    }
    void step(sqlite3_stmt* s)
    {
        if (sqlite3_step(s) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }
    std::vector<std::vector<std::string>> rows(const char* sql, int columns)
    {
        std::vector<std::vector<std::string>> result;
        sqlite3_stmt* s = prepare(sql);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < columns; ++i) {
                const unsigned char* v = sqlite3_column_text(s, i);
                row.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
            }
            result.push_back(std::move(row));
        }
        sqlite3_reset(s);
        return result;
    }
    std::vector<std::pair<std::string, std::string>> indexes()
    {
        std::vector<std::pair<std::string, std::string>> result;
        sqlite3_stmt* s = prepare("select name, sql from sqlite_master where type='index' and sql is not null");
        while (sqlite3_step(s) == SQLITE_ROW)
            result.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        sqlite3_reset(s);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

inline void text(sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
inline void text(sqlite3_stmt* s, int i, const char* v) { sqlite3_bind_text(s, i, v, -1, SQLITE_TRANSIENT); }

// "yyyy/mm/dd" of the day that lies the given number of days after 2025/01/01.
inline std::string dateOf(int day)
{
    using namespace std::chrono;
    const year_month_day ymd{sys_days{year{2025} / January / 1} + days{day}};
    char t[16];
    std::snprintf(t, sizeof t, "%04d/%02u/%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return t;
}

// What the install step put in the file besides the tables.
struct Installed {
    std::vector<std::pair<std::string, std::string>> indexes;  // name, CREATE INDEX statement
    std::vector<std::vector<std::string>> statistics;           // rows of sqlite_stat1
};

// Drops the installed indexes (dropping an index drops its statistics too),
// so that rows load quickly; returns what putBackInstalled needs.
inline Installed dropInstalledIndexes(Loader& db)
{
    Installed installed{db.indexes(), db.rows("select tbl, idx, stat from sqlite_stat1", 3)};
    for (const auto& [name, sql] : installed.indexes)
        db.run("DROP INDEX " + name);
    return installed;
}

// Builds the installed indexes again (and any extra ones to try out) and puts
// the installed planner statistics back, without ANALYZE: the file is then as
// the installed programs leave it.
inline void putBackInstalled(Loader& db, const Installed& installed, const std::vector<std::string>& extraIndexes = {})
{
    for (const auto& [name, sql] : installed.indexes)
        db.run(sql);
    for (const std::string& sql : extraIndexes)
        db.run(sql);
    db.run("DELETE FROM sqlite_stat1");
    sqlite3_stmt* stat = db.prepare("insert into sqlite_stat1 (tbl, idx, stat) values (?, ?, ?)");
    for (const auto& row : installed.statistics) {
        text(stat, 1, row[0]);
        if (row[1].empty())
            sqlite3_bind_null(stat, 2);
        else
            text(stat, 2, row[1]);
        text(stat, 3, row[2]);
        db.step(stat);
    }
}

}  // namespace tarnwick::bench
