#include "shell/KeyBindings.h"

namespace ozmGUI {

QList<QPair<QString, QString>> KeyBindings::list()
{
    return {
        // Short keys: the on-screen help sets the descriptions at a fixed column.
        {tr("Left drag"), tr("Turn the volume (let go while moving: it keeps spinning)")},
        {tr("Middle drag"), tr("Move the volume sideways")},
        {tr("Right drag"), tr("Zoom")},
        {tr("Handle drag"), tr("Move a face of the clip box (its handle, while the Clip panel is shown)")},
        {tr("Wheel"), tr("Zoom (forward brings the volume closer)")},
        {tr("Space"), tr("Play / pause a series")},
        {tr("Left, Right"), tr("One step back / forward")},
        {tr("Home, End"), tr("First / last step")},
        {tr("+, -"), tr("Play faster / slower")},
        {tr("r"), tr("Reset the camera")},
        {tr("x, y, z"), tr("Look along +x, +y, +z (+z: y up, else z up)")},
        {tr("X, Y, Z"), tr("Look along -x, -y, -z")},
        {tr("i"), tr("Isometric view")},
        {tr("o"), tr("Orthographic / perspective")},
        {tr("1, 2, 3"), tr("Slice plane x, y, z on / off")},
        {tr("[, ]"), tr("Slice plane of the Slice panel's 2D view one voxel back / forward")},
        {tr("v"), tr("Volume with the slice planes / the planes alone")},
        {tr("g"), tr("Slice planes grey / in the table's colours")},
        {tr("s"), tr("On-screen statistics (press again for more, then off)")},
        {tr("S"), tr("Print the statistics gathered while s shows them (terminal and log)")},
        {tr("h"), tr("On-screen help")},
        {tr("Ctrl+O"), tr("Open volume files")},
        {tr("Ctrl+Shift+O"), tr("Open a data tree")},
        {tr("Ctrl+S"), tr("Save the view as a PNG")},
        {tr("Ctrl+T"), tr("Transfer function editor")},
        {tr("Ctrl+L"), tr("Lighting on / off")},
        {tr("Ctrl+Shift+L"), tr("Show or hide the log")},
        {tr("Esc, Alt+E"), tr("Quit")},
    };
}

QString KeyBindings::toHtml()
{
    QString text = QStringLiteral("<table>");
    for (const auto& binding : list()) {
        text += QStringLiteral("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(binding.first.toHtmlEscaped(), binding.second.toHtmlEscaped());
    }
    text += QStringLiteral("</table>");
    return text;
}

} // namespace ozmGUI
