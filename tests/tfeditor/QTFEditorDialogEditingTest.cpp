// The editor dialog keeping the user's work: the undo history restores the table byte for
// byte, files are saved and loaded (a broken one refused with a message), presets, the numbers
// of the selected trapezoid, the readout under the pointer, and a form whose texts fit.
#include "tfeditor/QTFEditTrapezoid.h"
#include "tfeditor/QTFEditorAxis.h"
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFLookupTable.h"
#include "tfeditor/TFPresets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <memory>
#include <vector>

using ozmGUI::QTFEditorDialog;
using ozmGUI::QTFEditorRenderArea;

namespace {

// The rasterised table of the dialog's trapezoids; empty for none (the scene's default).
std::vector<unsigned char> tableOf(QTFEditorDialog* dialog)
{
    const auto& trapezoids = dialog->trapezoids();
    if (trapezoids.empty()) return {};
    TFLookupTable table;
    table.resize(512.0f, 512.0f);
    table.rasterize(trapezoids);
    std::vector<unsigned char> bytes(table.data(), table.data() + table.numBytes());
    table.release();
    return bytes;
}

// Answers the next modal dialog of type T with `act`, keeping a copy of its text.
template <typename T>
void answerModal(std::function<void(T*)> act)
{
    QTimer::singleShot(0, [act]() {
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        QVERIFY2(dialog, "no modal dialog of the expected kind is open");
        act(dialog);
    });
}

void drag(QWidget* canvas, QList<QPoint> path)
{
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, path.front());
    for (int i = 1; i < path.size(); ++i) {
        QMouseEvent move(QEvent::MouseMove, path[i], canvas->mapToGlobal(path[i]), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, path.back());
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

class QTFEditorDialogEditingTest : public QObject
{
    Q_OBJECT

private:
    std::vector<float> m_histogram = std::vector<float>(512, 100.0f);
    std::unique_ptr<QTFEditorDialog> m_dialog;
    QTemporaryDir m_dir;

    QTFEditorRenderArea* canvas() const { return m_dialog->getRenderArea(); }
    QUndoStack* history() const { return m_dialog->undoStack(); }

    // Two trapezoids apart, the second active and recoloured, as a short session leaves them.
    void twoTrapezoids()
    {
        canvas()->addTrapezoid();
        drag(canvas(), {{256, 448}, {200, 448}, {150, 448}});
        canvas()->addTrapezoid();
        drag(canvas(), {{410, 512}, {500, 512}});
        canvas()->setActiveTrapezoidColor(QColor(200, 20, 20));
    }

private slots:
    void init()
    {
        m_dialog = std::make_unique<QTFEditorDialog>();
        m_dialog->setHistogram(m_histogram.data());
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    void cleanup() { m_dialog.reset(); }

    void undoAndRedoRestoreTheTable_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* a : {"add", "remove", "remove last", "drag", "colour", "preset", "numbers", "load"})
            QTest::newRow(a) << QString(a);
    }

    // Each action is one step; undoing it gives back the table before it byte for byte,
    // redoing it the table after it.
    void undoAndRedoRestoreTheTable()
    {
        QFETCH(QString, action);
        twoTrapezoids();
        if (action == "remove last") {
            canvas()->removeTrapezoid();
        }
        const QString file = m_dir.filePath("other.toml");
        writeFile(file, "data_min = 0.0\ndata_max = 1.0\n[[trapezoid]]\ncorners = [0.5, 0.6, 0.7, 0.9]\n"
                        "opacity = 1.0\ncolor = [0, 0, 255]\n");
        const std::vector<unsigned char> before = tableOf(m_dialog.get());
        const int steps = history()->count();

        if (action == "add") {
            QTest::mouseClick(m_dialog->m_wdgAddTrapezoidButton, Qt::LeftButton);
        } else if (action.startsWith("remove")) {
            QTest::mouseClick(m_dialog->m_wdgRemoveTrapezoidButton, Qt::LeftButton);
        } else if (action == "drag") {
            // Many moves, one step.
            drag(canvas(), {{307, 384}, {320, 300}, {330, 200}, {340, 100}, {350, 50}});
        } else if (action == "colour") {
            answerModal<QColorDialog>([](QColorDialog* d) {
                d->setCurrentColor(QColor(5, 250, 5));
                d->accept();
            });
            QTest::mouseClick(m_dialog->m_wdgColorPickButton, Qt::LeftButton);
        } else if (action == "preset") {
            m_dialog->applyPreset(TFPresets::BlackBody);
        } else if (action == "numbers") {
            m_dialog->m_wdgOpacitySpin->setValue(0.9);
        } else {
            QString error;
            QVERIFY2(m_dialog->loadTransferFunction(file, error), qPrintable(error));
        }
        const std::vector<unsigned char> after = tableOf(m_dialog.get());
        QVERIFY2(after != before, "the action changed nothing");
        QCOMPARE(history()->count(), steps + 1);

        // The keys, in the dialog's window (a colour dialog may just have left it).
        m_dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
        QTest::keySequence(m_dialog.get(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        QVERIFY(tableOf(m_dialog.get()) == before);
        QTest::keySequence(m_dialog.get(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        QVERIFY(tableOf(m_dialog.get()) == after);
        // And back through the whole session to the start, and forward again.
        while (history()->canUndo())
            history()->undo();
        QVERIFY(tableOf(m_dialog.get()).empty());
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->count(), 0);
        QCOMPARE(m_dialog->m_wdgColorLabel->text(), QStringLiteral("Default"));
        while (history()->canRedo())
            history()->redo();
        QVERIFY(tableOf(m_dialog.get()) == after);
        // The combo box lists what the canvas holds, the active one current.
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->count(), canvas()->numTrapezoids());
        const QString current = canvas()->numTrapezoids() == 0
                                    ? QString()
                                    : QStringLiteral("Trapezoid ID: %1").arg(canvas()->activeId());
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->currentText(), current);
    }

    // Presses and releases that change nothing leave no step.
    void nothingChangedIsNoStep()
    {
        canvas()->addTrapezoid();
        const int steps = history()->count();
        drag(canvas(), {{40, 40}, {60, 60}}); // on no handle
        drag(canvas(), {{256, 448}, {256, 448}});
        canvas()->setActiveTrapezoidColor(canvas()->trapezoid(0)->color());
        QCOMPARE(history()->count(), steps);
    }

    // Save, change, load: the saved table is back, the editor unmodified; the file records
    // the data range.
    void saveAndLoadThroughTheDialog()
    {
        m_dialog->setDataRange(-50.0, 150.0);
        twoTrapezoids();
        QVERIFY(m_dialog->isModified());
        const std::vector<unsigned char> saved = tableOf(m_dialog.get());
        const QString path = m_dir.filePath("mine.toml");
        QString error;
        QVERIFY2(m_dialog->saveTransferFunction(path, error), qPrintable(error));
        QVERIFY(!m_dialog->isModified());
        QCOMPARE(m_dialog->filePath(), path);

        m_dialog->applyPreset(TFPresets::GreyRamp);
        QVERIFY(m_dialog->isModified());
        QVERIFY2(m_dialog->loadTransferFunction(path, error), qPrintable(error));
        QVERIFY(tableOf(m_dialog.get()) == saved);
        QVERIFY(!m_dialog->isModified());

        // The same file on a data set of half the range: the trapezoids land by value, what
        // lies beyond the new maximum at the canvas's edge.
        std::vector<double> values;
        for (const QPointF& p : m_dialog->trapezoids()[0]->points())
            values.push_back(m_dialog->valueAt(p.x()));
        QVERIFY(values[2] < 50.0 && values[3] > 50.0);
        m_dialog->setDataRange(-50.0, 50.0);
        QVERIFY2(m_dialog->loadTransferFunction(path, error), qPrintable(error));
        const QPolygonF& first = m_dialog->trapezoids()[0]->points();
        for (int i = 1; i < 3; ++i)
            QVERIFY(qAbs(m_dialog->valueAt(first[i].x()) - values[size_t(i)]) < 1e-9);
        // The left foot lay a little below the old minimum, further below the new one.
        QVERIFY(first[0].x() > -1.0 && first[0].x() < 0.0);
        QVERIFY2(first[3].x() > 512.0 && first[3].x() < 513.0, qPrintable(QString::number(first[3].x())));
    }

    void brokenFileIsRefusedWithAMessage()
    {
        twoTrapezoids();
        const std::vector<unsigned char> before = tableOf(m_dialog.get());
        const int steps = history()->count();
        const QString path = m_dir.filePath("broken.toml");
        writeFile(path, "data_min = 0.0\ndata_max = 1.0\n[[trapezoid]]\ncorners = [0.5, 0.4, 0.7, 0.9]\n"
                        "opacity = 1.0\ncolor = [0, 0, 255]\n");
        QString text;
        answerModal<QMessageBox>([&text](QMessageBox* box) {
            text = box->text();
            box->accept();
        });
        QVERIFY(!m_dialog->loadWithMessage(path));
        QVERIFY2(text.contains(path + ":4: \"corners\" must rise"), qPrintable(text));
        QVERIFY(tableOf(m_dialog.get()) == before);
        QCOMPARE(history()->count(), steps);
        QVERIFY(m_dialog->isModified());
    }

    // The four corners and the opacity as data values and the colour as numbers, in step with
    // a drag while it goes on; typed numbers move the trapezoid within its limits.
    void numbersFollowTheDragAndMoveTheTrapezoid()
    {
        m_dialog->setDataRange(0.0, 256.0);
        canvas()->addTrapezoid();
        QCOMPARE(m_dialog->m_wdgLeftFootSpin->value(), 51.2);
        QCOMPARE(m_dialog->m_wdgTopRightSpin->value(), 153.6);
        QCOMPARE(m_dialog->m_wdgOpacitySpin->value(), 0.25);
        QCOMPARE(m_dialog->m_wdgRedSpin->value(), 230);

        QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(205, 384));
        QMouseEvent move(QEvent::MouseMove, QPointF(180, 256), canvas()->mapToGlobal(QPointF(180, 256)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas(), &move);
        // Before the release.
        QCOMPARE(m_dialog->m_wdgTopLeftSpin->value(), 90.0);
        QCOMPARE(m_dialog->m_wdgOpacitySpin->value(), 0.5);
        QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(180, 256));

        m_dialog->m_wdgRightFootSpin->setValue(200.0);
        QCOMPARE(canvas()->trapezoid(0)->points()[3].x(), 400.0);
        // Past the top right: held at it.
        m_dialog->m_wdgLeftFootSpin->setValue(250.0);
        QCOMPARE(canvas()->trapezoid(0)->points()[0].x(), 180.0);
        QCOMPARE(m_dialog->m_wdgLeftFootSpin->value(), 90.0);
        m_dialog->m_wdgGreenSpin->setValue(10);
        QCOMPARE(canvas()->trapezoid(0)->color(), QColor(230, 10, 230));
        QCOMPARE(m_dialog->m_wdgColorLabel->text(), QStringLiteral("R: 230 G: 10 B: 230"));
        // Without a trapezoid, there is nothing to edit.
        canvas()->removeTrapezoid();
        QVERIFY(!m_dialog->m_wdgNumbersGrpBox->isEnabled());
    }

    void readoutAndAxesShowDataValues()
    {
        m_dialog->setDataRange(10.0, 20.0);
        QTest::mouseMove(canvas(), QPoint(256, 128));
        QTRY_COMPARE(m_dialog->readoutLabel()->text(), QStringLiteral("Value: 15    Opacity: 0.750"));
        const std::vector<double> ticks = m_dialog->valueAxis()->ticks();
        QCOMPARE(ticks, std::vector<double>({10, 12, 14, 16, 18, 20}));
        QCOMPARE(m_dialog->opacityAxis()->ticks(), std::vector<double>({0, 0.2, 0.4, 0.6, 0.8, 1.0}));
        QCOMPARE(m_dialog->valueAxis()->width(), canvas()->width());
        QCOMPARE(m_dialog->opacityAxis()->height(), canvas()->height());
        // The axis lies right under the canvas, column for column.
        QCOMPARE(m_dialog->valueAxis()->geometry().left(), canvas()->geometry().left());
        QCOMPARE(m_dialog->opacityAxis()->geometry().top(), canvas()->geometry().top());
    }

    void presetsAreEditableTrapezoids()
    {
        // A background pile at the low end and the data's own peak at column 300.
        std::vector<float> bins(512, 5.0f);
        bins[0] = bins[1] = 512.0f;
        for (int i = 280; i <= 320; ++i)
            bins[size_t(i)] = 5.0f + 2.0f * float(20 - std::abs(i - 300));
        QCOMPARE(TFPresets::prominentPeak(bins), 300);
        m_dialog->setHistogram(bins.data());
        for (int p = 0; p < TFPresets::Count; ++p) {
            m_dialog->applyPreset(TFPresets::Preset(p));
            QVERIFY(!m_dialog->trapezoids().empty());
            for (auto* t : m_dialog->trapezoids()) {
                const QPolygonF& c = t->points();
                QVERIFY(0 <= c[0].x() && c[0].x() <= c[1].x() && c[2].x() - c[1].x() > 10 &&
                        c[2].x() <= c[3].x() && c[3].x() <= 512);
            }
            QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->count(), int(m_dialog->trapezoids().size()));
        }
        // The iso-surface is an opaque band around the peak.
        const QPolygonF& iso = m_dialog->trapezoids()[0]->points();
        QVERIFY(iso[1].x() < 300 && iso[2].x() > 300 && iso[1].y() == 0.0);
        QCOMPARE(m_dialog->m_wdgPresetButton->menu()->actions().size(), int(TFPresets::Count));
        // Edited like any other: a drag of its top.
        drag(canvas(), {{300, 0}, {300, 100}});
        QCOMPARE(m_dialog->trapezoids()[0]->points()[1].y(), 100.0);
    }

    // The colour dialog opens at the trapezoid's colour.
    void colourDialogStartsAtTheTrapezoidsColour()
    {
        canvas()->addTrapezoid();
        canvas()->setActiveTrapezoidColor(QColor(12, 34, 56));
        QColor initial;
        answerModal<QColorDialog>([&initial](QColorDialog* d) {
            initial = d->currentColor();
            d->reject();
        });
        QTest::mouseClick(m_dialog->m_wdgColorPickButton, Qt::LeftButton);
        QCOMPARE(initial, QColor(12, 34, 56));
    }
};

// The form with the fonts of two sizes: every text fits in its widget, the canvas stays 512 x
// 512. Grabs of both land in <build>/tests to be looked at.
class QTFEditorDialogFontTest : public QObject
{
    Q_OBJECT

private slots:
    void noTextIsClipped_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("8 pt") << 8;
        QTest::newRow("14 pt") << 14;
    }

    void noTextIsClipped()
    {
        QFETCH(int, points);
        const QFont before = QApplication::font();
        QFont font = before;
        font.setPointSize(points);
        QApplication::setFont(font);
        std::vector<float> histogram(512, 100.0f);
        {
            QTFEditorDialog dialog;
            dialog.setHistogram(histogram.data());
            dialog.setDataRange(-1234.5, 65535.0);
            for (int i = 0; i < 106; ++i)
                dialog.getRenderArea()->addTrapezoid();
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(dialog.getRenderArea()->size(), QSize(512, 512));

            int checked = 0;
            for (QWidget* w : dialog.findChildren<QWidget*>()) {
                if (!w->isVisibleTo(&dialog)) continue;
                QString text;
                QSize need;
                if (auto* label = qobject_cast<QLabel*>(w)) {
                    text = label->text();
                    need = label->sizeHint();
                } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    text = button->text();
                    need = button->sizeHint();
                } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
                    text = box->title();
                    need = QSize(box->fontMetrics().horizontalAdvance(box->title()),
                                 box->fontMetrics().height());
                } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                    text = combo->currentText();
                    need = combo->sizeHint();
                } else {
                    continue;
                }
                if (text.isEmpty()) continue;
                ++checked;
                QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                         qPrintable(QStringLiteral("\"%1\" (%2) is %3 x %4, needs %5 x %6")
                                        .arg(text, w->objectName())
                                        .arg(w->width())
                                        .arg(w->height())
                                        .arg(need.width())
                                        .arg(need.height())));
            }
            QVERIFY(checked > 20);
            const QString out = qEnvironmentVariable("VELK_BINARY_DIR");
            if (!out.isEmpty())
                dialog.grab().save(
                    QDir(out).filePath(QStringLiteral("tests/tfeditor_dialog_%1pt.png").arg(points)));
        }
        QApplication::setFont(before);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int status = 0;
    {
        QTFEditorDialogEditingTest editing;
        status |= QTest::qExec(&editing, argc, argv);
    }
    {
        QTFEditorDialogFontTest fonts;
        status |= QTest::qExec(&fonts, argc, argv);
    }
    return status;
}

#include "QTFEditorDialogEditingTest.moc"
