#pragma once

#include <array>
#include <cstddef>

namespace ozmFlow {

// A velocity field on a regular grid, x fastest, as views of memory its owner keeps: three
// component arrays, or one array of interleaved triples (stride 3), so that a file's vector
// image is derived from where it lies. A point with a component that is not finite is masked.
class VectorField
{
public:
    // `spacing`: distance between neighbouring points along x, y, z (any positive length).
    VectorField(const std::array<int, 3>& dims, const std::array<double, 3>& spacing,
                const std::array<const float*, 3>& components, std::size_t stride = 1);
    // One array of u, v, w triples.
    static VectorField interleaved(const std::array<int, 3>& dims, const std::array<double, 3>& spacing,
                                   const float* triples);

    const std::array<int, 3>& dimensions() const { return _dims; }
    const std::array<double, 3>& spacing() const { return _spacing; }
    std::size_t pointCount() const;

    float component(int c, std::size_t point) const { return _components[c][point * _stride]; }
    bool valid(std::size_t point) const;

private:
    std::array<int, 3> _dims;
    std::array<double, 3> _spacing;
    std::array<const float*, 3> _components;
    std::size_t _stride;
};

} // namespace ozmFlow
