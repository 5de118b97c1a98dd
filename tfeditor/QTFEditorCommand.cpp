#include "tfeditor/QTFEditorCommand.h"

#include <utility>

namespace ozmGUI {

QTFEditorCommand::QTFEditorCommand(const QString& text, QTFEditorRenderArea::Snapshot before,
                                   QTFEditorRenderArea::Snapshot after, Restore restore)
    : QUndoCommand(text), m_before(std::move(before)), m_after(std::move(after)),
      m_restore(std::move(restore)), m_bDone(true)
{
}

void QTFEditorCommand::undo()
{
    m_restore(m_before);
}

void QTFEditorCommand::redo()
{
    // QUndoStack::push() redoes at once; the canvas already shows the result then.
    if (m_bDone) {
        m_bDone = false;
        return;
    }
    m_restore(m_after);
}

} // namespace ozmGUI
