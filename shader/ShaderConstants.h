#pragma once

#include "shader/ShaderInterface.h"

// A shared name as text: only the preprocessor can turn a name into one.
#define VELK_NAME_TEXT(x) #x                   // NOLINT(cppcoreguidelines-macro-usage): see above
#define VELK_NAME_TEXT_OF(x) VELK_NAME_TEXT(x) // NOLINT(cppcoreguidelines-macro-usage): see above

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

constexpr const char* kClipBoxMinName = VELK_NAME_TEXT_OF(VELK_CLIP_BOX_MIN);
constexpr const char* kClipBoxMaxName = VELK_NAME_TEXT_OF(VELK_CLIP_BOX_MAX);
constexpr const char* kClipPlaneName = VELK_NAME_TEXT_OF(VELK_CLIP_PLANE);

} // namespace RayCaster::Shader
