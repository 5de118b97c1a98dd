/*
 * The override has an empty body, so the usage object stays as it was.
 */
#include "shell/ViewHelpHandler.h"

namespace ozmGUI {

void ViewHelpHandler::getUsage(osg::ApplicationUsage&) const {}

} // namespace ozmGUI
