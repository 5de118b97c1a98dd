/*
 * Writes each message to the terminal, then passes it to the sink under the mutex that setSink()
 * also takes. A static reference keeps the installed router alive.
 */
#include "shell/NotifyRouter.h"

#include <osg/ref_ptr>

#include <cstdio>

namespace ozmGUI {

namespace {

osg::ref_ptr<NotifyRouter>& installed()
{
    static osg::ref_ptr<NotifyRouter> router;
    return router;
}

} // namespace

void NotifyRouter::notify(osg::NotifySeverity severity, const char* message)
{
    if (message == nullptr) return;
    std::fputs(message, severity <= osg::WARN ? stderr : stdout);
    // Held while the sink runs, so the sink must not log through this router or call setSink():
    // one thread cannot lock the mutex twice.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_sink) _sink(severity, message);
}

void NotifyRouter::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _sink = std::move(sink);
}

NotifyRouter* NotifyRouter::instance()
{
    return installed().get();
}

NotifyRouter* NotifyRouter::install()
{
    if (!installed().valid()) {
        installed() = new NotifyRouter;
        osg::setNotifyHandler(installed().get());
    }
    return installed().get();
}

} // namespace ozmGUI
