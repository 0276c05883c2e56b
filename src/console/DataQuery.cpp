/*
 * Runs one view statement with remembered parameters and holds its rows in memory. open() reads
 * the rows, lets the calculation hook extend them and then sorts them, while setSortSpec()
 * reorders the held rows without asking the database again. The functions at the end that add
 * fields replace the rows they are given with widened copies, which is the form the hook expects.
 */
#include "DataQuery.h"

#include "MakerRegistry.h"
#include "TextField.h"
#include "ViewQueries.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <numeric>

namespace tarnwick::console {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts matter because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Orders values as the database does: NULL first, then numbers, then texts.
int compareValues(const store::Value& a, const store::Value& b)
{
    // Integers and reals share a rank, so they compare with each other by value: 2 comes before
    // 2.5, and both before the text "1".
    auto rank = [](const store::Value& v) {
        if (std::holds_alternative<std::monostate>(v))
            return 0;
        if (std::holds_alternative<std::string>(v))
            return 2;
        return 1;
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return 0;
    if (ra == 2) {
        int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    auto number = [](const store::Value& v) {
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return static_cast<double>(*i);
        return std::get<double>(v);
    };
    double x = number(a), y = number(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

DataQuery::DataQuery(std::string sql) : sql_(std::move(sql)) {}

void DataQuery::setParam(const std::string& name, store::Param value)
{
    const std::string key = ":" + name;
    // Replacing the value in place keeps each name in the list once.
    for (auto& [n, v] : params_) {
        if (n == key) {
            v = std::move(value);
            return;
        }
    }
    params_.emplace_back(key, std::move(value));
}

std::string DataQuery::paramText(const std::string& name) const
{
    const std::string key = ":" + name;
    for (const auto& [n, v] : params_) {
        if (n != key)
            continue;
        if (const auto* s = std::get_if<std::string>(&v))
            return *s;
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return std::to_string(*i);
    }
    // Reached for an unset parameter, and also for one that holds neither text nor an integer.
    return {};
}

void DataQuery::open(store::Database& db)
{
    // Closing first means that a statement or calculation that throws leaves no old rows behind.
    close();
    store::Rows rows = db.query(sql_, params_);
    // Runs before the sort, so a sort key may name a calculated field.
    if (calc_)
        calc_(rows);
    rows_ = std::move(rows);
    open_ = true;
    sortRows();
}

void DataQuery::close()
{
    rows_.clear();
    open_ = false;
}

std::vector<std::size_t> DataQuery::setSortSpec(std::string spec)
{
    sortSpec_ = std::move(spec);
    return sortRows();
}

std::vector<std::size_t> DataQuery::sortRows()
{
    // Positions are sorted instead of rows, so the result can tell where each row came from.
    // Values 3, 1, 2 sorted ascending give 1, 2, 0: the new first row stood at position 1. Without
    // keys or rows the order stays 0, 1, 2 and so on.
    std::vector<std::size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::vector<SortKey> keys = parseSortSpec(sortSpec_);
    if (keys.empty() || rows_.empty())
        return order;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
        for (const SortKey& key : keys) {
            int c = compareValues(rows_[l].value(key.field), rows_[r].value(key.field));
            if (c != 0)
                return key.descending ? c > 0 : c < 0;
        }
        // Rows equal in every key must compare as not less, and the stable sort then keeps their
        // previous order.
        return false;
    });
    store::Rows sorted;
    sorted.reserve(rows_.size());
    for (std::size_t i : order)
        sorted.push_back(rows_[i]);
    rows_ = std::move(sorted);
    return order;
}

std::vector<SortKey> parseSortSpec(std::string_view spec)
{
    std::vector<SortKey> keys;
    std::size_t start = 0;
    // For "port desc,,ip" the first item ends at the comma at 9 and gives port, descending. The
    // next is empty and skipped, and the last, "ip", has no blank and stays ascending. After a
    // trailing comma start equals the size, which substr still accepts. A direction word other
    // than "desc" sorts ascending.
    while (start <= spec.size()) {
        std::size_t comma = spec.find(',', start);
        std::string_view item = TrimBlanks(spec.substr(start, comma == std::string_view::npos ? spec.npos : comma - start));
        if (!item.empty()) {
            SortKey key;
            std::size_t blank = item.find(' ');
            key.field = std::string(TrimBlanks(item.substr(0, blank)));
            if (blank != std::string_view::npos)
                key.descending = equalsNoCase(TrimBlanks(item.substr(blank)), "desc");
            keys.push_back(std::move(key));
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return keys;
}

std::string cutCharacters(const std::string& text, std::size_t count)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a UTF-8 sequence starts a new character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls just before the first character too many, so no sequence is split.
            // With count 2, "a中b" is cut at byte 4, after the three bytes of the second character.
            if (chars == count)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

void addDeviceFields(store::Database& db, store::Rows& bindings, const std::string& switchIp)
{
    if (bindings.empty())
        return;
    auto names = std::make_shared<std::vector<std::string>>(bindings.front().columns());
    names->push_back("dev_ip");
    names->push_back("dev_host");
    // All new rows share this one list of names, so the values must be appended in the same order
    // as the names.
    std::shared_ptr<const std::vector<std::string>> shared = names;
    store::Rows result;
    result.reserve(bindings.size());
    for (const store::Row& binding : bindings) {
        std::string ip, host;
        // One lookup per binding; a MAC address without an entry gets two empty texts, so every
        // row keeps the same columns.
        auto entry = db.queryOne(kListMacQry, {{":mac", binding.text("swi_devmac")}, {":switchip", switchIp}});
        if (entry) {
            ip = cutCharacters(entry->text("list_devip"), 30);
            host = cutCharacters(entry->text("list_devhost"), 30);
        }
        std::vector<store::Value> values = binding.values();
        values.emplace_back(std::move(ip));
        values.emplace_back(std::move(host));
        result.emplace_back(shared, std::move(values));
    }
    // Replaced only at the end: a lookup that throws leaves the caller's rows as they were.
    bindings = std::move(result);
}

void addMakerField(store::Rows& bindings, const MakerRegistry& makers)
{
    if (bindings.empty())
        return;
    auto names = std::make_shared<std::vector<std::string>>(bindings.front().columns());
    names->push_back("dev_maker");
    std::shared_ptr<const std::vector<std::string>> shared = names;
    store::Rows result;
    result.reserve(bindings.size());
    for (const store::Row& binding : bindings) {
        std::vector<store::Value> values = binding.values();
        values.emplace_back(makers.makerOf(binding.text("swi_devmac")));
        result.emplace_back(shared, std::move(values));
    }
    bindings = std::move(result);
}

}  // namespace tarnwick::console
