/*
 * Turns error text from the database library and the SNMP set tool, and SNMPv3 refusal codes, into
 * Chinese sentences, and joins such a sentence with the original message. The two functions that
 * read text look for known fragments from the top down, and the first group that matches decides
 * the sentence. A failure that matches nothing gives an empty text, which withDetail takes as the
 * sign to return the original unchanged. No state is kept between calls.
 */
#include "PlainWords.h"

#include <initializer_list>

namespace tarnwick::console {

namespace {

// Stops at the first part found anywhere in text; an empty list gives false. The parts must be
// Latin-1, because QLatin1String takes each byte as one character.
bool holdsAny(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts) {
        if (text.contains(QLatin1String(part), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace

QString databaseFailureSentence(const QString& text)
{
    if (holdsAny(text, {"database is locked", "table is locked", "schema is locked", "database is busy"}))
        return QStringLiteral("資料庫正忙（服務程式正在寫入），這次沒有完成：請稍候再試一次。");
    if (holdsAny(text, {"disk is full", "database or disk is full", "no space left"}))
        return QStringLiteral("磁碟已滿，資料無法寫入：請清出資料庫所在磁碟的空間後再試一次。");
    if (holdsAny(text, {"pattern too complex", "string or blob too big"}))
        return QStringLiteral("輸入的文字太長或太複雜，無法查詢：請改用較短的文字。");
    // "attempt to write a readonly database" matches none of the groups above and is caught here
    // by its last two words.
    if (holdsAny(text, {"readonly database", "read-only"}))
        return QStringLiteral("資料庫目前只能讀取，變更沒有儲存：請確認您的帳號有寫入資料庫的權限（屬於服務程式的群組）。");
    if (holdsAny(text, {"unable to open database"}))
        return QStringLiteral("無法開啟資料庫檔案：請確認檔案存在，且您的帳號有讀寫它的權限。");
    if (holdsAny(text, {"malformed", "file is not a database"}))
        return QStringLiteral("資料庫檔案已損毀，無法讀取：請停止服務程式，並從備份還原資料庫。");
    if (holdsAny(text, {"disk i/o error"}))
        return QStringLiteral("讀寫磁碟時發生錯誤：請檢查磁碟與檔案系統後再試一次。");
    return {};
}

QString switchFailureSentence(const QString& text)
{
    if (holdsAny(text, {"Timeout", "No Response"}))
        return QStringLiteral("Switch 沒有回應：請確認 Switch 已開機、網路連得到它，且它接受這台電腦的 SNMP 要求。");
    // Reached only when the text holds no sign of a time-out, so "Reason: noAccess" ends here.
    if (holdsAny(text, {"noAccess", "notWritable", "authorizationError", "readOnly", "authentication failure",
                        "Unknown user name", "wrongDigest", "unknown security name"}))
        return QStringLiteral("Switch 拒絕了 SNMP 寫入的社群名稱或使用者：請在「SWitch IP」中確認 SNMP SET 登入名稱。");
    return {};
}

QString usmFailureSentence(snmp::UsmFailure failure, const QString& user)
{
    const QString where = QStringLiteral("請在「Switch IP資訊」中確認 SNMPv3 寫入使用者的設定。");
    switch (failure) {
    case snmp::UsmFailure::unknownUser:
        // Both values go in through one arg call, so a "%2" inside the user name stays as it is
        // instead of being replaced by where.
        return QStringLiteral("Switch 不認得 SNMPv3 使用者「%1」：%2").arg(user, where);
    case snmp::UsmFailure::wrongAuthPassphrase:
        return QStringLiteral("SNMPv3 使用者「%1」的認證密碼錯誤：%2").arg(user, where);
    case snmp::UsmFailure::wrongPrivPassphrase:
        return QStringLiteral("SNMPv3 使用者「%1」的加密密碼錯誤：%2").arg(user, where);
    case snmp::UsmFailure::unsupportedLevel:
        return QStringLiteral("Switch 不允許 SNMPv3 使用者「%1」使用這個安全等級：%2").arg(user, where);
    case snmp::UsmFailure::notInTimeWindow:
        return QStringLiteral("SNMPv3 使用者「%1」的要求不在 Switch 的時間範圍內：Switch 的時鐘或開機次數不符，"
                              "請稍後再試，或重新啟動 Switch。")
            .arg(user);
    case snmp::UsmFailure::unknownEngineId:
        return QStringLiteral("無法取得 Switch 的 SNMPv3 引擎 ID（使用者「%1」）：請確認 Switch 已開機且接受 SNMPv3。")
            .arg(user);
    }
    return {};
}

QString withDetail(const QString& sentence, const QString& original, bool oneLine)
{
    if (sentence.isEmpty())
        return original;
    // A blank original would leave the brackets of the detail with nothing in them.
    if (original.trimmed().isEmpty())
        return sentence;
    // arg applies to the last literal alone, before the texts are joined, so a "%1" within
    // sentence is not filled in.
    return sentence + (oneLine ? QString() : QStringLiteral("\n")) + QStringLiteral("（原始訊息：%1）").arg(original.trimmed());
}

QString databaseFailureText(const QString& libraryText, bool oneLine)
{
    return withDetail(databaseFailureSentence(libraryText), libraryText, oneLine);
}

}  // namespace tarnwick::console
