#pragma once

#include "flow/FlowQuantity.h"
#include "flow/VectorField.h"

#include <array>
#include <atomic>

namespace ozmFlow {

// Derives a quantity of a velocity field on the grid's spacing, point by point, into a float
// volume of the field's size. The velocity gradient is taken where it is needed from the
// neighbours (no copy of the field, no gradient volume): central differences inside,
// second-order one-sided ones at the borders and beside masked points, so that the error falls
// as h^2 everywhere the neighbours allow (first-order with one neighbour, zero with none along
// that axis). Masked points give NaN. Runs on the cores the process started with; holds no
// state, so any thread may call it.
class FlowDerivation
{
public:
    // `out` holds dimensions' product floats. For a caller on another thread (a window's
    // worker): `slicesDone` counts the z slices finished, to be polled for progress, and once
    // `cancel` holds the workers stop before their next slice and derive() returns false, `out`
    // left partly written.
    static bool derive(const VectorField& field, FlowQuantity::Kind kind, float* out,
                       const std::atomic<bool>* cancel = nullptr, std::atomic<int>* slicesDone = nullptr);

    // The velocity gradient at a point, J[i][j] = du_i/dx_j, as derive() takes it.
    static std::array<std::array<double, 3>, 3> gradient(const VectorField& field, int x, int y, int z);

    // The middle eigenvalue of a symmetric 3x3 matrix given as (a00, a11, a22, a01, a02, a12).
    static double middleEigenvalue(const std::array<double, 6>& a);
};

} // namespace ozmFlow
