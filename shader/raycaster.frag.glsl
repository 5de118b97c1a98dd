#version 130
// Single-pass ray caster. Each fragment of a far (front-facing, since the cube's faces are
// wound inward) face marches front to back from where its view ray enters the volume (or from
// the eye, when the eye is inside) to the face itself.
//
// One source for both programs: with TIME_SERIES defined (the build writes
// raycasterAnimation.fsh so), the value at a point is the current step's (VolumeTexture1) mixed
// with the next step's (VolumeTexture2) by timeBetweenSteps, the elapsed fraction of the
// current step, so playback is smooth between steps. With UNSHADED defined (the ray caster
// adds it when lighting is switched off) no sample is lit. With QUICK defined (a series' moving
// view, lit) the samples' gradient takes forward differences. With SEGMENTS defined as well (an
// unlit table with no opaque entry), the march steps SEGMENTS times as far and reads each
// step from TFSegmentTexture: the table integrated over a segment whose value runs from the
// previous sample's to this one's, so what lies between two samples still shows by the
// thickness it takes up.
//
// Transfer function: the data value is normalised by FLOWFIELD_DATA_MIN/MAX into the table of
// VELK_TF_ENTRIES entries (the VELK_* names: shader/ShaderInterface.h, which the build writes
// into this file).
// - Entries that are not fully opaque are composited as a volume over the whole data range,
//   with their opacity corrected for the step length (an entry's opacity is the opacity of
//   REFERENCE_STEP cube units of it), so the image does not change with the sample count.
// - A fully opaque entry is drawn as a lit surface where the ray first meets it. The one
//   exception is an opaque floor: opaque entries from the lowest value up (the default table is
//   opaque everywhere), which would make the background a wall; there the surface lies where
//   the value first reaches isoValue (or the top of the floor, if that is lower). So the default
//   table shows the shape of the data, and every entry that a user's table makes opaque above
//   the floor shows as well.
// Samples are lit by the data gradient with a head light: central differences at a surface
// and inside a time series, the precomputed gradient texture inside a single volume. A masked (NaN) neighbour gives way to the valid side, so coasts are lit.
//
// The ray caster does per table what need not be done per sample: TFStepTexture holds each
// entry's colour and its opacity already corrected for the step (opaque entries marked by the
// opacity VELK_OPAQUE_MARK), dataScale and dataBias map a raw value straight onto the table's
// texture coordinate, and BrickTexture marks the 8^3 bricks (grown by one brick) where the
// table shows anything, so a short pass before the march clips each ray to its first and last
// such brick.
// The march only finds the surface; its refinement and lighting follow after the loop, so a
// ray that meets no surface never pays for them.
//
// With CLIP defined (the ray caster adds it while a clip box or plane is set) each ray is cut to
// the clip box and the kept side of the clip plane before the brick search, so the bricks and
// the early end work on the part that remains. Its samples sit where the unclipped ray's do; a
// cut through an opaque region is a surface exactly where the ray enters the kept part, lit by
// the data's gradient there like any other.

#ifdef TIME_SERIES
uniform sampler3D VolumeTexture1;
uniform sampler3D VolumeTexture2;
uniform float timeBetweenSteps;
#define VOLUME VolumeTexture1
#else
uniform sampler3D VolumeTexture;
uniform sampler3D NormalTexture;
uniform sampler3D BrickTexture;
// The bricks' texture coordinate per volume texture coordinate, and half a brick in box units:
// from the volume's full size, also while a coarser copy of it is drawn.
uniform vec3 brickScale;
uniform float brickStep;
#define VOLUME VolumeTexture
#endif
uniform sampler1D TFStepTexture;
#ifdef SEGMENTS
uniform sampler2D TFSegmentTexture;
const float SEGMENT_STEPS = float(SEGMENTS);
#else
const float SEGMENT_STEPS = 1.0;
#endif
uniform float isoValue;
uniform mat4 World2Tex;
uniform float dataScale;
uniform float dataBias;
uniform float stepScale;
#ifdef CLIP
uniform vec3 VELK_CLIP_BOX_MIN;
uniform vec3 VELK_CLIP_BOX_MAX;
uniform vec4 VELK_CLIP_PLANE;
#endif

varying vec3 cubePos;
varying vec3 rayDir;
varying vec3 eyePos;
varying float opaqueFloorTop;

// Read through the filter, a marked entry may come out a little under its mark.
const float OPAQUE_MARK = VELK_OPAQUE_MARK - 0.002;
const float MIN_ALPHA = 1.0 / 4096.0;
const float TERMINATE_ALPHA = 0.99;
const int MAX_STEPS = 4096;
const int MAX_BRICK_STEPS = 1024;
const int REFINE_STEPS = 6;
const float TABLE_ENTRIES = float(VELK_TF_ENTRIES);
const float FIRST_ENTRY = 0.5 / TABLE_ENTRIES;
const float LAST_ENTRY = (TABLE_ENTRIES - 0.5) / TABLE_ENTRIES;

float rawValue(vec3 tc)
{
#ifdef TIME_SERIES
    return mix(texture3D(VolumeTexture1, tc).r, texture3D(VolumeTexture2, tc).r,
               clamp(timeBetweenSteps, 0.0, 1.0));
#else
    return texture3D(VolumeTexture, tc).r;
#endif
}

// The table's texture coordinate of the value at tc; NaN (masked points) stays NaN.
float tableCoord(vec3 tc)
{
    return rawValue(tc) * dataScale + dataBias;
}

vec4 transfer(float coord)
{
    return texture1D(TFStepTexture, clamp(coord, FIRST_ENTRY, LAST_ENTRY));
}

// What the step to coord adds: the table's entry, or with SEGMENTS the segment from the last
// sample's value (front); after a masked sample (NaN) the segment is taken as even.
vec4 stepTransfer(float front, float coord)
{
#ifdef SEGMENTS
    vec2 ends = vec2(isnan(front) ? coord : front, coord);
    return texture2D(TFSegmentTexture, clamp(ends, FIRST_ENTRY, LAST_ENTRY));
#else
    return transfer(coord);
#endif
}

// One component of the gradient from the values on both sides of c; a masked side gives way
// to the other.
float difference(float below, float c, float above, float voxel)
{
    if (isnan(above)) return (c - below) / voxel;
    if (isnan(below)) return (above - c) / voxel;
    return (above - below) / (2.0 * voxel);
}

// Gradient (in table coordinates per cube unit) by central differences; c is the value at tc.
vec3 centralGradient(vec3 tc, float c, vec3 texel, vec3 voxel)
{
    vec3 dx = vec3(texel.x, 0.0, 0.0);
    vec3 dy = vec3(0.0, texel.y, 0.0);
    vec3 dz = vec3(0.0, 0.0, texel.z);
    return vec3(difference(tableCoord(tc - dx), c, tableCoord(tc + dx), voxel.x),
                difference(tableCoord(tc - dy), c, tableCoord(tc + dy), voxel.y),
                difference(tableCoord(tc - dz), c, tableCoord(tc + dz), voxel.z));
}

// Gradient by forward differences: three fetches fewer, the light half a voxel off; a masked
// neighbour leaves its component flat.
vec3 forwardGradient(vec3 tc, float c, vec3 texel, vec3 voxel)
{
    vec3 ahead = vec3(tableCoord(tc + vec3(texel.x, 0.0, 0.0)), tableCoord(tc + vec3(0.0, texel.y, 0.0)),
                      tableCoord(tc + vec3(0.0, 0.0, texel.z)));
    vec3 g = (ahead - vec3(c)) / voxel;
    return mix(g, vec3(0.0), isnan(g));
}

// Gradient of a sample inside the volume.
vec3 sampleGradient(vec3 tc, float c, vec3 texel, vec3 voxel)
{
#ifdef TIME_SERIES
#ifdef QUICK
    // A moving view of a series: every fetch counts twice (both steps), and the light's half
    // voxel does not show at the reduced resolution.
    return forwardGradient(tc, c, texel, voxel);
#else
    return centralGradient(tc, c, texel, voxel);
#endif
#else
    vec4 n = texture3D(NormalTexture, tc);
    // Alpha marks where the data is not flat; the direction alone is stored.
    return n.a < 0.5 ? vec3(0.0) : n.xyz * 2.0 - 1.0;
#endif
}

// Head light, two-sided; samples in flat regions keep their colour.
vec3 shade(vec3 color, vec3 grad, vec3 dir)
{
    float len = length(grad);
    if (isnan(len) || len < 1e-3) return color;
    float facing = abs(dot(grad / len, dir));
    // facing^40 without pow()
    float f2 = facing * facing;
    float f8 = f2 * f2;
    f8 *= f8;
    float f32 = f8 * f8;
    f32 *= f32;
    return color * (0.25 + 0.75 * facing) + vec3(0.3) * (f32 * f8);
}

// One sample of the march at distance t (tc in texture coordinates). A sample counts while the
// ray is live and within tEnd; a masked (NaN) one adds nothing. An opaque entry at or above the
// surface ends the ray there (refined after the loop); the opaque floor below the surface stays
// see-through, and next to an opaque entry the table is read between it and its mark. No branch:
// a sample that does not count changes nothing.
void march(float t, vec3 tc, float tEnd, float surfaceCoord, vec3 texel, vec3 voxel, vec3 dir,
           inout vec4 acc, inout float hitT, inout float previousT, inout float front, inout bool live)
{
    float coord = tableCoord(tc);
    vec4 c = stepTransfer(front, coord);
    front = coord;
    bool within = live && t <= tEnd;
    bool opaque = c.a >= OPAQUE_MARK;
    bool counts = within && !isnan(coord);
    bool hit = counts && opaque && coord >= surfaceCoord;
    float alpha = counts && !opaque ? min(c.a, 1.0) : 0.0;
#ifdef UNSHADED
    vec3 color = c.rgb;
#else
    vec3 color = alpha > MIN_ALPHA ? shade(c.rgb, sampleGradient(tc, coord, texel, voxel), dir) : c.rgb;
#endif
    float weight = (1.0 - acc.a) * alpha;
    acc.rgb += weight * (alpha > 0.0 ? color : vec3(0.0));
    acc.a += weight;
    hitT = hit ? t : hitT;
    previousT = within && !hit ? t : previousT;
    live = within && !hit && acc.a < TERMINATE_ALPHA;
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

    // The part of the ray that is drawn, [tBegin, tStop] from the entry.
    float tBegin = 0.0;
    float tStop = rayLength;
#ifdef CLIP
    // Measured back from the far face as the cube's own, so a side of the box on the volume's
    // leaves the ray exactly as it was.
    vec3 b0 = (VELK_CLIP_BOX_MIN * extents - cubePos) / safeBack;
    vec3 b1 = (VELK_CLIP_BOX_MAX * extents - cubePos) / safeBack;
    vec3 bOut = max(b0, b1);
    vec3 bIn = min(b0, b1);
    tBegin = max(rayLength - min(min(bOut.x, bOut.y), bOut.z), 0.0);
    tStop = rayLength - max(max(max(bIn.x, bIn.y), bIn.z), 0.0);
    // The plane, as f(u) = dot(n, p) - d at u back from the far face.
    float side = dot(VELK_CLIP_PLANE.xyz, cubePos - 0.5 * extents) - VELK_CLIP_PLANE.w;
    float rate = dot(VELK_CLIP_PLANE.xyz, back);
    if (rate == 0.0) {
        if (side < 0.0) discard;
    } else {
        float cut = rayLength + side / rate;
        if (rate > 0.0) tStop = min(tStop, cut);
        else tBegin = max(tBegin, cut);
    }
    if (tBegin >= tStop) discard;
#endif

    // About one sample per voxel along the finest axis (stepScale > 1 while the view moves),
    // or one per segment.
    vec3 dims = vec3(textureSize(VOLUME, 0));
    vec3 voxel = extents / dims;
    vec3 texel = 1.0 / dims;
    float stepLength = min(voxel.x, min(voxel.y, voxel.z)) * stepScale * SEGMENT_STEPS;

    // Jittered start against wood-grain rings.
    float jitter = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453);

    // The ray in texture coordinates, so a sample costs no matrix product.
    vec3 texEntry = (World2Tex * vec4(entry, 1.0)).xyz;
    vec3 texDir = (World2Tex * vec4(dir, 0.0)).xyz;

    // Where a value becomes a surface (see the top), as a table coordinate.
    float surfaceCoord = min(isoValue, opaqueFloorTop) * ((TABLE_ENTRIES - 1.0) / TABLE_ENTRIES) + FIRST_ENTRY;

    float tEnd = rayLength;
    int first = 0;
#ifndef TIME_SERIES
    // Clip the ray to the bricks that show anything. Every point of a shown brick lies within
    // half a brick step of a probe in it or in a neighbour, and neighbours are shown too.
    // Probes at j * brickStep and at the ray's end: the first shown one is searched from the
    // front, the last from the back, so the probes between them are never taken.
    // A clipped ray's probes start at the last one before tBegin and end at tStop.
    float tFirst = -1.0;
    int jFirst = 0;
    for (int j = int(floor(tBegin / brickStep)); j < MAX_BRICK_STEPS; ++j) {
        float tb = min(float(j) * brickStep, tStop);
        if (texture3D(BrickTexture, (texEntry + texDir * tb) * brickScale).r > 0.5) {
            tFirst = tb;
            jFirst = j;
            break;
        }
        if (tb >= tStop) break;
    }
    if (tFirst < 0.0) discard;
    // The probe at the end: the first j with j * brickStep >= tStop, as the front walk
    // counts (the division alone may round either way).
    int jEnd = int(ceil(tStop / brickStep));
    if (jEnd > 0 && float(jEnd - 1) * brickStep >= tStop) --jEnd;
    if (float(jEnd) * brickStep < tStop) ++jEnd;
    jEnd = min(jEnd, MAX_BRICK_STEPS - 1);
    float tLast = tFirst;
    for (int j = jEnd; j > jFirst; --j) {
        float tb = min(float(j) * brickStep, tStop);
        if (texture3D(BrickTexture, (texEntry + texDir * tb) * brickScale).r > 0.5) {
            tLast = tb;
            break;
        }
    }
    tEnd = min(tStop, tLast + brickStep);
    // One sample more in front, so a surface found at once still has one to refine from.
    first = max(int(floor((tFirst - brickStep) / stepLength - jitter)) - 1, 0);
#else
    tEnd = tStop;
#endif
    // The first sample at or after tBegin; from there the ray is marched, and a surface found
    // at once is refined from tBegin (the cut itself).
    int clipFirst = max(int(ceil(tBegin / stepLength - jitter)), 0);
    first = max(first, clipFirst);

    // The last sample the march may take, as a distance: samples past MAX_STEPS are never taken.
    tEnd = min(tEnd, (float(MAX_STEPS - 1) + jitter) * stepLength);

    vec4 acc = vec4(0.0);
    float hitT = -1.0;
    float previousT = first > clipFirst ? (float(first - 1) + jitter) * stepLength : tBegin;
    // Four samples a pass and no branch inside one: the renderer runs both sides of a branch
    // for every sample of a SIMD group, and ends a pass only when all of its rays are done.
    // `live` turns a sample past the end, the surface or the termination into one that changes
    // nothing, so the picture is that of one sample a pass. Samples sit at the same places
    // however far the ray was clipped.
    bool live = true;
#ifdef CLIP
    // Where the cut itself meets opaque data, the surface is the cut, however thin the data
    // behind it is: found there, not by the next sample.
    if (tBegin > 0.0) {
        float cutCoord = tableCoord(texEntry + texDir * tBegin);
        if (!isnan(cutCoord) && cutCoord >= surfaceCoord && transfer(cutCoord).a >= OPAQUE_MARK) {
            hitT = tBegin;
            previousT = tBegin;
            live = false;
        }
    }
#endif
    // The first segment is even: it starts at its own sample's value.
    float front = tableCoord(texEntry + texDir * ((float(first) + jitter) * stepLength));
    for (int i = first; i < MAX_STEPS; i += 4) {
        vec4 t = (vec4(float(i), float(i + 1), float(i + 2), float(i + 3)) + jitter) * stepLength;
        march(t.x, texEntry + texDir * t.x, tEnd, surfaceCoord, texel, voxel, dir, acc, hitT, previousT, front, live);
        march(t.y, texEntry + texDir * t.y, tEnd, surfaceCoord, texel, voxel, dir, acc, hitT, previousT, front, live);
        march(t.z, texEntry + texDir * t.z, tEnd, surfaceCoord, texel, voxel, dir, acc, hitT, previousT, front, live);
        march(t.w, texEntry + texDir * t.w, tEnd, surfaceCoord, texel, voxel, dir, acc, hitT, previousT, front, live);
        if (!live) break;
    }

    if (hitT >= 0.0) {
        // Close in on where the ray meets the surface.
        float lo = previousT;
        float hi = hitT;
        for (int k = 0; k < REFINE_STEPS; ++k) {
            float mid = 0.5 * (lo + hi);
            float midCoord = tableCoord(texEntry + texDir * mid);
            if (!isnan(midCoord) && midCoord >= surfaceCoord && transfer(midCoord).a >= OPAQUE_MARK) hi = mid;
            else lo = mid;
        }
        vec3 hitTc = texEntry + texDir * hi;
        float hitCoord = tableCoord(hitTc);
#ifdef UNSHADED
        vec3 color = transfer(hitCoord).rgb;
#else
        vec3 color = shade(transfer(hitCoord).rgb, centralGradient(hitTc, hitCoord, texel, voxel), dir);
#endif
        acc.rgb += (1.0 - acc.a) * color;
        acc.a = 1.0;
    }

    if (acc.a <= 0.0) discard;
    gl_FragColor = vec4(acc.rgb / acc.a, acc.a);
}
