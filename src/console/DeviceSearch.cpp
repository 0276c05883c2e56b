#include "DeviceSearch.h"

#include "Database.h"
#include "SearchQueries.h"
#include "TextField.h"
#include "TypedText.h"

#include <algorithm>

#include <map>
#include <set>

namespace tarnwick::console {

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isMacSeparator(char c) { return c == ':' || c == '-' || c == '.' || c == ' '; }

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Four groups of digits: an address written whole.
bool isWholeIp(const std::string& text)
{
    return std::count(text.begin(), text.end(), '.') == 3 && isDigit(text.back());
}

// "192", "192.168.", "10.0.0.1": one to four groups of at most three digits.
bool isIpBeginning(const std::string& text)
{
    int groups = 1;
    int digits = 0;
    for (char c : text) {
        if (isDigit(c)) {
            if (++digits > 3)
                return false;
        } else if (c == '.') {
            if (digits == 0 || ++groups > 4)
                return false;
            digits = 0;
        } else {
            return false;
        }
    }
    return !text.empty() && isDigit(text.front());
}

// Hex digits grouped in twos from the left, as a MAC address text begins: "001A2" -> "00:1A:2".
std::string macStart(const std::string& digits)
{
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 2 == 0)
            text += ':';
        text += digits[i];
    }
    return text;
}

// Hex digits grouped in twos from the right, as a MAC address text ends: "D5E" -> "D:5E".
std::string macEnd(const std::string& digits)
{
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 2 == 0)
            text += ':';
        text += digits[i];
    }
    return text;
}

// The whole octets at the end of the digits in reverse order: "4D5E" -> "5E4D", "D5E" -> "5E".
std::string reversedOctets(const std::string& digits)
{
    std::string text;
    for (std::size_t end = digits.size(); end >= 2; end -= 2)
        text += digits.substr(end - 2, 2);
    return text;
}

// A LIKE pattern that matches the text itself: its "%", "_" and "\" are escaped with "\".
std::string likeEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string foldCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// One statement of the search with its parameters.
struct Step {
    const char* present;  // the devices bound now
    const char* any;      // those and the devices only the log remembers
    store::Params params;
    std::string makerPart;  // a maker's block: keep only devices whose maker holds this
};

// Above every character a MAC address, an IP address or a block prefix holds.
constexpr const char* kRangeEnd = "~";

// The text of a 48-bit MAC address value: "00:1A:2B:3C:4D:5E".
std::string macText(std::uint64_t value)
{
    std::string text;
    for (int shift = 44; shift >= 0; shift -= 4) {
        text += "0123456789ABCDEF"[(value >> shift) & 0xF];
        if (shift % 8 == 0 && shift > 0)
            text += ':';
    }
    return text;
}

}  // namespace

SearchTerms readSearchText(std::string_view raw)
{
    SearchTerms terms;
    if (raw.size() > static_cast<std::size_t>(kSearchTextMax) * 4)  // beyond any UTF-8 text of kSearchTextMax characters
        return terms;
    const std::string text = trimmed(asciiForms(raw));
    if (text.empty())
        return terms;
    std::string digits;
    bool hexOnly = true;
    bool hasLetter = false;
    for (char c : text) {
        if (isHex(c))
            digits += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        else if (!isMacSeparator(c))
            hexOnly = false;
        if (!isDigit(c) && !isMacSeparator(c))
            hasLetter = true;
    }
    const bool dottedIp = isIpBeginning(text) && text.find('.') != std::string::npos;
    if (hexOnly && digits.size() == 12) {
        terms.wholeMac = macStart(digits);
        return terms;
    }
    if (hexOnly && !digits.empty() && digits.size() < 12 && !dottedIp)
        terms.macDigits = digits;
    if (isIpBeginning(text)) {
        if (isWholeIp(text))
            terms.wholeIp = text;
        else
            terms.ipPrefix = text;
    }
    // A colon belongs to a MAC address, never to a host name.
    if (text.find(':') == std::string::npos && !dottedIp) {
        terms.namePart = text;
        if (hasLetter && text.size() >= 2)
            terms.makerPart = text;
    }
    return terms;
}

DeviceSearch::DeviceSearch(store::Database& db, std::shared_ptr<const MakerRegistry> makers)
    : db_(db), makers_(std::move(makers))
{
    // A part of a name is looked for along the whole host name index (some
    // 60 bytes a device): a page cache of the connection that holds it, rather
    // than SQLite's 2 MB, spares reading it from the file at every search.
    db_.execScript("PRAGMA cache_size=-32000");
}

std::vector<FoundDevice> DeviceSearch::find(std::string_view text, std::size_t limit)
{
    return find(readSearchText(text), limit);
}

std::vector<FoundDevice> DeviceSearch::find(const SearchTerms& terms, std::size_t limit)
{
    std::vector<FoundDevice> found;
    if (terms.empty() || limit == 0)
        return found;

    std::vector<Step> steps;
    auto range = [](const std::string& low) -> store::Params {
        return {{":low", low}, {":high", low + kRangeEnd}};
    };
    if (terms.wholeMac)
        steps.push_back({kPresentByMacStartQry, kAnyByMacStartQry, range(*terms.wholeMac), {}});
    if (terms.macDigits) {
        steps.push_back({kPresentByMacStartQry, kAnyByMacStartQry, range(macStart(*terms.macDigits)), {}});
        store::Params end = range(reversedOctets(*terms.macDigits));
        // Appended, not "%" + text: GCC 12 warns falsely (-Wrestrict) on the latter.
        std::string endPattern = "%";
        endPattern += macEnd(*terms.macDigits);
        end.emplace_back(":pattern", std::move(endPattern));
        steps.push_back({kPresentByMacEndQry, kAnyByMacEndQry, std::move(end), {}});
    }
    if (terms.ipPrefix)
        steps.push_back({kPresentByIpQry, kAnyByIpQry, range(*terms.ipPrefix), {}});
    if (terms.wholeIp) {
        // Only the address itself: any longer text that begins with it comes after "\x01".
        steps.push_back({kPresentByIpQry, kAnyByIpQry, {{":low", *terms.wholeIp}, {":high", *terms.wholeIp + '\x01'}}, {}});
    }
    if (terms.makerPart && makers_) {
        for (auto& [low, high] : populatedRanges(*terms.makerPart))
            steps.push_back({kPresentByMacStartQry, kAnyByMacStartQry, {{":low", low}, {":high", high}},
                             foldCase(*terms.makerPart)});
    }
    // Last: a part of a name is looked for along the whole name index, which
    // is not needed once the others have filled the screen with bound devices.
    if (terms.namePart) {
        std::string namePattern = "%";
        namePattern += likeEscaped(*terms.namePart);
        namePattern += '%';
        steps.push_back({kPresentByNameQry, kAnyByNameQry, {{":pattern", std::move(namePattern)}}, {}});
    }

    std::map<std::string, std::string> switchNames;
    for (const store::Row& row : db_.query(kSearchSwitchesQry))
        switchNames.emplace(SwitchAddress(row.text("switch_ip")), row.text("switch_name"));

    // Each way is read once for bound and remembered devices alike; a way
    // that has more than a screenful is read again for the bound ones alone,
    // so that every bound device comes before the remembered ones.
    std::vector<FoundDevice> present, remembered;
    std::set<std::string> seen;
    auto take = [&](const store::Rows& rows, const Step& step) {
        for (const store::Row& row : rows) {
            FoundDevice device;
            device.switchIp = row.text("list_switchip");
            device.mac = row.text("list_devmac");
            device.portId = row.text("swi_port_id");
            device.maker = makers_ ? makers_->makerOf(device.mac) : std::string();
            // In the block's range, but a longer block may name another maker.
            if (!step.makerPart.empty() && foldCase(device.maker).find(step.makerPart) == std::string::npos)
                continue;
            if (!seen.insert(device.switchIp + '\n' + device.mac + '\n' + device.portId).second)
                continue;
            const auto name = switchNames.find(device.switchIp);
            device.switchName = name != switchNames.end() ? name->second : std::string();
            device.ip = row.text("list_devip");
            device.host = row.text("list_devhost");
            device.present = row.integer("present") != 0;
            (device.present ? present : remembered).push_back(std::move(device));
        }
    };
    const store::Param cap = static_cast<std::int64_t>(limit);
    for (const Step& step : steps) {
        if (present.size() >= limit)
            break;
        checkCancelled();
        store::Params params = step.params;
        params.emplace_back(":limit", cap);
        const store::Rows any = db_.query(step.any, params);
        take(any, step);
        if (any.size() >= limit)
            take(db_.query(step.present, params), step);
    }
    found = std::move(present);
    for (FoundDevice& device : remembered) {
        if (found.size() >= limit)
            break;
        found.push_back(std::move(device));
    }
    if (found.size() > limit)
        found.resize(limit);
    // The port and the log times, for the devices listed only.
    for (FoundDevice& device : found) {
        checkCancelled();
        if (device.present) {
            if (auto port = db_.queryOne(kSearchPortQry, {{":ip", device.switchIp}, {":portid", device.portId}})) {
                device.portInt = port->text("sww_port_int");
                device.portName = port->text("sww_port_name");
            }
        }
        for (auto [status, at] : {std::pair{"UP", &device.lastUp}, std::pair{"DOWN", &device.lastDown}}) {
            if (auto last = db_.queryOne(kSearchLastLogQry,
                                         {{":ip", device.switchIp}, {":mac", device.mac}, {":status", std::string(status)}}))
                *at = last->text("at");
        }
    }
    return found;
}

void DeviceSearch::checkCancelled() const
{
    if (cancelled_ && cancelled_())
        throw SearchCancelled();
}

std::vector<std::pair<std::string, std::string>> DeviceSearch::populatedRanges(const std::string& maker)
{
    // A maker's name of two letters ("co") is held by thousands of blocks,
    // most of them with no device at any one site. The ranges and the MAC
    // list's index are walked side by side, each jumping ahead to where the
    // other stands: one look at the index per range that holds a device or
    // per gap between devices, whichever are fewer.
    std::vector<std::pair<std::string, std::string>> populated;
    const std::vector<MakerRegistry::Range> ranges = makers_->rangesOf(maker);
    constexpr std::uint64_t kEnd = std::uint64_t{1} << 48;
    std::vector<std::string> highs;
    highs.reserve(ranges.size());
    for (const MakerRegistry::Range& r : ranges)
        highs.push_back(r.high >= kEnd ? std::string(kRangeEnd) : macText(r.high));
    std::size_t i = 0;
    while (i < ranges.size()) {
        checkCancelled();
        const std::string low = macText(ranges[i].low);
        const auto next = db_.queryOne(kSearchNextMacQry, {{":low", low}});
        if (!next)
            break;
        const std::string mac = next->text("list_devmac");
        // The first range that ends after that MAC.
        const auto after = std::upper_bound(highs.begin() + static_cast<std::ptrdiff_t>(i), highs.end(), mac);
        i = static_cast<std::size_t>(after - highs.begin());
        if (i == ranges.size())
            break;
        const std::string from = macText(ranges[i].low);
        if (from <= mac) {
            populated.emplace_back(from, highs[i]);
            ++i;
        }
    }
    return populated;
}

}  // namespace tarnwick::console
