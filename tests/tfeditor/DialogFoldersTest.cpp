// The folder each kind of file dialog was last left in: kept in the user's settings per kind, the
// folder of a chosen file or folder, and the fallback when none is kept or it is gone.
#include "tfeditor/DialogFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using ozmGUI::DialogFolders;

class DialogFoldersTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        QCoreApplication::setOrganizationName(QStringLiteral("velk-test"));
        QCoreApplication::setApplicationName(QStringLiteral("folders"));
    }

    void init() { QSettings().clear(); }

    void theFolderOfTheChoiceIsKeptPerKind()
    {
        const QString data = m_dir.filePath(QStringLiteral("data"));
        const QString tables = m_dir.filePath(QStringLiteral("tables"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/tree")) && QDir().mkpath(tables));
        QCOMPARE(DialogFolders::last(QStringLiteral("open"), QStringLiteral("fallback")),
                 QStringLiteral("fallback"));
        DialogFolders::remember(QStringLiteral("open"), data + QStringLiteral("/ch2.nii.gz"));
        DialogFolders::remember(QStringLiteral("table"), tables + QStringLiteral("/ch2.velk-tf.toml"));
        QCOMPARE(DialogFolders::last(QStringLiteral("open")), data);
        QCOMPARE(DialogFolders::last(QStringLiteral("table")), tables);
        // A folder chosen (a data tree) leaves its dialog in the folder that holds it.
        DialogFolders::remember(QStringLiteral("open"), data + QStringLiteral("/tree"));
        QCOMPARE(DialogFolders::last(QStringLiteral("open")), data);
        // Also in a later run, which reads the settings anew.
        QSettings().sync();
        QCOMPARE(QSettings().value(QStringLiteral("dialogFolders/table")).toString(), tables);
    }

    void aFolderThatIsGoneGivesTheFallback()
    {
        const QString gone = m_dir.filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(gone));
        DialogFolders::remember(QStringLiteral("open"), gone + QStringLiteral("/a.nrrd"));
        QCOMPARE(DialogFolders::last(QStringLiteral("open")), gone);
        QVERIFY(QDir(gone).removeRecursively());
        QCOMPARE(DialogFolders::last(QStringLiteral("open"), QStringLiteral("fallback")),
                 QStringLiteral("fallback"));
    }
};

QTEST_GUILESS_MAIN(DialogFoldersTest)
#include "DialogFoldersTest.moc"
