#pragma once

#include <QString>

#include <string>
#include <string_view>

class QLineEdit;

namespace tarnwick::console {

// A Chinese input method types letters, digits and signs in their full-width
// forms ("ＡＡ：ＢＢ", "１９２．１６８"): these read as their ASCII forms
// wherever a MAC or an IP address is typed. Full-width forms (U+FF01 to
// U+FF5E) become the ASCII characters they stand for, the ideographic blank
// a blank and the ideographic full stop "。" a dot; everything else stays.
QString asciiForms(const QString& text);
std::string asciiForms(std::string_view utf8);

// Makes a text box take the ASCII forms of what is typed or pasted into it,
// at once, with the cursor where it was; and take at most maxLength
// characters (a paste of more is cut there).
void takeAsciiForms(QLineEdit* edit, int maxLength);

}  // namespace tarnwick::console
