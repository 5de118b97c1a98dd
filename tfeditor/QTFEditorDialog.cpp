#include "tfeditor/QTFEditorDialog.h"

#include "tfeditor/QTFEditTrapezoid.h"
#include "tfeditor/QTFEditorRenderArea.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QLayout>
#include <QPalette>
#include <QSizePolicy>

namespace ozmGUI {

namespace {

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

} // namespace

QTFEditorDialog::QTFEditorDialog(QWidget* parent)
    : QDialog(parent), m_pRenderArea(nullptr), m_bAutoApply(true), m_bHistogramSet(false)
{
    setupDialog();
}

QTFEditorDialog::~QTFEditorDialog() = default;

void QTFEditorDialog::setupDialog()
{
    setupUi(this);

    m_pRenderArea = new QTFEditorRenderArea(this);
    QLayout* pCanvasLayout = m_wdgFuncEditGrpBox->layout();
    pCanvasLayout->addWidget(m_pRenderArea);

    int left = 0, top = 0, right = 0, bottom = 0;
    pCanvasLayout->getContentsMargins(&left, &top, &right, &bottom);
    m_wdgFuncEditGrpBox->setMinimumSize(m_pRenderArea->width() + left + right,
                                        m_pRenderArea->height() + top + bottom);
    m_wdgFuncEditGrpBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    setMaximumSize(size());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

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
    connect(m_wdgAddTrapezoidButton, SIGNAL(clicked(bool)), m_pRenderArea, SLOT(addTrapezoid()));
    connect(m_pRenderArea, SIGNAL(trapezoidAdded(int)), this, SLOT(onTrapezoidAdded(int)));
    connect(m_wdgRemoveTrapezoidButton, SIGNAL(clicked(bool)), m_pRenderArea, SLOT(removeTrapezoid()));
    connect(m_pRenderArea, SIGNAL(trapezoidRemoved(int)), this, SLOT(onTrapezoidRemoved(int)));
    connect(m_wdgAutoApplyCheckBox, SIGNAL(stateChanged(int)), this, SLOT(onAutoApplyCheckBoxChanged(int)));
    connect(m_wgdApplyButton, SIGNAL(clicked(bool)), this, SLOT(onApplyButtonClicked()));
    connect(m_wdgColorPickButton, SIGNAL(clicked(bool)), this, SLOT(onColorSelected()));
    connect(this, SIGNAL(trapezoidActivated(int)), m_pRenderArea, SLOT(onTrapezoidActivated(int)));
    connect(m_pRenderArea, SIGNAL(trapezoidsUpdated()), this, SLOT(onTrapezoidsUpdated()));
}

void QTFEditorDialog::setHistogram(float* histogram)
{
    if (!histogram) return;
    m_pRenderArea->setHistogram(histogram, 512.0f, 512);
    m_bHistogramSet = true;
    enableControls();
}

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
    m_wdgColorPickButton->setEnabled(!m_pRenderArea->trapezoids().empty());
    m_wdgAutoApplyCheckBox->setEnabled(true);
}

void QTFEditorDialog::onTrapezoidAdded(int no)
{
    const QString text = itemText(no);
    m_wdgTrapezoidSelCB->addItem(text);
    m_wdgTrapezoidSelCB->setCurrentIndex(
        m_wdgTrapezoidSelCB->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (!m_wdgColorPickButton->isEnabled()) m_wdgColorPickButton->setEnabled(true);
}

void QTFEditorDialog::onTrapezoidRemoved(int no)
{
    const int index = m_wdgTrapezoidSelCB->findText(itemText(no), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) m_wdgTrapezoidSelCB->removeItem(index);
    m_wdgTrapezoidSelCB->setCurrentIndex(0);
    if (m_pRenderArea->trapezoids().empty()) m_wdgColorPickButton->setEnabled(false);
}

void QTFEditorDialog::onCbTrapezoidSelected(int index)
{
    const int id = itemId(m_wdgTrapezoidSelCB->itemText(index));
    const QColor* pColor = m_pRenderArea->trapezoidColor(id);
    if (!pColor || !pColor->isValid()) return;
    showColor(*pColor);
    emit trapezoidActivated(id);
}

void QTFEditorDialog::showColor(const QColor& color)
{
    m_wdgColorLabel->setText(
        QStringLiteral("R: %1 G: %2 B: %3").arg(color.red()).arg(color.green()).arg(color.blue()));
    m_wdgColorLabel->setPalette(QPalette(color));
    m_wdgColorLabel->setAutoFillBackground(true);
    m_wdgColorLabel->setAlignment(Qt::AlignCenter);
}

void QTFEditorDialog::onColorSelected()
{
    // Starts from white rather than the trapezoid's colour.
    const QColor color = QColorDialog::getColor(Qt::white, this);
    if (!color.isValid()) return;
    showColor(color);
    m_pRenderArea->setActiveTrapezoidColor(color);
}

void QTFEditorDialog::setHistogramScale(int i)
{
    m_pRenderArea->setHistogramScale(float(i * 0.1));
}

void QTFEditorDialog::onAutoApplyCheckBoxChanged(int state)
{
    m_bAutoApply = (state != Qt::Unchecked);
}

void QTFEditorDialog::onTrapezoidsUpdated()
{
    if (m_bAutoApply) emit updateTF();
}

void QTFEditorDialog::onApplyButtonClicked()
{
    emit updateTF();
}

void QTFEditorDialog::closeEvent(QCloseEvent* pEvent)
{
    QDialog::closeEvent(pEvent);
}

} // namespace ozmGUI
