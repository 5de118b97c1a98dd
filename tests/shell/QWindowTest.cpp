// The main window's shell: layout around the viewer, the menus and the keys that end a run.
#include "ShellFixture.h"

#include "raycast/Raycaster.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "NotifyCapture.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <memory>

using velktest::ShellFixture;

class QWindowTest : public QObject
{
    Q_OBJECT

private:
    // The main window around a viewer on a tree without configuration (nothing to render).
    void openWindow(const QRect& geometry = QRect(30, 30, 320, 240))
    {
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(geometry);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        m_pWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_pWindow));
    }

    QAction* menuAction(int menu, int item)
    {
        const QList<QAction*> menus = m_pWindow->menuBar()->actions();
        if (menu >= menus.size() || menus.at(menu)->menu() == nullptr) return nullptr;
        const QList<QAction*> items = menus.at(menu)->menu()->actions();
        return item < items.size() ? items.at(item) : nullptr;
    }

    std::unique_ptr<ShellFixture> m_fixture;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;

private slots:
    void init()
    {
        m_fixture = std::make_unique<ShellFixture>();
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
    }

    void cleanup()
    {
        // As at the end of a run: the last reference destroys the viewer widget, which leaves
        // the window (deleting the window first would delete the widget under the reference).
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_quiet.reset();
        m_fixture.reset();
    }

    void aWindowWithoutViewerStaysHidden()
    {
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(nullptr);
        QVERIFY(!m_pWindow->isVisible());
        QCOMPARE(m_pWindow->getViewer(), nullptr);
        QVERIFY(m_pWindow->menuBar()->actions().isEmpty());
    }

    void takesTheViewersPlaceAndShape()
    {
        openWindow(QRect(30, 30, 360, 270));
        QVERIFY(m_pWindow->isVisible());
        QCOMPARE(m_pWindow->centralWidget(), static_cast<QWidget*>(m_pViewer.get()));
        QCOMPARE(m_pWindow->geometry(), QRect(30, 30, 360, 270));
        // The view fills the window below the menu bar.
        const int menuHeight = m_pWindow->menuBar()->height();
        QVERIFY(menuHeight > 0);
        QCOMPARE(m_pViewer->geometry(), QRect(0, menuHeight, 360, 270 - menuHeight));
        QCOMPARE(QString(m_pWindow->metaObject()->className()), QString("ozmGUI::QWindow"));
    }

    void buildsTheMenus()
    {
        openWindow();
        const QList<QAction*> menus = m_pWindow->menuBar()->actions();
        QCOMPARE(menus.size(), 3);
        QCOMPARE(menus.at(0)->text(), QString("&File"));
        QCOMPARE(menus.at(1)->text(), QString("&Editors"));
        QCOMPARE(menus.at(2)->text(), QString("&View"));

        QAction* exit = menuAction(0, 0);
        QVERIFY(exit != nullptr);
        QCOMPARE(exit->text(), QString("E&xit"));
        QCOMPARE(exit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_E));
        QAction* editor = menuAction(1, 0);
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->text(), QString("&Transfer Function Editor"));
        QCOMPARE(editor->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    }

    void viewLightingSwitchesTheRayCastersLighting()
    {
        m_fixture->writeConfig(ShellFixture::validConfig());
        openWindow();
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
        QAction* lighting = menuAction(2, 0);
        QVERIFY(lighting != nullptr);
        QCOMPARE(lighting->text(), QString("&Lighting"));
        QVERIFY(lighting->isCheckable());
        QVERIFY(lighting->isChecked());
        QVERIFY(rc->getLighting());
        lighting->trigger();
        QVERIFY(!rc->getLighting());
        lighting->trigger();
        QVERIFY(rc->getLighting());
    }

    // Each way of ending a run closes the window.
    void endsTheRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Escape in the view") << "escape-view";
        QTest::newRow("Alt+E") << "alt-e";
        QTest::newRow("File, Exit") << "menu";
    }

    void endsTheRun()
    {
        QFETCH(QString, how);
        openWindow();
        if (how == "escape") {
            QTest::keyClick(m_pWindow, Qt::Key_Escape);
        } else if (how == "escape-view") {
            // The view passes keys on after the scene-graph handlers have seen them.
            m_pViewer->setFocus();
            QTest::keyClick(m_pViewer.get(), Qt::Key_Escape);
        } else if (how == "alt-e") {
            QTest::keyClick(m_pWindow, Qt::Key_E, Qt::AltModifier);
        } else {
            menuAction(0, 0)->trigger();
        }
        // (That this ends the event loop and the program is checked on the real program.)
        QTRY_VERIFY(!m_pWindow->isVisible());
    }

    void otherKeysDoNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("x") << int(Qt::Key_X) << int(Qt::NoModifier);
        QTest::newRow("E") << int(Qt::Key_E) << int(Qt::NoModifier);
        QTest::newRow("Alt+X") << int(Qt::Key_X) << int(Qt::AltModifier);
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    }

    void otherKeysDoNothing()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        openWindow();
        QTest::keyClick(m_pWindow, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::qWait(50);
        QVERIFY(m_pWindow->isVisible());
        QVERIFY(!m_pViewer->done());
    }
};

QTEST_MAIN(QWindowTest)
#include "QWindowTest.moc"
