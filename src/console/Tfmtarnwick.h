#pragma once

#include "DataQuery.h"
#include "MakerRegistry.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QDate;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableView;
class QTextBrowser;

namespace tarnwick::store {
class Database;
}
namespace tarnwick::snmp {
class ToolRunner;
}

namespace tarnwick::console {

class GridModel;
class Tfmsearch;
class TrafficChartView;
class PortStatusView;
class IpStatusView;
class MacLogView;
struct FoundDevice;

// The supplier's web site; its page show.php belongs in the bottom pane.
inline constexpr const char* kSupplierSite = "http://www.example.com/";
inline constexpr const char* kSupplierPage = "show.php";

// The main window's caption, which is also the application's title.
QString mainCaption();

// The console's main window: the switch list at the left, the four views of the
// selected switch (port states, port-to-MAC, MAC log, traffic chart) and the
// supplier's page at the bottom. It owns the console's one database connection.
class Tfmtarnwick : public QMainWindow {
    Q_OBJECT
public:
    // dataFolder holds tarnstore.sqlite and the credential key, toolFolder the
    // SNMP tools; both end with a path separator (installed, both are the
    // executables' folder). Start-up runs here: the database is opened, the
    // switches are listed and the first one is shown. The window starts the set
    // tool itself, to tell in its status bar how the tool ended; tools is not
    // used any more and stays for the programs that pass it.
    Tfmtarnwick(std::string dataFolder, std::string toolFolder, snmp::ToolRunner& tools, QWidget* parent = nullptr);
    ~Tfmtarnwick() override;

    // For the other console windows: the connection (null when it could not be opened),
    store::Database* connection() const { return db_.get(); }
    // the credential key beside the database, the folder of the SNMP tools,
    std::string credentialKeyPath() const;
    const std::string& toolFolder() const { return toolFolder_; }
    // the number of listed switches,
    int switchCount() const;
    // the selected switch address (the trimmed entry of the hidden list), if any,
    std::optional<std::string> selectedSwitch() const;
    // and the lists and views, which the switch settings window reloads.
    void loadSwitchList();
    void selectSwitchIndex(int index);
    void openPortStatus(const std::string& ip);
    void openIpStatus(const std::string& ip);
    void openMacLog(const std::string& ip, const std::string& date, const std::string& mac);
    // The MAC log of one day, every MAC; the filter controls show that filter.
    void openMacLogOfDay(const std::string& ip, const QDate& day);

    // The sample time of every point of a chart series (0 receive, 1 transmit), in point order.
    QStringList pointLabels(int series) const;

    // The makers of MAC address blocks, read once at start.
    std::shared_ptr<const MakerRegistry> makers() const { return makers_; }
    // Selects the device's switch and shows the device: a bound device on its
    // row of the port-to-MAC view, a remembered one in the MAC log filtered to
    // its MAC. False when its switch is not listed (any more).
    bool showDevice(const FoundDevice& device);

    // Runs a step; a failed statement is shown in the error box. Returns false then.
    bool guarded(const std::function<void()>& step);

public slots:
    void listname_ipClick();
    void BitBtn4Click();
    void bt_exblockClick();
    void btn_logClick();
    void BitBtn3Click();
    void SWitch1Click();
    void Mail1Click();
    void N3Click();
    void datamenuClick();
    void N2Click();
    void Search1Click();

private:
    void FormCreate();
    void buildMenu();
    QWidget* buildLeftPanel();


    int px(int designPixels) const;

    std::string dataFolder_;
    std::string toolFolder_;
    std::unique_ptr<store::Database> db_;
    double scale_ = 1.0;

    DataQuery ip_Qry_;

    QListWidget* listname_ip_ = nullptr;
    QListWidget* list_ip_ = nullptr;
    bool fillingLists_ = false;
    bool selectedOnPress_ = false;
    QTabWidget* pages_ = nullptr;
    PortStatusView* portStatus_ = nullptr;
    IpStatusView* ipStatus_ = nullptr;
    MacLogView* macLog_ = nullptr;
    TrafficChartView* chart_ = nullptr;
    QTextBrowser* WebBrowser_ = nullptr;
    std::shared_ptr<const MakerRegistry> makers_;
    Tfmsearch* fmsearch_ = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tarnwick::console
