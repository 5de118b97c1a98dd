#version 130
// Ray-casting vertex stage of both programs (single volume and time series): hands the cube
// position and the view ray, both in cube coordinates, to the fragment stage, and finds the
// top of the transfer function's opaque floor once per vertex instead of once per pixel.

uniform sampler1D TFTexture;

varying vec3 cubePos;          // this vertex, cube coordinates (0..extents)
varying vec3 rayDir;           // direction of the view ray through it (unnormalised)
varying vec3 eyePos;           // the eye, cube coordinates
varying float opaqueFloorTop;  // highest value v with every entry in [0, v] opaque; -1 if none

// The VELK_* names: shader/ShaderInterface.h, which the build writes into this file.
const float OPAQUE = VELK_OPAQUE_ALPHA;
const int TF_ENTRIES = VELK_TF_ENTRIES;

void main()
{
    cubePos = gl_Vertex.xyz;
    vec4 eyeSpace = gl_ModelViewMatrix * gl_Vertex;
    bool perspective = gl_ProjectionMatrix[3][3] == 0.0;
    // Perspective rays start at the eye; orthographic rays all run along the view axis.
    vec3 eyeDir = perspective ? eyeSpace.xyz : vec3(0.0, 0.0, -1.0);
    rayDir = (gl_ModelViewMatrixInverse * vec4(eyeDir, 0.0)).xyz;
    eyePos = (gl_ModelViewMatrixInverse * vec4(0.0, 0.0, 0.0, 1.0)).xyz;

    opaqueFloorTop = -1.0;
    for (int i = 0; i < TF_ENTRIES; ++i) {
        float alpha = texture1DLod(TFTexture, (float(i) + 0.5) / float(TF_ENTRIES), 0.0).a;
        if (alpha < OPAQUE) break;
        opaqueFloorTop = float(i) / float(TF_ENTRIES - 1);
    }

    gl_Position = ftransform();
}
