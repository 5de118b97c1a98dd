/*
 * Turns two readings of running totals into a rate: the growth of a total divided by the clock
 * time between them, with byte totals scaled to millions.
 */
#include "streaming/StreamStatistics.h"

namespace RayCaster {

namespace {

double perSecond(double amount, double seconds)
{
    return seconds > 0.0 ? amount / seconds : 0.0;
}

} // namespace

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
