#!/usr/bin/python3
"""Writes models as other programs export them, for the import tests.

    make_corpus.py OUT_DIR

Runs the exporters that scripts/install-deps installs (openscad, admesh, assimp,
gmsh, meshio, numpy-stl) on a few solids: a cube with a through hole, a torus, a
sphere and two separate cubes in one file, the same solids also meshed by gmsh in
quadrilaterals and written by meshio as OBJ with four-cornered faces. It adds
variants of one exporter's text STL that other CAD programs write (a bare "solid"
line, capitals, CR LF, tabs, no final "endsolid", two solids in one file) and a 3MF
that says its unit is the inch.

OUT_DIR/manifest.tsv lists every file with what it must load to, one line each,
fields separated by tabs: the file (relative to OUT_DIR), the exporter, the model,
the number of separate shells and the volume in cubic millimetres, e.g.
    openscad/hole.stl	openscad	hole	1	6997.558...
The volume is the divergence theorem over the file's own triangles, read from the
raw bytes here with numpy (never by the program under test), in cubic millimetres
(a 3MF's unit applied). Each exporter's own volume report, where it gives one
(admesh), is checked against it.

A missing exporter is an error: the script names it and exits with status 2.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

import warnings

import numpy as np

# numpy-stl 2.8 passes an old dtype form that numpy 1.24 warns about on import.
warnings.filterwarnings("ignore", category=FutureWarning)

# ---- the solids ---------------------------------------------------------------------

SCAD = {
    "hole": "difference() { cube([20, 20, 20], center = true); cylinder(h = 30, r = 4, center = true, $fn = 48); }",
    "torus": "rotate_extrude($fn = 48) translate([10, 0, 0]) circle(r = 4, $fn = 24);",
    "sphere": "sphere(r = 10, $fn = 40);",
    "two_parts": "translate([-15, 0, 0]) cube(10, center = true); translate([15, 0, 0]) cube(10, center = true);",
    # only for the two-solids variant: well apart from the hole
    "far_sphere": "translate([40, 0, 0]) sphere(r = 6, $fn = 24);",
}
SHELLS = {"hole": 1, "torus": 1, "sphere": 1, "two_parts": 2, "far_sphere": 1}
MODELS = ["hole", "torus", "sphere", "two_parts"]

GEO = {
    "hole": """SetFactory("OpenCASCADE");
Box(1) = {-10, -10, -10, 20, 20, 20};
Cylinder(2) = {0, 0, -15, 0, 0, 30, 4};
BooleanDifference(3) = { Volume{1}; Delete; }{ Volume{2}; Delete; };
""",
    "torus": """SetFactory("OpenCASCADE");
Torus(1) = {0, 0, 0, 10, 4};
""",
    "sphere": """SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 10};
""",
    "two_parts": """SetFactory("OpenCASCADE");
Box(1) = {-20, -5, -5, 10, 10, 10};
Box(2) = {10, -5, -5, 10, 10, 10};
""",
}

# ---- oracles: volumes from the raw bytes --------------------------------------------


def volume(tri):
    """Signed volume of triangles (n x 3 x 3) by the divergence theorem."""
    tri = np.asarray(tri, dtype=np.float64)
    if len(tri) == 0:
        return 0.0
    return float(np.einsum("ij,ij->i", tri[:, 0], np.cross(tri[:, 1], tri[:, 2])).sum() / 6.0)


def stl_triangles(path):
    data = open(path, "rb").read()
    if len(data) >= 84:
        (count,) = struct.unpack_from("<I", data, 80)
        if len(data) == 84 + 50 * count:
            rec = np.dtype([("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")])
            return np.frombuffer(data, dtype=rec, count=count, offset=84)["v"].astype(np.float64)
    text = data.decode("ascii")
    nums = re.findall(r"(?im)^\s*vertex\s+(\S+)\s+(\S+)\s+(\S+)", text)
    return np.array(nums, dtype=np.float64).reshape(-1, 3, 3)


def obj_triangles(path):
    vs, tris = [], []
    for line in open(path, encoding="utf-8"):
        t = line.split("#", 1)[0].split()
        if not t:
            continue
        if t[0] == "v":
            vs.append([float(x) for x in t[1:4]])
        elif t[0] == "f":
            idx = [int(c.split("/")[0]) for c in t[1:]]
            idx = [i - 1 if i > 0 else len(vs) + i for i in idx]
            for k in range(1, len(idx) - 1):
                tris.append([vs[idx[0]], vs[idx[k]], vs[idx[k + 1]]])
    return np.array(tris, dtype=np.float64).reshape(-1, 3, 3)


UNITS = {"micron": 0.001, "millimeter": 1.0, "centimeter": 10.0, "inch": 25.4, "foot": 304.8, "meter": 1000.0}


def threemf_triangles(path):
    """The build of a one-part package: every item's mesh object, its transform
    applied, in millimetres."""
    with zipfile.ZipFile(path) as z:
        rels = ET.fromstring(z.read("_rels/.rels"))
        target = [r.get("Target") for r in rels if r.get("Type", "").endswith("/3dmodel")][0].lstrip("/")
        root = ET.fromstring(z.read(target))
    ns = {"m": root.tag[1:].split("}")[0]}
    scale = UNITS[root.get("unit", "millimeter")]
    objects = {}
    for obj in root.findall("m:resources/m:object", ns):
        mesh = obj.find("m:mesh", ns)
        vs = np.array([[float(v.get(a)) for a in "xyz"] for v in mesh.findall("m:vertices/m:vertex", ns)])
        ts = np.array([[int(t.get(a)) for a in ("v1", "v2", "v3")] for t in mesh.findall("m:triangles/m:triangle", ns)])
        objects[obj.get("id")] = vs[ts]
    out = []
    for item in root.findall("m:build/m:item", ns):
        tri = objects[item.get("objectid")]
        if item.get("transform"):
            m = np.array([float(x) for x in item.get("transform").split()]).reshape(4, 3)
            tri = tri @ m[:3] + m[3]
        out.append(tri)
    return np.concatenate(out) * scale


def oracle(path):
    ext = os.path.splitext(path)[1].lower()
    if ext == ".stl":
        return volume(stl_triangles(path))
    if ext == ".obj":
        return volume(obj_triangles(path))
    return volume(threemf_triangles(path))


# ---- the exporters ------------------------------------------------------------------

TOOLS = {"openscad": "openscad", "admesh": "admesh", "assimp": "assimp (assimp-utils)", "gmsh": "gmsh"}


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed with status {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout + done.stderr


def main():
    out = os.path.abspath(sys.argv[1])
    missing = [name for tool, name in TOOLS.items() if shutil.which(tool) is None]
    for module, package in (("meshio", "python3-meshio"), ("stl", "python3-stl")):
        try:
            __import__(module)
        except ImportError:
            missing.append(f"{module} ({package})")
    if missing:
        print("missing exporters: " + ", ".join(missing) + " (scripts/install-deps installs them)", file=sys.stderr)
        sys.exit(2)
    import meshio
    import stl as numpy_stl_package
    from stl import mesh as numpy_stl

    entries = []

    def add(rel, exporter, model, scale=1.0):
        entries.append({
            "file": rel,
            "exporter": exporter,
            "model": model,
            "shells": SHELLS[model] if model in SHELLS else SHELLS[model.split("+")[0]] + SHELLS[model.split("+")[1]],
            "volume_mm3": oracle(os.path.join(out, rel)) * scale,
        })

    def folder(name):
        os.makedirs(os.path.join(out, name), exist_ok=True)
        return os.path.join(out, name)

    src = folder("src")
    scad_dir = folder("openscad")
    for model, code in SCAD.items():
        with open(os.path.join(src, model + ".scad"), "w") as f:
            f.write(code + "\n")
        run(["openscad", "-o", os.path.join(scad_dir, model + ".stl"), os.path.join(src, model + ".scad")], src)
        if model in MODELS:
            run(["openscad", "-o", os.path.join(scad_dir, model + ".3mf"), os.path.join(src, model + ".scad")], src)
            add(f"openscad/{model}.stl", "openscad", model)
            add(f"openscad/{model}.3mf", "openscad", model)

    d = folder("admesh")
    for model in MODELS:
        report = run(["admesh", f"--write-ascii-stl={d}/{model}_text.stl", f"--write-binary-stl={d}/{model}_binary.stl",
                      os.path.join(scad_dir, model + ".stl")], d)
        said = float(re.search(r"Volume\s*:\s*(\S+)", report).group(1))
        mine = oracle(os.path.join(scad_dir, model + ".stl"))
        if abs(said - mine) > 1e-4 * abs(mine):
            raise SystemExit(f"admesh reports the volume {said} for openscad/{model}.stl, numpy gives {mine}")
        add(f"admesh/{model}_text.stl", "admesh", model)
        add(f"admesh/{model}_binary.stl", "admesh", model)

    d = folder("assimp")
    for model in MODELS:
        source = os.path.join(scad_dir, model + ".stl")
        for name, fmt in ((f"{model}_text.stl", "stl"), (f"{model}_binary.stl", "stlb"), (f"{model}.obj", "obj"),
                          (f"{model}.3mf", "3mf")):
            run(["assimp", "export", source, os.path.join(d, name), "-f" + fmt], d)
            add(f"assimp/{name}", "assimp", model)
        if not os.path.exists(os.path.join(d, model + ".mtl")):
            raise SystemExit(f"assimp wrote no material file beside assimp/{model}.obj")

    d = folder("gmsh")
    for model, geo in GEO.items():
        with open(os.path.join(src, model + ".geo"), "w") as f:
            f.write(geo + "Mesh.MeshSizeMax = 2;\n")
        run(["gmsh", "-2", "-format", "stl", "-o", os.path.join(d, model + ".stl"), os.path.join(src, model + ".geo")], d)
        add(f"gmsh/{model}.stl", "gmsh", model)
        # The same solid meshed in quadrilaterals where gmsh can recombine them, in its
        # own format, for meshio to write as OBJ with four-cornered faces.
        with open(os.path.join(src, model + "_quads.geo"), "w") as f:
            f.write(geo + "Mesh.MeshSizeMax = 2;\nMesh.RecombineAll = 1;\n")
        run(["gmsh", "-2", "-format", "msh22", "-o", os.path.join(d, model + "_quads.msh"),
             os.path.join(src, model + "_quads.geo")], d)

    d = folder("meshio")
    for model in MODELS:
        m = meshio.read(os.path.join(scad_dir, model + ".stl"))
        meshio.write(os.path.join(d, model + "_binary.stl"), m, binary=True)
        meshio.write(os.path.join(d, model + ".obj"), m)
        add(f"meshio/{model}_binary.stl", "meshio", model)
        add(f"meshio/{model}.obj", "meshio", model)
        m = meshio.read(os.path.join(out, "gmsh", model + "_quads.msh"))
        faces = [c for c in m.cells if c.type in ("triangle", "quad")]
        if not any(c.type == "quad" for c in faces):
            raise SystemExit(f"gmsh/{model}_quads.msh holds no quadrilateral")
        meshio.write(os.path.join(d, model + "_quads.obj"), meshio.Mesh(m.points, faces))
        add(f"meshio/{model}_quads.obj", "meshio", model)

    d = folder("numpy-stl")
    for model in MODELS:
        m = numpy_stl.Mesh.from_file(os.path.join(scad_dir, model + ".stl"))
        m.save(os.path.join(d, model + "_binary.stl"), mode=numpy_stl_package.Mode.BINARY)
        m.save(os.path.join(d, model + "_text.stl"), mode=numpy_stl_package.Mode.ASCII)
        add(f"numpy-stl/{model}_binary.stl", "numpy-stl", model)
        add(f"numpy-stl/{model}_text.stl", "numpy-stl", model)

    # Variants of OpenSCAD's text STL as other CAD programs write the same facets.
    d = folder("variants")
    base = open(os.path.join(scad_dir, "hole.stl"), encoding="ascii").read()
    lines = base.splitlines()
    body = "\n".join(lines[1:]) + "\n"
    far = open(os.path.join(scad_dir, "far_sphere.stl"), encoding="ascii").read()
    variants = {
        "bare_solid": ("solid\n" + body, "hole"),
        "bare_solid_crlf": (("solid\n" + body).replace("\n", "\r\n"), "hole"),
        "capitals": (base.upper(), "hole"),
        "crlf": (base.replace("\n", "\r\n"), "hole"),
        "tabs": ("\n".join(re.sub(r" +", "\t", l) for l in lines) + "\n", "hole"),
        "no_endsolid": ("\n".join(lines[:-1]) + "\n", "hole"),
        "no_endsolid_no_line_feed": ("\n".join(lines[:-1]), "hole"),
        "two_solids": (base + far, "hole+far_sphere"),
        "bare_capital_solid_without_end": ("SOLID\r\n" + "\r\n".join(lines[1:-1]).upper() + "\r\n", "hole"),
    }
    want = oracle(os.path.join(scad_dir, "hole.stl"))
    for name, (text, model) in variants.items():
        with open(os.path.join(d, name + ".stl"), "w", encoding="ascii", newline="") as f:
            f.write(text)
        add(f"variants/{name}.stl", "variants", model)
        if model == "hole" and abs(entries[-1]["volume_mm3"] - want) > 1e-9 * want:
            raise SystemExit(f"variants/{name}.stl lost facets: {entries[-1]['volume_mm3']} against {want}")

    # A package that says its unit is the inch: the same numbers, 25.4 times larger.
    with zipfile.ZipFile(os.path.join(scad_dir, "hole.3mf")) as z_in, \
            zipfile.ZipFile(os.path.join(d, "hole_inch.3mf"), "w", zipfile.ZIP_DEFLATED) as z_out:
        for info in z_in.infolist():
            data = z_in.read(info.filename)
            if info.filename.endswith(".model"):
                data = data.replace(b'unit="millimeter"', b'unit="inch"', 1)
                if b'unit="inch"' not in data:
                    raise SystemExit("openscad/hole.3mf names no unit to change")
            z_out.writestr(info.filename, data)
    add("variants/hole_inch.3mf", "variants", "hole")

    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        for e in entries:
            f.write(f"{e['file']}\t{e['exporter']}\t{e['model']}\t{e['shells']}\t{e['volume_mm3']!r}\n")
    print(f"{len(entries)} files in {out}")


if __name__ == "__main__":
    main()
