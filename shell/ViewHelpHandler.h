#pragma once

#include <osgViewer/ViewerEventHandlers>

namespace ozmGUI {

// The library's on-screen help (h) over the program's list of keys and mouse actions. The
// library's handler adds its own line for h when it is first shown, which would replace the
// program's; this one adds none.
class ViewHelpHandler : public osgViewer::HelpHandler
{
public:
    explicit ViewHelpHandler(osg::ApplicationUsage* usage) : osgViewer::HelpHandler(usage) {}

    void getUsage(osg::ApplicationUsage& usage) const override;

protected:
    ~ViewHelpHandler() override = default;
};

} // namespace ozmGUI
