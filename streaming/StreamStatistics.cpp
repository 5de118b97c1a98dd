#include "streaming/StreamStatistics.h"

#include <iomanip>
#include <sstream>

namespace RayCaster {

namespace {

double perSecond(double amount, double seconds)
{
    return seconds > 0.0 ? amount / seconds : 0.0;
}

} // namespace

std::string StreamStatistics::summary(const StreamStatistics& earlier) const
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << stepsShownPerSecond(earlier) << " steps shown/s, "
         << stepsWaited << (stepsWaited == 1 ? " wait, " : " waits, ") << stepsSkipped << " skipped, "
         << stepsGivenUp << (stepsGivenUp == 1 ? " file given up, " : " files given up, ")
         << readMBPerSecond(earlier) << " MB/s read, " << uploadMBPerSecond(earlier) << " MB/s uploaded, "
         << slotsResident << " / " << ringSize << " slots resident";
    return text.str();
}

double StreamStatistics::stepsShownPerSecond(const StreamStatistics& earlier) const
{
    // Each count becomes a double before subtracting, so a larger earlier count gives a negative
    // rate instead of wrapping round.
    return perSecond(static_cast<double>(stepsShown) - static_cast<double>(earlier.stepsShown),
                     seconds - earlier.seconds);
}

double StreamStatistics::readMBPerSecond(const StreamStatistics& earlier) const
{
    return perSecond((bytesRead - earlier.bytesRead) / 1e6, seconds - earlier.seconds);
}

double StreamStatistics::uploadMBPerSecond(const StreamStatistics& earlier) const
{
    return perSecond((bytesUploaded - earlier.bytesUploaded) / 1e6, seconds - earlier.seconds);
}

} // namespace RayCaster
