/*
 * Asks for a picture's width and height, starting from the view's size. While the aspect box is
 * checked, an edit of one side sets the other through widthChanged() or heightChanged(). Setting a
 * spin box emits its signal again, so m_bFollowing marks changes made by the code and stops the
 * two handlers from answering each other.
 */
#include "shell/QImageSizeDialog.h"

#include "shell/TiledSnapshot.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ozmGUI {

namespace {

QSpinBox* sideBox(QWidget* parent, int value)
{
    auto* box = new QSpinBox(parent);
    // The range comes before the value, since a spin box clamps to its current range and the
    // default one ends at 99.
    box->setRange(1, TiledSnapshot::kMaxSide);
    box->setSuffix(QObject::tr(" px"));
    box->setValue(value);
    return box;
}

} // namespace

QImageSizeDialog::QImageSizeDialog(const QSize& viewSize, QWidget* parent)
    : QDialog(parent), m_viewSize(viewSize.expandedTo(QSize(1, 1))), m_bFollowing(false)
{
    setWindowTitle(tr("Image Size - velk"));
    m_pWidth = sideBox(this, std::min(m_viewSize.width(), int(TiledSnapshot::kMaxSide)));
    m_pWidth->setObjectName(QStringLiteral("imageWidth"));
    m_pHeight = sideBox(this, std::min(m_viewSize.height(), int(TiledSnapshot::kMaxSide)));
    m_pHeight->setObjectName(QStringLiteral("imageHeight"));
    m_pKeepAspect = new QCheckBox(tr("&Keep aspect ratio"), this);
    m_pKeepAspect->setObjectName(QStringLiteral("keepAspect"));
    m_pKeepAspect->setChecked(true);

    auto* form = new QFormLayout;
    form->addRow(tr("&Width:"), m_pWidth);
    form->addRow(tr("&Height:"), m_pHeight);
    form->addRow(QString(), m_pKeepAspect);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // A button with the reset role leaves the dialog open; it only puts the view's size back.
    QPushButton* viewSizeButton = buttons->addButton(tr("&View Size"), QDialogButtonBox::ResetRole);
    connect(viewSizeButton, &QPushButton::clicked, this, [this] { setImageSize(m_viewSize); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(m_pWidth, QOverload<int>::of(&QSpinBox::valueChanged), this, &QImageSizeDialog::widthChanged);
    connect(m_pHeight, QOverload<int>::of(&QSpinBox::valueChanged), this, &QImageSizeDialog::heightChanged);
    m_pWidth->setFocus();
    m_pWidth->selectAll();
}

QSize QImageSizeDialog::imageSize() const
{
    return {m_pWidth->value(), m_pHeight->value()};
}

void QImageSizeDialog::setImageSize(const QSize& size)
{
    // Without the flag, setting the width would first recompute the height, and setting the height
    // could then change the width just given.
    m_bFollowing = true;
    m_pWidth->setValue(size.width());
    m_pHeight->setValue(size.height());
    m_bFollowing = false;
}

bool QImageSizeDialog::keepsAspectRatio() const
{
    return m_pKeepAspect->isChecked();
}

void QImageSizeDialog::setKeepAspectRatio(bool keep)
{
    // Checking the box changes neither side; the ratio takes effect at the next edit.
    m_pKeepAspect->setChecked(keep);
}

void QImageSizeDialog::widthChanged(int width)
{
    if (m_bFollowing || !keepsAspectRatio()) return;
    m_bFollowing = true;
    // The ratio comes from the view and not from the other box, so rounding does not build up over
    // many edits. For a 1440x1080 view, a width of 800 gives a height of 600.
    const double height = double(width) * m_viewSize.height() / m_viewSize.width();
    m_pHeight->setValue(std::max(1, int(std::lround(height))));
    m_bFollowing = false;
}

void QImageSizeDialog::heightChanged(int height)
{
    if (m_bFollowing || !keepsAspectRatio()) return;
    m_bFollowing = true;
    const double width = double(height) * m_viewSize.width() / m_viewSize.height();
    // A very narrow view can round to zero: in a 100x1000 view a height of 1 gives 0.1, which is
    // raised to 1.
    m_pWidth->setValue(std::max(1, int(std::lround(width))));
    m_bFollowing = false;
}

} // namespace ozmGUI
