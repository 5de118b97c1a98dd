#pragma once

#include "tfeditor/QTFEditorRenderArea.h"

#include <QUndoCommand>

#include <functional>

namespace ozmGUI {

// One step of the editor's history: the trapezoids before and after an action. The action
// has already been done when the step is pushed; undo and redo restore the snapshots.
class QTFEditorCommand : public QUndoCommand
{
public:
    using Restore = std::function<void(const QTFEditorRenderArea::Snapshot&)>;

    QTFEditorCommand(const QString& text, QTFEditorRenderArea::Snapshot before,
                     QTFEditorRenderArea::Snapshot after, Restore restore);

    void undo() override;
    void redo() override;

private:
    QTFEditorRenderArea::Snapshot m_before;
    QTFEditorRenderArea::Snapshot m_after;
    Restore m_restore;
    bool m_bDone;
};

} // namespace ozmGUI
