// The scene shader of the 3D viewport, GLSL 330 core: every entry point of the view
// (models, sections, drain cuts, relief, labels, lines, the plate and the contact
// shadow) over the one uniform block `Globals`.
//
// The program links one program per pair of entry points. Before this text it puts
// "#version 330 core", then STAGE_VERTEX or STAGE_FRAGMENT, and ENTRY_<name> for both
// entry points of the pair; so each declaration below is written once, and a stage
// keeps the inputs, interpolants and body of its own entry point only. After linking
// it binds `Globals` to binding 0 and each sampler to its fixed texture unit.
//
// Clip positions are computed as the viewport defines them, depth 0 to w, and mapped
// to GL's -w to w by `to_gl_clip` as the last step of every vertex entry point, so the
// window depth is the viewport's own (and a fragment depth of 1.0 is the far plane).
//
// Colours are premultiplied and lit as stored, in the gamma-encoded space of the
// target. Every screen-space derivative and every texture sample that filters by them
// is taken before the first `discard` or branch of its entry point, while the whole
// quad of fragments still runs.

const int MAX_CUTS = 64;
const int MAX_BANDS = 8;
const int MAX_POCKETS = 32;

const float OVERHANG_BAND = 0.06;
const float OVERHANG_FILL = 0.85;
const float SECTION_WASH = 0.35;
const float BAND_WASH = 0.45;
const float VOLUME_SLACK = 0.01;
const float AMBIENT_FLOOR = 0.26;
const float AMBIENT_SKY = 0.20;
const float KEY_SHARE = 0.62;
const float FILL_SHARE = 0.18;
const float SPECULAR_SHARE = 0.08;
const float SHININESS = 24.0;
const float HATCH_PITCH_MM = 3.4;
const float OUTSIDE_GAP = 0.3;
const float OUTSIDE_STRIPE = 0.9;
const float CUT_SKIN = 0.03;
const float CUT_FLOOR = 0.002;
const float CUT_LINE_HALF_PX = 1.5;
const float CUT_LINE_SLACK = 0.5;
const float XRAY_FLOOR = 0.35;
const float RELIEF_FLOOR = 0.45;
const float RELIEF_CEILING = 1.35;
const float SHADOW_REACH_MM = 30.0;
const float BLUR_STEP = 1.5;
const int BLUR_REACH = 3;
const float MINOR_LINE_PX = 1.0;
const float MAJOR_LINE_PX = 1.5;

// xyz one end of a drain hole or channel segment, w its radius there (mm); a negative
// tip.w marks an end that opens.
struct DrainCut {
    vec4 mouth;
    vec4 tip;
};

// span.xy the band's lower and upper height (mm); tint.rgb its wash.
struct ExposureBand {
    vec4 span;
    vec4 tint;
};

// The corners of the box one pocket of trapped resin stands in (mm).
struct TrapBox {
    vec4 low;
    vec4 high;
};

layout(std140) uniform Globals {
    mat4 view_projection;
    vec4 key_towards;
    vec4 fill_towards;
    vec4 key_color;
    vec4 fill_color;
    vec4 sky;
    vec4 ground;
    vec4 shadow_area;
    vec4 shadow_color;
    vec4 plate_color;
    vec4 grid_minor;
    vec4 grid_major;
    vec4 grid;
    vec4 eye;
    vec4 section;
    vec4 counts;
    vec4 overhang_color;
    vec4 inside_color;
    vec4 volume;
    vec4 outside_color;
    vec4 cut_plane;
    vec4 cut_low;
    vec4 cut_high;
    vec4 cut_color;
    DrainCut cuts[MAX_CUTS];
    ExposureBand bands[MAX_BANDS];
    TrapBox pockets[MAX_POCKETS];
} globals;

#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif

// Depth 0..w of the viewport's clip space to GL's -w..w.
vec4 to_gl_clip(vec4 clip) {
    return vec4(clip.xy, clip.z * 2.0 - clip.w, clip.w);
}

// ---- Interpolants, one set per vertex entry point.

#ifdef ENTRY_model_vertex
// GL takes a flat value from a triangle's last corner; the mesh upload puts the
// corner that carries the face's own normal there.
flat VARYING vec3 model_normal;
VARYING vec4 model_colour;
VARYING float model_overhang;
VARYING vec3 model_world;
VARYING float model_surface;
#endif

#ifdef ENTRY_relief_vertex
VARYING vec3 relief_normal;
VARYING vec4 relief_colour;
VARYING vec2 relief_uv;
// One layer per face, on all three corners: never interpolated, so that it stays a
// whole number.
flat VARYING float relief_layer;
VARYING vec3 relief_world;
#endif

#if defined(ENTRY_line_vertex) || defined(ENTRY_label_vertex)
VARYING vec4 vertex_colour;
#endif

#ifdef ENTRY_label_vertex
VARYING vec2 atlas_uv;
#endif

#ifdef ENTRY_silhouette_vertex
VARYING float silhouette_height;
VARYING float silhouette_weight;
#endif

#if defined(ENTRY_blur_vertex) || defined(ENTRY_floor_vertex)
VARYING vec2 texture_uv;
#endif

#ifdef ENTRY_floor_vertex
VARYING vec2 floor_plate;
#endif

// ---- Vertex entry points.

#ifdef STAGE_VERTEX

#if defined(ENTRY_model_vertex) || defined(ENTRY_relief_vertex) || defined(ENTRY_silhouette_vertex)
// The instance record (slot 1, 128 bytes).
layout(location = 2) in mat4 instance_model;   // locations 2 to 5
layout(location = 9) in vec4 instance_colour;
layout(location = 13) in float instance_surface;
#endif

#if defined(ENTRY_model_vertex) || defined(ENTRY_relief_vertex)
layout(location = 1) in vec3 vertex_normal;
layout(location = 6) in mat3 instance_normal;  // locations 6 to 8
#endif

#ifdef ENTRY_model_vertex
layout(location = 0) in vec3 vertex_position;
layout(location = 10) in float instance_overhang;
layout(location = 14) in float instance_pull;

// The cut surface tests depth equal to what the cut candidate laid with this same
// code: both must compute the very same position.
invariant gl_Position;

// The clip position is taken from a point pulled towards the eye, so that of two
// coplanar faces of different meshes the same one wins every frame.
void main() {
    vec4 world = instance_model * vec4(vertex_position, 1.0);
    vec3 seen = mix(world.xyz, globals.eye.xyz, instance_pull);
    gl_Position = to_gl_clip(globals.view_projection * vec4(seen, 1.0));
    model_normal = instance_normal * vertex_normal;
    model_colour = instance_colour;
    model_overhang = instance_overhang;
    model_world = world.xyz;
    model_surface = instance_surface;
}
#endif

#ifdef ENTRY_relief_vertex
layout(location = 0) in vec3 vertex_position;
layout(location = 11) in vec2 vertex_uv;
layout(location = 12) in float vertex_layer;

// No pull: a relief lies over its model's surface only while the model is drawn
// without one.
void main() {
    vec4 world = instance_model * vec4(vertex_position, 1.0);
    gl_Position = to_gl_clip(globals.view_projection * world);
    relief_normal = instance_normal * vertex_normal;
    relief_colour = instance_colour;
    relief_uv = vertex_uv;
    relief_layer = vertex_layer;
    relief_world = world.xyz;
}
#endif

#ifdef ENTRY_silhouette_vertex
layout(location = 0) in vec3 vertex_position;

// Straight down onto the shadow area: the target's top row is the back of the plate.
// A volume casts nothing; a translucent marker casts as much as it covers.
void main() {
    vec4 world = instance_model * vec4(vertex_position, 1.0);
    vec2 across = (world.xy - globals.shadow_area.xy) / max(globals.shadow_area.zw, vec2(0.001, 0.001));
    gl_Position = to_gl_clip(vec4(across * 2.0 - 1.0, 0.5, 1.0));
    silhouette_height = world.z;
    silhouette_weight = instance_colour.a * step(0.5, instance_surface);
}
#endif

#ifdef ENTRY_line_vertex
layout(location = 0) in vec3 vertex_position;
layout(location = 1) in vec4 vertex_rgba;

void main() {
    gl_Position = to_gl_clip(globals.view_projection * vec4(vertex_position, 1.0));
    vertex_colour = vertex_rgba;
}
#endif

#ifdef ENTRY_label_vertex
layout(location = 0) in vec3 vertex_position;
layout(location = 1) in vec2 vertex_atlas;
layout(location = 2) in vec4 vertex_rgba;

void main() {
    gl_Position = to_gl_clip(globals.view_projection * vec4(vertex_position, 1.0));
    atlas_uv = vertex_atlas;
    vertex_colour = vertex_rgba;
}
#endif

#ifdef ENTRY_screen_vertex
// Three vertices, (-1, -1), (-1, 3) and (3, -1): the whole screen.
void main() {
    float x = float(gl_VertexID / 2) * 4.0 - 1.0;
    float y = float(gl_VertexID & 1) * 4.0 - 1.0;
    gl_Position = to_gl_clip(vec4(x, y, 0.0, 1.0));
}
#endif

#ifdef ENTRY_blur_vertex
// Three vertices, corners (0, 0), (2, 0) and (0, 2): the whole target. The texture
// coordinates run upside down, so the blurred target holds the silhouette flipped
// and the floor, which flips again, reads it the right way up.
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = to_gl_clip(vec4(corner * 2.0 - 1.0, 0.0, 1.0));
    texture_uv = vec2(corner.x, 1.0 - corner.y);
}
#endif

#ifdef ENTRY_floor_vertex
// Six vertices: two triangles over the shadow area on the plate.
const vec2 FLOOR_CORNERS[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                      vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));

void main() {
    vec2 corner = FLOOR_CORNERS[gl_VertexID];
    vec2 plate = globals.shadow_area.xy + corner * globals.shadow_area.zw;
    gl_Position = to_gl_clip(globals.view_projection * vec4(plate, 0.0, 1.0));
    floor_plate = plate;
    texture_uv = vec2(corner.x, 1.0 - corner.y);
}
#endif

#endif  // STAGE_VERTEX

// ---- Fragment entry points.

#ifdef STAGE_FRAGMENT

layout(location = 0) out vec4 fragment_colour;

// Key and fill light, the sky-to-ground ambient and a highlight on the key side only;
// `n` faces the viewer's side of the surface.
vec3 lit(vec3 base, float alpha, vec3 n, vec3 world) {
    float up = n.z * 0.5 + 0.5;
    vec3 ambient = AMBIENT_FLOOR + AMBIENT_SKY * mix(globals.ground.rgb, globals.sky.rgb, up);
    vec3 key = normalize(-globals.key_towards.xyz);
    vec3 fill = normalize(-globals.fill_towards.xyz);
    float facing_key = max(dot(n, key), 0.0);
    vec3 diffuse = globals.key_color.rgb * KEY_SHARE * facing_key +
                   globals.fill_color.rgb * FILL_SHARE * max(dot(n, fill), 0.0);
    vec3 halfway = normalize(key + normalize(globals.eye.xyz - world));
    float shine = pow(max(dot(n, halfway), 0.0), SHININESS) * step(0.0001, facing_key);
    return base * (ambient + diffuse) + globals.key_color.rgb * SPECULAR_SHARE * shine * alpha;
}

// Diagonal stripes along x + y - z, anti-aliased over one pixel, fading to half cover
// where they grow denser than the pixels. Uses a derivative: call before any discard.
float hatch(vec3 world) {
    float along = (world.x + world.y - world.z) / HATCH_PITCH_MM;
    float pixel = max(fwidth(along), 0.0001);
    float d = fract(along) - 0.75;
    d = abs(d - roundEven(d));
    float cover = clamp((0.25 - d) / pixel + 0.5, 0.0, 1.0);
    return mix(cover, 0.5, smoothstep(0.25, 0.5, pixel));
}

// Past the build volume by more than the slack, while that is to be marked.
bool outside_volume(vec3 world) {
    if (globals.volume.w < 0.5) return false;
    return any(lessThan(world, vec3(-VOLUME_SLACK))) || any(greaterThan(world, globals.volume.xyz + VOLUME_SLACK));
}

// Inside a drain hole or channel: what the fill rule removes in print. The radius is
// narrowed a little so the bore's own wall (a prism inscribed in its circle) stays, and
// a closed far end stops the test short of the hole's floor, which is drawn.
bool cut_away(vec3 world) {
    int count = min(int(globals.counts.x), MAX_CUTS);
    for (int i = 0; i < count; ++i) {
        vec4 mouth = globals.cuts[i].mouth;
        vec4 tip = globals.cuts[i].tip;
        vec3 axis = tip.xyz - mouth.xyz;
        float along = dot(world - mouth.xyz, axis) / max(dot(axis, axis), 1e-9);
        if (tip.w >= 0.0 && along > 1.0 - CUT_FLOOR) continue;
        along = clamp(along, 0.0, 1.0);
        float radius = mix(mouth.w, abs(tip.w), along);
        if (distance(world, mouth.xyz + axis * along) < radius * (1.0 - CUT_SKIN)) return true;
    }
    return false;
}

// Inside one of the boxes of still-trapped resin, bounds included.
bool in_a_pocket(vec3 world) {
    int count = min(int(globals.counts.w), MAX_POCKETS);
    for (int i = 0; i < count; ++i) {
        if (all(greaterThanEqual(world, globals.pockets[i].low.xyz)) &&
            all(lessThanEqual(world, globals.pockets[i].high.xyz))) {
            return true;
        }
    }
    return false;
}

// How much of the Cut tool's traced line covers this point: a band about three pixels
// wide along the plane, inside the traced box. Uses a derivative: call before any
// discard.
float cut_line(vec3 world) {
    float along = dot(globals.cut_plane.xyz, world) - globals.cut_plane.w;
    float pixels = abs(along) / max(fwidth(along), 1e-6);
    if (globals.cut_low.w < 0.5 || any(lessThan(world, globals.cut_low.xyz - CUT_LINE_SLACK)) ||
        any(greaterThan(world, globals.cut_high.xyz + CUT_LINE_SLACK))) {
        return 0.0;
    }
    return 1.0 - smoothstep(CUT_LINE_HALF_PX - 0.5, CUT_LINE_HALF_PX + 0.5, pixels);
}

// The tint of the exposure band a height lies in (spans are half-open). Walked from
// the last band to the first, so the last one wins, as when the file is written.
vec3 banded(vec3 base, float height) {
    if (height <= globals.counts.z) return base;
    for (int i = min(int(globals.counts.y), MAX_BANDS) - 1; i >= 0; --i) {
        vec2 span = globals.bands[i].span.xy;
        if (span.x <= height && height < span.y) return mix(base, globals.bands[i].tint.rgb, BAND_WASH);
    }
    return base;
}

// Above the top section cut or below the bottom one.
bool sectioned_away(vec3 world) {
    return (globals.section.y > 0.5 && world.z > globals.section.x) ||
           (globals.section.w > 0.5 && world.z < globals.section.z);
}

// How much of a surface is kept while models are seen through: least where a wall
// faces the camera, most at silhouettes and edges. A volume keeps all of itself.
float seen_through(vec3 n, vec3 world, float surface) {
    if (globals.eye.w <= 0.0 || surface < 0.5) return 1.0;
    vec3 view = normalize(globals.eye.xyz - world);
    float rim = 1.0 - abs(dot(n, view));
    return globals.eye.w * (XRAY_FLOOR + 0.65 * rim * rim);
}

#ifdef ENTRY_model_fragment
void main() {
    // 1. Both derivatives while every fragment of the quad still runs.
    float traced = cut_line(model_world);
    float stripe = hatch(model_world);
    // 2. A volume is drawn out of the whole cavity's faces: only the part standing in a
    // still-trapped pocket is shown.
    if (sectioned_away(model_world) || cut_away(model_world) || (model_surface < 0.5 && !in_a_pocket(model_world))) {
        discard;
    }
    // 3. An inverted face still reads as resin.
    vec3 outward = normalize(model_normal);
    vec3 n = gl_FrontFacing ? outward : -outward;
    // 4. Overhang, from the outward normal, so the mark does not depend on the camera.
    vec3 base = model_colour.rgb;
    if (model_overhang >= 0.0) {
        float lean = -outward.z;
        float marked = smoothstep(model_overhang, model_overhang + OVERHANG_BAND, lean);
        base = mix(base, globals.overhang_color.rgb, marked * OVERHANG_FILL);
    }
    // 5. Exposure bands.
    base = banded(base, model_world.z);
    // 6. Past the build volume: striped.
    if (outside_volume(model_world)) {
        base = mix(base, globals.outside_color.rgb, mix(OUTSIDE_GAP, OUTSIDE_STRIPE, stripe));
    }
    // 7. A surface's inside is washed and every surface lit; a volume gets neither.
    vec3 shaded = base;
    if (model_surface > 0.5) {
        if (!gl_FrontFacing) shaded = mix(base, globals.inside_color.rgb, SECTION_WASH);
        shaded = lit(shaded, model_colour.a, n, model_world);
    }
    // 8. The traced line, then the seen-through wash, which keeps it premultiplied.
    float wash = seen_through(n, model_world, model_surface);
    fragment_colour = vec4(mix(shaded, globals.cut_color.rgb, traced) * wash, model_colour.a * wash);
}
#endif

#ifdef ENTRY_section_crossing_fragment
// The crossings above the top cut: the stencil counts them. No drain cut applies: a
// drain body is part of the mesh, wound inward, and leaves the hole open in the cap.
void main() {
    if (model_world.z <= globals.section.x) discard;
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_bottom_crossing_fragment
// The crossings below the bottom cut, seen from below.
void main() {
    if (model_world.z >= globals.section.z) discard;
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_cut_candidate_fragment
// Lays the far wall of a cut body into depth, except where another cut has taken the
// body away (two holes side by side do not hide each other's walls).
void main() {
    if (sectioned_away(model_world) || cut_away(model_world)) discard;
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_cut_crossing_fragment
// Counts the material in front of that wall; a crossing inside a hole still crosses
// the solid.
void main() {
    if (sectioned_away(model_world)) discard;
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_cut_wipe_fragment
// Removes the cut's own depth where no material stood in front of it, so the far wall
// of a tube hanging in the air does not hide what is behind.
void main() {
    if (sectioned_away(model_world) || cut_away(model_world)) discard;
    gl_FragDepth = 1.0;
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_relief_fragment
uniform sampler2DArray relief_image;

// The picture brightens or darkens the model's own colour where the map covers the
// face; no drain cut, overhang, band, volume, hatch or seen-through wash applies.
void main() {
    float height = texture(relief_image, vec3(relief_uv.x, 1.0 - relief_uv.y, max(trunc(relief_layer), 0.0))).r;
    if (sectioned_away(relief_world)) discard;
    vec3 outward = normalize(relief_normal);
    vec3 n = gl_FrontFacing ? outward : -outward;
    vec3 base = relief_colour.rgb;
    if (relief_layer >= 0.0) base *= mix(RELIEF_FLOOR, RELIEF_CEILING, height);
    if (!gl_FrontFacing) base = mix(base, globals.inside_color.rgb, SECTION_WASH);
    fragment_colour = vec4(lit(base, relief_colour.a, n, relief_world), relief_colour.a);
}
#endif

#ifdef ENTRY_label_fragment
uniform sampler2D label_atlas;

// Atlas and colour are premultiplied: coverage scales everything.
void main() {
    fragment_colour = vertex_colour * texture(label_atlas, atlas_uv).a;
}
#endif

#ifdef ENTRY_line_fragment
void main() {
    fragment_colour = vertex_colour;
}
#endif

#ifdef ENTRY_screen_fragment
void main() {
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_silhouette_fragment
// Darkest at the plate, gone at SHADOW_REACH_MM; nothing under the plate shades its
// top. The pipeline keeps the largest value per texel.
void main() {
    float above = step(-VOLUME_SLACK, silhouette_height);
    float near = 1.0 - smoothstep(0.0, SHADOW_REACH_MM, max(silhouette_height, 0.0));
    fragment_colour = vec4(near * above * silhouette_weight, 0.0, 0.0, 0.0);
}
#endif

#if defined(ENTRY_blur_fragment) || defined(ENTRY_floor_fragment)
uniform sampler2D shadow_image;
#endif

#ifdef ENTRY_blur_fragment
// A Gaussian over 7 x 7 taps BLUR_STEP texels apart, normalised by its weights.
void main() {
    vec2 texel = 1.0 / vec2(textureSize(shadow_image, 0));
    float sigma = float(BLUR_REACH) * 0.6;
    float sum = 0.0;
    float weights = 0.0;
    for (int y = -BLUR_REACH; y <= BLUR_REACH; ++y) {
        for (int x = -BLUR_REACH; x <= BLUR_REACH; ++x) {
            float weight = exp(-float(x * x + y * y) / (2.0 * sigma * sigma));
            vec2 at = texture_uv + vec2(float(x), float(y)) * BLUR_STEP * texel;
            sum += textureLod(shadow_image, at, 0.0).r * weight;
            weights += weight;
        }
    }
    fragment_colour = vec4(sum / weights, 0.0, 0.0, 0.0);
}
#endif

// How much of a pixel the grid lines of one spacing cover: `width` pixels wide,
// fading out as the lines close to within a few pixels of each other. Uses a
// derivative: call before any branch.
float grid_cover(vec2 at, float spacing, float width) {
    vec2 cells = at / spacing;
    vec2 per_px = max(fwidth(cells), vec2(1e-6));
    vec2 off = abs(fract(cells - 0.5) - 0.5) / per_px;
    vec2 line = 1.0 - smoothstep(width / 2.0 - 0.5, width / 2.0 + 0.5, off);
    float dense = smoothstep(0.12, 0.25, max(per_px.x, per_px.y));
    return max(line.x, line.y) * (1.0 - dense);
}

#ifdef ENTRY_plate_fragment
// The grid is part of the plate's one surface, so it never fights the floor for depth.
void main() {
    float minor = grid_cover(floor_plate, globals.grid.x, MINOR_LINE_PX);
    float major = grid_cover(floor_plate, globals.grid.y, MAJOR_LINE_PX);
    vec4 colour = globals.plate_color;
    if (globals.grid.z > 0.5) {
        colour = mix(colour, globals.grid_minor, minor);
        colour = mix(colour, globals.grid_major, major);
    }
    fragment_colour = colour;
}
#endif

#ifdef ENTRY_floor_fragment
// The shadow as premultiplied black; none seen from under the plate.
void main() {
    float shade = texture(shadow_image, texture_uv).r;
    if (globals.eye.z < 0.0) discard;
    fragment_colour = vec4(0.0, 0.0, 0.0, shade * globals.shadow_color.a);
}
#endif

#endif  // STAGE_FRAGMENT
