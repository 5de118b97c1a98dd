/*
 * Passes each event on to the library's statistics handler once, with the notify level raised
 * around the printing key and a redraw requested after frame events.
 */
#include "shell/ViewStatsHandler.h"

#include <osg/Notify>

namespace ozmGUI {

bool ViewStatsHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    using GEA = osgGA::GUIEventAdapter;
    if (ea.getEventType() == GEA::KEYDOWN && ea.getKey() == getKeyEventPrintsOutStats()) {
        const osg::NotifySeverity level = osg::getNotifyLevel();
        // A level that already lets NOTICE through is kept, so more verbose output is not cut.
        if (level < osg::NOTICE) osg::setNotifyLevel(osg::NOTICE);
        const bool handled = osgViewer::StatsHandler::handle(ea, aa);
        osg::setNotifyLevel(level);
        return handled;
    }
    const bool handled = osgViewer::StatsHandler::handle(ea, aa);
    // Each drawn frame asks for the next.
    if (isShown() && ea.getEventType() == GEA::FRAME) aa.requestRedraw();
    return handled;
}

void ViewStatsHandler::getUsage(osg::ApplicationUsage&) const {}

} // namespace ozmGUI
