#pragma once

#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFFunctionFile.h"
#include "tfeditor/TFPresets.h"
#include "ui_QTransferFunctionEditorBase.h"

#include <QDialog>

#include <vector>

class QCloseEvent;
class QLabel;
class QTimer;
class QUndoStack;

namespace ozmGUI {

class QTFEditTrapezoid;
class QTFEditorAxis;

// The transfer-function editor window: the form with the canvas in its "Function Editor"
// group, a combo box of trapezoid ids kept in step with the canvas, colour picking, the
// histogram scale, and updateTF() whenever the function is to be applied again. Every change
// is a step of its undo history; the trapezoids are saved and loaded in data units.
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

    // The data values of the canvas's first and last column (the data set's range); ignored
    // unless max > min.
    void setDataRange(double min, double max);
    double dataMin() const { return m_dDataMin; }
    double dataMax() const { return m_dDataMax; }
    // Data value of a canvas column and back.
    double valueAt(double x) const;
    double columnOf(double value) const;

    // Saving and loading without asking: false with "<file>:<line>: <reason>" or
    // "<file>: <reason>" in `error`, the trapezoids unchanged. A loaded file made for another
    // data range is laid onto this one by value. Both leave the editor unmodified.
    bool saveTransferFunction(const QString& path, QString& error);
    bool loadTransferFunction(const QString& path, QString& error);
    // The trapezoids in data units, and a function laid onto the canvas by value as one step
    // `label` of the undo history (a view's table).
    TFFunctionFile function() const;
    void setFunction(const TFFunctionFile& file, const QString& label);
    // What is shown counts as saved (a view restored with its data).
    void setUnmodified();
    // Trapezoids differ from those last saved or loaded (at first: none).
    bool isModified() const;
    // Where Save and Load start (the last file saved or loaded, or the data tree's table).
    QString filePath() const { return m_strFilePath; }
    void setFilePath(const QString& path) { m_strFilePath = path; }

    void applyPreset(TFPresets::Preset preset);
    QUndoStack* undoStack() const { return m_pUndoStack; }
    QTFEditorAxis* valueAxis() const { return m_pValueAxis; }
    QTFEditorAxis* opacityAxis() const { return m_pOpacityAxis; }
    QLabel* readoutLabel() const { return m_pReadoutLabel; }

public slots:
    void onTrapezoidAdded(int no);
    void onTrapezoidRemoved(int no);
    void onTrapezoidsUpdated();
    void onApplyButtonClicked();
    void onCbTrapezoidSelected(int index);
    void onAutoApplyCheckBoxChanged(int state);
    // Asks for a file; a failure is shown in a message naming the file, line and reason.
    void onSaveButtonClicked();
    void onLoadButtonClicked();
    // The same without the file dialog; true when done.
    bool saveWithMessage(const QString& path);
    bool loadWithMessage(const QString& path);

signals:
    void trapezoidActivated(int);
    void updateTF();

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void setupDialog();

private slots:
    void onColorSelected();
    void setHistogramScale(int i);
    void onTrapezoidsReset();
    void onTrapezoidMoving();
    void onPointerMoved(QPointF pos);
    void onPointerLeft();
    void onNumbersEdited();
    void onLogScaleToggled(bool bLog);

private:
    void enableControls();
    void showColor(const QColor& color);
    void showDefault();
    // The snapshot becomes the canvas's state without a new step in the history.
    void restoreSnapshot(const QTFEditorRenderArea::Snapshot& snapshot);
    // Records what changed since the last step as a step of its own.
    void commit(const QString& text);
    void refreshNumbers();
    void setupNumbers();
    QTFEditTrapezoid* activeTrapezoid() const;

    QTFEditorRenderArea* m_pRenderArea;
    bool m_bAutoApply;
    bool m_bHistogramSet;
    QUndoStack* m_pUndoStack;
    QTFEditorRenderArea::Snapshot m_committed;
    std::vector<TFLookupTable::Shape> m_savedShapes;
    bool m_bRestoring;
    QString m_strPendingText;
    QString m_strFilePath;
    double m_dDataMin;
    double m_dDataMax;
    QTFEditorAxis* m_pValueAxis;
    QTFEditorAxis* m_pOpacityAxis;
    QLabel* m_pReadoutLabel;
    // Hands a dragged table to the scene while the drag goes on, at most this often.
    QTimer* m_pLiveApplyTimer;
};

} // namespace ozmGUI
