#include "MakerRegistry.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tarnwick::console {

namespace {

constexpr int kBits[3] = {36, 28, 24};

int slotOf(int bits)
{
    for (int i = 0; i < 3; ++i) {
        if (kBits[i] == bits)
            return i;
    }
    return -1;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string foldCase(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The records of a CSV text: fields separated by ",", a field in double
// quotes may hold commas, line breaks and doubled quotes.
std::vector<std::vector<std::string>> csvRecords(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (any || !field.empty()) {
                record.push_back(std::move(field));
                records.push_back(std::move(record));
            }
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

std::string trimmedName(std::string name)
{
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = name.find_last_not_of(" \t");
    return name.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::uint64_t> macValue(std::string_view text)
{
    std::uint64_t value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ':' || c == '-' || c == '.' || c == ' ')
            continue;
        const int d = hexDigit(c);
        if (d < 0 || digits == 12)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(d);
        ++digits;
    }
    if (digits != 12)
        return std::nullopt;
    return value;
}

bool MakerRegistry::add(std::string_view assignment, std::string maker)
{
    const int bits = static_cast<int>(assignment.size()) * 4;
    const int slot = slotOf(bits);
    if (slot < 0)
        return false;
    std::uint64_t value = 0;
    for (char c : assignment) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    // A block registered twice keeps its first maker.
    if (byKey_[slot].count(value) != 0)
        return true;
    byKey_[slot].emplace(value, blocks_.size());
    std::string folded = foldCase(maker);
    blocks_.push_back({bits, value, std::move(maker), std::move(folded)});
    return true;
}

MakerRegistry MakerRegistry::load(const std::string& folder, std::string* problem)
{
    MakerRegistry registry;
    std::string unread;
    for (const char* name : {"oui.csv", "mam.csv", "oui36.csv", "iab.csv"}) {
        const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        if (file)
            text << file.rdbuf();
        if (!file || file.bad()) {
            unread += (unread.empty() ? "" : ", ") + path;
            continue;
        }
        std::size_t taken = 0;
        for (auto& record : csvRecords(text.str())) {
            // Registry, Assignment, Organization Name, Organization Address
            if (record.size() >= 3 && registry.add(record[1], trimmedName(std::move(record[2]))))
                ++taken;
        }
        if (taken == 0)
            unread += (unread.empty() ? "" : ", ") + path + " (no blocks in it)";
    }
    if (problem) {
        problem->clear();
        if (!unread.empty())
            *problem = "the IEEE registry of MAC address blocks could not be read (" + unread +
                       "): makers of those blocks are left empty";
    }
    return registry;
}

std::string MakerRegistry::makerOf(std::string_view mac) const
{
    const auto value = macValue(mac);
    if (!value)
        return {};
    if ((*value >> 40) & 0x02)
        return kRandomMac;
    for (int slot = 0; slot < 3; ++slot) {
        const auto found = byKey_[slot].find(*value >> (48 - kBits[slot]));
        if (found != byKey_[slot].end())
            return blocks_[found->second].maker;
    }
    return {};
}

std::vector<MakerRegistry::Block> MakerRegistry::blocksOf(std::string_view text) const
{
    std::vector<Block> found;
    const std::string wanted = foldCase(text);
    if (wanted.empty())
        return found;
    for (const Entry& entry : blocks_) {
        if (entry.folded.find(wanted) == std::string::npos)
            continue;
        // The block's hex digits, grouped in twos as a MAC address text is.
        std::string prefix;
        const int digits = entry.bits / 4;
        for (int i = 0; i < digits; ++i) {
            if (i > 0 && i % 2 == 0)
                prefix += ':';
            prefix += "0123456789ABCDEF"[(entry.value >> (4 * (digits - 1 - i))) & 0xF];
        }
        found.push_back({std::move(prefix), entry.maker});
    }
    return found;
}

std::vector<MakerRegistry::Range> MakerRegistry::rangesOf(std::string_view text) const
{
    const std::string wanted = foldCase(text);
    std::vector<Range> pieces;
    if (wanted.empty())
        return pieces;
    struct Span {
        std::uint64_t low;
        std::uint64_t high;
        int bits;
    };
    std::vector<Span> matching, others;  // others: the longer blocks of other makers
    for (const Entry& entry : blocks_) {
        const std::uint64_t low = entry.value << (48 - entry.bits);
        const Span span{low, low + (std::uint64_t{1} << (48 - entry.bits)), entry.bits};
        // A locally administered address shows kRandomMac whatever block holds it.
        if ((low >> 40) & 0x02)
            continue;
        if (entry.folded.find(wanted) != std::string::npos)
            matching.push_back(span);
        else if (entry.bits > kBits[2])
            others.push_back(span);
    }
    auto byLow = [](const Span& a, const Span& b) { return a.low < b.low; };
    std::sort(others.begin(), others.end(), byLow);
    for (const Span& block : matching) {
        // Blocks nest or are apart: the longer blocks of other makers inside
        // this one are cut out of it (a block of this maker inside one of
        // those is in matching itself).
        std::uint64_t at = block.low;
        auto cut = std::lower_bound(others.begin(), others.end(), Span{block.low, 0, 0}, byLow);
        for (; cut != others.end() && cut->low < block.high; ++cut) {
            if (cut->bits <= block.bits)
                continue;
            if (cut->low > at)
                pieces.push_back({at, cut->low});
            at = std::max(at, cut->high);
        }
        if (at < block.high)
            pieces.push_back({at, block.high});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Range& a, const Range& b) { return a.low < b.low; });
    std::vector<Range> merged;
    for (const Range& piece : pieces) {
        if (!merged.empty() && piece.low <= merged.back().high)
            merged.back().high = std::max(merged.back().high, piece.high);
        else
            merged.push_back(piece);
    }
    return merged;
}

namespace {

std::mutex installedMutex;
std::shared_ptr<const MakerRegistry> installed;

}  // namespace

std::shared_ptr<const MakerRegistry> installedMakers()
{
    const std::lock_guard<std::mutex> lock(installedMutex);
    if (!installed) {
        std::string problem;
        installed = std::make_shared<const MakerRegistry>(MakerRegistry::load(kIeeeDataFolder, &problem));
        if (!problem.empty())
            std::fprintf(stderr, "tarnwickpro: %s\n", problem.c_str());
    }
    return installed;
}

void useMakers(std::shared_ptr<const MakerRegistry> registry)
{
    const std::lock_guard<std::mutex> lock(installedMutex);
    installed = std::move(registry);
}

}  // namespace tarnwick::console
