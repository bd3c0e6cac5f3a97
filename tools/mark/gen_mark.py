#!/usr/bin/env python3
"""Generates ui/mark.svg, the Quorvex mark, and checks an existing file.

The mark is a thick closed band shaped as a horizontal double loop: a smaller left
lobe, a larger right lobe, a narrower waist between them, and one opening that runs
through both lobes and the waist. Each edge of the band is the zero level of a smooth
union of two ellipse fields; the level curve is traced, resampled (denser where it
bends) and turned into closed Catmull-Rom splines, written as absolute cubic Beziers.
Catmull-Rom splines are affine invariant, so each contour is finally mapped onto its
exact target extents without changing its shape in any other way.

Usage:
  gen_mark.py [OUT]          write the mark (default: ui/mark.svg next to this tool)
  gen_mark.py --check FILE   verify the properties of FILE; exit 1 with a reason if not
The output depends only on the constants below: running it twice gives the same bytes.
"""

import math
import re
import sys
from pathlib import Path

VIEW_W, VIEW_H = 866, 544
LIME = "#b8ff19"

# Per contour: number of cubic segments and the target box (x0, y0, x1, y1).
OUTER_SEGMENTS = 62
INNER_SEGMENTS = 51
OUTER_BOX = (23.0, 24.0, 842.0, 520.0)
INNER_BOX = (148.0, 157.0, 742.0, 366.0)

# Lobes: centre x, centre y, radius x, radius y, tilt in degrees (clockwise on screen).
OUTER_LOBES = ((228.0, 292.0, 205.0, 190.0, -8.0), (590.0, 272.0, 252.0, 248.0, 0.0))
INNER_LOBES = ((258.0, 270.0, 124.0, 80.0, -10.0), (568.0, 258.0, 170.0, 104.0, 3.0))
# Blend widths of the smooth union: larger values fill the waist more.
OUTER_BLEND = 64.0
INNER_BLEND = 84.0
# Point from which both contours are traced by rays (inside the waist of the hole).
TRACE_CENTRE = (392.0, 266.0)
TRACE_RAYS = 1440
# How strongly bends attract sample points (0 spreads them evenly by length).
CURVATURE_WEIGHT = 0.9


def ellipse_field(lobe, x, y):
    """Approximate signed distance to a tilted ellipse (negative inside)."""
    cx, cy, rx, ry, tilt = lobe
    a = math.radians(tilt)
    dx, dy = x - cx, y - cy
    u = dx * math.cos(a) + dy * math.sin(a)
    v = -dx * math.sin(a) + dy * math.cos(a)
    k = math.hypot(u / rx, v / ry)
    return (k - 1.0) * min(rx, ry)


def smooth_min(a, b, k):
    """Polynomial smooth minimum: the union of two fields with a rounded waist."""
    h = max(k - abs(a - b), 0.0) / k
    return min(a, b) - h * h * k * 0.25


def field(lobes, blend, x, y):
    return smooth_min(ellipse_field(lobes[0], x, y), ellipse_field(lobes[1], x, y), blend)


def trace(lobes, blend):
    """Closed polyline of the zero level, one point per ray from TRACE_CENTRE."""
    cx, cy = TRACE_CENTRE
    points = []
    for i in range(TRACE_RAYS):
        t = 2.0 * math.pi * i / TRACE_RAYS
        dx, dy = math.cos(t), math.sin(t)
        lo, hi = 0.0, 1200.0
        if field(lobes, blend, cx, cy) >= 0.0:
            raise SystemExit("trace centre lies outside a contour")
        # Step outwards to the first crossing, then bisect it.
        r = 0.0
        while field(lobes, blend, cx + r * dx, cy + r * dy) < 0.0:
            lo = r
            r += 8.0
        hi = r
        for _ in range(36):
            mid = 0.5 * (lo + hi)
            if field(lobes, blend, cx + mid * dx, cy + mid * dy) < 0.0:
                lo = mid
            else:
                hi = mid
        points.append((cx + lo * dx, cy + lo * dy))
    return points


def turning(points, i):
    """Absolute turning angle of a closed polyline at vertex i."""
    n = len(points)
    ax, ay = points[i - 1]
    bx, by = points[i]
    cx, cy = points[(i + 1) % n]
    a1 = math.atan2(by - ay, bx - ax)
    a2 = math.atan2(cy - by, cx - bx)
    d = a2 - a1
    while d > math.pi:
        d -= 2.0 * math.pi
    while d < -math.pi:
        d += 2.0 * math.pi
    return abs(d)


def resample(points, count):
    """count points along the closed polyline, spaced by length plus weighted turning."""
    n = len(points)
    total_len = sum(math.dist(points[i], points[(i + 1) % n]) for i in range(n))
    total_turn = sum(turning(points, i) for i in range(n))
    # Cost of each edge: its share of the length plus its share of the bending.
    costs = []
    for i in range(n):
        seg = math.dist(points[i], points[(i + 1) % n]) / total_len
        bend = 0.5 * (turning(points, i) + turning(points, (i + 1) % n)) / total_turn
        costs.append(seg + CURVATURE_WEIGHT * bend)
    total = sum(costs)
    # Start on the leftmost point so the path begins at a recognisable place.
    start = min(range(n), key=lambda i: (points[i][0], points[i][1]))
    out = []
    acc = 0.0
    j = 0
    for k in range(count):
        target = total * k / count
        while acc + costs[(start + j) % n] < target:
            acc += costs[(start + j) % n]
            j += 1
        f = (target - acc) / costs[(start + j) % n]
        p = points[(start + j) % n]
        q = points[(start + j + 1) % n]
        out.append((p[0] + f * (q[0] - p[0]), p[1] + f * (q[1] - p[1])))
    return out


def catmull_rom(points):
    """Closed uniform Catmull-Rom spline as cubic segments (p0, c1, c2, p1)."""
    n = len(points)
    segments = []
    for i in range(n):
        p_prev, p0 = points[i - 1], points[i]
        p1, p_next = points[(i + 1) % n], points[(i + 2) % n]
        c1 = (p0[0] + (p1[0] - p_prev[0]) / 6.0, p0[1] + (p1[1] - p_prev[1]) / 6.0)
        c2 = (p1[0] - (p_next[0] - p0[0]) / 6.0, p1[1] - (p_next[1] - p0[1]) / 6.0)
        segments.append((p0, c1, c2, p1))
    return segments


def cubic_extent(a, b, c, d):
    """Min and max of one coordinate of a cubic Bezier over t in [0, 1]."""
    values = [a, d]
    # Roots of the derivative 3[(b-a)(1-t)^2 + 2(c-b)(1-t)t + (d-c)t^2].
    e0, e1, e2 = b - a, c - b, d - c
    qa = e0 - 2.0 * e1 + e2
    qb = 2.0 * (e1 - e0)
    qc = e0
    roots = []
    if abs(qa) < 1e-12:
        if abs(qb) > 1e-12:
            roots.append(-qc / qb)
    else:
        disc = qb * qb - 4.0 * qa * qc
        if disc >= 0.0:
            s = math.sqrt(disc)
            roots += [(-qb + s) / (2.0 * qa), (-qb - s) / (2.0 * qa)]
    for t in roots:
        if 0.0 < t < 1.0:
            u = 1.0 - t
            values.append(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d)
    return min(values), max(values)


def extents(segments):
    xs, ys = [], []
    for p0, c1, c2, p1 in segments:
        xs += cubic_extent(p0[0], c1[0], c2[0], p1[0])
        ys += cubic_extent(p0[1], c1[1], c2[1], p1[1])
    return min(xs), min(ys), max(xs), max(ys)


def fit_to_box(points, box):
    """Maps the sample points so that the spline through them spans box exactly."""
    x0, y0, x1, y1 = extents(catmull_rom(points))
    bx0, by0, bx1, by1 = box
    sx = (bx1 - bx0) / (x1 - x0)
    sy = (by1 - by0) / (y1 - y0)
    return [(bx0 + (x - x0) * sx, by0 + (y - y0) * sy) for x, y in points]


def contour(lobes, blend, count, box):
    points = fit_to_box(resample(trace(lobes, blend), count), box)
    return catmull_rom(points)


def fmt(v):
    text = f"{v:.3f}"
    return "0.000" if text == "-0.000" else text


def path_data(segments):
    # Rounding the end point once and reusing it keeps every contour exactly closed.
    start = segments[0][0]
    parts = [f"M{fmt(start[0])} {fmt(start[1])}"]
    for _, c1, c2, p1 in segments:
        parts.append(
            f"C{fmt(c1[0])} {fmt(c1[1])} {fmt(c2[0])} {fmt(c2[1])} {fmt(p1[0])} {fmt(p1[1])}"
        )
    parts.append("Z")
    return "".join(parts)


def build():
    outer = contour(OUTER_LOBES, OUTER_BLEND, OUTER_SEGMENTS, OUTER_BOX)
    inner = contour(INNER_LOBES, INNER_BLEND, INNER_SEGMENTS, INNER_BOX)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {VIEW_W} {VIEW_H}">\n'
        f'<path fill="{LIME}" fill-rule="evenodd" d="{path_data(outer)}{path_data(inner)}"/>\n'
        "</svg>\n"
    )


# ---- check ---------------------------------------------------------------------------

NUMBER = r"-?\d+\.\d{3}"


def parse_contours(d):
    """Splits path data into contours of (start, [segment]) or raises ValueError."""
    pair = rf"({NUMBER}) ({NUMBER})"
    token = re.compile(rf"M{pair}|C{pair} {pair} {pair}|Z")
    contours = []
    pos = 0
    current = None
    while pos < len(d):
        m = token.match(d, pos)
        if not m:
            raise ValueError(f"unexpected path data at {pos}: {d[pos:pos + 20]!r}")
        text = m.group(0)
        if text.startswith("M"):
            if current is not None:
                raise ValueError("contour not closed with Z before the next M")
            current = ((float(m.group(1)), float(m.group(2))), [])
        elif text.startswith("C"):
            if current is None:
                raise ValueError("C without a preceding M")
            v = [float(m.group(i)) for i in range(3, 9)]
            current[1].append(((v[0], v[1]), (v[2], v[3]), (v[4], v[5])))
        else:
            if current is None:
                raise ValueError("Z without a contour")
            contours.append(current)
            current = None
        pos = m.end()
    if current is not None:
        raise ValueError("last contour not closed with Z")
    return contours


def check(path):
    raw = Path(path).read_bytes()
    problems = []
    if b"\r" in raw:
        problems.append("CR in file: line ends must be LF")
    text = raw.decode("utf-8")
    if not text.startswith('<?xml version="1.0" encoding="UTF-8"?>\n'):
        problems.append("missing or different XML declaration")
    svg = re.search(r"<svg\b([^>]*)>", text)
    if not svg:
        return ["no svg element"]
    attrs = svg.group(1)
    if f'viewBox="0 0 {VIEW_W} {VIEW_H}"' not in attrs:
        problems.append("viewBox is not 0 0 866 544")
    if re.search(r"\s(width|height)=", attrs):
        problems.append("svg has its own width or height")
    paths = re.findall(r"<path\b([^>]*)/>", text)
    if len(paths) != 1 or text.count("<path") != 1:
        return problems + [f"expected one path element, found {text.count('<path')}"]
    p = paths[0]
    if f'fill="{LIME}"' not in p:
        problems.append(f"fill is not {LIME}")
    if 'fill-rule="evenodd"' not in p:
        problems.append("fill-rule is not evenodd")
    if "stroke" in p:
        problems.append("path has a stroke")
    d = re.search(r'\sd="([^"]*)"', p)
    if not d:
        return problems + ["path has no d"]
    try:
        contours = parse_contours(d.group(1))
    except ValueError as e:
        return problems + [str(e)]
    if len(contours) != 2:
        return problems + [f"expected two contours, found {len(contours)}"]
    expected = ((OUTER_SEGMENTS, OUTER_BOX, "outer"), (INNER_SEGMENTS, INNER_BOX, "inner"))
    for (start, segs), (count, box, name) in zip(contours, expected):
        if len(segs) != count:
            problems.append(f"{name}: {len(segs)} segments, expected {count}")
        if segs and segs[-1][2] != start:
            problems.append(f"{name}: last segment does not end at the start point")
        full = []
        p0 = start
        for c1, c2, p1 in segs:
            full.append((p0, c1, c2, p1))
            p0 = p1
        got = extents(full)
        if any(abs(g - b) > 2.0 for g, b in zip(got, box)):
            problems.append(f"{name}: extents {tuple(round(g, 1) for g in got)} not about {box}")
    return problems


def main(argv):
    if len(argv) >= 2 and argv[1] == "--check":
        if len(argv) != 3:
            print(__doc__, file=sys.stderr)
            return 2
        problems = check(argv[2])
        for p in problems:
            print(f"{argv[2]}: {p}", file=sys.stderr)
        if not problems:
            print(f"{argv[2]}: ok")
        return 1 if problems else 0
    default = Path(__file__).resolve().parents[2] / "ui" / "mark.svg"
    out = Path(argv[1]) if len(argv) > 1 else default
    out.write_bytes(build().encode("utf-8"))
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
