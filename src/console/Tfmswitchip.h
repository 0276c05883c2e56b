#pragma once

#include "CredentialBox.h"
#include "Database.h"
#include "SwitchSecurity.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

class QButtonGroup;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace tarnwick::console {

class Tfmtarnwick;

// The switch settings window ("Switch IP資訊"): registers, edits and removes
// switches, one row of mv_switchip_tbl at a time. The grid lists every switch;
// the controls show the current row; the navigator inserts, deletes, edits,
// saves and cancels. Typing into a control of a listed switch starts editing
// it. While a row is edited or inserted the grid stays on it until it is
// saved or cancelled. A registered switch given another address takes
// everything recorded under the old one along, once asked; one of two
// registrations of an address (an older release let them in) leaves the rows
// of that address to the other, when it moves and when it is removed. Closing
// drops an unsaved row and rebuilds the main window's switch lists and views.
class Tfmswitchip : public QDialog {
    Q_OBJECT
public:
    enum class State { Browse, Edit, Insert };

    explicit Tfmswitchip(Tfmtarnwick& main);
    ~Tfmswitchip() override;

    State state() const { return state_; }
    // True while the SNMPv3 choice is made (the communities' otherwise).
    bool usesSnmpV3() const;
    // The index of the current row in the grid, -1 when there is none.
    int currentRow() const;

public slots:
    void insertClick();
    void deleteClick();
    void editClick();
    void postClick();
    void cancelClick();
    void done(int result) override;

protected:
    // Esc does not close the window while a row is edited or inserted.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void openDataSet(std::optional<std::int64_t> selectId);
    void showRow(int row);
    void showValues(const store::Row& row);
    void setState(State state);
    void updateNavigator();
    void startEditing();
    void gridRowChanged(int row);
    // Writes the row being edited or inserted; false when it was not written.
    bool post();
    // Asks whether a registered switch moves from one address to another,
    // saying what goes along; false for No (nothing is written then).
    bool confirmMove(const std::string& from, const std::string& to, std::int64_t self);
    // Stores every row recorded under the old address under the new one; inside the save's transaction.
    void moveRecords(const std::string& from, const std::string& to);
    void rebuildMainWindow();
    store::Row newRegistration() const;

    // The fields of one SNMPv3 user: the read user, or the write user of the sets.
    struct UserFields {
        store::UserRole role;
        QGroupBox* box = nullptr;
        QLineEdit* name = nullptr;
        QComboBox* level = nullptr;
        QComboBox* auth = nullptr;
        QLineEdit* authPass = nullptr;
        QComboBox* priv = nullptr;
        QLineEdit* privPass = nullptr;
        QLineEdit* context = nullptr;
        QLabel* authLabel = nullptr;
        QLabel* authPassLabel = nullptr;
        QLabel* privLabel = nullptr;
        QLabel* privPassLabel = nullptr;
    };
    void buildUserFields(UserFields& fields, const char* suffix, const QString& title);
    // Fills the SNMP version and the users' fields from the switch's stored users.
    void showUsers(const std::string& switchIp);
    void showUser(UserFields& fields, const std::optional<store::Row>& stored);
    // Shows the fields that apply to the version, the levels and the write user choice.
    void updateSecurityFields();
    // The users the fields say, checked; nullopt (with the message shown) when a field is refused.
    std::optional<store::SwitchUsers> typedUsers();
    std::optional<snmp::UsmUser> typedUser(UserFields& fields);

    Tfmtarnwick& main_;
    store::Database* db_;
    std::unique_ptr<store::Credentials> credentials_;
    store::Rows rows_;
    std::optional<store::Row> editing_;  // the values the controls were filled from
    State state_ = State::Browse;
    bool filling_ = false;

    QTableWidget* grid_ = nullptr;
    QPushButton* nav_insert_ = nullptr;
    QPushButton* nav_delete_ = nullptr;
    QPushButton* nav_edit_ = nullptr;
    QPushButton* nav_post_ = nullptr;
    QPushButton* nav_cancel_ = nullptr;
    QWidget* fields_ = nullptr;
    QLineEdit* ed_ip_ = nullptr;
    QLineEdit* ed_name_ = nullptr;
    QComboBox* cb_swtype_ = nullptr;
    QLineEdit* ed_snmplogin_ = nullptr;
    QCheckBox* chk_queryip_ = nullptr;
    QButtonGroup* rg_settype_ = nullptr;
    QRadioButton* rb_snmp_ = nullptr;
    QRadioButton* rb_telnet_ = nullptr;
    QLineEdit* ed_snmpset_ = nullptr;
    QLineEdit* ed_telport_ = nullptr;
    QLineEdit* ed_telaccount_ = nullptr;
    QLineEdit* ed_telpass_ = nullptr;
    QPlainTextEdit* mm_teldisport_ = nullptr;
    QPlainTextEdit* mm_telenport_ = nullptr;
    std::unique_ptr<CredentialBox> readCommunity_;
    std::unique_ptr<CredentialBox> writeCommunity_;
    std::unique_ptr<CredentialBox> telnetPassword_;

    QLabel* lb_snmplogin_ = nullptr;
    QLabel* lb_snmpset_ = nullptr;
    QButtonGroup* rg_snmpver_ = nullptr;
    QRadioButton* rb_snmpv2_ = nullptr;
    QRadioButton* rb_snmpv3_ = nullptr;
    UserFields readUser_{store::UserRole::read};
    QCheckBox* chk_v3write_ = nullptr;
    UserFields writeUser_{store::UserRole::write};
};

}  // namespace tarnwick::console
