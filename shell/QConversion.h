#pragma once

#include "shell/DataCache.h"
#include "shell/DataSource.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace ozmGUI {

// Converts volume files into a data tree of the cache on a thread of its own, so the window
// goes on painting and taking input meanwhile. What it learns reaches the receivers on their
// own thread: progressed() before each file, earlyTree() when a series can be shown before it is
// converted, finished() once, at the end. cancel() stops the
// conversion at the next step; it then finishes with ok false, DataCache::cancelledError() and
// wasCancelled() true, and leaves no partial tree. Destroying it cancels a conversion that is
// still running and waits for it to stop.
class QConversion : public QObject
{
    Q_OBJECT

public:
    // Converts `source` into `cache` once start() is called (connect to it first).
    QConversion(DataSource source, DataCache cache, QObject* parent = nullptr);
    ~QConversion() override;
    QConversion(const QConversion&) = delete;
    QConversion& operator=(const QConversion&) = delete;

    const DataSource& source() const { return m_source; }

    // Starts the conversion (once; later calls do nothing).
    void start();
    // Waits until a started conversion has finished (finished() has been emitted).
    void wait();

    // Asks the conversion to stop; safe from any thread, and harmless once it has finished.
    void cancel() { m_bCancel = true; }
    // True when the conversion ended because of cancel(); valid once finished() is emitted.
    bool wasCancelled() const { return m_bCancelled; }
    // The folder earlyTree() gave ("" when it gave none); valid once finished() is emitted.
    const QString& earlyTreeFolder() const { return m_sEarlyTree; }

signals:
    // `done` of `total` files converted; `file` is the one being read now ("" at the end).
    void progressed(int done, int total, const QString& file);
    // A series' unfinished tree, once its first step is converted (see DataCache::EarlyTree).
    void earlyTree(const QString& tree);
    // The tree made (ok) or why there is none (DataCache::cancelledError() after cancel()).
    void finished(bool ok, const QString& tree, const QString& error);

private:
    DataSource m_source;
    DataCache m_cache;
    DataCache::CancelFlag m_bCancel{false};
    std::atomic<bool> m_bCancelled{false};
    QString m_sEarlyTree; // written by the thread before it emits earlyTree()
    bool m_bStarted = false;
    std::thread m_worker;
};

} // namespace ozmGUI
