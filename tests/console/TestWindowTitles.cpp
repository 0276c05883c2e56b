// The windows' titles as the window system shows them: runs on the X11
// platform (under Xvfb) and reads each window's _NET_WM_NAME back with xprop.

#include "ConsoleTestSupport.h"

#include "ConsoleLook.h"
#include "PopupMessage.h"
#include "Tfmabout.h"
#include "Tfmdatainit.h"
#include "Tfmmailset.h"
#include "Tfmswitchip.h"
#include "Tfmswpolicy.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace tarnwick;
using namespace tarnwick::testutils;

namespace {

// The title the window system holds for a shown top-level window.
QString windowSystemTitle(QWidget* window)
{
    // Handles what is still queued in this process first, since xprop is a separate process and
    // sees only what has reached the window system.
    QCoreApplication::processEvents();
    QProcess xprop;
    // The 8x format makes xprop print the property as hex bytes, so the result does not depend on
    // how it would render non-ASCII text.
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("-f"), QStringLiteral("_NET_WM_NAME"), QStringLiteral("8x"),
                                          QStringLiteral("_NET_WM_NAME")});
    // A failure comes back as text in place of the title, so the caller's comparison fails and
    // shows the reason.
    if (!xprop.waitForFinished(5000) || xprop.exitCode() != 0)
        return QStringLiteral("(xprop failed: %1 %2)").arg(xprop.errorString(), QString::fromLocal8Bit(xprop.readAllStandardError()));
    // _NET_WM_NAME(UTF8_STRING) = 0x53, 0x77, ...
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    QByteArray bytes;
    // Only what follows the first '=' is searched; "0x53, 0x77" gives the bytes of "Sw". Output
    // without '=' gives an empty title.
    const auto hex = QRegularExpression(QStringLiteral("0x([0-9a-fA-F]{1,2})")).globalMatch(out.section(QLatin1Char('='), 1));
    for (auto it = hex; it.hasNext();)
        bytes.append(static_cast<char>(it.next().captured(1).toInt(nullptr, 16)));
    // Decoded only once all bytes are collected, because one character can span several: 確 is E7
    // A2 BA.
    return QString::fromUtf8(bytes);
}

}  // namespace

class TestWindowTitles : public QObject {
    Q_OBJECT

private slots:
    void runsOnTheWindowSystem();
    void windowTitlesAreExact();
    void messageBoxTitlesAreExact_data();
    void messageBoxTitlesAreExact();
};

void TestWindowTitles::runsOnTheWindowSystem()
{
    // The other tests hand winId() to xprop, which works only if it is an X11 window id.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestWindowTitles::windowTitlesAreExact()
{
    ConsoleUnderTest c;
    addSwitch(*c.db, "10.0.0.1", std::string("a"));
    auto& main = c.start();
    QCOMPARE(windowSystemTitle(&main), console::mainCaption());

    console::Tfmswitchip switches(main);
    console::Tfmswpolicy policy(main);
    policy.Load("10.0.0.1");
    console::Tfmmailset mail(main);
    console::Tfmdatainit reset(main);
    console::Tfmabout about(&main);
    const std::pair<QDialog*, QString> windows[] = {{&switches, QStringLiteral("Switch IP資訊")},
                                                    {&policy, QStringLiteral("規則設定")},
                                                    {&mail, QStringLiteral("Mail 設定")},
                                                    {&reset, QStringLiteral("資料初始")},
                                                    {&about, QStringLiteral("關於")}};
    for (const auto& [window, caption] : windows) {
        window->setModal(false);
        window->show();
        // A failed check returns from the whole test, so the windows after it are not looked at.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(windowSystemTitle(window), caption);
        window->hide();
    }
}

void TestWindowTitles::messageBoxTitlesAreExact_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::newRow("question") << 0 << "確認";
    QTest::newRow("information") << 1 << "訊息";
    QTest::newRow("error") << 2 << "錯誤";
    QTest::newRow("warning") << 3 << "警告";
    QTest::newRow("stop") << 4 << "停止";
    // -1 is no message kind: it makes the test call showDatabaseError instead of PopupMessage.
    QTest::newRow("database error") << -1 << console::mainCaption();
}

void TestWindowTitles::messageBoxTitlesAreExact()
{
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QString shown;
    auto* timer = new QTimer(this);
    int ticks = 0;
    timer->setInterval(20);
    // The call that opens the box holds up this function until the box closes, so the title is
    // read from a timer that the box's own event loop serves.
    connect(timer, &QTimer::timeout, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible()) {
            // 250 ticks of 20 ms allow the box about 5 s to appear.
            if (++ticks > 250)
                timer->stop();
            return;
        }
        // Stopped before the waiting below, which runs the event loop and could otherwise enter
        // this handler again for the same box.
        timer->stop();
        if (!QTest::qWaitForWindowExposed(box))
            qWarning("the box was not exposed");
        shown = windowSystemTitle(box);
        // Closes the box so that the blocked call returns; the title has to be read before this.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    timer->start();
    if (kind >= 0)
        console::PopupMessage(QStringLiteral("text"), kind);
    else
        console::showDatabaseError(nullptr, QStringLiteral("disk I/O error"));
    // Goes before the comparison, which may return early, and before the locals its handler
    // captured by reference.
    delete timer;
    QCOMPARE(shown, caption);
}

int main(int argc, char* argv[])
{
    Sandbox runtime;
    // Comes before QApplication, which picks its platform when constructed. The sandbox is
    // declared first and so outlives the application.
    prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    console::setUpConsoleApplication(app);
    TestWindowTitles test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestWindowTitles.moc"
