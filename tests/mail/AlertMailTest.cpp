// The alert message's texts and encodings, and the addresses it is sent from and to.

#include "AlertMail.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace tarnwick::mail {
namespace {

// Checks the text of an alert mail piece by piece: subject and event lines, HTML body, recipient
// list, port, encoded headers, base64, SMTP line form, date and address parsing. Most tests feed
// literal input to one function and compare the exact result, and the address tables also compare
// the refusal's wording. The later tests join the pieces, passing parsed mailboxes to the header
// writer and a whole message through alertMail. The tests share no state, so their order does not
// matter. This decoder is a separate inverse of base64Encode, so long subjects can be checked by
// round trip.
std::string base64Decode(std::string_view text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        // Padding ends the data, and leftover bits are dropped: "Zg==" gives 25 and 32, 12 bits in
        // all, of which the top 8 are 0x66 ("f") and the last 4 are discarded.
        if (c == '=')
            break;
        auto at = alphabet.find(c);
        if (at == std::string::npos)
            throw std::invalid_argument("not base64");
        // Old bits are never cleared. They shift out of the unsigned buffer, which is well
        // defined, and the 0xFF mask below keeps them out of the output.
        buffer = (buffer << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

TEST(AlertTextTest, SubjectsAndEventLinesWordForWord)
{
    // The two rates differ so that swapping RX and TX would fail the comparison.
    AlertText traffic = trafficAlert("10.1.1.2", "core", "7", "2000", "30");
    EXPECT_EQ(traffic.subject, "Tarnwick switch 流量通知");
    EXPECT_EQ(traffic.eventLine,
              "SWITCH IP 10.1.1.2(core) 的第 7 PORT, 流量超出允許設定值 RX:2000 Byte/s  TX:30 Byte/s");
    AlertText mac = macAlert("00:1A:2B:3C:4D:5E", "10.1.1.2", "core", "7");
    EXPECT_EQ(mac.subject, "Tarnwick MAC位址上線通知");
    EXPECT_EQ(mac.eventLine, "MAC 位址 00:1A:2B:3C:4D:5E在 SWITCH IP 10.1.1.2(core) 的第 7 PORT上線");
}

TEST(AlertTextTest, BodyHasTheMinuteTimeLineAndTheEscapedEventLine)
{
    // The 59 seconds show that the time line cuts to the minute: 09:05, not rounded up to 09:06.
    auto moment = store::parseLocalDateTime("2026/03/10 09:05:59");
    ASSERT_TRUE(moment);
    // Only the event line is escaped; the time line's own <br> stays markup. The ampersand has to
    // be replaced before the other characters, or "&lt;" would turn into "&amp;lt;".
    EXPECT_EQ(alertBody("SWITCH IP 1.2.3.4(<b>x</b> & 'y') 的第 1 PORT", *moment),
              "時間:2026/03/10 09:05<br>\r\nSWITCH IP 1.2.3.4(&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39;) 的第 1 PORT\r\n");
}

TEST(AlertTextTest, RecipientsSplitAtCommasOutsideQuotesAndParentheses)
{
    // Items lose their outer spaces but keep quotes and parenthesised comments. An escaped quote
    // does not close the quoted part, so the comma after it does not split. A trailing comma adds
    // no empty item, and an empty list gives no items.
    struct Case {
        const char* list;
        std::vector<std::string> items;
    } cases[] = {
        {"a@x.test,b@y.test", {"a@x.test", "b@y.test"}},
        {" a@x.test , b@y.test ", {"a@x.test", "b@y.test"}},
        {"\"Ops, Team\" <ops@x.test>, b@y.test", {"\"Ops, Team\" <ops@x.test>", "b@y.test"}},
        {"ops@x.test (Ops, Team), b@y.test", {"ops@x.test (Ops, Team)", "b@y.test"}},
        {"\"a \\\" , b\" <q@x.test>", {"\"a \\\" , b\" <q@x.test>"}},
        {"a@x.test,", {"a@x.test"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(splitRecipients(c.list), c.items);
    }
    EXPECT_EQ(mailboxAddress("\"Ops, Team\" <ops@x.test>"), "ops@x.test");
    EXPECT_EQ(mailboxAddress(" a@x.test "), "a@x.test");
}

TEST(AlertTextTest, PortTextMustBeADecimalPortNumber)
{
    EXPECT_EQ(parseMailPort("25"), 25);
    EXPECT_EQ(parseMailPort("65535"), 65535);
    // The whole text must be digits: a lenient conversion would take "25a" or " 25" as 25. 0 and
    // 65536 lie just outside the accepted range.
    for (const char* bad : {"", "25a", " 25", "25 ", "0", "65536", "-1", "smtp"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseMailPort(bad), MailError);
    }
}

TEST(AlertTextTest, SubjectIsEncodedInWholeUtf8CharactersWithinShortWords)
{
    // 30 bytes become 40 base64 characters, 52 with the 12 of framing, so this subject fits in one
    // word.
    EXPECT_EQ(encodeHeaderText("Tarnwick MAC位址上線通知"),
              "=?UTF-8?B?" + base64Encode("Tarnwick MAC位址上線通知") + "?=");
    // A long subject: several words, each at most 75 characters, each a whole
    // run of characters, together the text again.
    std::string longText;
    // Each round adds 7 bytes, 210 in all. A 75-character word holds at most 45 bytes, so cutting
    // blindly every 45 would reach byte 135, two bytes into a three-byte character.
    for (int i = 0; i < 30; ++i)
        longText += "流量a";
    std::string encoded = encodeHeaderText(longText);
    std::string joined;
    std::size_t words = 0;
    std::size_t at = 0;
    while (at < encoded.size()) {
        auto end = encoded.find("\r\n ", at);
        std::string word = encoded.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Skips the three-character fold, CR LF and a space, that separates words.
        at = end == std::string::npos ? encoded.size() : end + 3;
        ++words;
        ASSERT_LE(word.size(), 75u) << word;
        ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=");
        // Drops the 10-character prefix and the 2-character suffix. Each word is decoded alone, so
        // each must be complete base64 by itself.
        std::string bytes = base64Decode(word.substr(10, word.size() - 12));
        // A word never starts with a continuation byte.
        ASSERT_NE(static_cast<unsigned char>(bytes[0]) & 0xC0, 0x80u) << word;
        joined += bytes;
    }
    EXPECT_GT(words, 1u);
    EXPECT_EQ(joined, longText);
}

TEST(AlertTextTest, Base64OfEveryLengthRemainder)
{
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Encode("f"), "Zg==");
    EXPECT_EQ(base64Encode("fo"), "Zm8=");
    EXPECT_EQ(base64Encode("foo"), "Zm9v");
    EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
    // The explicit length keeps the NUL, which would otherwise end the string. The bytes above
    // 0x7F would give wrong digits if they were sign-extended from a signed char.
    EXPECT_EQ(base64Encode(std::string("\xff\x00\x80", 3)), "/wCA");
}

TEST(AlertTextTest, DotStuffingAndLineEnds)
{
    // A bare LF becomes CR LF and also starts a new line for stuffing, so ".c" gets its second
    // dot. A missing final line end is added.
    EXPECT_EQ(dotStuff(".a\r\nb\n.c"), "..a\r\nb\r\n..c\r\n");
    // Sent unstuffed, a line holding a single dot would end the message in SMTP.
    EXPECT_EQ(dotStuff("x\r\n.\r\n"), "x\r\n..\r\n");
    EXPECT_EQ(dotStuff("a.b\r\n"), "a.b\r\n");
    EXPECT_EQ(dotStuff(""), "");
}

TEST(AlertTextTest, DateHeaderInEnglishWithTheLocalOffset)
{
    auto moment = store::parseLocalDateTime("2026/03/10 10:00:07");
    ASSERT_TRUE(moment);
    std::string date = rfc5322Date(*moment);
    EXPECT_EQ(date.substr(0, 26), "Tue, 10 Mar 2026 10:00:07 ") << date;
    // 26 characters of date and time plus a five-character offset such as +0800. The offset
    // depends on the machine's time zone, so only its sign is checked; this assertion also keeps
    // date[26] in range.
    ASSERT_EQ(date.size(), 31u) << date;
    EXPECT_TRUE(date[26] == '+' || date[26] == '-') << date;
}

TEST(AlertTextTest, LineBreaksInAddressesAreRefused)
{
    AlertMessage message{"tarnwick@x.test", {"ops@x.test"}, macAlert("00:00:00:00:00:01", "1.2.3.4", "sw", "1"), {}};
    // The unchanged message must build, so the failures below come from the altered address alone.
    EXPECT_NO_THROW(buildAlertMessage(message));
    for (const char* bad : {"a@x.test\r\nRCPT TO:<evil@x.test>", "a@x.test\nBcc: evil@x.test", "a\r"}) {
        SCOPED_TRACE(bad);
        AlertMessage badSender = message;
        badSender.mailer = bad;
        EXPECT_THROW(buildAlertMessage(badSender), MailError);
        AlertMessage badRecipient = message;
        // The bad address follows a good one, so checking just the first recipient would not be
        // enough.
        badRecipient.recipients.push_back(bad);
        EXPECT_THROW(buildAlertMessage(badRecipient), MailError);
    }
}

TEST(AlertAddressTest, SenderAndRecipientsMustBeMailAddresses)
{
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
        // A quoted name keeps its quotes and backslashes as written. A trailing comment becomes a
        // quoted string with its quotes and backslashes escaped, so (x"y\) gives "x\"y\\".
        const char* displayName;
        const char* shown = nullptr;  // the text as the refusal quotes it, when not itself in quotes
    } cases[] = {
        {"ops@example.org", "ops@example.org", ""},
        {"  ops@example.org ", "ops@example.org", ""},
        {"<ops@example.org>", "ops@example.org", ""},
        {"Ops Team <ops@example.org>", "ops@example.org", "Ops Team"},
        {"\"Net, Admin\" <net@example.org>", "net@example.org", "\"Net, Admin\""},
        {"管理員 <adm@example.org>", "adm@example.org", "管理員"},
        {"ops@example.org (Ops Team)", "ops@example.org", "\"Ops Team\""},
        {"first.last+tag@mail.example.org", "first.last+tag@mail.example.org", ""},
        {"\"odd.person\"@example.org", "\"odd.person\"@example.org", ""},
        {"\"odd person\"@example.org", nullptr, ""},
        {"ops@[192.0.2.1]", "ops@[192.0.2.1]", ""},
        // A ">" where only the refusal of angle brackets stops it: in a quoted local part, in an address literal.
        {"<\"a>b\"@example.org>", nullptr, ""},
        {"Ops <ops@[192.0.2.1>]>", nullptr, ""},
        {"admin@example.org> NOTIFY=SUCCESS ORCPT=rfc822;evil@example.org", nullptr, ""},
        {"<admin@example.org> NOTIFY=SUCCESS", nullptr, ""},
        {"Name <a@example.org> <b@example.org>", nullptr, ""},
        {"a b@example.org", nullptr, ""},
        {"<a b@example.org>", nullptr, ""},
        {"a\tb@example.org", nullptr, "", "\"a\\tb@example.org\""},
        {"ops@example.org\x01", nullptr, "", "\"ops@example.org\\x01\""},
        {"\"x\\\" <admin@example.org>", nullptr, ""},       // the quote is escaped: never closed
        {"\"x <admin@example.org>", nullptr, ""},
        {"\"a\"b\" <admin@example.org>", nullptr, ""},        // a quote inside, not escaped
        {"\"a\\\"b\" <admin@example.org>", "admin@example.org", "\"a\\\"b\""},
        {"\"a\\\\\" <admin@example.org>", "admin@example.org", "\"a\\\\\""},  // an escaped backslash
        {"x\" <admin@example.org>", "admin@example.org", "x\""},  // not a quoted name: quoted by the header
        {"admin@example.org (x\"y\\)", "admin@example.org", "\"x\\\"y\\\\\""},
        {"ops", nullptr, ""},
        {"@example.org", nullptr, ""},
        {"ops@", nullptr, ""},
        {"ops..x@example.org", nullptr, ""},
        {"ops@-example.org", nullptr, ""},
        {"ops@exa_mple.org", nullptr, ""},
        {"管理員@example.org", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.address) {
            Mailbox mailbox = parseMailbox(c.text, "recipient");
            EXPECT_EQ(mailbox.address, c.address);
            EXPECT_EQ(mailbox.displayName, c.displayName);
        } else {
            try {
                parseMailbox(c.text, "recipient");
                ADD_FAILURE() << "taken for an address";
            } catch (const MailError& e) {
                const std::string shown = c.shown ? c.shown : "\"" + std::string(c.text) + "\"";
                // Compares the beginning only, up to the opening parenthesis, so the reason may
                // differ from row to row. Quotes and backslashes in the text are shown unescaped.
                EXPECT_EQ(std::string(e.what()).rfind("the recipient " + shown + " is not a mail address (", 0), 0u)
                    << e.what();
            }
        }
    }
}

// The refusal quotes the text with its control characters escaped: a NUL
// byte no longer cuts the journal line before the reason.
TEST(AlertAddressTest, RefusalsShowControlCharactersEscapedAndKeepTheirReason)
{
    struct Case {
        // A std::string with an explicit length, because a plain C string would stop at the NUL in
        // the first row.
        std::string text;
        std::string line;
    } cases[] = {
        {std::string("ad\0min@example.org", 18),
         "the recipient \"ad\\x00min@example.org\" is not a mail address (it holds a control character); nothing is "
         "sent"},
        {"ops@example.org\x7f\x1b", "the recipient \"ops@example.org\\x7F\\x1B\" is not a mail address (it holds a "
                                   "control character); nothing is sent"},
        {"\tops@example.org", "the recipient \"\\tops@example.org\" is not a mail address (it holds a control "
                              "character); nothing is sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            parseMailbox(c.text, "recipient");
            ADD_FAILURE() << "taken for an address";
        } catch (const MailError& e) {
            EXPECT_EQ(std::string(e.what()), c.line);
        }
    }
    try {
        // The literal is split in two because "\05" would be read as one octal escape.
        parseMailPort(std::string("2\0" "5", 3));
        ADD_FAILURE() << "taken for a port";
    } catch (const MailError& e) {
        EXPECT_EQ(std::string(e.what()), "the mail port \"2\\x005\" is not a decimal port number");
    }
}

TEST(AlertAddressTest, DisplayNamesBecomeEncodedWordsOnlyWhenNotPlainAscii)
{
    EXPECT_EQ(headerMailbox({"", "ops@example.org"}), "ops@example.org");
    EXPECT_EQ(headerMailbox({"Ops Team", "ops@example.org"}), "Ops Team <ops@example.org>");
    EXPECT_EQ(headerMailbox({"\"Net, Admin\"", "net@example.org"}), "\"Net, Admin\" <net@example.org>");
    // The comma forces quotes; bare, it would separate two mailboxes in the header. The already
    // quoted name above is not quoted again.
    EXPECT_EQ(headerMailbox({"Net, Admin", "net@example.org"}), "\"Net, Admin\" <net@example.org>");
    EXPECT_EQ(headerMailbox(parseMailbox("admin@example.org (x\"y\\)", "sender")),
              "\"x\\\"y\\\\\" <admin@example.org>");
    EXPECT_EQ(headerMailbox(parseMailbox("x\" <admin@example.org>", "sender")), "\"x\\\"\" <admin@example.org>");
    EXPECT_EQ(headerMailbox({"管理員", "adm@example.org"}), "=?UTF-8?B?" + base64Encode("管理員") + "?= <adm@example.org>");
    // The quotes are removed before encoding, as they are header syntax and would otherwise show
    // up as part of the name.
    EXPECT_EQ(headerMailbox({"\"管理員, 值班\"", "adm@example.org"}),
              "=?UTF-8?B?" + base64Encode("管理員, 值班") + "?= <adm@example.org>");

    AlertMessage message{"管理員 <adm@example.org>", {"值班 <duty@example.org>"}, macAlert("00:00:00:00:00:01", "1.2.3.4", "sw", "1"), {}};
    // The envelope gets bare addresses, while the display names belong in the message headers.
    OutgoingMail mail = alertMail(message);
    EXPECT_EQ(mail.sender, "adm@example.org");
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"duty@example.org"});
    // Covers the body too, so its Chinese event line must also be encoded. Without the cast, a
    // signed char above 0x7F would be negative and pass.
    for (char c : mail.message)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << mail.message;
}

}  // namespace
}  // namespace tarnwick::mail
