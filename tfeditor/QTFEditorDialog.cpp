#include "tfeditor/QTFEditorDialog.h"

#include "tfeditor/DialogFolders.h"
#include "tfeditor/QTFEditTrapezoid.h"
#include "tfeditor/QTFEditorAxis.h"
#include "tfeditor/QTFEditorCommand.h"
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFFunctionFile.h"

#include <QAction>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace ozmGUI {

namespace {

// Both the writer and the parser of combo box entries use this text, so an id survives the round
// trip only while they share it.
const QString kItemPrefix = QStringLiteral("Trapezoid ID: ");

QString itemText(int no)
{
    return kItemPrefix + QString::number(no);
}

// The id in "Trapezoid ID: <n>"; 0 when the text carries none.
int itemId(const QString& text)
{
    if (!text.startsWith(kItemPrefix)) return 0;
    bool ok = false;
    const int id = text.mid(kItemPrefix.size()).toInt(&ok, 10);
    return ok ? id : 0;
}

// Compares position by position, so the order counts; snapshots list shapes by ascending id. rgb()
// leaves out alpha, so a change of alpha alone does not count as a difference.
bool sameShapes(const std::vector<TFLookupTable::Shape>& a, const std::vector<TFLookupTable::Shape>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].corners != b[i].corners || a[i].color.rgb() != b[i].color.rgb()) return false;
    }
    return true;
}

const QString kFileFilter = QStringLiteral("Transfer functions (*.toml);;All files (*)");
const QString kDialogKind = QStringLiteral("transferFunction");
// While a handle is dragged, the scene gets the table at most this often (milliseconds).
const int kLiveApplyInterval = 40;

} // namespace

// Until setDataRange() is called the data range is 0 to 1. It must be non-empty before
// setupDialog(), because setupNumbers() takes the logarithm of a column's width.
QTFEditorDialog::QTFEditorDialog(QWidget* parent)
    : QDialog(parent), m_pRenderArea(nullptr), m_bAutoApply(true), m_bHistogramSet(false),
      m_pUndoStack(nullptr), m_bRestoring(false), m_dDataMin(0.0), m_dDataMax(1.0), m_pValueAxis(nullptr),
      m_pOpacityAxis(nullptr), m_pReadoutLabel(nullptr), m_pLiveApplyTimer(nullptr)
{
    setupDialog();
}

QTFEditorDialog::~QTFEditorDialog() = default;

// The order matters: setupUi() creates the form's widgets, the canvas gives the axes their
// lengths, and the number fields and the first snapshot need the canvas.
void QTFEditorDialog::setupDialog()
{
    setupUi(this);

    // Adding the canvas to the group box's layout below makes it a child of that group box. Row 0
    // holds the opacity axis and the canvas, row 1 the value axis under the canvas, row 2 the
    // readout across both columns.
    m_pRenderArea = new QTFEditorRenderArea(this);
    auto* pCanvasLayout = static_cast<QGridLayout*>(m_wdgFuncEditGrpBox->layout());
    pCanvasLayout->addWidget(m_pRenderArea, 0, 1);

    // The opacity at the canvas's side, the data values under it, the values under the pointer
    // below; their sizes follow the font, the canvas keeps its 512 x 512.
    m_pOpacityAxis = new QTFEditorAxis(Qt::Vertical, m_pRenderArea->height(), m_wdgFuncEditGrpBox);
    m_pOpacityAxis->setObjectName(QStringLiteral("m_pOpacityAxis"));
    pCanvasLayout->addWidget(m_pOpacityAxis, 0, 0);
    m_pValueAxis = new QTFEditorAxis(Qt::Horizontal, m_pRenderArea->width(), m_wdgFuncEditGrpBox);
    m_pValueAxis->setObjectName(QStringLiteral("m_pValueAxis"));
    pCanvasLayout->addWidget(m_pValueAxis, 1, 1);
    m_pReadoutLabel = new QLabel(m_wdgFuncEditGrpBox);
    m_pReadoutLabel->setObjectName(QStringLiteral("m_pReadoutLabel"));
    pCanvasLayout->addWidget(m_pReadoutLabel, 2, 0, 1, 2);
    // Fills the readout with its dashes, so it has text before the pointer first enters the
    // canvas.
    onPointerLeft();

    int left = 0, top = 0, right = 0, bottom = 0;
    pCanvasLayout->getContentsMargins(&left, &top, &right, &bottom);
    m_wdgFuncEditGrpBox->setMinimumSize(m_pRenderArea->width() + left + right,
                                        m_pRenderArea->height() + top + bottom);
    m_wdgFuncEditGrpBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The dialog takes the size its contents need with the fonts it has, and keeps it; the
    // spacers only fill what the canvas leaves over.
    verticalSpacer->changeSize(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalSpacer_2->changeSize(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // m_bHistogramSet is still false when the constructor gets here; these controls wait for
    // setHistogram(), which turns them on through enableControls().
    if (!m_bHistogramSet) {
        m_wdgSliderHistScale->setEnabled(false);
        m_wdgBtGrpSelTrapezoid->setEnabled(false);
        m_wdgAddTrapezoidButton->setEnabled(false);
        m_wdgRemoveTrapezoidButton->setEnabled(false);
        m_wdgColorPickButton->setEnabled(false);
        m_wdgAutoApplyCheckBox->setEnabled(false);
    }

    connect(m_wdgSliderHistScale, SIGNAL(valueChanged(int)), this, SLOT(setHistogramScale(int)));
    connect(m_wdgTrapezoidSelCB, SIGNAL(currentIndexChanged(int)), this, SLOT(onCbTrapezoidSelected(int)));
    // Add and Remove go straight to the canvas; the dialog only follows its signals. An add emits
    // trapezoidAdded(), which updates the combo box, and then trapezoidsUpdated(), which records
    // the step.
    connect(m_wdgAddTrapezoidButton, SIGNAL(clicked(bool)), m_pRenderArea, SLOT(addTrapezoid()));
    connect(m_pRenderArea, SIGNAL(trapezoidAdded(int)), this, SLOT(onTrapezoidAdded(int)));
    connect(m_wdgRemoveTrapezoidButton, SIGNAL(clicked(bool)), m_pRenderArea, SLOT(removeTrapezoid()));
    connect(m_pRenderArea, SIGNAL(trapezoidRemoved(int)), this, SLOT(onTrapezoidRemoved(int)));
    connect(m_wdgAutoApplyCheckBox, SIGNAL(stateChanged(int)), this, SLOT(onAutoApplyCheckBoxChanged(int)));
    connect(m_wgdApplyButton, SIGNAL(clicked(bool)), this, SLOT(onApplyButtonClicked()));
    connect(m_wdgColorPickButton, SIGNAL(clicked(bool)), this, SLOT(onColorSelected()));
    connect(this, SIGNAL(trapezoidActivated(int)), m_pRenderArea, SLOT(onTrapezoidActivated(int)));
    connect(m_pRenderArea, SIGNAL(trapezoidsUpdated()), this, SLOT(onTrapezoidsUpdated()));

    connect(m_pRenderArea, SIGNAL(trapezoidsReset()), this, SLOT(onTrapezoidsReset()));
    connect(m_pRenderArea, SIGNAL(activeTrapezoidMoving()), this, SLOT(onTrapezoidMoving()));
    connect(m_pRenderArea, SIGNAL(pointerMoved(QPointF)), this, SLOT(onPointerMoved(QPointF)));
    connect(m_pRenderArea, SIGNAL(pointerLeft()), this, SLOT(onPointerLeft()));
    connect(m_wdgLogScaleCheckBox, SIGNAL(toggled(bool)), this, SLOT(onLogScaleToggled(bool)));
    connect(m_wdgSaveButton, SIGNAL(clicked(bool)), this, SLOT(onSaveButtonClicked()));
    connect(m_wdgLoadButton, SIGNAL(clicked(bool)), this, SLOT(onLoadButtonClicked()));

    m_pLiveApplyTimer = new QTimer(this);
    // Single shot, and started only while idle, so a steady stream of moves cannot keep pushing
    // the update back.
    m_pLiveApplyTimer->setSingleShot(true);
    m_pLiveApplyTimer->setInterval(kLiveApplyInterval);
    connect(m_pLiveApplyTimer, SIGNAL(timeout()), this, SIGNAL(updateTF()));

    // The history: Ctrl+Z undoes, Ctrl+Shift+Z (and Ctrl+Y) redoes, the buttons do the same.
    m_pUndoStack = new QUndoStack(this);
    QAction* pUndo = m_pUndoStack->createUndoAction(this, tr("Undo"));
    pUndo->setShortcuts(QKeySequence::Undo);
    // The action must belong to the dialog for its shortcut to work, as no menu or tool bar holds
    // it.
    addAction(pUndo);
    QAction* pRedo = m_pUndoStack->createRedoAction(this, tr("Redo"));
    pRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    addAction(pRedo);
    connect(m_wdgUndoButton, SIGNAL(clicked(bool)), m_pUndoStack, SLOT(undo()));
    connect(m_wdgRedoButton, SIGNAL(clicked(bool)), m_pUndoStack, SLOT(redo()));
    connect(m_pUndoStack, SIGNAL(canUndoChanged(bool)), m_wdgUndoButton, SLOT(setEnabled(bool)));
    connect(m_pUndoStack, SIGNAL(canRedoChanged(bool)), m_wdgRedoButton, SLOT(setEnabled(bool)));
    // The stack signals only changes of these states, so the buttons' first state, with an empty
    // history, is set by hand.
    m_wdgUndoButton->setEnabled(false);
    m_wdgRedoButton->setEnabled(false);

    auto* pPresets = new QMenu(m_wdgPresetButton);
    for (int i = 0; i < TFPresets::Count; ++i) {
        const auto preset = TFPresets::Preset(i);
        // The preset is captured by value because the loop variable is gone by the time the menu
        // entry is chosen.
        pPresets->addAction(TFPresets::name(preset), this, [this, preset]() { applyPreset(preset); });
    }
    m_wdgPresetButton->setMenu(pPresets);

    setupNumbers();
    // The starting point for commit(): without it the first change would have no state to be
    // undone to.
    m_committed = m_pRenderArea->snapshot();
    showDefault();
}

// The canvas keeps the pointer and reads 512 floats from it whenever it paints, so the caller must
// keep the array alive while the canvas may use it.
void QTFEditorDialog::setHistogram(float* histogram)
{
    if (!histogram) return;
    m_pRenderArea->setHistogram(histogram, 512.0f, 512);
    m_bHistogramSet = true;
    enableControls();
}

// The canvas refills the same list on each call, so a reference held from an earlier call shows
// the new contents.
const std::vector<QTFEditTrapezoid*>& QTFEditorDialog::trapezoids()
{
    return m_pRenderArea->trapezoids();
}

void QTFEditorDialog::enableControls()
{
    m_wdgSliderHistScale->setEnabled(true);
    m_wdgBtGrpSelTrapezoid->setEnabled(true);
    m_wdgAddTrapezoidButton->setEnabled(true);
    m_wdgRemoveTrapezoidButton->setEnabled(true);
    // Colour needs a trapezoid to apply to; the button otherwise waits for onTrapezoidAdded() or
    // onTrapezoidsReset().
    m_wdgColorPickButton->setEnabled(!m_pRenderArea->trapezoids().empty());
    m_wdgAutoApplyCheckBox->setEnabled(true);
    refreshNumbers();
}

void QTFEditorDialog::onTrapezoidAdded(int no)
{
    const QString text = itemText(no);
    m_wdgTrapezoidSelCB->addItem(text);
    // Selecting the entry runs onCbTrapezoidSelected(), which shows the new trapezoid's colour and
    // numbers.
    m_wdgTrapezoidSelCB->setCurrentIndex(
        m_wdgTrapezoidSelCB->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (!m_wdgColorPickButton->isEnabled()) m_wdgColorPickButton->setEnabled(true);
}

void QTFEditorDialog::onTrapezoidRemoved(int no)
{
    const int index = m_wdgTrapezoidSelCB->findText(itemText(no), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // With no trapezoid active, Remove reports id -1, which has no entry, hence the check.
    if (index >= 0) m_wdgTrapezoidSelCB->removeItem(index);
    // Entries are in ascending id order, so the first one is the smallest id left, the same one
    // the canvas makes active after a removal.
    m_wdgTrapezoidSelCB->setCurrentIndex(0);
    if (m_pRenderArea->trapezoids().empty()) {
        m_wdgColorPickButton->setEnabled(false);
        showDefault();
    }
}

void QTFEditorDialog::onCbTrapezoidSelected(int index)
{
    const int id = itemId(m_wdgTrapezoidSelCB->itemText(index));
    const QColor* pColor = m_pRenderArea->trapezoidColor(id);
    // An id the canvas does not hold has no colour; label and active trapezoid then stay as they
    // are.
    if (!pColor || !pColor->isValid()) return;
    showColor(*pColor);
    // Activation comes before refreshNumbers(), which reads whichever trapezoid the canvas has
    // active.
    emit trapezoidActivated(id);
    refreshNumbers();
}

void QTFEditorDialog::showColor(const QColor& color)
{
    m_wdgColorLabel->setText(
        QStringLiteral("R: %1 G: %2 B: %3").arg(color.red()).arg(color.green()).arg(color.blue()));
    // QPalette derives the window colour and a readable text colour from this one colour; the
    // label paints that background only with autoFillBackground on.
    m_wdgColorLabel->setPalette(QPalette(color));
    m_wdgColorLabel->setAutoFillBackground(true);
    m_wdgColorLabel->setAlignment(Qt::AlignCenter);
}

void QTFEditorDialog::onColorSelected()
{
    // Starts from the colour being changed.
    const QTFEditTrapezoid* pActive = activeTrapezoid();
    const QColor color = QColorDialog::getColor(pActive ? pActive->color() : QColor(Qt::white), this);
    // A cancelled dialog returns an invalid colour, and nothing changes.
    if (!color.isValid()) return;
    showColor(color);
    m_pRenderArea->setActiveTrapezoidColor(color);
}

void QTFEditorDialog::setHistogramScale(int i)
{
    // The slider counts tenths: 10 is a factor of 1.0, 25 is 2.5.
    m_pRenderArea->setHistogramScale(float(i * 0.1));
}

void QTFEditorDialog::onAutoApplyCheckBoxChanged(int state)
{
    // Only a cleared box turns automatic applying off; a partially checked one counts as on.
    m_bAutoApply = (state != Qt::Unchecked);
}

void QTFEditorDialog::onTrapezoidsUpdated()
{
    // The empty text lets commit() use the pending name or work one out. During undo and redo
    // nothing is recorded, but the fields and the scene are still updated below.
    if (!m_bRestoring) commit(QString());
    refreshNumbers();
    // The finished change goes out now; a pending live update of the drag is not needed.
    m_pLiveApplyTimer->stop();
    if (m_bAutoApply) emit updateTF();
}

void QTFEditorDialog::onApplyButtonClicked()
{
    emit updateTF();
}

QTFEditTrapezoid* QTFEditorDialog::activeTrapezoid() const
{
    return m_pRenderArea->trapezoid(m_pRenderArea->activeId());
}

void QTFEditorDialog::showDefault()
{
    // No trapezoid: the scene shows its default function, and the label says so in its colour.
    m_wdgColorLabel->setText(tr("Default"));
    m_wdgColorLabel->setPalette(QPalette(m_pRenderArea->defaultColor()));
    m_wdgColorLabel->setAutoFillBackground(true);
    m_wdgColorLabel->setAlignment(Qt::AlignCenter);
}

// Compares the canvas with m_committed and pushes a step only for a real difference, so a signal
// without a change leaves no empty entry in the history.
void QTFEditorDialog::commit(const QString& text)
{
    const QTFEditorRenderArea::Snapshot now = m_pRenderArea->snapshot();
    const bool sameSet = now.ids == m_committed.ids;
    if (sameSet && sameShapes(now.shapes, m_committed.shapes)) {
        // A different active trapezoid is not a step, but is remembered so that the next step's
        // "before" has the right one.
        m_committed.activeId = now.activeId;
        return;
    }
    // An explicit text wins, then the pending one; failing both, the name follows from the
    // difference: number of trapezoids, then ids, then colour, then position.
    QString name = text.isEmpty() ? m_strPendingText : text;
    if (name.isEmpty()) {
        if (now.ids.size() > m_committed.ids.size())
            name = tr("Add Trapezoid");
        else if (now.ids.size() < m_committed.ids.size())
            name = tr("Remove Trapezoid");
        else if (!sameSet)
            name = tr("Replace Trapezoids");
        else {
            bool colour = false;
            // Equal ids mean equally many shapes in both snapshots, so one index serves both.
            for (size_t i = 0; i < now.shapes.size(); ++i)
                colour = colour || now.shapes[i].color.rgb() != m_committed.shapes[i].color.rgb();
            name = colour ? tr("Change Color") : tr("Move Trapezoid");
        }
    }
    // The command copies both snapshots, so m_committed can move on right after. The stack owns
    // the command and is a child of this dialog, which therefore outlives the captured pointer's
    // use.
    auto* pCommand = new QTFEditorCommand(
        name, m_committed, now, [this](const QTFEditorRenderArea::Snapshot& s) { restoreSnapshot(s); });
    m_committed = now;
    m_pUndoStack->push(pCommand);
}

void QTFEditorDialog::restoreSnapshot(const QTFEditorRenderArea::Snapshot& snapshot)
{
    // restore() emits its signals before it returns, so the flag covers the whole reaction to
    // them; without it each undo would push a new step and discard the steps to redo.
    m_bRestoring = true;
    m_committed = snapshot;
    m_pRenderArea->restore(snapshot);
    // Taken again from the canvas, which may have chosen another active id when the snapshot's own
    // was not in the set.
    m_committed = m_pRenderArea->snapshot();
    m_bRestoring = false;
}

void QTFEditorDialog::onTrapezoidsReset()
{
    // The whole set changed at once: the combo box lists it again.
    {
        // Unblocked, refilling would activate trapezoids on the way: with ids 3 and 4 and 4
        // active, adding the entry for 3 to the empty box would select it and make 3 active on the
        // canvas.
        const QSignalBlocker quiet(m_wdgTrapezoidSelCB);
        m_wdgTrapezoidSelCB->clear();
        for (int id : m_pRenderArea->snapshot().ids)
            m_wdgTrapezoidSelCB->addItem(itemText(id));
        m_wdgTrapezoidSelCB->setCurrentIndex(m_wdgTrapezoidSelCB->findText(
            itemText(m_pRenderArea->activeId()), Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    const bool any = m_pRenderArea->numTrapezoids() > 0;
    m_wdgColorPickButton->setEnabled(any && m_bHistogramSet);
    if (const QTFEditTrapezoid* pActive = activeTrapezoid())
        showColor(pActive->color());
    else
        showDefault();
    refreshNumbers();
}

// Runs for each move of a drag and records nothing; the step comes with trapezoidsUpdated(). With
// moves 8 ms apart, a 40 ms interval gives the scene about one table for every five moves.
void QTFEditorDialog::onTrapezoidMoving()
{
    refreshNumbers();
    // The handle follows the pointer at once; the scene gets the table when it can.
    if (m_bAutoApply && !m_pLiveApplyTimer->isActive()) m_pLiveApplyTimer->start();
}

void QTFEditorDialog::onPointerMoved(QPointF pos)
{
    const double h = m_pRenderArea->height();
    // Canvas rows count downward, so opacity is measured from the bottom: row 128 of 512 gives
    // (512 - 128) / 512 = 0.75. The clamps matter during a drag, when the pointer can leave the
    // canvas and still send moves.
    const double opacity = std::clamp((h - pos.y()) / h, 0.0, 1.0);
    const double value = valueAt(std::clamp(pos.x(), 0.0, double(m_pRenderArea->width())));
    m_pReadoutLabel->setText(tr("Value: %1    Opacity: %2")
                                 .arg(QString::number(value, 'g', 5))
                                 .arg(QString::number(opacity, 'f', 3)));
}

void QTFEditorDialog::onPointerLeft()
{
    m_pReadoutLabel->setText(tr("Value: –    Opacity: –"));
}

void QTFEditorDialog::onLogScaleToggled(bool bLog)
{
    m_pRenderArea->setLogScale(bLog);
}

void QTFEditorDialog::setDataRange(double min, double max)
{
    // An empty or infinite range would make columnOf() and the column width in setupNumbers()
    // meaningless, so the old range stays.
    if (!std::isfinite(min) || !std::isfinite(max) || !(max > min)) return;
    m_dDataMin = min;
    m_dDataMax = max;
    m_pValueAxis->setRange(min, max);
    // The fields get their new limits before the values, which would otherwise be cut to the old
    // range. Trapezoids keep their columns; only the data values they stand for change.
    setupNumbers();
    refreshNumbers();
}

double QTFEditorDialog::valueAt(double x) const
{
    // Linear over the full width: with data from 0 to 1000 and 512 columns, x = 256 is 500 and x =
    // 512, the right edge, is 1000.
    return m_dDataMin + x / m_pRenderArea->width() * (m_dDataMax - m_dDataMin);
}

double QTFEditorDialog::columnOf(double value) const
{
    // The inverse of valueAt(), not clamped: a value outside the data range gives a column off the
    // canvas. The divisor is not zero because setDataRange() insists on max > min.
    return (value - m_dDataMin) / (m_dDataMax - m_dDataMin) * m_pRenderArea->width();
}

void QTFEditorDialog::setupNumbers()
{
    // One column of the canvas is one step, and enough decimals to tell columns apart.
    const double column = (m_dDataMax - m_dDataMin) / m_pRenderArea->width();
    // For the range 0 to 1 a column is about 0.00195, -log10 gives 2.71, rounded up 3, plus one is
    // 4 decimals. For 0 to 65535 a column is about 128 and the sum is -1, which the clamp raises
    // to 0.
    const int decimals = std::clamp(int(std::ceil(-std::log10(column))) + 1, 0, 10);
    for (QDoubleSpinBox* pSpin :
         {m_wdgLeftFootSpin, m_wdgTopLeftSpin, m_wdgTopRightSpin, m_wdgRightFootSpin}) {
        // New decimals or limits can change the value a field holds, and that must not count as an
        // edit of the trapezoid.
        const QSignalBlocker quiet(pSpin);
        // Decimals come first because the spin box rounds its limits to them; a small range set
        // with too few decimals would lose its ends.
        pSpin->setDecimals(decimals);
        pSpin->setRange(m_dDataMin, m_dDataMax);
        pSpin->setSingleStep(column);
        // This function runs again for each new data range; a unique connection keeps one edit
        // from calling the slot several times.
        connect(pSpin, SIGNAL(valueChanged(double)), this, SLOT(onNumbersEdited()), Qt::UniqueConnection);
    }
    connect(m_wdgOpacitySpin, SIGNAL(valueChanged(double)), this, SLOT(onNumbersEdited()),
            Qt::UniqueConnection);
    for (QSpinBox* pSpin : {m_wdgRedSpin, m_wdgGreenSpin, m_wdgBlueSpin})
        connect(pSpin, SIGNAL(valueChanged(int)), this, SLOT(onNumbersEdited()), Qt::UniqueConnection);
}

// Shows the active trapezoid in the fields, each blocked while it is set: a value rounded to the
// field's decimals would otherwise come back through onNumbersEdited() and shift the corner.
void QTFEditorDialog::refreshNumbers()
{
    const QTFEditTrapezoid* pActive = activeTrapezoid();
    m_wdgNumbersGrpBox->setEnabled(pActive != nullptr);
    if (!pActive) return;
    const QPolygonF& c = pActive->points();
    QDoubleSpinBox* corners[4] = {m_wdgLeftFootSpin, m_wdgTopLeftSpin, m_wdgTopRightSpin, m_wdgRightFootSpin};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker quiet(corners[i]);
        corners[i]->setValue(valueAt(c[i].x()));
    }
    const double h = m_pRenderArea->height();
    {
        const QSignalBlocker quiet(m_wdgOpacitySpin);
        m_wdgOpacitySpin->setValue((h - c[1].y()) / h);
    }
    const QColor& color = pActive->color();
    const int parts[3] = {color.red(), color.green(), color.blue()};
    QSpinBox* rgb[3] = {m_wdgRedSpin, m_wdgGreenSpin, m_wdgBlueSpin};
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker quiet(rgb[i]);
        rgb[i]->setValue(parts[i]);
    }
}

// The sending field decides what is edited, so this works only as a slot; called directly it finds
// no sender and returns without a change.
void QTFEditorDialog::onNumbersEdited()
{
    QTFEditTrapezoid* pActive = activeTrapezoid();
    if (!pActive) return;
    QObject* pSender = sender();
    // Any one colour field changes the colour as a whole, with the other two parts read from their
    // fields.
    if (pSender == m_wdgRedSpin || pSender == m_wdgGreenSpin || pSender == m_wdgBlueSpin) {
        const QColor color(m_wdgRedSpin->value(), m_wdgGreenSpin->value(), m_wdgBlueSpin->value());
        showColor(color);
        m_pRenderArea->setActiveTrapezoidColor(color);
        return;
    }

    // The edited number goes as far as the shape's limits allow: the corners stay in order,
    // on the canvas, and the top corners more than a handle radius apart.
    const double w = m_pRenderArea->width();
    const double h = m_pRenderArea->height();
    const double gap = pActive->handleRadius() + 1;
    QPolygonF c = pActive->points();
    if (pSender == m_wdgOpacitySpin) {
        // The reverse of the opacity shown: 0.75 on 512 rows gives row 128. Both top corners move
        // together, which keeps the top edge level.
        const double y = h * (1.0 - m_wdgOpacitySpin->value());
        c[1].setY(y);
        c[2].setY(y);
    } else {
        QDoubleSpinBox* spins[4] = {m_wdgLeftFootSpin, m_wdgTopLeftSpin, m_wdgTopRightSpin,
                                    m_wdgRightFootSpin};
        int i = 0;
        while (i < 4 && spins[i] != pSender)
            ++i;
        if (i == 4) return;
        double x = std::clamp(columnOf(spins[i]->value()), 0.0, w);
        // Each corner is held between its neighbours. With corners at 100, 150, 200 and 300 and a
        // gap of 6, typing column 250 for the top left corner gives 194, and 180 for the left foot
        // gives 150.
        switch (i) {
        case 0: x = std::min(x, c[1].x()); break;
        // The inner max, like the min in the next case, keeps the lower bound from exceeding the
        // upper one when the corners are close together; std::clamp is undefined otherwise.
        case 1: x = std::clamp(x, c[0].x(), std::max(c[0].x(), c[2].x() - gap)); break;
        case 2: x = std::clamp(x, std::min(c[3].x(), c[1].x() + gap), c[3].x()); break;
        default: x = std::max(x, c[2].x()); break;
        }
        // Typed values land on the column they name, as a drag would put them.
        const double whole = std::nearbyint(x);
        // Takes out only the rounding error of the conversion, such as 255.9999999 for 256; a
        // value truly between two columns stays there.
        if (std::abs(x - whole) < 1e-6) x = whole;
        c[i].setX(x);
    }
    if (c == pActive->points()) {
        // The limits may have taken back the whole edit; the field still shows what was typed and
        // is set back to the corner's real value.
        refreshNumbers();
        return;
    }
    // Set just around the call, since the change signal runs commit() inside it; left in place,
    // the text would also name the next drag.
    m_strPendingText = tr("Edit Numbers");
    pActive->setPoints(c);
    m_strPendingText.clear();
}

void QTFEditorDialog::applyPreset(TFPresets::Preset preset)
{
    // Uses the histogram as drawn, with regular gaps filled, so the preset works from the same
    // curve the user sees.
    std::vector<float> bins = m_pRenderArea->displayedHistogram();
    const std::vector<TFLookupTable::Shape> shapes =
        TFPresets::shapes(preset, m_pRenderArea->width(), m_pRenderArea->height(), bins);
    QTFEditorRenderArea::Snapshot snap;
    // Numbering starts above the largest present id: with 2 and 5 on the canvas the first new one
    // is 6. The ids then differ from the old set, so replacing it by equal shapes is still a step.
    int id = m_pRenderArea->snapshot().ids.empty() ? 0 : m_pRenderArea->snapshot().ids.back() + 1;
    for (const TFLookupTable::Shape& shape : shapes) {
        snap.ids.push_back(id++);
        snap.shapes.push_back(shape);
    }
    snap.activeId = snap.ids.empty() ? -1 : snap.ids.front();
    m_strPendingText = tr("Preset: %1").arg(TFPresets::name(preset));
    // Called directly, not through restoreSnapshot(), so m_bRestoring stays false and the
    // replacement can be undone.
    m_pRenderArea->restore(snap);
    m_strPendingText.clear();
}

bool QTFEditorDialog::isModified() const
{
    // Compares shapes, not history, so undoing back to the saved state makes the editor unmodified
    // again.
    return !sameShapes(m_pRenderArea->shapes(), m_savedShapes);
}

bool QTFEditorDialog::saveTransferFunction(const QString& path, QString& error)
{
    const std::vector<TFLookupTable::Shape> shapes = m_pRenderArea->shapes();
    // The data range goes along with the shapes so that loading can place them by value under
    // another range.
    const TFFunctionFile file = TFFunctionFile::fromShapes(shapes, m_pRenderArea->width(),
                                                           m_pRenderArea->height(), m_dDataMin, m_dDataMax);
    // The saved shapes and the path change only after a successful write; a failure leaves
    // isModified() and the next file dialog as they were.
    if (!file.write(path, error)) return false;
    m_savedShapes = shapes;
    m_strFilePath = path;
    return true;
}

bool QTFEditorDialog::loadTransferFunction(const QString& path, QString& error)
{
    TFFunctionFile file;
    if (!TFFunctionFile::read(path, file, error)) return false;
    setFunction(file, tr("Load %1").arg(QFileInfo(path).fileName()));
    m_savedShapes = m_pRenderArea->shapes();
    m_strFilePath = path;
    return true;
}

TFFunctionFile QTFEditorDialog::function() const
{
    return TFFunctionFile::fromShapes(m_pRenderArea->shapes(), m_pRenderArea->width(),
                                      m_pRenderArea->height(), m_dDataMin, m_dDataMax);
}

void QTFEditorDialog::setUnmodified()
{
    m_savedShapes = m_pRenderArea->shapes();
}

void QTFEditorDialog::setFunction(const TFFunctionFile& file, const QString& label)
{
    QTFEditorRenderArea::Snapshot snap;
    const QTFEditorRenderArea::Snapshot current = m_pRenderArea->snapshot();
    int id = current.ids.empty() ? 0 : current.ids.back() + 1;
    for (const TFLookupTable::Shape& shape :
         file.toShapes(m_pRenderArea->width(), m_pRenderArea->height(), m_dDataMin, m_dDataMax)) {
        snap.ids.push_back(id++);
        snap.shapes.push_back(shape);
    }
    snap.activeId = snap.ids.empty() ? -1 : snap.ids.front();
    m_strPendingText = label;
    m_pRenderArea->restore(snap);
    m_strPendingText.clear();
}

bool QTFEditorDialog::saveWithMessage(const QString& path)
{
    QString error;
    if (saveTransferFunction(path, error)) return true;
    QMessageBox::warning(this, tr("Save Transfer Function"),
                         tr("The transfer function was not saved.\n%1").arg(error));
    return false;
}

bool QTFEditorDialog::loadWithMessage(const QString& path)
{
    QString error;
    if (loadTransferFunction(path, error)) return true;
    QMessageBox::warning(this, tr("Load Transfer Function"),
                         tr("The transfer function was not loaded; the current one stays.\n%1").arg(error));
    return false;
}

void QTFEditorDialog::onSaveButtonClicked()
{
    // The table's own place is offered: where it is loaded from the next time.
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Transfer Function"), m_strFilePath, kFileFilter);
    if (path.isEmpty()) return;
    DialogFolders::remember(kDialogKind, path);
    saveWithMessage(path);
}

void QTFEditorDialog::onLoadButtonClicked()
{
    const QString start = DialogFolders::last(kDialogKind, m_strFilePath);
    const QString path = QFileDialog::getOpenFileName(this, tr("Load Transfer Function"), start, kFileFilter);
    if (path.isEmpty()) return;
    DialogFolders::remember(kDialogKind, path);
    loadWithMessage(path);
}

void QTFEditorDialog::closeEvent(QCloseEvent* pEvent)
{
    QDialog::closeEvent(pEvent);
}

} // namespace ozmGUI
