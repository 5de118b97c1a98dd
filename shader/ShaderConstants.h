#pragma once

#include "shader/ShaderInterface.h"

// The shared definitions as typed constants for the C++ side.
namespace RayCaster::Shader {

constexpr int kTfEntries = VELK_TF_ENTRIES;
constexpr float kOpaqueAlpha = static_cast<float>(VELK_OPAQUE_ALPHA);
constexpr float kOpaqueMark = static_cast<float>(VELK_OPAQUE_MARK);

constexpr unsigned int kVolumeUnit = VELK_UNIT_VOLUME;
constexpr unsigned int kTfUnit = VELK_UNIT_TF;
constexpr unsigned int kStepTableUnit = VELK_UNIT_STEP_TABLE;
constexpr unsigned int kNormalUnit = VELK_UNIT_NORMALS;
constexpr unsigned int kBrickUnit = VELK_UNIT_BRICKS;
constexpr unsigned int kSegmentTableUnit = VELK_UNIT_SEGMENT_TABLE;

constexpr unsigned int kSeriesTfUnit = VELK_SERIES_UNIT_TF;

} // namespace RayCaster::Shader
