#include "flow/VectorField.h"

#include <cmath>

namespace ozmFlow {

VectorField::VectorField(const std::array<int, 3>& dims, const std::array<double, 3>& spacing,
                         const std::array<const float*, 3>& components, std::size_t stride)
    : _dims(dims), _spacing(spacing), _components(components), _stride(stride)
{
}

VectorField VectorField::interleaved(const std::array<int, 3>& dims, const std::array<double, 3>& spacing,
                                     const float* triples)
{
    return VectorField(dims, spacing, {{triples, triples + 1, triples + 2}}, 3);
}

std::size_t VectorField::pointCount() const
{
    return static_cast<std::size_t>(_dims[0]) * static_cast<std::size_t>(_dims[1]) *
           static_cast<std::size_t>(_dims[2]);
}

bool VectorField::valid(std::size_t point) const
{
    return std::isfinite(component(0, point)) && std::isfinite(component(1, point)) &&
           std::isfinite(component(2, point));
}

} // namespace ozmFlow
