#pragma once

#include <osgViewer/ViewerEventHandlers>

namespace ozmGUI {

// The library's statistics (s on screen, S printed) for a view that draws on demand. While the
// statistics are on screen the view is asked to draw every frame: a still view draws nothing,
// and the frame rate and times would otherwise be those of the rare frames it does draw. The
// printed report is written at NOTICE, which the program's usual level hides; the level is
// raised while it prints.
class ViewStatsHandler : public osgViewer::StatsHandler
{
public:
    ViewStatsHandler() = default;

    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    // The program lists s and S among its own keys.
    void getUsage(osg::ApplicationUsage& usage) const override;

    bool isShown() const { return _statsType != NO_STATS; }

protected:
    ~ViewStatsHandler() override = default;
};

} // namespace ozmGUI
