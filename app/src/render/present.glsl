// The present shader, GLSL 330 core: copies the viewport's own colour plane into the
// toolkit's pass with one triangle over the whole target, which the toolkit's
// viewport and scissor trim. The program puts "#version 330 core" and STAGE_VERTEX or
// STAGE_FRAGMENT (with ENTRY_present_vertex and ENTRY_present_fragment) before this
// text, and sets `colour_plane` to the frame's texture unit. `fade` is the toolkit's
// style alpha the stage is drawn with (1 normally): the plane holds premultiplied
// colour, so scaling all four channels fades it.

#ifdef STAGE_VERTEX
// Three vertices, corners (0, 0), (2, 0) and (0, 2).
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
#endif

#ifdef STAGE_FRAGMENT
// The plane is the size of the window, so its texel and the fragment's pixel coincide.
uniform sampler2D colour_plane;
uniform float fade;

layout(location = 0) out vec4 fragment_colour;

void main() {
    fragment_colour = texelFetch(colour_plane, ivec2(gl_FragCoord.xy), 0) * fade;
}
#endif
