// Fuzz target: rasterising arbitrary trapezoids (any corners, NaN and infinities included) into
// the transfer-function table. AddressSanitizer catches any write outside the table.
#include "tfeditor/TFLookupTable.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return 0;
    float canvas[2];
    std::memcpy(canvas, data, 8);
    data += 8;
    size -= 8;
    TFLookupTable table;
    table.resize(canvas[0], canvas[1]);

    std::vector<TFLookupTable::Shape> shapes;
    const std::size_t shapeBytes = 8 * sizeof(float) + 3;
    while (size >= shapeBytes && shapes.size() < 16) {
        float v[8];
        std::memcpy(v, data, sizeof v);
        TFLookupTable::Shape shape;
        for (int k = 0; k < 4; ++k)
            shape.corners << QPointF(v[2 * k], v[2 * k + 1]);
        shape.color = QColor(data[32], data[33], data[34]);
        shapes.push_back(shape);
        data += shapeBytes;
        size -= shapeBytes;
    }
    if (table.rasterize(shapes) && table.data() == nullptr) __builtin_trap();
    // Touch every byte so that an uninitialised or short buffer shows.
    volatile unsigned sum = 0;
    for (int i = 0; i < table.numBytes(); ++i)
        sum += table.data()[i];
    (void)sum;
    table.release(); // the owner frees the buffer, as the main window does
    return 0;
}
