/*
 * Turns full-width characters into ASCII through one rule, asciiForm, shared by both overloads and
 * the text box. The QString form keeps the length, which takeAsciiForms needs to restore the
 * cursor; the UTF-8 form shortens the text.
 */
#include "TypedText.h"

#include <QLineEdit>

namespace tarnwick::console {

namespace {

constexpr char16_t kFullWidthFirst = 0xFF01;  // "！"
constexpr char16_t kFullWidthLast = 0xFF5E;   // "～"
constexpr char16_t kFullWidthOffset = 0xFEE0;  // "Ａ" - "A"
constexpr char16_t kIdeographicBlank = 0x3000;
constexpr char16_t kIdeographicStop = 0x3002;  // "。"
constexpr char16_t kHalfWidthStop = 0xFF61;    // "｡"

char16_t asciiForm(char16_t c)
{
    // The two ranges run in parallel: U+FF21 minus 0xFEE0 is 0x41, "A".
    if (c >= kFullWidthFirst && c <= kFullWidthLast)
        return static_cast<char16_t>(c - kFullWidthOffset);
    if (c == kIdeographicBlank)
        return u' ';
    if (c == kIdeographicStop || c == kHalfWidthStop)
        return u'.';
    return c;
}

}  // namespace

QString asciiForms(const QString& text)
{
    QString ascii = text;
    for (QChar& c : ascii)
        c = QChar(asciiForm(c.unicode()));
    return ascii;
}

std::string asciiForms(std::string_view utf8)
{
    // Every character concerned is three bytes long in UTF-8 (U+3000 to U+FFFF).
    std::string ascii;
    ascii.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        // A sequence cut off at the end fails this test and is copied byte by byte.
        if ((b0 & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
            const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                // EF BC A1 gives 0xF000 + 0xF00 + 0x21 = U+FF21, which becomes "A".
                const auto c = static_cast<char16_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
                const char16_t a = asciiForm(c);
                if (a < 0x80) {
                    ascii += static_cast<char>(a);
                    // Two here and one from the loop skip the whole sequence.
                    i += 2;
                    continue;
                }
            }
        }
        ascii += utf8[i];
    }
    return ascii;
}

void takeAsciiForms(QLineEdit* edit, int maxLength)
{
    edit->setMaxLength(maxLength);
    // setText does not emit textEdited, so the handler cannot call itself.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const QString ascii = asciiForms(text);
        if (ascii == text)
            return;
        // Read first, because setText moves the cursor to the end.
        const int cursor = edit->cursorPosition();
        edit->setText(ascii);  // one for one: the cursor stays between the same characters
        edit->setCursorPosition(cursor);
    });
}

}  // namespace tarnwick::console
