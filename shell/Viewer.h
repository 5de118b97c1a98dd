#pragma once

#include <osg/ref_ptr>
#include <osgViewer/Viewer>

class HistogramLoader;

namespace RayCaster {

class Raycaster;

// The viewer that loads the configuration and builds the ray-casting scene when it is
// realised, and drives every frame by the simulation clock. The widget that embeds it creates
// the graphics context before it calls realize().
class Viewer : public osgViewer::Viewer
{
public:
    Viewer();
    virtual ~Viewer();

    void realize() override;
    // The frame's simulation time is the clock's; the argument is not used.
    void advance(double simulationTime) override;
    // Stops a running clock and deletes the histogram loader; the scene stays.
    virtual void reset();

    Raycaster* getRaycaster();
    HistogramLoader* getHistogramLoader();

private:
    void resetState();

    osg::ref_ptr<Raycaster> m_pRaycaster;
    HistogramLoader* m_pHistogramLoader;
};

} // namespace RayCaster
