// Seeds of the model and texture targets: small STL, OBJ (with material library and
// texture after separator lines) and 3MF files, and PNG, JPEG and BMP images.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core_base/stream.hpp"
#include "core_format/zip.hpp"
#include "quorvel_fuzz/input.hpp"
#include "quorvel_fuzz/seeds.hpp"

#include <turbojpeg.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using quorvel_fuzz::seeds::Seed;
using quorvel_fuzz::seeds::to_bytes;
using Bytes = std::vector<std::uint8_t>;

// A tetrahedron: few corners, every face pointing outward.
constexpr std::array<std::array<float, 3>, 4> CORNERS = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
constexpr std::array<std::array<std::uint32_t, 3>, 4> FACES = {{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};

// Shifting puts the lowest byte first whatever the byte order of the host: 4 becomes 04 00 00 00.
// Binary STL needs this little-endian order.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern rather than converting the value, so NaN and infinity pass through too;
// 1.0F is 0x3F800000 and is written as 00 00 80 3F.
void put_f32(Bytes& out, float f) {
    std::uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    put_u32(out, v);
}

// Layout: an 80-byte header, a 32-bit facet count, then 50 bytes per facet, here 80 + 4 + 4 * 50 =
// 284 bytes. binary_stl_first_corner() and binary_stl_with_solid_header() patch the result at
// fixed offsets, so they depend on this layout.
Bytes binary_stl() {
    Bytes out(80, 0);
    const std::string header = "quorvel seed";
    // Overwrites the start of the zeroed header without changing its length; the text must fit in
    // 80 bytes, as nothing here checks it.
    std::memcpy(out.data(), header.data(), header.size());
    put_u32(out, FACES.size());
    for (const auto& f : FACES) {
        // A zero normal states no direction, which leaves the winding of the corners as the only
        // statement of which side is outside.
        for (int i = 0; i < 3; ++i) put_f32(out, 0.0F);  // normal
        for (const auto v : f) {
            for (const float c : CORNERS[v]) put_f32(out, c);
        }
        // The two-byte attribute field that ends each facet: 12 bytes of normal, 36 of corners and
        // these 2 make 50.
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// text_stl_forms() derives its variants by searching this text for exact strings such as "normal 0
// 0 0" and "vertex 1.000000". A change of wording, spacing or number format here would leave those
// searches without a match, and the variants would silently equal the plain text.
std::string text_stl() {
    std::string out = "solid seed\n";
    for (const auto& f : FACES) {
        out += " facet normal 0 0 0\n  outer loop\n";
        for (const auto v : f) {
            // std::to_string gives a float six decimals, so 1 becomes "1.000000".
            out += "   vertex " + std::to_string(CORNERS[v][0]) + " " + std::to_string(CORNERS[v][1]) + " " +
                   std::to_string(CORNERS[v][2]) + "\n";
        }
        out += "  endloop\n endfacet\n";
    }
    return out + "endsolid seed\n";
}

// Write callback for the stb image writers; `context` is the Bytes that the caller passed by
// address. It appends, because a writer may deliver one image in several calls.
void append_sink(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// A small image with a gradient, in `channels` channels.
std::vector<std::uint8_t> pixels(int w, int h, int channels) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Rows follow each other without padding and the channels of a pixel are adjacent. The
            // sum wraps at 256: x = 2, y = 1, c = 3 gives 80 + 20 + 180 = 280, stored as 24.
            for (int c = 0; c < channels; ++c) out.push_back(static_cast<std::uint8_t>(x * 40 + y * 20 + c * 60));
        }
    }
    return out;
}

Bytes png(int w, int h, int channels) {
    Bytes out;
    const auto p = pixels(w, h, channels);
    // The last argument is the distance between rows in bytes, which is w * channels because
    // pixels() adds no padding.
    stbi_write_png_to_func(append_sink, &out, w, h, channels, p.data(), w * channels);
    return out;
}

Bytes jpeg(int w, int h, int channels) {
    Bytes out;
    const auto p = pixels(w, h, channels);
    // 90 is the quality, on a scale that ends at 100.
    stbi_write_jpg_to_func(append_sink, &out, w, h, channels, p.data(), 90);
    return out;
}

// A JPEG of libjpeg-turbo's: progressive, or of CMYK inks.
Bytes turbo_jpeg(int w, int h, int pixel_format, int flags) {
    // The pixel format decides how many samples pixels() must produce, 3 for TJPF_RGB and 4 for
    // TJPF_CMYK; a buffer sized otherwise would not match what the encoder reads.
    const int channels = tjPixelSize[pixel_format];
    const auto p = pixels(w, h, channels);
    tjhandle encoder = tjInitCompress();
    // A null buffer with size 0 makes tjCompress2 allocate the output itself. That memory belongs
    // to the library, so it is copied into `bytes` and released with tjFree, not with free or
    // delete.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes bytes;
    // The pitch of 0 means tightly packed rows. If compression fails, `bytes` stays empty and the
    // seed becomes an empty file.
    if (tjCompress2(encoder, p.data(), w, 0, h, pixel_format, &out, &size, TJSAMP_420, 80, flags) == 0) {
        bytes.assign(out, out + size);
    }
    tjFree(out);
    tjDestroy(encoder);
    return bytes;
}

Bytes bmp(int w, int h, int channels) {
    Bytes out;
    const auto p = pixels(w, h, channels);
    stbi_write_bmp_to_func(append_sink, &out, w, h, channels, p.data());
    return out;
}

// The inverse of quorvel_fuzz::split(): files "a" and "b" become "a\n--8<--\nb". The order of the
// list is the order in which a target gets the parts back.
Bytes joined(std::initializer_list<Bytes> files) {
    Bytes out;
    for (const Bytes& f : files) {
        // The separator goes in only once there is output, so it never leads the input. It also
        // means the first file must have content: an empty one would leave no separator, and the
        // next file would take its place.
        if (!out.empty()) out.insert(out.end(), quorvel_fuzz::SEPARATOR.begin(), quorvel_fuzz::SEPARATOR.end());
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// The text begins directly after the opening parenthesis because an XML declaration must be the
// very first thing in its document. The png entry covers the texture part of textured.3mf.
const char* const CONTENT_TYPES = R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
<Default Extension="png" ContentType="image/png"/>
</Types>)";

// Target has to name the part under which package() stores the model, "3D/3dmodel.model" with a
// leading slash; a reader finds the model through this link.
const char* const RELS = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>)";

// The arguments are pasted in as raw XML without escaping, so callers pass well-formed elements.
// `attrs` lands inside the opening model tag, for example unit="millimeter"; the m and p
// namespaces are declared in each document, whether used or not.
std::string model_doc(const std::string& resources, const std::string& build, const std::string& attrs = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<model )" + attrs +
           R"( xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02" xmlns:m="http://schemas.microsoft.com/3dmanufacturing/material/2015/02" xmlns:p="http://schemas.microsoft.com/3dmanufacturing/production/2015/06">
<resources>
)" + resources + "</resources>\n<build>\n" +
           build + "</build>\n</model>\n";
}

// The tetrahedron as a 3MF mesh; `face_attrs` go on every triangle.
std::string mesh(const std::string& face_attrs = "") {
    std::string out = "<mesh><vertices>\n";
    for (const auto& v : CORNERS) {
        out += "<vertex x=\"" + std::to_string(v[0]) + "\" y=\"" + std::to_string(v[1]) + "\" z=\"" +
               std::to_string(v[2]) + "\"/>\n";
    }
    out += "</vertices><triangles>\n";
    for (const auto& f : FACES) {
        // `face_attrs` is pasted before the closing slash, so it must be complete attributes such
        // as p1="0" p2="1" p3="2"; the default leaves just a space.
        out += "<triangle v1=\"" + std::to_string(f[0]) + "\" v2=\"" + std::to_string(f[1]) + "\" v3=\"" +
               std::to_string(f[2]) + "\" " + face_attrs + "/>\n";
    }
    return out + "</triangles></mesh>\n";
}

// Builds the archive in memory, with entries in the order of `parts`. The result of each entry()
// is dropped, and a failed close() yields an empty file.
Bytes package(const std::vector<std::pair<std::string, Bytes>>& parts) {
    core_format::zip::ZipWriter zip(std::make_unique<core_base::stream::VecWriter>());
    for (const auto& [name, bytes] : parts) (void)core_format::zip::entry(zip, name, bytes);
    auto stream = core_format::zip::close(zip);
    if (!stream) return {};
    // The downcast holds because the stream that close() hands back is the VecWriter given to the
    // ZipWriter above. Another writer type there needs the same change here.
    return static_cast<core_base::stream::VecWriter&>(**stream).bytes();
}

// Puts the three parts that every package here needs in front, then appends `extra`, such as a
// texture image, and hands the list to the other overload.
Bytes package(const std::string& model, std::vector<std::pair<std::string, Bytes>> extra = {}) {
    std::vector<std::pair<std::string, Bytes>> parts = {
        {"[Content_Types].xml", to_bytes(CONTENT_TYPES)}, {"_rels/.rels", to_bytes(RELS)}, {"3D/3dmodel.model", to_bytes(model)}};
    for (auto& e : extra) parts.push_back(std::move(e));
    return package(parts);
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: "\n" to "\r\n" ends instead of looping. `from` must not be empty, since an
    // empty string matches everywhere and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The text forms that other programs write: a bare "solid" line, capitals, CR LF,
// tabs, no final "endsolid", two solids; normals that are not numbers; and corners
// that import refuses (not finite, or a model larger than 100 m).
std::vector<Seed> text_stl_forms() {
    const std::string text = text_stl();
    std::string upper = text;
    // Changes only a to z, without consulting the locale; digits, spaces and line ends stay, so
    // the offsets in `upper` equal those in `text`.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // Corner 0 as text_stl() prints it. Three of the four faces use it, so each replacement below
    // changes three lines. 1e30 still fits a float but is far beyond 100 m, whereas 1e39 exceeds
    // the largest float, about 3.4e38.
    const std::string first_corner = "vertex 0.000000 0.000000 0.000000";
    return {
        {"tetrahedron-bare-solid.stl", to_bytes(replaced(replaced(text, "solid seed\n", "solid\n"), "endsolid seed\n", "endsolid\n"))},
        {"tetrahedron-capitals.stl", to_bytes(upper)},
        {"tetrahedron-crlf.stl", to_bytes(replaced(text, "\n", "\r\n"))},
        {"tetrahedron-tabs.stl", to_bytes(replaced(text, " ", "\t"))},
        {"tetrahedron-no-endsolid.stl", to_bytes(text.substr(0, text.rfind("endsolid")))},
        {"tetrahedron-two-solids.stl", to_bytes(text + text)},
        {"tetrahedron-nan-normals.stl", to_bytes(replaced(text, "normal 0 0 0", "normal nan -nan inf"))},
        {"tetrahedron-nan-corner.stl", to_bytes(replaced(text, first_corner, "vertex nan 0 0"))},
        {"tetrahedron-huge-corner.stl", to_bytes(replaced(text, first_corner, "vertex 1e30 0 0"))},
        {"tetrahedron-overflowing-corner.stl", to_bytes(replaced(text, first_corner, "vertex 0 1e39 0"))},
        {"tetrahedron-bare-capitals-crlf-no-endsolid.stl",
         to_bytes(replaced("SOLID\n" + upper.substr(upper.find('\n') + 1, upper.rfind("ENDSOLID") - upper.find('\n') - 1),
                           "\n", "\r\n"))},
        {"tetrahedron-tab-after-solid-plus-signs.stl",
         to_bytes(replaced(replaced(text, "solid seed", "solid\tseed"), "vertex 1.000000", "vertex +1e+0"))},
    };
}

// The binary tetrahedron with the first corner of its first facet replaced: corners
// that import refuses.
Bytes binary_stl_first_corner(std::array<float, 3> corner) {
    Bytes out = binary_stl();
    Bytes bits;
    for (const float c : corner) put_f32(bits, c);
    // Skips 84 bytes of header and count and the 12 bytes of normal, then overwrites bytes 96 to
    // 107. The length and facet count stay valid, so the corner is the only thing wrong with the
    // file; other facets keep their own copy of it.
    std::copy(bits.begin(), bits.end(), out.begin() + 84 + 12);
    return out;
}

// A binary file whose header starts like text.
Bytes binary_stl_with_solid_header() {
    Bytes out = binary_stl();
    const std::string header = "solid seed\n";
    // Clears the whole old header first: the new text has 11 characters and the old one 12, so the
    // last letter would otherwise remain. The count at byte 80 is untouched, and the file keeps
    // its 284 bytes, which still agree with four facets.
    std::fill(out.begin(), out.begin() + 80, std::uint8_t{' '});
    std::memcpy(out.data(), header.data(), header.size());
    return out;
}

}  // namespace

// The macro registers this function during static initialisation, and make_corpus calls it later.
// Seed names must be unique within a target, because each file is opened with truncation and a
// repeated name would replace the earlier seed.
QUORVEL_FUZZ_SEEDS(model_stl) {
    std::vector<Seed> seeds = {{"tetrahedron-binary.stl", binary_stl()},
                               {"tetrahedron-text.stl", to_bytes(text_stl())},
                               {"tetrahedron-binary-solid-header.stl", binary_stl_with_solid_header()},
                               {"tetrahedron-binary-nan-corner.stl",
                                binary_stl_first_corner({std::numeric_limits<float>::quiet_NaN(), 0, 0})},
                               {"tetrahedron-binary-infinite-corner.stl",
                                binary_stl_first_corner({0, -std::numeric_limits<float>::infinity(), 0})},
                               {"tetrahedron-binary-huge-corner.stl", binary_stl_first_corner({0, 0, 1e30F})}};
    for (Seed& s : text_stl_forms()) seeds.push_back(std::move(s));
    return seeds;
}

QUORVEL_FUZZ_SEEDS(model_obj) {
    // Covers the ways a face can name its corners: v/vt/vn, v/vt, v//vn, and negative indices that
    // count back from the latest vertex. With four vertices read, "f -4 -1 -2" means corners 1, 4
    // and 3. The last face has four corners.
    const std::string obj =
        "mtllib seed.mtl\no tetra\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
        "usemtl textured\nf 1/1/1 3/3/1 2/2/1\nf 1/1 2/2 4/3\ng plain\nusemtl plain\nf -4 -1 -2\nf 2//1 3//1 4//1 1//1\n";
    // The material names must match the usemtl lines above. The -s option puts three numbers
    // before the file name, so a parser that takes the first word after map_Kd gets the wrong
    // name.
    const std::string mtl = "newmtl textured\nKd 1 1 1\nmap_Kd -s 1 1 1 textures/grey.png\nnewmtl plain\nKd 0.5 0.5 0.5\n";
    return {
        {"textured.obj", joined({to_bytes(obj), to_bytes(mtl), png(4, 3, 1)})},
        {"plain.obj", to_bytes("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n")},
    };
}

QUORVEL_FUZZ_SEEDS(model_3mf) {
    const std::string tetra = "<object id=\"1\" type=\"model\">" + mesh() + "</object>\n";
    // A 3MF transform has twelve numbers, the last three being the shift: here the identity, then
    // 10 mm along x.
    const std::string placed = model_doc(tetra, "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 10 0 0\"/>\n",
                                         "unit=\"millimeter\"");
    // Object 2 uses the tetrahedron twice, the second time mirrored in x and shifted by 5, so x =
    // 1 lands at 4. Mirroring reverses the winding of the faces. The unit is centimetres, unlike
    // in the placed seed.
    const std::string assembly = model_doc(
        tetra + "<object id=\"2\" type=\"model\"><components><component objectid=\"1\"/>"
                "<component objectid=\"1\" transform=\"-1 0 0 0 1 0 0 0 1 5 0 0\"/></components></object>\n",
        "<item objectid=\"2\"/>\n", "unit=\"centimeter\"");
    // The references form a chain: the faces' p1 to p3 index the three coordinates of group 10,
    // whose texid names texture 20, whose path must equal the part name given to package() below,
    // apart from the leading slash.
    const std::string textured = model_doc(
        "<m:texture2d id=\"20\" path=\"/3D/Texture/grey.png\" contenttype=\"image/png\"/>\n"
        "<m:texture2dgroup id=\"10\" texid=\"20\"><m:tex2coord u=\"0\" v=\"0\"/><m:tex2coord u=\"1\" v=\"0\"/>"
        "<m:tex2coord u=\"0.5\" v=\"1\"/></m:texture2dgroup>\n"
        "<object id=\"1\" type=\"model\" pid=\"10\" pindex=\"0\">" +
            mesh("p1=\"0\" p2=\"1\" p3=\"2\"") + "</object>\n",
        "<item objectid=\"1\"/>\n");
    // Object i holds object i + 1 twice: 2^40 tetrahedra, which the loader must refuse
    // quickly.
    std::string doubling = tetra;
    // Counts down so that each object is defined before the one that uses it. Object 40 holds 2
    // tetrahedra, object 39 holds 4, and object 1 holds 2^40. The `tetra` text at the front is cut
    // off again below, because its id 1 would clash with the top of the chain.
    for (int i = 40; i >= 1; --i) {
        const std::string below = std::to_string(i + 1);
        doubling += "<object id=\"" + std::to_string(i) + "\" type=\"model\"><components><component objectid=\"" +
                    below + "\"/><component objectid=\"" + below + "\"/></components></object>\n";
    }
    // The tetrahedron is object 1 above; the chain's leaf is object 41.
    doubling = model_doc("<object id=\"41\" type=\"model\">" + mesh() + "</object>\n" +
                             doubling.substr(tetra.size()),
                         "<item objectid=\"1\"/>\n");
    return {
        {"doubling-components.3mf", package(doubling)},
        {"placed.3mf", package(placed)},
        {"assembly.3mf", package(assembly)},
        {"textured.3mf", package(textured, {{"3D/Texture/grey.png", png(4, 3, 1)}})},
    };
}

// The sizes are small but uneven on purpose of coverage: 9 x 9 and 17 x 9 do not fill whole
// 8-pixel JPEG blocks, and a BMP row of 3 RGB pixels takes 9 bytes and is padded to 12.
QUORVEL_FUZZ_SEEDS(texture) {
    return {
        {"grey.png", png(5, 3, 1)},  {"rgba.png", png(3, 2, 4)},  {"grey.jpg", jpeg(16, 8, 1)},
        {"colour.jpg", jpeg(9, 9, 3)}, {"rgb.bmp", bmp(3, 2, 3)}, {"rgba.bmp", bmp(2, 2, 4)},
        {"progressive.jpg", turbo_jpeg(17, 9, TJPF_RGB, TJFLAG_PROGRESSIVE)},
        {"cmyk.jpg", turbo_jpeg(8, 8, TJPF_CMYK, 0)},
    };
}
