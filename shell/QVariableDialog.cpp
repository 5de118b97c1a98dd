#include "shell/QVariableDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ozmGUI {

namespace {

// The values index the tree's columns and must keep the order of the header labels.
enum Column { NAME = 0, DIMENSIONS = 1, DESCRIPTION = 2 };

// "time 12 × depth 40 × lat 180 × lon 360", slowest first, as the file stores them.
QString dimensionText(const ozmTools::NetCdfVolumeSource::VolumeVariable& variable)
{
    QStringList parts;
    for (const auto& dimension : variable.dimensions)
        parts << QStringLiteral("%1 %2").arg(QString::fromStdString(dimension.first)).arg(dimension.second);
    return parts.join(QStringLiteral(" × "));
}

// A long name "Temperature" with units "K" gives "Temperature [K]"; units alone give "[K]", and
// neither gives an empty text.
QString descriptionText(const ozmTools::NetCdfVolumeSource::VolumeVariable& variable)
{
    QString text = QString::fromStdString(variable.longName);
    if (!variable.units.empty()) {
        const QString units = QStringLiteral("[%1]").arg(QString::fromStdString(variable.units));
        text = text.isEmpty() ? units : text + QLatin1Char(' ') + units;
    }
    return text;
}

} // namespace

QVariableDialog::QVariableDialog(const QString& file,
                                 const std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable>& variables,
                                 QWidget* parent)
    : QDialog(parent), m_pList(new QTreeWidget(this))
{
    setWindowTitle(tr("Choose a Variable - velk"));
    auto* label = new QLabel(
        tr("%1 holds several volumes. Which one should be shown?").arg(QFileInfo(file).fileName()), this);
    label->setWordWrap(true);

    m_pList->setObjectName(QStringLiteral("variables"));
    m_pList->setRootIsDecorated(false);
    m_pList->setUniformRowHeights(true);
    m_pList->setHeaderLabels({tr("Variable"), tr("Dimensions"), tr("Description")});
    for (const auto& variable : variables) {
        // Constructing the item with the tree as parent appends it and hands over ownership.
        auto* item = new QTreeWidgetItem(m_pList);
        item->setText(NAME, QString::fromStdString(variable.name));
        item->setText(DIMENSIONS, dimensionText(variable));
        item->setText(DESCRIPTION, descriptionText(variable));
    }
    m_pList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Done before the signal is connected, so the Open button's state is set by hand further down;
    // an empty list leaves it disabled.
    if (m_pList->topLevelItemCount() > 0) m_pList->setCurrentItem(m_pList->topLevelItem(0));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The click has already made the row current, so selectedVariable() returns the one clicked.
    connect(m_pList, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    // Open needs a choice.
    connect(m_pList, &QTreeWidget::currentItemChanged, this, [buttons](QTreeWidgetItem* current) {
        buttons->button(QDialogButtonBox::Open)->setEnabled(current != nullptr);
    });
    buttons->button(QDialogButtonBox::Open)->setEnabled(m_pList->currentItem() != nullptr);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_pList);
    layout->addWidget(buttons);
    resize(560, 300);
}

QString QVariableDialog::choose(const QString& file,
                                const std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable>& variables,
                                QWidget* parent)
{
    QVariableDialog dialog(file, variables, parent);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedVariable() : QString();
}

// The name is read back from the cell, so that column must show it unaltered. Cancelling does not
// clear the choice: callers need the dialog's result to tell whether it was accepted.
QString QVariableDialog::selectedVariable() const
{
    const QTreeWidgetItem* item = m_pList->currentItem();
    return item != nullptr ? item->text(NAME) : QString();
}

// An unknown name leaves the current choice as it is; of several equal names the first found is
// taken.
void QVariableDialog::selectVariable(const QString& name)
{
    const QList<QTreeWidgetItem*> found = m_pList->findItems(name, Qt::MatchExactly, NAME);
    if (!found.isEmpty()) m_pList->setCurrentItem(found.front());
}

} // namespace ozmGUI
