#pragma once

#include "ui_QTransferFunctionEditorBase.h"

#include <QDialog>

#include <vector>

class QCloseEvent;

namespace ozmGUI {

class QTFEditTrapezoid;
class QTFEditorRenderArea;

// The transfer-function editor window: the form with the canvas in its "Function Editor"
// group, a combo box of trapezoid ids kept in step with the canvas, colour picking, the
// histogram scale, and updateTF() whenever the function is to be applied again.
class QTFEditorDialog : public QDialog, public Ui::QTransferFunctionEditorBase
{
    Q_OBJECT

public:
    explicit QTFEditorDialog(QWidget* parent = nullptr);
    ~QTFEditorDialog() override;

    // Ignores null; otherwise the canvas draws it and the controls become usable.
    void setHistogram(float* histogram);
    QTFEditorRenderArea* getRenderArea() const { return m_pRenderArea; }
    const std::vector<QTFEditTrapezoid*>& trapezoids();

    bool isAutoApply() const { return m_bAutoApply; }
    bool isHistogramSet() const { return m_bHistogramSet; }

public slots:
    void onTrapezoidAdded(int no);
    void onTrapezoidRemoved(int no);
    void onTrapezoidsUpdated();
    void onApplyButtonClicked();
    void onCbTrapezoidSelected(int index);
    void onAutoApplyCheckBoxChanged(int state);

signals:
    void trapezoidActivated(int);
    void updateTF();

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    virtual void setupDialog();

private slots:
    void onColorSelected();
    void setHistogramScale(int i);

private:
    void enableControls();
    void showColor(const QColor& color);

    QTFEditorRenderArea* m_pRenderArea;
    bool m_bAutoApply;
    bool m_bHistogramSet;
};

} // namespace ozmGUI
