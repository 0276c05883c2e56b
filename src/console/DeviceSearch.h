#pragma once

#include "MakerRegistry.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::store {
class Database;
}

namespace tarnwick::console {

// At most this many devices are listed for one search; a longer answer asks for a narrower text.
inline constexpr std::size_t kSearchLimit = 100;

// The longest search text, in characters: longer than any MAC or IP address
// and any host name (253). The search field takes no more; a longer text
// given to readSearchText is not understood.
inline constexpr int kSearchTextMax = 255;

// What a search text asks for. One text may be read several ways ("10" is the
// beginning of an IP address, of a MAC address and a part of a name); a device
// that matches any of them is found.
struct SearchTerms {
    std::optional<std::string> wholeMac;   // twelve hex digits, as "00:1A:2B:3C:4D:5E"
    std::optional<std::string> macDigits;  // one to eleven hex digits, upper case: the start or the end of a MAC
    std::optional<std::string> ipPrefix;   // the beginning of a dotted IPv4 address
    std::optional<std::string> wholeIp;    // a whole dotted IPv4 address (four groups): matched exactly
    std::optional<std::string> namePart;   // a part of a host name
    std::optional<std::string> makerPart;  // a part of a maker's name

    bool empty() const { return !wholeMac && !macDigits && !ipPrefix && !wholeIp && !namePart && !makerPart; }
};

// Reads a search text: a MAC address whole or in part in any common writing
// (00:1A:2B:3C:4D:5E, 00-1a-2b-3c-4d-5e, 001a.2b3c.4d5e, 001a2b, 4d5e), an IP
// address whole (matched exactly) or its beginning, a part of a host name or
// of a maker's name. Full-width letters, digits and signs read as ASCII.
// Empty terms: nothing to look for (an empty text, or one that can be none of
// these).
SearchTerms readSearchText(std::string_view text);

// A search given up because its cancel check said so.
class SearchCancelled : public std::runtime_error {
public:
    SearchCancelled() : std::runtime_error("search cancelled") {}
};

// One device found: a current binding on a switch, or a device that switch's
// MAC log remembers.
struct FoundDevice {
    std::string switchIp;
    std::string switchName;
    std::string portInt;   // bridge port number; empty for a remembered device
    std::string portId;    // interface index
    std::string portName;  // interface description
    std::string mac;
    std::string ip;
    std::string host;
    std::string maker;
    bool present = false;  // bound to a port of the switch now
    std::string lastUp;    // "yyyy/mm/dd hh:nn:ss" of its newest "UP" in the MAC log, or empty
    std::string lastDown;  // likewise of its newest "DOWN"
};

// Finds devices on every switch in the database: the current bindings first,
// then the devices only the MAC log remembers. A device is known by its
// switch's MAC list, where the service records every MAC address a switch
// reports, and which is kept as long as the switch's log. Reads the database
// only.
class DeviceSearch {
public:
    DeviceSearch(store::Database& db, std::shared_ptr<const MakerRegistry> makers);

    // At most limit devices.
    std::vector<FoundDevice> find(std::string_view text, std::size_t limit = kSearchLimit);
    std::vector<FoundDevice> find(const SearchTerms& terms, std::size_t limit = kSearchLimit);

    // Asked between the steps of a search: true gives the search up with
    // SearchCancelled. (The connection's own cancel check stops a statement.)
    void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

private:
    void checkCancelled() const;
    // The ranges of MAC address texts ([low, high)) that hold a device of the
    // maker: the maker's ranges that hold any MAC of the MAC list.
    std::vector<std::pair<std::string, std::string>> populatedRanges(const std::string& maker);

    store::Database& db_;
    std::shared_ptr<const MakerRegistry> makers_;
    std::function<bool()> cancelled_;
};

}  // namespace tarnwick::console
