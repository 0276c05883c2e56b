/*
 * Edits the registered switches in a modal dialog: a read-only grid lists them, and the form
 * beside it shows the selected one. openDataSet loads the rows, showRow and showValues fill the
 * form, and editing_ keeps the shown row so that post can tell changed text from unchanged. state_
 * goes from Browse to Edit or Insert and back, while filling_ marks changes made by code so that
 * their signals start no edit. A save, with any move to another address, and a removal each run in
 * one transaction, because a switch's records are tied to its address. Closing drops an unsaved
 * row and refreshes the main window.
 */
#include "Tfmswitchip.h"

#include "Credentials.h"
#include "Flag.h"
#include "PopupMessage.h"
#include "SettingsStatements.h"
#include "SwitchDefaults.h"
#include "TextField.h"
#include "Tfmtarnwick.h"
#include "TypedText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tarnwick::console {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A text column's value to store: unchanged text keeps the stored value
// (an unset column stays unset), changed text is stored as typed.
store::Param textParam(const store::Row& original, const char* column, const QString& typed)
{
    // The comparison is on text, but the value goes back with its stored type: a port held as the
    // integer 23 and still shown as 23 is written as an integer, not as the text "23".
    if (typed == qs(original.text(column))) {
        const store::Value& v = original.value(column);
        if (std::holds_alternative<std::monostate>(v))
            return std::monostate{};
        if (const auto* i = std::get_if<std::int64_t>(&v))
            return *i;
        if (const auto* s = std::get_if<std::string>(&v))
            return *s;
    }
    // Reached for changed text, and for unchanged text whose stored value is none of the three
    // types above.
    return typed.toStdString();
}

}  // namespace

// Shares the main window's connection rather than opening one. The connection may be null, so the
// methods that use the database test db_ first or are reached only after such a test.
Tfmswitchip::Tfmswitchip(Tfmtarnwick& main)
    : QDialog(&main),
      main_(main),
      db_(main.connection()),
      credentials_(std::make_unique<store::Credentials>(main.credentialKeyPath()))
{
    setObjectName(QStringLiteral("fmswitchip"));
    setWindowTitle(QStringLiteral("Switch IP資訊"));
    setModal(true);
    // The controls have to exist before openDataSet, which writes the first row into them.
    buildControls();
    openDataSet(std::nullopt);
}

// Defined where Credentials.h is included, since deleting through the unique_ptr member needs the
// complete type.
Tfmswitchip::~Tfmswitchip() = default;

// Builds the grid and its buttons on the left and the form on the right, then wires the signals.
// The order matters: the credential boxes wrap edits that must exist by then, and the search for
// line edits that connects them to startEditing finds only those already created.
void Tfmswitchip::buildControls()
{
    auto* outer = new QHBoxLayout(this);

    auto* left = new QVBoxLayout();
    grid_ = new QTableWidget(0, 2, this);
    grid_->setObjectName(QStringLiteral("wwDBGrid1"));
    grid_->setHorizontalHeaderLabels({QStringLiteral("Switch IP位址"), QStringLiteral("Switch 名稱")});
    // The grid is for choosing a row; values are changed in the form, which is what post reads.
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    grid_->verticalHeader()->setFixedWidth(14);
    // Column widths follow the font: with a digit 8 pixels wide each column gets 25 * 8 = 200
    // pixels, and the grid is at least 50 * 8 + 40 = 440 wide.
    const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    grid_->setColumnWidth(0, 25 * charWidth);
    grid_->setColumnWidth(1, 25 * charWidth);
    grid_->setMinimumWidth(50 * charWidth + 40);
    left->addWidget(grid_, 1);

    auto* navigator = new QHBoxLayout();
    navigator->setSpacing(2);
    // The button is passed by reference so that the member pointer is set here. Without
    // setAutoDefault(false), Enter in a line edit of the dialog could press one of these buttons.
    auto navButton = [&](QPushButton*& button, const char* name, const QString& glyph, const QString& hint) {
        button = new QPushButton(glyph, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(hint);
        button->setAutoDefault(false);
        navigator->addWidget(button);
    };
    navButton(nav_insert_, "nav_insert", QStringLiteral("＋"), QStringLiteral("新增"));
    navButton(nav_delete_, "nav_delete", QStringLiteral("－"), QStringLiteral("刪除"));
    navButton(nav_edit_, "nav_edit", QStringLiteral("▲"), QStringLiteral("修改"));
    navButton(nav_post_, "nav_post", QStringLiteral("✔"), QStringLiteral("儲存"));
    navButton(nav_cancel_, "nav_cancel", QStringLiteral("✖"), QStringLiteral("取消"));
    navigator->addStretch(1);
    left->addLayout(navigator);
    outer->addLayout(left, 1);

    // Every input sits under this one widget, so updateNavigator can enable or disable the whole
    // form at once and findChildren can reach all of its line edits.
    fields_ = new QWidget(this);
    auto* form = new QGridLayout(fields_);
    int line = 0;
    // Puts a caption and its control on the next form line. The caption is returned so that a
    // caller can keep it and hide it together with the control.
    auto addLine = [&](const QString& label, QWidget* control) {
        auto* caption = new QLabel(label, fields_);
        form->addWidget(caption, line, 0, Qt::AlignRight | Qt::AlignTop);
        form->addWidget(control, line, 1);
        ++line;
        return caption;
    };
    auto lineEdit = [&](const char* name) {
        auto* edit = new QLineEdit(fields_);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    ed_ip_ = lineEdit("ed_ip");
    takeAsciiForms(ed_ip_, 255);  // full-width forms from a Chinese input method read as ASCII
    addLine(QStringLiteral("Switch IP地址:"), ed_ip_);
    ed_name_ = lineEdit("ed_name");
    addLine(QStringLiteral("Switch 名稱:"), ed_name_);
    cb_swtype_ = new QComboBox(fields_);
    cb_swtype_->setObjectName(QStringLiteral("cb_swtype"));
    // A model outside the list may be typed: the text is stored as it stands, without a completer
    // changing it and without NoInsert letting it into the list.
    cb_swtype_->setEditable(true);
    cb_swtype_->setCompleter(nullptr);
    cb_swtype_->setInsertPolicy(QComboBox::NoInsert);
    cb_swtype_->addItems({QStringLiteral("CSICO"), QString()});
    addLine(QStringLiteral("型號:"), cb_swtype_);
    // How the switch is asked: its communities (versions 1 and 2c), or SNMPv3 users.
    auto* version = new QGroupBox(QStringLiteral("SNMP 版本"), fields_);
    version->setObjectName(QStringLiteral("rg_snmpver"));
    auto* versionLayout = new QHBoxLayout(version);
    rb_snmpv2_ = new QRadioButton(QStringLiteral("v1/v2c (Community)"), version);
    rb_snmpv2_->setObjectName(QStringLiteral("rb_snmpv2"));
    rb_snmpv3_ = new QRadioButton(QStringLiteral("SNMPv3 (USM)"), version);
    rb_snmpv3_->setObjectName(QStringLiteral("rb_snmpv3"));
    versionLayout->addWidget(rb_snmpv2_);
    versionLayout->addWidget(rb_snmpv3_);
    rg_snmpver_ = new QButtonGroup(this);
    rg_snmpver_->addButton(rb_snmpv2_, 0);
    rg_snmpver_->addButton(rb_snmpv3_, 1);
    // Checked before any signal is connected, so setting the initial version does not count as an
    // edit.
    rb_snmpv2_->setChecked(true);
    form->addWidget(version, line++, 0, 1, 2);
    ed_snmplogin_ = lineEdit("ed_snmplogin");
    lb_snmplogin_ = addLine(QStringLiteral("SNMP Get 登入名稱:"), ed_snmplogin_);
    // The suffix keeps the object names of the two users apart: an empty one gives ed_v3user, "w"
    // gives ed_v3wuser.
    buildUserFields(readUser_, "", QStringLiteral("SNMPv3 讀取使用者"));
    form->addWidget(readUser_.box, line++, 0, 1, 2);
    chk_v3write_ = new QCheckBox(QStringLiteral("SET 另用寫入使用者"), fields_);
    chk_v3write_->setObjectName(QStringLiteral("chk_v3write"));
    form->addWidget(chk_v3write_, line++, 1);
    buildUserFields(writeUser_, "w", QStringLiteral("SNMPv3 寫入使用者 (SET)"));
    form->addWidget(writeUser_.box, line++, 0, 1, 2);
    chk_queryip_ = new QCheckBox(QStringLiteral("Query IP"), fields_);
    chk_queryip_->setObjectName(QStringLiteral("chk_queryip"));
    form->addWidget(chk_queryip_, line++, 1);

    auto* settype = new QGroupBox(QStringLiteral("命令使用介面"), fields_);
    settype->setObjectName(QStringLiteral("rg_settype"));
    auto* settypeLayout = new QHBoxLayout(settype);
    rb_snmp_ = new QRadioButton(QStringLiteral("SNMP"), settype);
    rb_snmp_->setObjectName(QStringLiteral("rb_snmp"));
    rb_telnet_ = new QRadioButton(QStringLiteral("TELNET(ACL)"), settype);
    rb_telnet_->setObjectName(QStringLiteral("rb_telnet"));
    settypeLayout->addWidget(rb_snmp_);
    settypeLayout->addWidget(rb_telnet_);
    rg_settype_ = new QButtonGroup(this);
    // These ids are the values of switch_settype: post stores the checked id, and showValues
    // checks the button for 0 or 1. Changing them would change the meaning of rows already stored.
    rg_settype_->addButton(rb_snmp_, 0);
    rg_settype_->addButton(rb_telnet_, 1);
    form->addWidget(settype, line++, 0, 1, 2);

    ed_snmpset_ = lineEdit("ed_snmpset");
    lb_snmpset_ = addLine(QStringLiteral("SNMP SET登入名稱:"), ed_snmpset_);
    ed_telport_ = lineEdit("ed_telport");
    addLine(QStringLiteral("Telnet Port:"), ed_telport_);
    ed_telaccount_ = lineEdit("ed_telaccount");
    addLine(QStringLiteral("Telnet 登入名稱:"), ed_telaccount_);
    ed_telpass_ = lineEdit("ed_telpass");
    addLine(QStringLiteral("Telnet登入密碼:"), ed_telpass_);
    // A command box about four text lines high, 4 * 16 + 24 = 88 pixels with a 16 pixel font.
    // Lines are not wrapped, so each command stays on its own line, and Tab moves to the next
    // control instead of entering a tab character.
    auto memo = [&](const char* name) {
        auto* box = new QPlainTextEdit(fields_);
        box->setObjectName(QString::fromLatin1(name));
        box->setLineWrapMode(QPlainTextEdit::NoWrap);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setTabChangesFocus(true);
        box->setFixedHeight(fontMetrics().height() * 4 + 24);
        return box;
    };
    mm_teldisport_ = memo("mm_teldisport");
    addLine(QStringLiteral("ACL阻擋指令:"), mm_teldisport_);
    mm_telenport_ = memo("mm_telenport");
    addLine(QStringLiteral("ACL解除阻擋指令:"), mm_telenport_);
    form->setRowStretch(line, 1);
    outer->addWidget(fields_, 1);

    // These wrap the edits that hold secrets: showValues loads the stored value through them, and
    // post asks them for the value to store.
    readCommunity_ = std::make_unique<CredentialBox>(ed_snmplogin_);
    writeCommunity_ = std::make_unique<CredentialBox>(ed_snmpset_);
    telnetPassword_ = std::make_unique<CredentialBox>(ed_telpass_);

    // Typing into a control of a listed switch starts editing it.
    for (QLineEdit* edit : fields_->findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textEdited, this, &Tfmswitchip::startEditing);
    // Unlike textEdited, textChanged also fires when code sets the text, so filling a row would
    // start an edit if filling_ did not hold it off. The same goes for editTextChanged of the
    // model box below.
    for (QPlainTextEdit* box : {mm_teldisport_, mm_telenport_})
        connect(box, &QPlainTextEdit::textChanged, this, &Tfmswitchip::startEditing);
    connect(cb_swtype_, &QComboBox::editTextChanged, this, &Tfmswitchip::startEditing);
    // clicked and idClicked come from the user's action, not from setChecked, so showing a row
    // does not raise them.
    connect(chk_queryip_, &QCheckBox::clicked, this, &Tfmswitchip::startEditing);
    connect(rg_settype_, &QButtonGroup::idClicked, this, &Tfmswitchip::startEditing);
    // A change of version marks the row as edited and also swaps the visible fields between
    // communities and users.
    connect(rg_snmpver_, &QButtonGroup::idClicked, this, [this] {
        startEditing();
        updateSecurityFields();
    });
    connect(chk_v3write_, &QCheckBox::clicked, this, [this] {
        startEditing();
        updateSecurityFields();
    });
    for (UserFields* user : {&readUser_, &writeUser_}) {
        // The level decides which of the other fields are needed, so a choice here refreshes the
        // visibility too. activated is raised by the user's choice, not by setCurrentIndex in
        // showUser.
        for (QComboBox* choice : {user->level, user->auth, user->priv})
            connect(choice, &QComboBox::activated, this, [this] {
                startEditing();
                updateSecurityFields();
            });
    }

    connect(nav_insert_, &QPushButton::clicked, this, &Tfmswitchip::insertClick);
    connect(nav_delete_, &QPushButton::clicked, this, &Tfmswitchip::deleteClick);
    connect(nav_edit_, &QPushButton::clicked, this, &Tfmswitchip::editClick);
    connect(nav_post_, &QPushButton::clicked, this, &Tfmswitchip::postClick);
    connect(nav_cancel_, &QPushButton::clicked, this, &Tfmswitchip::cancelClick);
    // This also fires when code moves the current cell; gridRowChanged sorts out which changes
    // count.
    connect(grid_, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { gridRowChanged(row); });

    updateSecurityFields();
    resize(900, 640);
}

// Builds the group of fields for one SNMPv3 user, used once for the read user and once for the
// write user. It fills the pointers in the given struct, which showUser, typedUser and
// updateSecurityFields then work on.
void Tfmswitchip::buildUserFields(UserFields& user, const char* suffix, const QString& title)
{
    const QString tag = QString::fromLatin1(suffix);
    user.box = new QGroupBox(title, fields_);
    user.box->setObjectName(QStringLiteral("gb_v3%1user").arg(tag));
    auto* form = new QGridLayout(user.box);
    int line = 0;
    auto addLine = [&](const QString& label, QWidget* control) {
        auto* caption = new QLabel(label, user.box);
        form->addWidget(caption, line, 0, Qt::AlignRight | Qt::AlignVCenter);
        form->addWidget(control, line, 1);
        ++line;
        return caption;
    };
    auto edit = [&](const char* name) {
        auto* box = new QLineEdit(user.box);
        box->setObjectName(QStringLiteral("ed_v3%1%2").arg(tag, QString::fromLatin1(name)));
        box->setMaxLength(255);
        return box;
    };
    auto choice = [&](const char* name) {
        auto* box = new QComboBox(user.box);
        box->setObjectName(QStringLiteral("cb_v3%1%2").arg(tag, QString::fromLatin1(name)));
        return box;
    };
    user.name = edit("user");
    addLine(QStringLiteral("使用者名稱:"), user.name);
    user.level = choice("level");
    // Each item carries its enum value as data. showUser finds the item by that value and
    // typedUser casts it back, so neither depends on the order of the list or on the displayed
    // name.
    for (snmp::SecurityLevel level : snmp::securityLevels())
        user.level->addItem(qs(std::string(snmp::levelName(level))), static_cast<int>(level));
    addLine(QStringLiteral("安全等級:"), user.level);
    user.auth = choice("auth");
    for (snmp::AuthProtocol protocol : snmp::authProtocols())
        user.auth->addItem(qs(std::string(snmp::authName(protocol))), static_cast<int>(protocol));
    // The caption is kept because updateSecurityFields hides it along with its field.
    user.authLabel = addLine(QStringLiteral("認證協定:"), user.auth);
    user.authPass = edit("authpass");
    maskBox(user.authPass);
    user.authPassLabel = addLine(QStringLiteral("認證密碼:"), user.authPass);
    user.priv = choice("priv");
    for (snmp::PrivProtocol protocol : snmp::privProtocols())
        user.priv->addItem(qs(std::string(snmp::privName(protocol))), static_cast<int>(protocol));
    user.privLabel = addLine(QStringLiteral("加密協定:"), user.priv);
    user.privPass = edit("privpass");
    maskBox(user.privPass);
    user.privPassLabel = addLine(QStringLiteral("加密密碼:"), user.privPass);
    user.context = edit("context");
    addLine(QStringLiteral("Context 名稱:"), user.context);
    // Starts the group with the default choices; it has to come last because it writes to every
    // control made above.
    showUser(user, std::nullopt);
}

bool Tfmswitchip::usesSnmpV3() const { return rb_snmpv3_->isChecked(); }

// Shows the fields that the chosen version and security levels need and hides the others. Hiding
// does not clear: a passphrase typed before the level was lowered is still there when the level is
// raised again. With authentication but no privacy, the authentication fields show and the privacy
// fields do not.
void Tfmswitchip::updateSecurityFields()
{
    const bool v3 = usesSnmpV3();
    // The communities apply to versions 1 and 2c only, the users to SNMPv3.
    for (QWidget* community : std::initializer_list<QWidget*>{lb_snmplogin_, ed_snmplogin_, lb_snmpset_, ed_snmpset_})
        community->setVisible(!v3);
    readUser_.box->setVisible(v3);
    chk_v3write_->setVisible(v3);
    writeUser_.box->setVisible(v3 && chk_v3write_->isChecked());
    for (UserFields* user : {&readUser_, &writeUser_}) {
        // With no level chosen, currentData is invalid and toInt gives 0, so the visibility then
        // follows the level whose value is 0.
        const auto level = static_cast<snmp::SecurityLevel>(user->level->currentData().toInt());
        const bool auth = level != snmp::SecurityLevel::noAuthNoPriv;
        const bool priv = level == snmp::SecurityLevel::authPriv;
        for (QWidget* field : std::initializer_list<QWidget*>{user->authLabel, user->auth, user->authPassLabel,
                                                               user->authPass})
            field->setVisible(auth);
        for (QWidget* field : std::initializer_list<QWidget*>{user->privLabel, user->priv, user->privPassLabel,
                                                               user->privPass})
            field->setVisible(priv);
    }
}

// Fills one user's fields from its stored row, or with the defaults of a new UsmUser when there is
// none. The caller refreshes the visibility afterwards, since the level may have changed.
void Tfmswitchip::showUser(UserFields& user, const std::optional<store::Row>& stored)
{
    const snmp::UsmUser defaults;
    // Chooses the item that holds the value, or the fallback when there is no value. findData
    // gives -1 for a value not in the list, which leaves the box without a choice.
    auto select = [](QComboBox* box, std::optional<int> value, int fallback) {
        const int at = box->findData(value.value_or(fallback));
        box->setCurrentIndex(at);
    };
    // Shows a stored passphrase decrypted. The box is emptied first, so nothing of the previous
    // switch remains when the column is empty or cannot be decrypted. In the latter case the
    // placeholder asks for it again, and typedUser refuses the empty box if the level needs that
    // passphrase.
    auto reveal = [&](QLineEdit* box, const char* column) {
        box->setPlaceholderText(QString());
        box->clear();
        const std::string text = stored ? stored->text(column) : std::string();
        if (text.empty())
            return;
        try {
            box->setText(qs(credentials_->reveal(text)));
        } catch (const store::CredentialError&) {
            box->setPlaceholderText(QStringLiteral("(無法解密，請重新輸入)"));
        }
    };
    // Turns the optional enum of any of the three parsers into an optional int, the form in which
    // the combo boxes hold their data.
    auto asInt = [](auto parsed) { return parsed ? std::optional<int>(static_cast<int>(*parsed)) : std::nullopt; };
    user.name->setText(stored ? qs(stored->text("swu_user")) : QString());
    // A stored name that does not read leaves its choice empty, to be chosen again.
    if (stored) {
        // A level that does not parse becomes -1, which matches no item; the box stays empty and
        // typedUser then refuses to save until a level is chosen.
        user.level->setCurrentIndex(user.level->findData(asInt(snmp::parseLevel(stored->text("swu_level"))).value_or(-1)));
        // For the two protocols a name that does not parse selects the default protocol instead.
        select(user.auth, asInt(snmp::parseAuth(stored->text("swu_auth"))), static_cast<int>(defaults.auth));
        select(user.priv, asInt(snmp::parsePriv(stored->text("swu_priv"))), static_cast<int>(defaults.priv));
    } else {
        select(user.level, std::nullopt, static_cast<int>(defaults.level));
        select(user.auth, std::nullopt, static_cast<int>(defaults.auth));
        select(user.priv, std::nullopt, static_cast<int>(defaults.priv));
    }
    reveal(user.authPass, "swu_authpass");
    reveal(user.privPass, "swu_privpass");
    user.context->setText(stored ? qs(stored->text("swu_context")) : QString());
}

// Loads the SNMPv3 users recorded under an address and sets the version from them: a switch with
// at least one user row is shown as SNMPv3, one without as v1/v2c. An empty address asks the
// database nothing and leaves both users at their defaults.
void Tfmswitchip::showUsers(const std::string& switchIp)
{
    std::optional<store::Row> stored[2];
    if (db_ && !switchIp.empty()) {
        try {
            // A database of an older structure has no table of users, and querying it would fail;
            // its switches are shown with their communities.
            if (store::hasUserTable(*db_)) {
                for (const store::Row& row : db_->query(kSwitchUsersQry, {{":ip", switchIp}})) {
                    const std::string role = row.text("swu_role");
                    // The rows are told apart by role, not by order; a row with another role is
                    // passed over.
                    if (role == store::roleName(store::UserRole::read))
                        stored[0] = row;
                    else if (role == store::roleName(store::UserRole::write))
                        stored[1] = row;
                }
            }
        } catch (const store::DbError& e) {
            showDatabaseError(this, QString::fromUtf8(e.what()));
        }
    }
    // Either row is enough, so a switch that has only a write user still opens as SNMPv3.
    const bool v3 = stored[0] || stored[1];
    rb_snmpv3_->setChecked(v3);
    rb_snmpv2_->setChecked(!v3);
    showUser(readUser_, stored[0]);
    chk_v3write_->setChecked(stored[1].has_value());
    showUser(writeUser_, stored[1]);
    // Needed here because setChecked and setCurrentIndex do not raise the signals that otherwise
    // refresh the visibility.
    updateSecurityFields();
}

// Reads one user from its fields, checking from top to bottom. The first field that fails gets a
// message and the focus, and the result is empty; the caller then gives up the save.
std::optional<snmp::UsmUser> Tfmswitchip::typedUser(UserFields& fields)
{
    const QString who = fields.role == store::UserRole::read ? QStringLiteral("讀取使用者") : QStringLiteral("寫入使用者");
    // Returning nullopt from here lets each check report and leave the method in one statement.
    auto refuse = [&](QWidget* field, const QString& message) {
        PopupMessage(message, kPopupError);
        field->setFocus();
        return std::nullopt;
    };
    snmp::UsmUser user;
    user.name = fields.name->text().toStdString();
    if (user.name.empty())
        return refuse(fields.name, QStringLiteral("請輸入 SNMPv3 %1的「使用者名稱」，未儲存。").arg(who));
    // No choice is left when the stored level could not be read; without this check the missing
    // data would be cast as the value 0.
    if (fields.level->currentIndex() < 0)
        return refuse(fields.level, QStringLiteral("請選擇 SNMPv3 %1的「安全等級」，未儲存。").arg(who));
    user.level = static_cast<snmp::SecurityLevel>(fields.level->currentData().toInt());
    user.auth = static_cast<snmp::AuthProtocol>(fields.auth->currentData().toInt());
    user.priv = static_cast<snmp::PrivProtocol>(fields.priv->currentData().toInt());
    const auto minimum = static_cast<int>(snmp::kMinPassphraseLength);
    // Passphrases are taken only for the levels that use them, so one left in a hidden field is
    // neither checked nor stored.
    if (user.level != snmp::SecurityLevel::noAuthNoPriv) {
        // The length is counted in UTF-8 bytes, not in characters: a passphrase of three Chinese
        // characters counts as 9.
        if (fields.authPass->text().toUtf8().size() < minimum)
            return refuse(fields.authPass,
                          QStringLiteral("SNMPv3 %1的「認證密碼」至少需要 %2 個字元，未儲存。").arg(who).arg(minimum));
        user.authPassphrase = fields.authPass->text().toStdString();
        if (snmp::passphraseHasLineEndOrNul(user.authPassphrase))
            return refuse(fields.authPass, QStringLiteral("SNMPv3 %1的「認證密碼」含有 NUL 或換行字元，無法交給 SNMP "
                                                          "工具使用，未儲存。")
                                               .arg(who));
    }
    if (user.level == snmp::SecurityLevel::authPriv) {
        if (fields.privPass->text().toUtf8().size() < minimum)
            return refuse(fields.privPass,
                          QStringLiteral("SNMPv3 %1的「加密密碼」至少需要 %2 個字元，未儲存。").arg(who).arg(minimum));
        user.privPassphrase = fields.privPass->text().toStdString();
        if (snmp::passphraseHasLineEndOrNul(user.privPassphrase))
            return refuse(fields.privPass, QStringLiteral("SNMPv3 %1的「加密密碼」含有 NUL 或換行字元，無法交給 SNMP "
                                                          "工具使用，未儲存。")
                                               .arg(who));
    }
    user.context = fields.context->text().toStdString();
    return user;
}

// Has three results for post to tell apart: nothing when a field was refused, a SwitchUsers
// without a read user for v1/v2c, and one with a read user for SNMPv3. The write user is read only
// after the read user passed, so at most one message appears.
std::optional<store::SwitchUsers> Tfmswitchip::typedUsers()
{
    store::SwitchUsers users;
    if (!usesSnmpV3())
        return users;
    users.read = typedUser(readUser_);
    if (!users.read)
        return std::nullopt;
    if (chk_v3write_->isChecked()) {
        users.write = typedUser(writeUser_);
        if (!users.write)
            return std::nullopt;
    }
    return users;
}

// The grid's current row if it stands for a loaded one, otherwise -1. During an insert the grid
// has one row more than rows_: with 3 switches loaded the new row is 3, which gives -1.
int Tfmswitchip::currentRow() const
{
    const int row = grid_->currentRow();
    return row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

// Reloads the switches and shows one of them: the one with the given id, or the first. It ends any
// edit, so callers use it after their change is stored. A failed query is reported and leaves the
// grid empty.
void Tfmswitchip::openDataSet(std::optional<std::int64_t> selectId)
{
    rows_.clear();
    if (db_) {
        try {
            rows_ = db_->query(kSwitchListQry);
        } catch (const store::DbError& e) {
            showDatabaseError(this, QString::fromUtf8(e.what()));
        }
    }
    // Changing the row count can move the current cell; the flag keeps gridRowChanged from showing
    // rows before the grid is complete.
    filling_ = true;
    // Going through 0 drops the old items and the old current cell before the new rows are made.
    grid_->setRowCount(0);
    grid_->setRowCount(static_cast<int>(rows_.size()));
    // With the ids 4, 7 and 9 loaded, a selectId of 7 selects row 1; an id that is not in the list
    // leaves row 0.
    int select = rows_.empty() ? -1 : 0;
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const store::Row& row = rows_[static_cast<std::size_t>(r)];
        grid_->setItem(r, 0, new QTableWidgetItem(qs(row.text("switch_ip"))));
        grid_->setItem(r, 1, new QTableWidgetItem(qs(row.text("switch_name"))));
        if (selectId && row.integer("switch_id") == *selectId)
            select = r;
    }
    filling_ = false;
    // Set before the current cell moves, since gridRowChanged ignores moves in any other state,
    // and post arrives here still in Edit or Insert.
    state_ = State::Browse;
    if (select >= 0)
        grid_->setCurrentCell(select, 0);
    // Called directly as well, because an empty list moves no cell and would otherwise leave the
    // previous switch in the form.
    showRow(select);
    setState(State::Browse);
}

// Shows the row the user moved to. Moves made while the grid is being filled, or while a row is
// edited or inserted, are ignored so that they do not overwrite the form.
void Tfmswitchip::gridRowChanged(int row)
{
    if (filling_ || state_ != State::Browse)
        return;
    showRow(row);
    updateNavigator();
}

// Shows a loaded row, or empties the form when the index is outside rows_, as with -1 for an empty
// list.
void Tfmswitchip::showRow(int row)
{
    if (row >= 0 && row < static_cast<int>(rows_.size())) {
        showValues(rows_[static_cast<std::size_t>(row)]);
    } else {
        // Without a row in editing_, post has nothing to compare with and returns at once.
        editing_.reset();
        filling_ = true;
        // The search is recursive, so it also clears the SNMPv3 fields and the line edit inside
        // the editable model box.
        for (QLineEdit* edit : fields_->findChildren<QLineEdit*>())
            edit->clear();
        mm_teldisport_->clear();
        mm_telenport_->clear();
        chk_queryip_->setChecked(false);
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted while both are cleared.
        rg_settype_->setExclusive(false);
        rb_snmp_->setChecked(false);
        rb_telnet_->setChecked(false);
        rg_settype_->setExclusive(true);
        showUsers(std::string());
        filling_ = false;
    }
}

// Puts a row into the form, whether loaded or made by newRegistration. filling_ is held for the
// whole method, since setting the model and command texts raises the signals that start an edit.
void Tfmswitchip::showValues(const store::Row& row)
{
    // A copy, so the values post compares against do not change with the form.
    editing_ = row;
    filling_ = true;
    ed_ip_->setText(qs(row.text("switch_ip")));
    ed_name_->setText(qs(row.text("switch_name")));
    cb_swtype_->setEditText(qs(row.text("switch_swtype")));
    readCommunity_->load(*credentials_, row.value("switch_snmplogin"));
    // The users are looked up by the address without its surrounding blanks, the form under which
    // post saves them.
    showUsers(SwitchAddress(row.text("switch_ip")));
    chk_queryip_->setChecked(row.flag("switch_queryip"));
    // -1 stands for no interface chosen: the column is unset or does not read as an integer.
    // Neither button is then checked, and post writes back what was stored.
    std::int64_t settype = -1;
    try {
        settype = row.isNull("switch_settype") ? -1 : row.integer("switch_settype");
    } catch (const store::DbError&) {
        settype = -1;
    }
    rg_settype_->setExclusive(false);
    rb_snmp_->setChecked(settype == 0);
    rb_telnet_->setChecked(settype == 1);
    rg_settype_->setExclusive(true);
    writeCommunity_->load(*credentials_, row.value("switch_snmpset"));
    ed_telport_->setText(qs(row.text("switch_telport")));
    ed_telaccount_->setText(qs(row.text("switch_telaccount")));
    telnetPassword_->load(*credentials_, row.value("switch_telpass"));
    mm_teldisport_->setPlainText(qs(row.text("switch_teldisport")));
    mm_telenport_->setPlainText(qs(row.text("switch_telenport")));
    filling_ = false;
}

// Changes the state together with the controls that depend on it. Where state_ is set directly, it
// is to let row changes through first, and setState follows, except when the dialog closes.
void Tfmswitchip::setState(State state)
{
    state_ = state;
    // The grid stays on the row being edited or inserted until it is saved or cancelled.
    grid_->setEnabled(state_ == State::Browse);
    updateNavigator();
}

// Sets the buttons for the state: inserting needs a connection, deleting and editing also need a
// loaded row, and saving and cancelling need an edit in progress.
void Tfmswitchip::updateNavigator()
{
    const bool browsing = state_ == State::Browse;
    const bool onRow = currentRow() >= 0;
    nav_insert_->setEnabled(browsing && db_);
    nav_delete_->setEnabled(browsing && onRow && db_);
    nav_edit_->setEnabled(browsing && onRow && db_);
    nav_post_->setEnabled(!browsing);
    nav_cancel_->setEnabled(!browsing);
    // In Browse the form stays usable on a loaded row, because typing into it is one way to start
    // editing. An inserted row gives currentRow() -1, so the state has to allow it.
    fields_->setEnabled(!browsing || onRow);
}

// Makes the starting values of a new switch as a row in memory, so that an insert goes through
// showValues and textParam like a stored row. Nothing reaches the database before post.
store::Row Tfmswitchip::newRegistration() const
{
    // Names and values are paired by position, so the two lists must stay in step: the sixth name,
    // switch_name, belongs to the sixth value, the unset one. The names are built once and shared
    // by later calls.
    static const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "switch_id", "switch_ip", "switch_snmplogin", "switch_telaccount", "switch_telpass", "switch_name",
        "switch_settype", "switch_snmpset", "switch_telport", "switch_teldisport", "switch_telenport",
        "switch_isport", "switch_ismail", "switch_export", "switch_isfport", "switch_isfmail", "switch_rx",
        "switch_tx", "switch_queryip", "switch_swtype"});
    const std::string no(store::flagText(false));
    std::vector<store::Value> values = {std::monostate{},
                                        std::string(),
                                        std::string(kDefaultReadCommunity),
                                        std::string(),
                                        std::string(),
                                        std::monostate{},  // the name is left unset
                                        std::int64_t{0},
                                        std::string(kDefaultWriteCommunity),
                                        std::string(kDefaultTelnetPort),
                                        std::string(),
                                        std::string(),
                                        no,
                                        no,
                                        std::string(),
                                        no,
                                        no,
                                        std::int64_t{0},
                                        std::int64_t{0},
                                        no,
                                        std::string()};
    return store::Row(names, std::move(values));
}

// Appends an empty grid row and opens the form on the starting values. The new row is not added to
// rows_, which holds only what was loaded.
void Tfmswitchip::insertClick()
{
    if (state_ != State::Browse || !db_)
        return;
    // Without the flag, moving to the new row would have gridRowChanged show an index outside
    // rows_ and clear the form.
    filling_ = true;
    const int row = grid_->rowCount();
    grid_->setRowCount(row + 1);
    grid_->setItem(row, 0, new QTableWidgetItem());
    grid_->setItem(row, 1, new QTableWidgetItem());
    grid_->setCurrentCell(row, 0);
    filling_ = false;
    showValues(newRegistration());
    setState(State::Insert);
    // Comes after setState, because with no switch in the list the form was disabled until then
    // and could not take the focus.
    ed_ip_->setFocus();
}

void Tfmswitchip::editClick()
{
    if (state_ != State::Browse || currentRow() < 0)
        return;
    setState(State::Edit);
}

// Turns the first change to a listed switch into an edit. Signals raised by filling the form, and
// further changes during an edit or insert, do nothing.
void Tfmswitchip::startEditing()
{
    if (filling_ || state_ != State::Browse || currentRow() < 0)
        return;
    setState(State::Edit);
}

// Drops what was typed and shows loaded values again; the database is not touched, since an edit
// is written only by post.
void Tfmswitchip::cancelClick()
{
    if (state_ == State::Browse)
        return;
    const State was = state_;
    const int row = grid_->currentRow();
    state_ = State::Browse;
    if (was == State::Insert) {
        filling_ = true;
        // The inserted row is the last one, as insertClick appends it and the grid is disabled
        // until the insert ends.
        grid_->removeRow(grid_->rowCount() - 1);
        filling_ = false;
        // With 3 switches loaded the inserted row was 3, so min(3, 2) goes back to row 2, the last
        // one. With none loaded, -1 clears the form.
        const int back = rows_.empty() ? -1 : std::min<int>(row, static_cast<int>(rows_.size()) - 1);
        if (back >= 0)
            grid_->setCurrentCell(back, 0);
        showRow(back);
    } else {
        showRow(row);
    }
    setState(State::Browse);
}

void Tfmswitchip::postClick()
{
    post();
}

// Saves the row in editing: checks the fields, encrypts the secrets, has a move to another address
// confirmed, then writes everything in one transaction. It returns true only after the save; on
// every refusal or failure it returns false before openDataSet, so the row stays in editing with
// what was typed.
bool Tfmswitchip::post()
{
    if (state_ == State::Browse || !editing_ || !db_)
        return false;
    // A registration of communities without a read community is not saved;
    // it stays in editing.
    const bool v3 = usesSnmpV3();
    // An empty box is let through when the stored community could not be read, since the user then
    // sees nothing although a value is stored.
    if (!v3 && ed_snmplogin_->text().isEmpty() && !readCommunity_->unreadable())
        return false;
    // SNMPv3 users with every field they need, or nothing is saved.
    const std::optional<store::SwitchUsers> users = typedUsers();
    if (!users)
        return false;
    try {
        // Asked before anything is written, so that the user is told to upgrade instead of getting
        // a failed statement.
        if (v3 && !store::hasUserTable(*db_)) {
            PopupMessage(QStringLiteral("資料庫的結構版本較舊，還不能儲存 SNMPv3 使用者，未儲存。"
                                        "請先啟動服務（或重新安裝）讓它升級資料庫，再儲存。"),
                         kPopupError);
            return false;
        }
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
        return false;
    }
    // Refers into editing_, which stays unchanged until openDataSet shows the saved row; nothing
    // below uses it after that.
    const store::Row& original = *editing_;
    store::Params params;
    // toStore can fail to encrypt; the parameters are complete before any statement runs, so a
    // failure here leaves the database as it was.
    try {
        // The address without the blanks around it, also when they came from an older release.
        params = {{":ip", textParam(original, "switch_ip", qs(SwitchAddress(ed_ip_->text().toStdString())))},
                  {":snmplogin", readCommunity_->toStore(*credentials_)},
                  {":telaccount", textParam(original, "switch_telaccount", ed_telaccount_->text())},
                  {":telpass", telnetPassword_->toStore(*credentials_)},
                  {":name", textParam(original, "switch_name", ed_name_->text())},
                  {":snmpset", writeCommunity_->toStore(*credentials_)},
                  {":telport", textParam(original, "switch_telport", ed_telport_->text())},
                  {":teldisport", textParam(original, "switch_teldisport", mm_teldisport_->toPlainText())},
                  {":telenport", textParam(original, "switch_telenport", mm_telenport_->toPlainText())},
                  {":queryip", store::Flag{chk_queryip_->isChecked()}},
                  {":swtype", textParam(original, "switch_swtype", cb_swtype_->currentText())}};
    } catch (const store::CredentialError& e) {
        PopupMessage(QStringLiteral("無法加密儲存登入名稱或密碼，未儲存：\n%1").arg(QString::fromUtf8(e.what())),
                     kPopupError);
        return false;
    }
    // checkedId() is -1 when neither button is checked. The stored value then goes back, as unset
    // or as its text, so saving another field does not set an interface nobody chose.
    const int settype = rg_settype_->checkedId();
    if (settype >= 0)
        params.emplace_back(":settype", std::int64_t{settype});
    else if (original.isNull("switch_settype"))  // built in place: GCC 12 warns falsely about a moved Param
        params.emplace_back(":settype", std::monostate{});
    else
        params.emplace_back(":settype", original.text("switch_settype"));
    std::int64_t id = 0;
    const std::string address = SwitchAddress(ed_ip_->text().toStdString());
    // The row's own id for the check whether an address is taken, so that a switch does not count
    // as its own duplicate. A new row has no id yet and uses -1.
    const std::int64_t self = state_ == State::Insert ? -1 : original.integer("switch_id");
    // A registered switch given another address (blanks around it do not count)
    // takes what is recorded under the old one along.
    const std::string before = state_ == State::Edit ? SwitchAddress(original.text("switch_ip")) : address;
    // For an insert both addresses are the same, so nothing is moved and no question is asked.
    const bool moves = before != address;
    auto refuseTaken = [&] {
        PopupMessage(QStringLiteral("Switch IP %1 已經登錄，不能重複登錄。請輸入其他位址，或取消。").arg(qs(address)),
                     kPopupError);
        ed_ip_->setFocus();
        ed_ip_->selectAll();
        return false;  // the row stays in editing
    };
    if (moves) {
        // An address already registered is refused before anything is asked.
        bool takenNow = false;
        // An early check that spares the user the question; the transaction checks again, as the
        // database may change while the question is open.
        try {
            takenNow = db_->queryOne(kSwitchAddressTakenQry, {{":ip", address}, {":id", self}}).has_value();
        } catch (const store::DbError& e) {
            showDatabaseError(this, QString::fromUtf8(e.what()));
            return false;
        }
        if (takenNow)
            return refuseTaken();
        if (!confirmMove(before, address, self))
            return false;  // the row stays in editing with what was typed
    }
    // Set inside the transaction and read after it, so that the message does not hold the
    // transaction open while it waits for the user.
    bool taken = false;
    // The users go with the switch, under its address as saved.
    auto saveUsers = [&] {
        // With communities there is no read user, and the users recorded under the address are
        // cleared. That matters for showUsers, which would take a remaining row as a sign of
        // SNMPv3.
        if (users->read)
            store::saveSwitchUsers(*db_, *credentials_, address, *users);
        else
            store::clearSwitchUsers(*db_, address);
    };
    try {
        db_->transaction([&] {
            // Everything recorded about a switch goes by its address: a second
            // registration would share the first one's rows, and its removal
            // would take them.
            taken = db_->queryOne(kSwitchAddressTakenQry, {{":ip", address}, {":id", self}}).has_value();
            // Leaves before the first write, so a taken address changes nothing.
            if (taken)
                return;
            // The columns without a control in the form get their starting values on an insert. An
            // update is not given them.
            if (state_ == State::Insert) {
                const std::string no(store::flagText(false));
                params.emplace_back(":isport", no);
                params.emplace_back(":ismail", no);
                params.emplace_back(":export", std::string());
                params.emplace_back(":isfport", no);
                params.emplace_back(":isfmail", no);
                params.emplace_back(":rx", std::int64_t{0});
                params.emplace_back(":tx", std::int64_t{0});
                db_->exec(kSwitchInsertSql, params);
                // Read directly after the insert, before saveUsers can add rows of its own and
                // change the last id.
                id = db_->lastInsertRowId();
            } else {
                id = original.integer("switch_id");
                params.emplace_back(":id", id);
                db_->exec(kSwitchUpdateSql, params);
            }
            // The rows under the old address go along, unless another
            // registration of that address still uses them.
            if (moves && !db_->queryOne(kSwitchAddressTakenQry, {{":ip", before}, {":id", self}}))
                moveRecords(before, address);
            // Comes after the move, so the users typed in the form are what is written last under
            // the new address.
            saveUsers();
        });
    } catch (const store::DbError& e) {
        // When the address was to change, the message adds that the switch and its data remain
        // under the old one.
        showDatabaseError(this, QString::fromUtf8(e.what()) +
                                    (moves ? QStringLiteral("\n\nSwitch %1 未變更，所有資料維持不變。").arg(qs(before))
                                           : QString()));
        return false;  // the row stays in editing
    } catch (const store::CredentialError& e) {
        PopupMessage(QStringLiteral("無法加密儲存登入名稱或密碼，未儲存：\n%1").arg(QString::fromUtf8(e.what())),
                     kPopupError);
        return false;
    } catch (const store::StoredSecurityError& e) {
        PopupMessage(QStringLiteral("SNMPv3 使用者設定無法儲存，未儲存：\n%1").arg(QString::fromUtf8(e.what())),
                     kPopupError);
        return false;
    }
    if (taken)
        return refuseTaken();
    // Loads the list again from the database, selects the saved row by its id and returns to
    // Browse.
    openDataSet(id);
    return true;
}

// Asks whether a switch may change its address and says what goes along. If another registration
// uses the old address, the text says that the records stay there, matching the condition post
// applies before moveRecords. A failed query counts as a refusal.
bool Tfmswitchip::confirmMove(const std::string& from, const std::string& to, std::int64_t self)
{
    QString question;
    try {
        if (db_->queryOne(kSwitchAddressTakenQry, {{":ip", from}, {":id", self}})) {
            question = QStringLiteral("Switch IP 將由 %1 改為 %2。另一筆登錄也使用 %1，它的允許清單、連接埠、"
                                      "MAC 記錄與流量樣本都留在 %1，只變更這一筆登錄的位址。是否確定變更?")
                           .arg(qs(from), qs(to));
        } else {
            // known sums every group and allowed only the joined ones: 12 joined and 5 other MACs
            // give 12 and 17.
            std::int64_t known = 0;
            std::int64_t allowed = 0;
            for (const store::Row& group : db_->query(kSwitchListMacCountQry, {{":ip", from}})) {
                known += group.integer("n");
                if (group.flag("list_isjoin"))
                    allowed += group.integer("n");
            }
            const auto counts = db_->queryOne(kSwitchRecordCountQry, {{":ip", from}});
            // The placeholders are filled from the lowest number up, so the arg calls must keep
            // this order. Both addresses go in with one call, so a percent sign in the first is
            // not taken as a placeholder for the second.
            question = QStringLiteral("Switch IP 將由 %1 改為 %2。這台 Switch 的資料會一起移到新位址：允許清單 %3 筆"
                                      "（已知 MAC 共 %4 筆）、連接埠 %5 個、MAC 記錄 %6 筆、流量樣本 %7 筆。"
                                      "是否確定變更?")
                           .arg(qs(from), qs(to))
                           .arg(allowed)
                           .arg(known)
                           .arg(counts->integer("ports"))
                           .arg(counts->integer("logs"))
                           .arg(counts->integer("samples"));
        }
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
        return false;
    }
    return PopupMessage(question, kPopupQuestion, true) == kPopupYes;
}

// Rewrites the old address to the new one in the tables that record a switch. It handles no errors
// itself: it runs inside post's transaction, where a failure has to undo the new address as well.
void Tfmswitchip::moveRecords(const std::string& from, const std::string& to)
{
    const store::Params move{{":old", from}, {":new", to}};
    for (const char* sql : kSwitchMoveSql)
        db_->exec(sql, move);
    // These tables need not exist in every database. Each is looked up first, since a statement on
    // a missing table would fail and undo the whole save.
    for (const auto& record : kSwitchRecordMoveSql)
        if (db_->queryOne(kTableExistsQry, {{":name", std::string(record.table)}}))
            db_->exec(record.sql, move);
}

// Removes the selected switch after a question, with everything recorded under its address unless
// another registration shares it.
void Tfmswitchip::deleteClick()
{
    const int row = currentRow();
    if (state_ != State::Browse || row < 0 || !db_)
        return;
    const store::Row& current = rows_[static_cast<std::size_t>(row)];
    const std::string ip = SwitchAddress(current.text("switch_ip"));
    const std::int64_t self = current.integer("switch_id");
    // An installation of an older release may hold a second registration of
    // the address: what is recorded under it is that one's as well, and stays.
    bool twin = false;
    // This result only chooses the wording of the question; what is really removed is decided by
    // the same check inside the transaction.
    try {
        twin = db_->queryOne(kSwitchAddressTakenQry, {{":ip", ip}, {":id", self}}).has_value();
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
        return;
    }
    const QString question =
        twin ? QStringLiteral("另一筆登錄也使用 Switch IP %1：只刪除這一筆登錄，這個位址的資料都留給另一筆。"
                              "是否確定刪除?")
                   .arg(qs(ip))
             : QStringLiteral("此刪除會將其他相關資料刪除是否確定刪除?");
    if (PopupMessage(question, kPopupQuestion) == kPopupNo)
        return;
    // The row and what is recorded about the switch go together, or nothing
    // goes: a half-done removal would leave orphans with no row to retry from.
    try {
        db_->transaction([&] {
            // The registration goes first. If another one still holds the address, the transaction
            // ends here with the shared records kept.
            db_->exec(kSwitchDeleteSql, {{":id", self}});
            if (db_->queryOne(kSwitchAddressTakenQry, {{":ip", ip}, {":id", self}}))
                return;
            for (const char* sql : kSwitchRemovalSql)
                db_->exec(sql, {{":ip", ip}});
            // As in moveRecords, a table that does not exist is skipped so that it does not undo
            // the removal.
            for (const auto& record : kSwitchRecordRemovalSql)
                if (db_->queryOne(kTableExistsQry, {{":name", std::string(record.table)}}))
                    db_->exec(record.sql, {{":ip", ip}});
        });
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()) +
                                    QStringLiteral("\n\nSwitch %1 未刪除，所有資料維持不變。").arg(qs(ip)));
        return;  // the row stays
    }
    openDataSet(std::nullopt);
    // Stays near the removed row: of 5 rows, removing row 1 selects the one that took its place,
    // and removing row 4 selects min(4, 3) = 3.
    if (!rows_.empty())
        grid_->setCurrentCell(std::min<int>(row, static_cast<int>(rows_.size()) - 1), 0);
}

// In Browse, Esc goes on to QDialog, which closes the window through done.
void Tfmswitchip::keyPressEvent(QKeyEvent* event)
{
    // The window closes by its title bar's button; Esc must not drop what is being typed.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && state_ != State::Browse) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Accepting and rejecting both end here, so the main window is refreshed however the dialog
// closes. The refresh runs before QDialog::done, which hides the dialog.
void Tfmswitchip::done(int result)
{
    // An unsaved row is dropped without a question.
    state_ = State::Browse;
    rows_.clear();
    editing_.reset();
    rebuildMainWindow();
    QDialog::done(result);
}

// Loads the main window's switch list again and shows the first switch with its ports, addresses
// and today's MAC log. It runs even if nothing was saved, so the main window's earlier selection
// gives way to the first switch.
void Tfmswitchip::rebuildMainWindow()
{
    if (!db_)
        return;
    try {
        main_.loadSwitchList();
        if (main_.switchCount() > 0) {
            main_.selectSwitchIndex(0);
            const std::string ip = main_.selectedSwitch().value_or(std::string());
            main_.openPortStatus(ip);
            main_.openIpStatus(ip);
            main_.openMacLogOfDay(ip, QDate::currentDate());
        } else {
            // No switch is left to show: the views of a removed switch go with it.
            main_.openPortStatus(std::string());
            main_.openIpStatus(std::string());
            main_.openMacLog(std::string(), "%", "%");
        }
    } catch (const store::DbError& e) {
        showDatabaseError(this, QString::fromUtf8(e.what()));
    }
}

}  // namespace tarnwick::console
