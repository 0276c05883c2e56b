#pragma once

#include "SnmpSecurity.h"

#include <QString>

namespace tarnwick::console {

// The common failures in the administrator's words: one Chinese sentence of
// what happened and what to do. Each returns an empty text for a failure it
// does not know; the caller then shows the original text alone.

// A failed database statement, from the database library's text ("database
// is locked", "database or disk is full", ...).
QString databaseFailureSentence(const QString& libraryText);

// A failed SNMP set, from what the set tool said ("Timeout: No Response from
// 10.0.0.1", "Reason: noAccess", ...).
QString switchFailureSentence(const QString& toolText);

// Why the switch refused the SNMPv3 user, in the administrator's words and
// what to do; the user named, never a passphrase.
QString usmFailureSentence(snmp::UsmFailure failure, const QString& user);

// The sentence with the original text kept after it as the detail, on a line
// of its own ("…\n（原始訊息：database is locked）"), or on the same line when
// oneLine is true (a status bar); the original alone when sentence is empty.
QString withDetail(const QString& sentence, const QString& original, bool oneLine = false);

// A database failure as a box or a label shows it: the sentence and the detail.
QString databaseFailureText(const QString& libraryText, bool oneLine = false);

}  // namespace tarnwick::console
