/*
 * Drives the transfer function editor dialog with simulated mouse input and checks that its
 * widgets, its canvas and its signals agree. The dialog tests get a new dialog per run, and most
 * begin by setting a histogram, because the buttons stay disabled until there is one. A second
 * test class sets up the generated form on a plain QDialog, so layout, sizes and names are pinned
 * apart from what the dialog changes at run time. main() runs both classes under one QApplication
 * and merges their results into the exit code.
 */
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditTrapezoid.h"
#include "tfeditor/QTFEditorRenderArea.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using ozmGUI::QTFEditorDialog;
using ozmGUI::QTFEditorRenderArea;

namespace {

// Answers the next modal colour dialog: picks `color`, or cancels when it is invalid.
// `initial` receives the colour the dialog opened with.
void answerColorDialog(QColor color, QColor* initial)
{
    // The click that opens the colour dialog does not return until that dialog closes, so the
    // answer is queued beforehand and runs inside the dialog's own event loop. `color` is captured
    // by value because this function has returned by then; `initial` must still point to a live
    // object.
    QTimer::singleShot(0, [color, initial]() {
        // The cast gives null both when no modal widget is active and when the active one is of
        // another type, which leads to the search below.
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // Falls back to the top-level windows, taking a colour dialog only if it is visible,
            // so that a hidden instance is not answered by mistake.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QColorDialog*>(w); d && d->isVisible()) dialog = d;
            }
        }
        // A failure here returns from the lambda only; the test body carries on with its own
        // comparisons.
        QVERIFY2(dialog, "no colour dialog is open");
        // Read before setCurrentColor(), which would overwrite the colour the dialog opened with.
        if (initial) *initial = dialog->currentColor();
        if (color.isValid()) {
            dialog->setCurrentColor(color);
            dialog->accept();
        } else {
            // Closes the dialog without a choice, the path on which the trapezoid must keep its
            // colour.
            dialog->reject();
        }
    });
}

// Sends one press, one move and one release in canvas coordinates. The press chooses the handle,
// so `from` has to lie on one: a new trapezoid has its centre handle at (256, 448), and dragging
// that to (266, 448) shifts the shape by 10 pixels.
void drag(QWidget* canvas, QPoint from, QPoint to)
{
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace

// QtTest calls init() before and cleanup() after every test and every data row, so the tests can
// run in any order. They reach straight into the form's widgets, which ties them to the member
// names.
class QTFEditorDialogTest : public QObject
{
    Q_OBJECT

private:
    // One bin for each of the 512 canvas columns, all equally high. The canvas keeps this very
    // pointer, as the histogram() comparisons below show, so the vector must outlive the dialog
    // and must not be resized while a test runs.
    std::vector<float> m_histogram = std::vector<float>(512, 100.0f);
    // Sole owner of the dialog, through Qt's parent and child relation.
    std::unique_ptr<QWidget> m_parent;
    // Not owning; valid between init() and cleanup().
    QTFEditorDialog* m_dialog = nullptr;

    // Asks the dialog each time, so no canvas pointer can outlast the dialog it belongs to.
    QTFEditorRenderArea* canvas() const { return m_dialog->getRenderArea(); }

    // Goes through the real button and its connections. A disabled button ignores the click, so a
    // histogram has to be set first.
    void clickAdd() { QTest::mouseClick(m_dialog->m_wdgAddTrapezoidButton, Qt::LeftButton); }
    void clickRemove() { QTest::mouseClick(m_dialog->m_wdgRemoveTrapezoidButton, Qt::LeftButton); }

private slots:
    void init()
    {
        // The parent itself is never shown; a dialog is a window of its own and becomes visible
        // without it.
        m_parent = std::make_unique<QWidget>();
        m_dialog = new QTFEditorDialog(m_parent.get());
        m_dialog->show();
        // Mouse events and final layout sizes need a window that is really up. If the wait fails,
        // QtTest skips the test body.
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    }

    void cleanup()
    {
        m_parent.reset(); // takes the dialog with it
        // The pointer would otherwise dangle until the next init().
        m_dialog = nullptr;
    }

    void formTextsAndInitialState()
    {
        QCOMPARE(m_dialog->objectName(), QStringLiteral("QTransferFunctionEditorBase"));
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Edit Transfer Function"));
        QCOMPARE(m_dialog->m_wdgBtGrpSelTrapezoid->title(), QStringLiteral("Trapezoid Selection"));
        QCOMPARE(m_dialog->m_wdgAddTrapezoidButton->text(), QStringLiteral("Add Trapezoid"));
        QCOMPARE(m_dialog->m_wdgRemoveTrapezoidButton->text(), QStringLiteral("Remove Trapezoid"));
        QCOMPARE(m_dialog->m_wdgFuncEditGrpBox->title(), QStringLiteral("Function Editor"));
        QCOMPARE(m_dialog->m_wdgSliderHistScaleGrpBox->title(), QStringLiteral("Scale Histogram"));
        QCOMPARE(m_dialog->m_wdgColorGrpBox->title(), QStringLiteral("Trapezoid Color"));
        QCOMPARE(m_dialog->m_wdgColorPickButton->text(), QStringLiteral("Pick Color"));
        // No trapezoid yet: the label names the default function, on its colour.
        QCOMPARE(m_dialog->m_wdgColorLabel->text(), QStringLiteral("Default"));
        // Compared with the canvas's own default colour instead of a fixed value, so label and
        // canvas cannot drift apart.
        QCOMPARE(m_dialog->m_wdgColorLabel->palette().color(QPalette::Window), canvas()->defaultColor());
        QCOMPARE(m_dialog->m_wdgColorLabel->alignment(), Qt::AlignCenter);
        QCOMPARE(m_dialog->m_wdgActionsGrpBox->title(), QStringLiteral("Actions"));
        QCOMPARE(m_dialog->m_wgdApplyButton->text(), QStringLiteral("Apply"));
        QCOMPARE(m_dialog->m_wdgAutoApplyCheckBox->text(), QStringLiteral("Auto Apply"));
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->count(), 0);

        // Auto Apply starts ticked, and Apply is enabled exactly when it is not, so the two are
        // checked as opposites.
        QVERIFY(m_dialog->m_wdgAutoApplyCheckBox->isChecked());
        QVERIFY(!m_dialog->m_wgdApplyButton->isEnabled());
        QVERIFY(m_dialog->isAutoApply());
        QVERIFY(!m_dialog->isHistogramSet());
        // The casts give the braced list a single element type; with the different widget classes
        // the loop could not deduce one. The object name in the message tells which widget was
        // enabled.
        for (QWidget* w : {static_cast<QWidget*>(m_dialog->m_wdgSliderHistScale),
                           static_cast<QWidget*>(m_dialog->m_wdgBtGrpSelTrapezoid),
                           static_cast<QWidget*>(m_dialog->m_wdgTrapezoidSelCB),
                           static_cast<QWidget*>(m_dialog->m_wdgAddTrapezoidButton),
                           static_cast<QWidget*>(m_dialog->m_wdgRemoveTrapezoidButton),
                           static_cast<QWidget*>(m_dialog->m_wdgColorPickButton),
                           static_cast<QWidget*>(m_dialog->m_wdgAutoApplyCheckBox)})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    }

    void canvasSitsInTheFunctionEditorGroup()
    {
        QTFEditorRenderArea* area = canvas();
        QVERIFY(area);
        QCOMPARE(area->parentWidget(), m_dialog->m_wdgFuncEditGrpBox);
        // The bare form leaves this layout empty, so the canvas the dialog inserts is its first
        // item.
        QCOMPARE(m_dialog->m_wdgFuncEditGrpBox->layout()->indexOf(area), 0);
        QCOMPARE(area->size(), QSize(512, 512));
        // The margins depend on the style, so the expected size is computed from them. With 11
        // pixels on each side it would be 512 + 11 + 11 = 534.
        const QMargins m = m_dialog->m_wdgFuncEditGrpBox->layout()->contentsMargins();
        // The group's own layout may raise the minimum (for its title) once it is shown; it
        // never gets smaller than the canvas with the margins, and the canvas shows whole.
        const QSize least(512 + m.left() + m.right(), 512 + m.top() + m.bottom());
        QVERIFY(m_dialog->m_wdgFuncEditGrpBox->minimumSize().width() >= least.width());
        QVERIFY(m_dialog->m_wdgFuncEditGrpBox->minimumSize().height() >= least.height());
        QVERIFY(m_dialog->m_wdgFuncEditGrpBox->rect().contains(area->geometry()));
        // A dialog that was never shown has not had its layout raise the minimum, so here the size
        // can be compared exactly rather than as a lower bound.
        QTFEditorDialog hidden;
        QCOMPARE(hidden.m_wdgFuncEditGrpBox->minimumSize(), least);
        // The form sets this group to Expanding; the dialog has to override it because the canvas
        // does not grow.
        QCOMPARE(m_dialog->m_wdgFuncEditGrpBox->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(m_dialog->m_wdgFuncEditGrpBox->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // The dialog keeps the size its contents need.
        QCOMPARE(m_dialog->layout()->sizeConstraint(), QLayout::SetFixedSize);
        // SetFixedSize ties the window to its size hint, which replaces the size the form asks
        // for.
        QCOMPARE(m_dialog->size(), m_dialog->sizeHint());
        QCOMPARE(m_dialog->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(m_dialog->parentWidget(), m_parent.get());
    }

    void histogramEnablesTheControls()
    {
        // Null counts as no histogram: the flag stays false, the controls stay disabled and the
        // canvas holds no pointer.
        m_dialog->setHistogram(nullptr);
        QVERIFY(!m_dialog->isHistogramSet());
        QVERIFY(!m_dialog->m_wdgAddTrapezoidButton->isEnabled());
        QCOMPARE(canvas()->histogram(), nullptr);

        m_dialog->setHistogram(m_histogram.data());
        QVERIFY(m_dialog->isHistogramSet());
        // The same address is expected, not a copy of the values.
        QCOMPARE(canvas()->histogram(), m_histogram.data());
        QVERIFY(m_dialog->m_wdgSliderHistScale->isEnabled());
        QVERIFY(m_dialog->m_wdgBtGrpSelTrapezoid->isEnabled());
        QVERIFY(m_dialog->m_wdgTrapezoidSelCB->isEnabled());
        QVERIFY(m_dialog->m_wdgAddTrapezoidButton->isEnabled());
        QVERIFY(m_dialog->m_wdgRemoveTrapezoidButton->isEnabled());
        QVERIFY(m_dialog->m_wdgAutoApplyCheckBox->isEnabled());
        // Picking a colour needs an active trapezoid, and there is none yet.
        QVERIFY(!m_dialog->m_wdgColorPickButton->isEnabled());
        // Apply stays off for a different reason: Auto Apply is still ticked.
        QVERIFY(!m_dialog->m_wgdApplyButton->isEnabled());
    }

    void firstAddSelectsAndShowsTheTrapezoid()
    {
        m_dialog->setHistogram(m_histogram.data());
        // Both spies must exist before the click, since a spy records only what is emitted after
        // it was made.
        QSignalSpy activated(m_dialog, SIGNAL(trapezoidActivated(int)));
        QSignalSpy update(m_dialog, SIGNAL(updateTF()));
        clickAdd();
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->count(), 1);
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->itemText(0), QStringLiteral("Trapezoid ID: 0"));
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->currentIndex(), 0);
        // 230 in each channel is the colour a new trapezoid starts with; the label now shows it in
        // place of the default function's name.
        QCOMPARE(m_dialog->m_wdgColorLabel->text(), QStringLiteral("R: 230 G: 230 B: 230"));
        QCOMPARE(m_dialog->m_wdgColorLabel->palette().color(QPalette::Window), QColor(230, 230, 230));
        QVERIFY(m_dialog->m_wdgColorLabel->autoFillBackground());
        QCOMPARE(m_dialog->m_wdgColorLabel->alignment(), Qt::AlignCenter);
        // Filling the box and adding the trapezoid may each announce an activation, so the number
        // is left open and just the last one must name id 0.
        QVERIFY(activated.count() >= 1);
        QCOMPARE(activated.last()[0].toInt(), 0);
        QCOMPARE(canvas()->activeId(), 0);
        QVERIFY(m_dialog->m_wdgColorPickButton->isEnabled());
        // One addition means one update, even though the selection changes along with it.
        QCOMPARE(update.count(), 1);
        QCOMPARE(m_dialog->trapezoids().size(), size_t(1));

        // Saves a picture for viewing when the variable is set. The outcome of save() is not
        // checked, so it has no effect on the test.
        const QString out = qEnvironmentVariable("VELK_BINARY_DIR");
        if (!out.isEmpty())
            m_dialog->grab().save(QDir(out).filePath(QStringLiteral("tests/tfeditor_dialog.png")));
    }

    void selectingAnItemActivatesItsTrapezoid()
    {
        m_dialog->setHistogram(m_histogram.data());
        // Gives ids 0 to 105, so that ids of one, two and three digits all have to be read back
        // from the item texts.
        for (int i = 0; i < 106; ++i)
            clickAdd();
        QCOMPARE(canvas()->activeId(), 105);
        // Set directly on the trapezoid, past canvas and dialog, so the label can show it later
        // only by reading the colour when the item is selected.
        canvas()->trapezoid(12)->setColor(QColor(1, 22, 133));
        QComboBox* box = m_dialog->m_wdgTrapezoidSelCB;
        // Each entry differs from the one before, and 105, the current item, does not come first,
        // so every step is a real index change. findText() matches whole texts by default, so
        // looking for 10 does not stop at 105.
        for (int id : {7, 12, 105, 10}) {
            box->setCurrentIndex(box->findText(QStringLiteral("Trapezoid ID: %1").arg(id)));
            QCOMPARE(canvas()->activeId(), id);
        }
        box->setCurrentIndex(box->findText(QStringLiteral("Trapezoid ID: 12")));
        QCOMPARE(m_dialog->m_wdgColorLabel->text(), QStringLiteral("R: 1 G: 22 B: 133"));
    }

    // An item whose trapezoid is gone (or a text without an id) activates nothing.
    void unknownItemsActivateNothing()
    {
        // The two additions that follow leave id 1 active, the value that must survive the unknown
        // item.
        m_dialog->setHistogram(m_histogram.data());
        clickAdd();
        clickAdd();
        QSignalSpy activated(m_dialog, SIGNAL(trapezoidActivated(int)));
        m_dialog->m_wdgTrapezoidSelCB->addItem(QStringLiteral("Trapezoid ID: 40"));
        // Index 2 is the item just added by hand; no trapezoid has id 40, so the selection must
        // neither emit nor move the active id.
        m_dialog->m_wdgTrapezoidSelCB->setCurrentIndex(2);
        QCOMPARE(activated.count(), 0);
        QCOMPARE(canvas()->activeId(), 1);
        // No number reads as id 0, which exists.
        m_dialog->onCbTrapezoidSelected(-1);
        // The direct call passes an index without an item. Id 0 becomes active in place of 1, and
        // the spy sees its first signal.
        QCOMPARE(activated.count(), 1);
        QCOMPARE(canvas()->activeId(), 0);
    }

    void removingKeepsTheBoxInStep()
    {
        m_dialog->setHistogram(m_histogram.data());
        clickAdd();
        clickAdd();
        clickAdd();
        QComboBox* box = m_dialog->m_wdgTrapezoidSelCB;
        // Index and id are still equal here, 1 and 1. After the removal below index 1 holds id 2,
        // so the id has to come from the text and not from the position.
        box->setCurrentIndex(1);
        QCOMPARE(canvas()->activeId(), 1);
        clickRemove();
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), QStringLiteral("Trapezoid ID: 0"));
        QCOMPARE(box->itemText(1), QStringLiteral("Trapezoid ID: 2"));
        // After a removal the first remaining item is selected, and the canvas must follow it.
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(canvas()->activeId(), 0);
        QVERIFY(m_dialog->m_wdgColorPickButton->isEnabled());

        // The first click takes id 0 and leaves id 2 selected, the second takes id 2 and empties
        // the box.
        clickRemove();
        clickRemove();
        QCOMPARE(box->count(), 0);
        QVERIFY(!m_dialog->m_wdgColorPickButton->isEnabled());
        // -1 is the active id when there is no trapezoid.
        QCOMPARE(canvas()->activeId(), -1);
        QVERIFY(m_dialog->trapezoids().empty());

        // A removal with nothing left removes no item and still reports.
        QSignalSpy update(m_dialog, SIGNAL(updateTF()));
        // Remove stays enabled on an empty list, so this click still reaches the canvas.
        clickRemove();
        QCOMPARE(box->count(), 0);
        QCOMPARE(update.count(), 1);
    }

    // The slider counts in tenths, so the scale is the value divided by 10: 20 gives 2.0 and 1234
    // gives 123.4. The rows cover both ends of the range, one step and a value between steps.
    void sliderScalesTheHistogram_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<float>("scale");
        QTest::newRow("maximum") << 10000 << 1000.0f;
        QTest::newRow("one step up") << 20 << 2.0f;
        QTest::newRow("minimum") << 10 << 1.0f;
        QTest::newRow("in between") << 1234 << 123.4f;
    }

    void sliderScalesTheHistogram()
    {
        QFETCH(int, value);
        QFETCH(float, scale);
        m_dialog->setHistogram(m_histogram.data());
        QSlider* slider = m_dialog->m_wdgSliderHistScale;
        // The range starts at 10, not 0, so the scale never falls below 1.0.
        QCOMPARE(slider->minimum(), 10);
        QCOMPARE(slider->maximum(), 10000);
        QCOMPARE(slider->value(), 10);
        QCOMPARE(canvas()->histogramScale(), 1.0f);
        // A slider announces a value only when it changes, and it already stands at 10. The
        // minimum row therefore moves to 5000 first, so that going back to 10 has an effect; for
        // the other rows this call already sets the final value.
        slider->setValue(value == 10 ? 5000 : value);
        slider->setValue(value);
        // QCOMPARE compares floats with a small relative tolerance, so 123.4 need not match to the
        // last bit.
        QCOMPARE(canvas()->histogramScale(), scale);
    }

    // Every change emits updateTF() while Auto Apply is ticked; without it, only Apply does.
    void autoApplyAndApply()
    {
        m_dialog->setHistogram(m_histogram.data());
        QSignalSpy update(m_dialog, SIGNAL(updateTF()));
        clickAdd();
        QCOMPARE(update.count(), 1);
        // Grabs the new trapezoid at its centre handle. The whole drag adds one update, not one
        // per mouse event.
        drag(canvas(), QPoint(256, 448), QPoint(266, 448));
        QCOMPARE(update.count(), 2);
        // The colour is set on the canvas, past the dialog's button, so the dialog must learn of
        // it through the canvas's signal.
        canvas()->setActiveTrapezoidColor(Qt::red);
        QCOMPARE(update.count(), 3);

        QTest::mouseClick(m_dialog->m_wdgAutoApplyCheckBox, Qt::LeftButton);
        QVERIFY(!m_dialog->m_wdgAutoApplyCheckBox->isChecked());
        QVERIFY(!m_dialog->isAutoApply());
        QVERIFY(m_dialog->m_wgdApplyButton->isEnabled());
        // Add, drag, colour and remove are all tried while Auto Apply is off, and the count has to
        // stay at 3. The new trapezoid starts in the standard place, so the drag finds its centre
        // at (256, 448) again.
        clickAdd();
        drag(canvas(), QPoint(256, 448), QPoint(246, 448));
        canvas()->setActiveTrapezoidColor(Qt::green);
        clickRemove();
        QCOMPARE(update.count(), 3);
        // However many changes have piled up, Apply reports them with a single signal.
        QTest::mouseClick(m_dialog->m_wgdApplyButton, Qt::LeftButton);
        QCOMPARE(update.count(), 4);

        // Ticking the box again must not emit by itself: the count is 4 before it and 5 after the
        // next addition.
        QTest::mouseClick(m_dialog->m_wdgAutoApplyCheckBox, Qt::LeftButton);
        QVERIFY(m_dialog->isAutoApply());
        QVERIFY(!m_dialog->m_wgdApplyButton->isEnabled());
        clickAdd();
        QCOMPARE(update.count(), 5);
    }

    void pickingAColour()
    {
        m_dialog->setHistogram(m_histogram.data());
        clickAdd();
        clickAdd();
        // Id 1 is active as the latest addition. A colour unlike the standard 230 grey makes sure
        // the picker is opened with the trapezoid's own colour.
        canvas()->trapezoid(1)->setColor(QColor(9, 8, 7));
        QSignalSpy update(m_dialog, SIGNAL(updateTF()));
        QColor initial;
        // Has to come before the click, which blocks until the dialog is answered. `initial` is
        // filled in by the time the click returns.
        answerColorDialog(QColor(10, 200, 30), &initial);
        QTest::mouseClick(m_dialog->m_wdgColorPickButton, Qt::LeftButton);
        // The dialog opens at the colour being changed.
        QCOMPARE(initial, QColor(9, 8, 7));
        QCOMPARE(canvas()->trapezoid(1)->color(), QColor(10, 200, 30));
        // The inactive trapezoid must keep its colour.
        QCOMPARE(canvas()->trapezoid(0)->color(), QColor(230, 230, 230));
        QCOMPARE(m_dialog->m_wdgColorLabel->text(), QStringLiteral("R: 10 G: 200 B: 30"));
        QCOMPARE(m_dialog->m_wdgColorLabel->palette().color(QPalette::Window), QColor(10, 200, 30));
        QCOMPARE(update.count(), 1);

        // An invalid colour makes the helper cancel; nothing may change then, neither colour nor
        // label nor the update count.
        answerColorDialog(QColor(), nullptr);
        QTest::mouseClick(m_dialog->m_wdgColorPickButton, Qt::LeftButton);
        QCOMPARE(canvas()->trapezoid(1)->color(), QColor(10, 200, 30));
        QCOMPARE(m_dialog->m_wdgColorLabel->text(), QStringLiteral("R: 10 G: 200 B: 30"));
        QCOMPARE(update.count(), 1);
    }

    void closingHidesAndKeepsTheState()
    {
        m_dialog->setHistogram(m_histogram.data());
        clickAdd();
        // QPointer turns null if the dialog is deleted, so the test can tell a hidden dialog from
        // a destroyed one without touching freed memory.
        QPointer<QTFEditorDialog> dialog = m_dialog;
        m_dialog->close();
        // Lets events queued by close() run before the checks.
        QCoreApplication::processEvents();
        QVERIFY(!dialog.isNull());
        QVERIFY(!m_dialog->isVisible());
        // Shown again, the same object must still hold its trapezoid and the matching item.
        m_dialog->showNormal();
        QCOMPARE(m_dialog->trapezoids().size(), size_t(1));
        QCOMPARE(m_dialog->m_wdgTrapezoidSelCB->count(), 1);
    }
};

// The form on its own, as Designer would build it.
class QTransferFunctionEditorBaseTest : public QObject
{
    Q_OBJECT

private slots:
    // setupUi() may set the object name only when there is none. The dialog tests show the other
    // case, where the name becomes that of the form.
    void keepsAnExistingObjectName()
    {
        QDialog dialog;
        dialog.setObjectName(QStringLiteral("mine"));
        Ui::QTransferFunctionEditorBase form;
        form.setupUi(&dialog);
        QCOMPARE(dialog.objectName(), QStringLiteral("mine"));
        // The form's own starting size, which counts here because a plain QDialog is not held to
        // its size hint.
        QCOMPARE(dialog.size(), QSize(786, 569));
    }

    void layoutAndProperties()
    {
        QDialog dialog;
        Ui::QTransferFunctionEditorBase f;
        f.setupUi(&dialog);
        QCOMPARE(dialog.layout(), f.gridLayout_2);

        // Returns a widget's place in the outer grid as row, column, row span and column span, so
        // one comparison covers all four. The widget must sit directly in gridLayout_2.
        auto cell = [&](QWidget* w) {
            int row, column, rowSpan, columnSpan;
            f.gridLayout_2->getItemPosition(f.gridLayout_2->indexOf(w), &row, &column, &rowSpan, &columnSpan);
            return QList<int>{row, column, rowSpan, columnSpan};
        };
        QCOMPARE(cell(f.m_wdgBtGrpSelTrapezoid), QList<int>({0, 0, 1, 1}));
        // The canvas group fills the middle column over all five rows, while the other groups are
        // stacked in the columns to its left and right.
        QCOMPARE(cell(f.m_wdgFuncEditGrpBox), QList<int>({0, 1, 5, 1}));
        QCOMPARE(cell(f.m_wdgSliderHistScaleGrpBox), QList<int>({0, 2, 2, 1}));
        QCOMPARE(cell(f.m_wdgColorGrpBox), QList<int>({1, 0, 1, 1}));
        QCOMPARE(cell(f.m_wdgNumbersGrpBox), QList<int>({2, 0, 1, 1}));
        QCOMPARE(cell(f.m_wdgFileGrpBox), QList<int>({2, 2, 1, 1}));
        QCOMPARE(cell(f.m_wdgActionsGrpBox), QList<int>({3, 0, 1, 1}));
        // Both outer columns end in a spacer in row 4. Its vertical policy is Expanding, so it
        // takes the spare height and keeps the groups above it together.
        QCOMPARE(f.gridLayout_2->itemAtPosition(4, 0)->spacerItem(), f.verticalSpacer);
        QCOMPARE(f.gridLayout_2->itemAtPosition(4, 2)->spacerItem(), f.verticalSpacer_2);
        QCOMPARE(f.verticalSpacer->sizeHint(), QSize(20, 291));
        QCOMPARE(f.verticalSpacer_2->sizeHint(), QSize(20, 350));
        QCOMPARE(f.verticalSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(f.verticalSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

        QCOMPARE(f.m_wdgBtGrpSelTrapezoid->layout(), f.vboxLayout);
        QCOMPARE(f.vboxLayout->indexOf(f.m_wdgTrapezoidSelCB), 0);
        QCOMPARE(f.vboxLayout->indexOf(f.m_wdgAddTrapezoidButton), 1);
        QCOMPARE(f.vboxLayout->indexOf(f.m_wdgRemoveTrapezoidButton), 2);
        QCOMPARE(f.vboxLayout->spacing(), 6);
        QCOMPARE(f.vboxLayout->contentsMargins(), QMargins(11, 11, 11, 11));
        QCOMPARE(f.m_wdgBtGrpSelTrapezoid->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        // Minimum sizes only where the texts need room: the fonts decide the rest.
        QCOMPARE(f.m_wdgBtGrpSelTrapezoid->minimumSize(), QSize(130, 0));
        // QWIDGETSIZE_MAX is Qt's value for no upper limit.
        QCOMPARE(f.m_wdgBtGrpSelTrapezoid->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

        QCOMPARE(f.m_wdgFuncEditGrpBox->layout(), f.gridLayout_3);
        // Empty in the form; the dialog puts the canvas here at run time.
        QCOMPARE(f.gridLayout_3->count(), 0);
        QCOMPARE(f.gridLayout_3->sizeConstraint(), QLayout::SetMinimumSize);
        QCOMPARE(f.gridLayout_3->horizontalSpacing(), 0);
        QCOMPARE(f.m_wdgFuncEditGrpBox->minimumSize(), QSize(520, 520));
        QCOMPARE(f.m_wdgFuncEditGrpBox->maximumSize(), QSize(2540, 2540));
        QCOMPARE(f.m_wdgFuncEditGrpBox->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(f.m_wdgFuncEditGrpBox->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QVERIFY(!f.m_wdgFuncEditGrpBox->autoFillBackground());
        // The cast compares the raw flag bits: 0x81 is Qt::AlignLeft (0x01) together with
        // Qt::AlignVCenter (0x80).
        QCOMPARE(int(f.m_wdgFuncEditGrpBox->alignment()), 0x81);

        QCOMPARE(f.m_wdgSliderHistScaleGrpBox->layout(), f.horizontalLayout);
        QCOMPARE(f.horizontalLayout->indexOf(f.m_wdgSliderHistScale), 0);
        QCOMPARE(f.m_wdgSliderHistScaleGrpBox->minimumSize(), QSize(95, 70));
        QCOMPARE(f.m_wdgSliderHistScaleGrpBox->maximumSize(), QSize(QWIDGETSIZE_MAX, 337));
        QCOMPARE(f.horizontalLayout->indexOf(f.m_wdgLogScaleCheckBox), 1);
        QSlider* s = f.m_wdgSliderHistScale;
        // Six slider settings compared in one go, in the order minimum, maximum, single step, page
        // step, value and tick interval. A single step of 10 moves the histogram scale by 1.0.
        QCOMPARE(QList<int>({s->minimum(), s->maximum(), s->singleStep(), s->pageStep(), s->value(),
                             s->tickInterval()}),
                 QList<int>({10, 10000, 10, 1000, 10, 1000}));
        QCOMPARE(s->orientation(), Qt::Vertical);
        QCOMPARE(s->tickPosition(), QSlider::TicksBothSides);

        QCOMPARE(f.m_wdgColorGrpBox->layout(), f.verticalLayout);
        QCOMPARE(f.verticalLayout->indexOf(f.m_wdgColorPickButton), 0);
        QCOMPARE(f.verticalLayout->indexOf(f.m_wdgColorLabel), 1);
        QCOMPARE(f.m_wdgColorGrpBox->minimumSize(), QSize(108, 100));
        QCOMPARE(f.m_wdgColorGrpBox->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(f.m_wdgColorLabel->minimumSize(), QSize(108, 24));
        QCOMPARE(f.m_wdgColorLabel->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        // The brush is set for all three colour groups, so the label looks the same in an inactive
        // window or when disabled.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(f.m_wdgColorLabel->palette().brush(g, QPalette::Light),
                     QBrush(QColor(255, 255, 255, 255)));
        QVERIFY(f.m_wdgColorLabel->autoFillBackground());
        // 0x84 is Qt::AlignHCenter (0x04) with Qt::AlignVCenter (0x80), that is Qt::AlignCenter.
        QCOMPARE(int(f.m_wdgColorLabel->alignment()), 0x84);

        QCOMPARE(f.m_wdgActionsGrpBox->layout(), f.gridLayout);
        QCOMPARE(f.gridLayout->itemAtPosition(0, 0)->widget(), f.m_wgdApplyButton);
        QCOMPARE(f.gridLayout->itemAtPosition(1, 0)->widget(), f.m_wdgAutoApplyCheckBox);
        QCOMPARE(f.m_wdgActionsGrpBox->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(f.m_wgdApplyButton->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

        // Every object carries its member name.
        const QList<QObject*> named = {f.gridLayout_2,
                                       f.m_wdgBtGrpSelTrapezoid,
                                       f.vboxLayout,
                                       f.m_wdgTrapezoidSelCB,
                                       f.m_wdgAddTrapezoidButton,
                                       f.m_wdgRemoveTrapezoidButton,
                                       f.m_wdgFuncEditGrpBox,
                                       f.gridLayout_3,
                                       f.m_wdgSliderHistScaleGrpBox,
                                       f.horizontalLayout,
                                       f.m_wdgSliderHistScale,
                                       f.m_wdgColorGrpBox,
                                       f.verticalLayout,
                                       f.m_wdgColorPickButton,
                                       f.m_wdgColorLabel,
                                       f.m_wdgActionsGrpBox,
                                       f.gridLayout,
                                       f.m_wgdApplyButton,
                                       f.m_wdgAutoApplyCheckBox};
        // Must list the names in the same order as the objects in `named`, since the loop pairs
        // them by index; a widget added to one list needs its entry in the other.
        const QStringList names = {"gridLayout_2",
                                   "m_wdgBtGrpSelTrapezoid",
                                   "vboxLayout",
                                   "m_wdgTrapezoidSelCB",
                                   "m_wdgAddTrapezoidButton",
                                   "m_wdgRemoveTrapezoidButton",
                                   "m_wdgFuncEditGrpBox",
                                   "gridLayout_3",
                                   "m_wdgSliderHistScaleGrpBox",
                                   "horizontalLayout",
                                   "m_wdgSliderHistScale",
                                   "m_wdgColorGrpBox",
                                   "verticalLayout",
                                   "m_wdgColorPickButton",
                                   "m_wdgColorLabel",
                                   "m_wdgActionsGrpBox",
                                   "gridLayout",
                                   "m_wgdApplyButton",
                                   "m_wdgAutoApplyCheckBox"};
        for (int i = 0; i < named.size(); ++i)
            QCOMPARE(named[i]->objectName(), names[i]);
    }

    // Ticking and unticking Auto Apply by hand disables and enables Apply.
    void autoApplyTogglesApply()
    {
        QDialog dialog;
        Ui::QTransferFunctionEditorBase f;
        f.setupUi(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(f.m_wdgAutoApplyCheckBox->isChecked());
        QVERIFY(!f.m_wgdApplyButton->isEnabled());
        // There is no dialog logic behind this plain QDialog, so the link between check box and
        // button has to come from setupUi() itself.
        QTest::mouseClick(f.m_wdgAutoApplyCheckBox, Qt::LeftButton);
        QVERIFY(f.m_wgdApplyButton->isEnabled());
        QTest::mouseClick(f.m_wdgAutoApplyCheckBox, Qt::LeftButton);
        QVERIFY(!f.m_wgdApplyButton->isEnabled());
        // Text from the form, which the full dialog replaces with "Default" or the RGB values.
        QCOMPARE(f.m_wdgColorLabel->text(), QStringLiteral("Picked Color"));
    }
};

// Written out because QTEST_MAIN handles a single test class and there are two here.
int main(int argc, char** argv)
{
    // Has to exist before any widget is made and outlive both test objects.
    QApplication app(argc, argv);
    int status = 0;
    {
        QTransferFunctionEditorBaseTest form;
        // qExec() returns the number of failed tests. Joining the results with OR keeps the status
        // nonzero if either run failed, but it is no total: 1 and 2 give 3, 2 and 2 give 2.
        status |= QTest::qExec(&form, argc, argv);
    }
    {
        QTFEditorDialogTest dialog;
        status |= QTest::qExec(&dialog, argc, argv);
    }
    return status;
}

#include "QTFEditorDialogTest.moc"
