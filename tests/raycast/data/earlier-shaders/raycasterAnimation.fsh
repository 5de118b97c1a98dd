#version 130
// Single-pass ray caster of a time series: the value at a point is the current step's
// (VolumeTexture1) mixed with the next step's (VolumeTexture2) by timeBetweenSteps, the
// elapsed fraction of the current step, so playback is smooth between steps.
// Otherwise the same ray caster as for a single volume: each fragment of a far (front-facing,
// since the cube's faces are wound inward) face marches front to back from where its view ray
// enters the volume (or from the eye, when the eye is inside) to the face itself.
//
// Transfer function: the data value is normalised by FLOWFIELD_DATA_MIN/MAX into the
// 512-entry table.
// - Entries that are not fully opaque are composited as a volume over the whole data range,
//   with their opacity corrected for the step length (an entry's opacity is the opacity of
//   REFERENCE_STEP cube units of it), so the image does not change with the sample count.
// - A fully opaque entry is drawn as a lit surface where the ray first meets it. The one
//   exception is an opaque floor: opaque entries from the lowest value up (the default table is
//   opaque everywhere), which would make the background a wall; there the surface lies where
//   the value first reaches isoValue (or the top of the floor, if that is lower). So the default
//   table shows the shape of the data, and every entry that a user's table makes opaque above
//   the floor shows as well.
// Samples are lit by the data gradient (central differences) with a head light.

uniform sampler3D VolumeTexture1;
uniform sampler3D VolumeTexture2;
uniform sampler1D TFTexture;
uniform float timeBetweenSteps;
uniform float isoValue;
uniform mat4 World2Tex;
uniform float FLOWFIELD_DATA_MIN;
uniform float FLOWFIELD_DATA_MAX;

varying vec3 cubePos;
varying vec3 rayDir;
varying vec3 eyePos;
varying float opaqueFloorTop;

const float OPAQUE = 254.5 / 255.0;
const float REFERENCE_STEP = 1.0 / 128.0;
const float MIN_ALPHA = 1.0 / 1024.0;
const float TERMINATE_ALPHA = 0.99;
const int MAX_STEPS = 4096;
const int REFINE_STEPS = 6;

float rawValue(vec3 tc)
{
    return mix(texture3D(VolumeTexture1, tc).r, texture3D(VolumeTexture2, tc).r,
               clamp(timeBetweenSteps, 0.0, 1.0));
}

// Normalised data value; NaN (masked points) stays NaN.
float dataValue(vec3 tc)
{
    float range = FLOWFIELD_DATA_MAX - FLOWFIELD_DATA_MIN;
    if (abs(range) < 1e-30) range = 1e-30;
    return (rawValue(tc) - FLOWFIELD_DATA_MIN) / range;
}

vec4 transfer(float v)
{
    return texture1D(TFTexture, (clamp(v, 0.0, 1.0) * 511.0 + 0.5) / 512.0);
}

// Whether a sample of value v and table opacity alpha is a surface the ray stops at.
bool isSurface(float v, float alpha)
{
    if (isnan(v) || alpha < OPAQUE) return false;
    if (v > opaqueFloorTop) return true;
    return v >= min(isoValue, opaqueFloorTop);
}

// Gradient of the normalised value in cube coordinates.
vec3 gradient(vec3 tc, vec3 texel, vec3 voxel)
{
    vec3 g;
    g.x = dataValue(tc + vec3(texel.x, 0.0, 0.0)) - dataValue(tc - vec3(texel.x, 0.0, 0.0));
    g.y = dataValue(tc + vec3(0.0, texel.y, 0.0)) - dataValue(tc - vec3(0.0, texel.y, 0.0));
    g.z = dataValue(tc + vec3(0.0, 0.0, texel.z)) - dataValue(tc - vec3(0.0, 0.0, texel.z));
    return g / (2.0 * voxel);
}

// Head light, two-sided; samples in flat regions keep their colour.
vec3 shade(vec3 color, vec3 grad, vec3 dir)
{
    float len = length(grad);
    if (isnan(len) || len < 1e-3) return color;
    float facing = abs(dot(grad / len, dir));
    return color * (0.25 + 0.75 * facing) + vec3(0.3) * pow(facing, 40.0);
}

void main()
{
    if (!gl_FrontFacing) discard;

    vec3 extents = vec3(1.0 / World2Tex[0][0], 1.0 / World2Tex[1][1], 1.0 / World2Tex[2][2]);
    vec3 dir = normalize(rayDir);

    // Walk back from the far face to where the ray entered the cube (slab test).
    vec3 back = -dir;
    vec3 safeBack = mix(back, vec3(1e-20), equal(back, vec3(0.0)));
    vec3 t0 = -cubePos / safeBack;
    vec3 t1 = (extents - cubePos) / safeBack;
    vec3 tOut = max(t0, t1);
    float rayLength = max(min(min(tOut.x, tOut.y), tOut.z), 0.0);
    if (gl_ProjectionMatrix[3][3] == 0.0) rayLength = min(rayLength, distance(cubePos, eyePos));
    vec3 entry = cubePos + back * rayLength;

    // About one sample per voxel along the finest axis.
    vec3 dims = vec3(textureSize(VolumeTexture1, 0));
    vec3 voxel = extents / dims;
    vec3 texel = 1.0 / dims;
    float stepLength = max(min(voxel.x, min(voxel.y, voxel.z)), rayLength / float(MAX_STEPS));
    float alphaExponent = stepLength / REFERENCE_STEP;

    // Jittered start against wood-grain rings.
    float jitter = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453);

    // The ray in texture coordinates, so a sample costs no matrix product.
    vec3 texEntry = (World2Tex * vec4(entry, 1.0)).xyz;
    vec3 texDir = (World2Tex * vec4(dir, 0.0)).xyz;

    vec4 acc = vec4(0.0);
    float previousT = 0.0;
    for (int i = 0; i < MAX_STEPS; ++i) {
        float t = (float(i) + jitter) * stepLength;
        if (t > rayLength) break;
        vec3 tc = texEntry + texDir * t;
        float v = dataValue(tc);
        if (isnan(v)) {
            previousT = t;
            continue;
        }
        vec4 c = transfer(v);
        if (c.a >= OPAQUE) {
            if (isSurface(v, c.a)) {
                // Close in on where the ray meets the surface.
                float lo = previousT;
                float hi = t;
                for (int k = 0; k < REFINE_STEPS; ++k) {
                    float mid = 0.5 * (lo + hi);
                    float midValue = dataValue(texEntry + texDir * mid);
                    if (isSurface(midValue, transfer(midValue).a)) hi = mid;
                    else lo = mid;
                }
                vec3 hitTc = texEntry + texDir * hi;
                vec3 color = shade(transfer(dataValue(hitTc)).rgb, gradient(hitTc, texel, voxel), dir);
                acc.rgb += (1.0 - acc.a) * color;
                acc.a = 1.0;
                break;
            }
            // The opaque floor below the surface stays see-through.
        } else if (c.a > MIN_ALPHA) {
            float alpha = 1.0 - pow(1.0 - c.a, alphaExponent);
            vec3 color = shade(c.rgb, gradient(tc, texel, voxel), dir);
            acc.rgb += (1.0 - acc.a) * alpha * color;
            acc.a += (1.0 - acc.a) * alpha;
            if (acc.a >= TERMINATE_ALPHA) break;
        }
        previousT = t;
    }

    if (acc.a <= 0.0) discard;
    gl_FragColor = vec4(acc.rgb / acc.a, acc.a);
}
