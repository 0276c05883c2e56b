/*
 * Turns a stored credential into masked, editable text and back into a value to store. load()
 * keeps both the stored value and the exact text it displayed. toStore() compares the box with
 * that text to tell an edit from an untouched field, so it relies on load() having run first.
 */
#include "CredentialBox.h"

#include "Credentials.h"

#include <QLineEdit>

namespace tarnwick::console {

CredentialBox::CredentialBox(QLineEdit* box) : box_(box) { maskBox(box_); }

void CredentialBox::load(const store::Credentials& credentials, const store::Value& stored)
{
    stored_ = stored;
    unreadable_ = false;
    std::string plain;
    if (const auto* text = std::get_if<std::string>(&stored)) {
        try {
            plain = credentials.reveal(*text);
        } catch (const store::CredentialError&) {
            unreadable_ = true;
        }
    } else if (const auto* number = std::get_if<std::int64_t>(&stored)) {
        // An integer such as 1234 is shown as its digits and goes back as protected text.
        plain = std::to_string(*number);
    }
    shown_ = QString::fromStdString(plain);
    box_->setText(shown_);
    box_->setPlaceholderText(unreadable_ ? QStringLiteral("(無法解密，保留原值)") : QString());
}

store::Param CredentialBox::toStore(const store::Credentials& credentials) const
{
    const QString typed = box_->text();
    // Text typed and then cleared again counts as untouched, so an unreadable value survives it.
    const bool untouched = typed == shown_;
    if (untouched && unreadable_) {
        // Kept exactly as stored: it could not be shown, so it was not changed.
        if (const auto* text = std::get_if<std::string>(&stored_))
            return *text;
    }
    if (typed.isEmpty()) {
        // Nothing to protect: an unset value stays unset, an empty one empty.
        if (untouched && std::holds_alternative<std::monostate>(stored_))
            return std::monostate{};
        return std::string();
    }
    return credentials.protect(typed.toStdString());
}

void maskBox(QLineEdit* box)
{
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

}  // namespace tarnwick::console
