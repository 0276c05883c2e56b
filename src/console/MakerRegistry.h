#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::console {

// Where Debian's ieee-data package puts the IEEE registry of MAC address blocks.
inline constexpr const char* kIeeeDataFolder = "/usr/share/ieee-data/";

// What a locally administered address (second bit of the first byte set:
// randomised phone and laptop addresses) shows instead of a maker.
inline constexpr const char* kRandomMac = "隨機 MAC";

// The makers of MAC address blocks, as the IEEE registers them: 24-bit blocks
// (MA-L), 28-bit blocks (MA-M) and 36-bit blocks (MA-S and the older IAB).
// The longest registered block that holds an address names its maker.
class MakerRegistry {
public:
    struct Block {
        std::string prefix;  // the block as the start of a MAC address text: "00:1A:2B", "74:1A:E0:9"
        std::string maker;
    };

    // Reads the registry files of folder (oui.csv, mam.csv, oui36.csv, iab.csv).
    // Files that are missing or unreadable are named in problem, one line
    // without its line break; the blocks of the others are kept.
    static MakerRegistry load(const std::string& folder, std::string* problem = nullptr);

    // Adds one block: hex digits of the assignment (6, 7 or 9) and its maker.
    // Returns false for an assignment of another length or not in hex.
    bool add(std::string_view assignment, std::string maker);

    // The maker of a MAC address text (six octets, any separators or none):
    // kRandomMac for a locally administered address, empty when no block holds it
    // or the text is not a MAC address.
    std::string makerOf(std::string_view mac) const;

    // The blocks whose maker's name contains text, letters compared without
    // regard to case.
    std::vector<Block> blocksOf(std::string_view text) const;

    // The addresses whose maker (makerOf) contains text, letters compared
    // without regard to case, as few ranges of 48-bit values as can say them:
    // each [low, high), in ascending order, neither overlapping nor touching.
    // Adjacent blocks of such makers make one range; a longer block of
    // another maker inside a block is cut out; locally administered
    // addresses are never in them.
    struct Range {
        std::uint64_t low;
        std::uint64_t high;
    };
    std::vector<Range> rangesOf(std::string_view text) const;

    std::size_t size() const { return blocks_.size(); }

private:
    struct Entry {
        int bits;
        std::uint64_t value;  // the top bits of the address
        std::string maker;
        std::string folded;  // the maker in small letters, for blocksOf
    };
    std::vector<Entry> blocks_;
    std::unordered_map<std::uint64_t, std::size_t> byKey_[3];  // 36, 28 and 24 bits
};

// The 48-bit value of a MAC address text: exactly twelve hex digits, with any
// of ':', '-', '.' and blanks between them.
std::optional<std::uint64_t> macValue(std::string_view text);

// The registry the console's windows use, read from kIeeeDataFolder on first use; a
// problem reading it is told once on standard error.
std::shared_ptr<const MakerRegistry> installedMakers();
// Puts another registry in its place (tests).
void useMakers(std::shared_ptr<const MakerRegistry> registry);

}  // namespace tarnwick::console
