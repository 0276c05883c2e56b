#pragma once

#include "Database.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::console {

// One view statement with the parameter values it was last given, the rows of
// its last open, and an in-memory sort order that stays across opens.
class DataQuery {
public:
    explicit DataQuery(std::string sql);

    const std::string& sql() const { return sql_; }

    // Sets a parameter by its name without the colon ("ip"); it keeps its value until set again.
    void setParam(const std::string& name, store::Param value);
    // The parameter's value as text; empty when unset.
    std::string paramText(const std::string& name) const;
    const store::Params& params() const { return params_; }

    // Runs the statement with the held parameters, adds the calculated fields
    // and sorts the rows by the sort specification. On failure the query stays closed.
    void open(store::Database& db);
    void close();
    bool isOpen() const { return open_; }

    const store::Rows& rows() const { return rows_; }

    // Computes the calculated fields of freshly read rows (the rows may be replaced).
    void setCalcFields(std::function<void(store::Rows&)> calc) { calc_ = std::move(calc); }

    // A list of "field direction" items separated by ","; the direction word is
    // Asc or Desc in any letter case. Empty leaves the statement's own order.
    const std::string& sortSpec() const { return sortSpec_; }
    // Re-sorts the loaded rows at once. Returns, for each new position, the row's old position.
    std::vector<std::size_t> setSortSpec(std::string spec);

private:
    std::vector<std::size_t> sortRows();

    std::string sql_;
    store::Params params_;
    store::Rows rows_;
    bool open_ = false;
    std::string sortSpec_;
    std::function<void(store::Rows&)> calc_;
};

struct SortKey {
    std::string field;
    bool descending = false;
};

// Splits a sort specification into its keys; items without a field are skipped.
std::vector<SortKey> parseSortSpec(std::string_view spec);

// The first count characters (not bytes) of a UTF-8 text.
std::string cutCharacters(const std::string& text, std::size_t count);

// The port-to-MAC view's calculated fields: adds dev_ip and dev_host (at most 30
// characters each) to every binding row, looked up in the MAC list of switchIp.
void addDeviceFields(store::Database& db, store::Rows& bindings, const std::string& switchIp);

class MakerRegistry;
// Adds dev_maker, the maker of swi_devmac, to every binding row.
void addMakerField(store::Rows& bindings, const MakerRegistry& makers);

}  // namespace tarnwick::console
