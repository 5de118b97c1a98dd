#pragma once

#include <vector>

namespace RayCaster {

// The transfer function integrated over ray segments ("pre-integrated"): entry (f, b) holds the
// colour and opacity of a segment whose value runs evenly from table entry f at its front to
// entry b at its back, for a segment of a given length. The unlit march reads it instead of
// the table itself and takes longer steps, since a narrow band of the table that lies between
// two samples still counts by the thickness the segment crosses.
//
// The table's opacity is per reference length; its extinction -ln(1 - a) is integrated along
// the segment (trapezoids between entries), so a segment of constant value gets exactly the
// per-step corrected opacity 1 - (1 - a)^length. The colour is the mean of the entries'
// colours weighted by their extinction. A segment is not attenuated within itself, which for
// segments of a few voxels changes nothing that shows.
class SegmentTable
{
public:
    // `rgba`: `entries` RGBA bytes, each opacity that of one reference length. `length`: the
    // segment's length in reference lengths. `out`: entries * entries RGBA floats, row b (the
    // back's entry) after row, column f; colours not premultiplied, as the table's are.
    // Entries must be translucent (opacity below 255): an opaque entry is a surface, which a
    // segment cannot hold.
    static void build(const unsigned char* rgba, int entries, double length, float* out);

    // Whether any entry of `rgba` is at least `opaque` (0..1) opaque.
    static bool hasOpaqueEntry(const unsigned char* rgba, int entries, float opaque);
};

} // namespace RayCaster
