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
// to GL's -w to w by `to_gl_clip` as the last step of every vertex entry point.
//
// The bodies are the least that links and draws: positions through the instance and
// view-projection matrices, the instance or vertex colour out.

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
flat VARYING vec3 model_normal;  // the triangle's first corner's
VARYING vec4 model_colour;
VARYING float model_overhang;
VARYING vec3 model_world;
VARYING float model_surface;
#endif

#ifdef ENTRY_relief_vertex
VARYING vec3 relief_normal;
VARYING vec4 relief_colour;
VARYING vec2 relief_uv;
VARYING float relief_layer;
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

void main() {
    vec4 world = instance_model * vec4(vertex_position, 1.0);
    gl_Position = to_gl_clip(globals.view_projection * world);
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
// Three vertices, corners (0, 0), (2, 0) and (0, 2): the whole target.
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

#ifdef ENTRY_model_fragment
void main() {
    fragment_colour = model_colour;
}
#endif

#if defined(ENTRY_section_crossing_fragment) || defined(ENTRY_bottom_crossing_fragment) || \
    defined(ENTRY_cut_candidate_fragment) || defined(ENTRY_cut_crossing_fragment)
// Only the stencil and depth matter.
void main() {
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_cut_wipe_fragment
void main() {
    gl_FragDepth = 1.0;
    fragment_colour = vec4(0.0);
}
#endif

#ifdef ENTRY_relief_fragment
uniform sampler2DArray relief_image;

void main() {
    fragment_colour = relief_colour;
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
void main() {
    fragment_colour = vec4(silhouette_weight, 0.0, 0.0, 0.0);
}
#endif

#if defined(ENTRY_blur_fragment) || defined(ENTRY_floor_fragment)
uniform sampler2D shadow_image;
#endif

#ifdef ENTRY_blur_fragment
void main() {
    fragment_colour = vec4(texture(shadow_image, texture_uv).r, 0.0, 0.0, 0.0);
}
#endif

#ifdef ENTRY_plate_fragment
void main() {
    fragment_colour = globals.plate_color;
}
#endif

#ifdef ENTRY_floor_fragment
// The shadow as premultiplied black.
void main() {
    float shade = texture(shadow_image, texture_uv).r;
    fragment_colour = vec4(0.0, 0.0, 0.0, shade * globals.shadow_color.a);
}
#endif

#endif  // STAGE_FRAGMENT
