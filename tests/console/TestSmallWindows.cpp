#include "ConsoleTestSupport.h"
#include "ConsoleLook.h"
#include <QTest>
class TestSmallWindows : public QObject {
    Q_OBJECT
private slots:
    void placeholder() { QVERIFY(false); }
};
int main(int argc, char* argv[])
{
    tarnwick::testutils::Sandbox runtime;
    tarnwick::testutils::prepareOffscreenRun(runtime.path());
    QApplication app(argc, argv);
    tarnwick::console::applyConsoleFont(app);
    TestSmallWindows test;
    return QTest::qExec(&test, argc, argv);
}
#include "TestSmallWindows.moc"
