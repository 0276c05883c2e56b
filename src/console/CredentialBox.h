#pragma once

#include "Database.h"

#include <QString>

#include <string>

class QLineEdit;

namespace tarnwick::store {
class Credentials;
}

namespace tarnwick::console {

// A credential column shown in a masked text box: the box shows the plain
// value ("*" per character); saving always stores the value protected, also a
// plain value read from an older file. A stored value that cannot be
// recovered (wrong or missing key) leaves the box empty and is kept as stored
// unless something is typed into the box.
class CredentialBox {
public:
    explicit CredentialBox(QLineEdit* box);

    QLineEdit* box() const { return box_; }

    // Fills the box from the stored value.
    void load(const store::Credentials& credentials, const store::Value& stored);
    // The value to store for the box's text. Throws store::CredentialError when the key is unusable.
    store::Param toStore(const store::Credentials& credentials) const;
    // True when the stored value could not be recovered at the last load.
    bool unreadable() const { return unreadable_; }

private:
    QLineEdit* box_;
    store::Value stored_;
    QString shown_;
    bool unreadable_ = false;
};

// Makes a text box a password box that shows one "*" per character.
void maskBox(QLineEdit* box);

}  // namespace tarnwick::console
