#pragma once

#include "shell/DataSource.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace ozmGUI {

// The program's command line, `velk [OPTIONS] [PATH...]`, read with Qt's parser. It needs no
// application object, so --help and --version work without a display.
class QCommandLine
{
public:
    enum Action { RUN, SHOW_HELP, SHOW_VERSION, FAIL };

    // The exit code of a command line that cannot be run.
    static const int UsageExitCode = 2;

    // `arguments` as in argv, the program first.
    explicit QCommandLine(const QStringList& arguments);
    // The program's own argv. A PATH whose bytes are no name in the system's encoding (Latin-1
    // bytes under UTF-8) cannot be held by a QString and opened again: it is refused as such.
    QCommandLine(int argc, const char* const* argv);

    Action action() const { return m_eAction; }
    // For RUN: what to open (NONE: the tree of FARROW_FILE_PATH).
    const DataSource& source() const { return m_source; }
    // For RUN: the view's size in pixels from --size, or an empty size for the default.
    QSize viewSize() const { return m_viewSize; }
    // For RUN: the view's place on a screen whose free area is `available`. The size of --size
    // is taken as it is; the default, kDefaultSize at kDefaultPlace, is kept where it fits and
    // otherwise made smaller to leave the margin of kDefaultPlace round it (an empty area, as
    // without a screen, fits anything).
    QRect windowGeometry(const QRect& available) const;
    static constexpr QSize kDefaultSize{1440, 1080};
    // For RUN: the view file of --view to lay onto the data ("" for none).
    const QString& viewFile() const { return m_sViewFile; }
    // For RUN: the picture of --screenshot to write instead of showing a window ("" for the
    // window), its size (--size, else kDefaultSize) and the step of a series (--step N, 0-based).
    const QString& screenshotPath() const { return m_sScreenshot; }
    bool isScreenshot() const { return !m_sScreenshot.isEmpty(); }
    QSize screenshotSize() const { return m_viewSize.isEmpty() ? kDefaultSize : m_viewSize; }
    unsigned int screenshotStep() const { return m_uStep; }
    static constexpr QPoint kDefaultPlace{30, 30};

    // For FAIL: what is wrong; for SHOW_HELP / SHOW_VERSION: the text to print.
    const QString& text() const { return m_sText; }

    static QString helpText();
    static QString versionText();

private:
    // `undecodable`: the arguments whose bytes did not survive decoding.
    void read(const QStringList& arguments, const QStringList& undecodable);

    Action m_eAction;
    DataSource m_source;
    QSize m_viewSize;
    QString m_sViewFile;
    QString m_sScreenshot;
    unsigned int m_uStep = 0;
    QString m_sText;
};

} // namespace ozmGUI
