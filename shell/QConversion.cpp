#include "shell/QConversion.h"

#include <utility>

namespace ozmGUI {

QConversion::QConversion(DataSource source, DataCache cache, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_cache(std::move(cache))
{
}

void QConversion::start()
{
    if (m_worker.joinable() || m_bStarted) return;
    m_bStarted = true;
    // The thread reads only the members, which live until it is joined.
    m_worker = std::thread([this] {
        QString tree;
        QString error;
        const bool ok = m_cache.convert(
            m_source,
            [this](unsigned int done, unsigned int total, const QString& file) {
                emit progressed(int(done), int(total), file);
            },
            tree, error, &m_bCancel,
            [this](const QString& early) {
                m_sEarlyTree = early;
                emit earlyTree(early);
            });
        m_bCancelled = !ok && m_bCancel.load() && error == DataCache::cancelledError();
        emit finished(ok, ok ? tree : QString(), error);
    });
}

void QConversion::wait()
{
    if (m_worker.joinable()) m_worker.join();
}

QConversion::~QConversion()
{
    cancel();
    wait();
}

} // namespace ozmGUI
