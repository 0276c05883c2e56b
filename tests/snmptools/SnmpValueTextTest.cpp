/*
 * Checks the conversions between net-snmp values and text: a variable binding to its text, and
 * numeric OIDs to and from dotted form. The value test builds each binding through net-snmp
 * itself, so the text is made from the library's own in-memory layout, and no agent or network is
 * needed. The parsing test covers accepted and refused spellings along with the length limit, and
 * the last test feeds the output of OidText back into ParseOid.
 */
#include "SnmpValueText.h"

#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarnwick::snmp {
namespace {

// snmp_free_varbind walks and frees a whole list, so a VarPtr must own the head; here each list
// has one node.
struct VarDeleter {
    void operator()(netsnmp_variable_list* var) const { snmp_free_varbind(var); }
};
using VarPtr = std::unique_ptr<netsnmp_variable_list, VarDeleter>;

// A binding for 1.3.6.1.2.1.1.1.0 carrying value as net-snmp would after decoding.
VarPtr binding(u_char type, const void* value, std::size_t length)
{
    static const oid name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    // Must start null: the add call then makes its new variable the head, which is the pointer
    // returned. If the add fails it stays null, which the caller has to check.
    netsnmp_variable_list* list = nullptr;
    snmp_varlist_add_variable(&list, name, std::size(name), type, value, length);
    return VarPtr(list);
}

VarPtr integerBinding(u_char type, long value)
{
    return binding(type, &value, sizeof value);
}

VarPtr bytesBinding(u_char type, const std::string& bytes)
{
    // The explicit length carries zero bytes through, where a C string would end at the first one.
    return binding(type, bytes.data(), bytes.size());
}

TEST(SnmpValueText, GivesEachTypeItsText)
{
    const oid objectId[] = {1, 3, 6, 1, 4, 1, 9, 4294967295u};
    counter64 big{};
    big.high = 0xFFFFFFFFu;
    big.low = 0xFFFFFFFFu;
    // Unequal halves show a swap that the all-ones value would hide: 1 * 2^32 + 5 = 4294967301,
    // while swapped halves would give 21474836481.
    counter64 mixed{};
    mixed.high = 1;
    mixed.low = 5;
    const unsigned char ip[] = {10, 0, 0, 254};

    struct Case {
        const char* title;
        std::function<VarPtr()> make;
        std::string expected;
    };
    // The lambdas capture locals by reference, so they must run before this test returns. Byte
    // strings that hold a zero are given their length, 6, or the expected text would be cut to
    // nothing.
    const Case cases[] = {
        {"INTEGER negative", [] { return integerBinding(ASN_INTEGER, -5); }, "-5"},
        {"INTEGER lowest", [] { return integerBinding(ASN_INTEGER, -2147483648L); }, "-2147483648"},
        {"INTEGER highest", [] { return integerBinding(ASN_INTEGER, 2147483647L); }, "2147483647"},
        {"Counter32 highest", [] { return integerBinding(ASN_COUNTER, 4294967295L); }, "4294967295"},
        {"Gauge32", [] { return integerBinding(ASN_GAUGE, 1000000000L); }, "1000000000"},
        {"TimeTicks", [] { return integerBinding(ASN_TIMETICKS, 15645L); }, "15645"},
        {"Counter64 highest", [&] { return binding(ASN_COUNTER64, &big, sizeof big); }, "18446744073709551615"},
        {"Counter64 both halves", [&] { return binding(ASN_COUNTER64, &mixed, sizeof mixed); }, "4294967301"},
        {"OCTET STRING text", [] { return bytesBinding(ASN_OCTET_STR, "GigabitEthernet0/1"); },
         "GigabitEthernet0/1"},
        {"OCTET STRING empty", [] { return bytesBinding(ASN_OCTET_STR, ""); }, ""},
        {"MAC of printable bytes", [] { return bytesBinding(ASN_OCTET_STR, "ABCDEF"); }, "ABCDEF"},
        {"MAC holding a newline and a zero byte",
         [] { return bytesBinding(ASN_OCTET_STR, std::string("\x00\x1a\x0a\xff\x80\x7f", 6)); },
         std::string("\x00\x1a\x0a\xff\x80\x7f", 6)},
        {"IpAddress", [&] { return binding(ASN_IPADDRESS, ip, sizeof ip); }, "10.0.0.254"},
        {"OBJECT IDENTIFIER", [&] { return binding(ASN_OBJECT_ID, objectId, sizeof objectId); },
         "1.3.6.1.4.1.9.4294967295"},
        {"NULL", [] { return binding(ASN_NULL, nullptr, 0); }, ""},
        {"noSuchObject", [] { return binding(SNMP_NOSUCHOBJECT, nullptr, 0); }, ""},
        {"noSuchInstance", [] { return binding(SNMP_NOSUCHINSTANCE, nullptr, 0); }, ""},
        {"endOfMibView", [] { return binding(SNMP_ENDOFMIBVIEW, nullptr, 0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const VarPtr var = c.make();
        // Ends the test on a null binding, since the next line dereferences it.
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(SnmpValueText(*var), c.expected);
    }
}

TEST(SnmpValueText, ParsesDottedOids)
{
    struct Case {
        const char* text;
        std::optional<std::vector<oid>> expected;
    };
    // One leading dot is accepted, but an empty part, a sign, a blank or a name refuses the whole
    // text. 4294967295 is the highest part allowed; one more must give nullopt even where oid is a
    // 64-bit type.
    const Case cases[] = {
        {"1.3.6.1.2.1.2.2.1.10", std::vector<oid>{1, 3, 6, 1, 2, 1, 2, 2, 1, 10}},
        {".1.3.6.1.2.1.2.2.1.16", std::vector<oid>{1, 3, 6, 1, 2, 1, 2, 2, 1, 16}},
        {"1.4294967295", std::vector<oid>{1, 4294967295u}},
        {"0", std::vector<oid>{0}},
        {"1.4294967296", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1..3", std::nullopt},
        {"1.3.", std::nullopt},
        {"1.3.6.a", std::nullopt},
        {"iso.3.6", std::nullopt},
        {" 1.3", std::nullopt},
        {"1.-3", std::nullopt},
        {"1.+3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseOid(c.text), c.expected);
    }
    std::string longest = "1";
    // Starting at 1 with one part already present gives exactly MAX_OID_LEN parts, the longest
    // accepted; one more is refused.
    for (int i = 1; i < MAX_OID_LEN; ++i)
        longest += ".1";
    EXPECT_TRUE(ParseOid(longest));
    EXPECT_FALSE(ParseOid(longest + ".1"));
}

TEST(SnmpValueText, OidTextRoundTrips)
{
    const oid name[] = {1, 3, 6, 1, 2, 1, 17, 4, 3, 1, 1, 0, 26, 43, 60, 77, 94};
    const std::string text = OidText(name, std::size(name));
    EXPECT_EQ(text, "1.3.6.1.2.1.17.4.3.1.1.0.26.43.60.77.94");
    EXPECT_EQ(ParseOid(text), std::vector<oid>(std::begin(name), std::end(name)));
}

}  // namespace
}  // namespace tarnwick::snmp
