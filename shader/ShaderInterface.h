#pragma once
// What the ray caster's C++ and its shaders must agree on, written once. Only comments and
// `#define NAME value` lines, valid as C++ and as GLSL: the build pastes the definitions into
// every shader file it writes (cmake/AssembleShaders.cmake), right after the #version line, and
// the C++ reads them through shader/ShaderConstants.h. A tree keeps the shader files it was
// written with, so a value changed here reaches a stored tree only with new shader files.

// Entries of the transfer function's RGBA table.
#define VELK_TF_ENTRIES 512
// An entry at least this opaque (0..1) is a surface where the ray first meets it.
#define VELK_OPAQUE_ALPHA (254.5 / 255.0)
// The step table's opacity of a surface entry; a translucent entry's is at most 1.
#define VELK_OPAQUE_MARK 2.0

// Texture units, the values of the sampler uniforms (a #version 130 shader cannot bind a
// sampler itself). Single volume: VolumeTexture, TFTexture, TFStepTexture, NormalTexture,
// BrickTexture, TFSegmentTexture.
#define VELK_UNIT_VOLUME 0
#define VELK_UNIT_TF 1
#define VELK_UNIT_STEP_TABLE 2
#define VELK_UNIT_NORMALS 3
#define VELK_UNIT_BRICKS 4
#define VELK_UNIT_SEGMENT_TABLE 5
// Time series: TFTexture. The ring's positions take the units from 0 up, passing over this one
// (position 0, the current step, is VolumeTexture1 and position 1 VolumeTexture2); the step
// table and the segment table take the two units after the ring's.
#define VELK_SERIES_UNIT_TF 2

// The clip's uniforms (read by the program drawn while a clip is set). The box: its lower and
// upper corner as fractions of the volume's box (0..1 a side). The plane: a unit normal in box
// units (the drawn box, longest side 1) and an offset from the box's centre; what is kept is
// where dot(normal, p - centre) >= offset. (0, 0, 0, -1) keeps everything.
#define VELK_CLIP_BOX_MIN clipBoxMin
#define VELK_CLIP_BOX_MAX clipBoxMax
#define VELK_CLIP_PLANE clipPlane
