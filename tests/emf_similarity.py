#!/usr/bin/env python3
"""Compares our vector translation of each EMF with LibreOffice's rendering.

  emf_similarity.py EMF_DEMO CORPUS_EMF_DIR [WORKDIR]

Converts every *.emf with `emf_demo --convert` (a page of the frame's size)
and with LibreOffice (`soffice --headless --convert-to pdf`, a private
profile; LibreOffice centres the picture on an A4 page), renders both with
pdftoppm at the same scale, aligns them (the centres of their ink, then the
best of the shifts a few pixels around), crops LibreOffice's page to ours,
and prints a score per file: 1 - sum|a - b| / sum max(ink a, ink b) over 4x4-pixel
averages of the grey images, blurred by one block so that a thin line is not
lost to sub-pixel rounding (1.0 = the same ink, 0.0 = nothing in common).
"""
import os
import struct
import subprocess
import sys
import tempfile

A4 = (595.276, 841.89)
DPI = 50
MARGIN = 28.3465  # 1 cm


def frame_points(path):
    with open(path, 'rb') as f:
        head = f.read(48)
    if len(head) < 48 or struct.unpack('<I', head[:4])[0] != 1:
        return None
    l, t, r, b = struct.unpack('<4i', head[24:40])
    return ((r - l) * 72 / 2540.0, (b - t) * 72 / 2540.0)


def render(pdf, dpi):
    """Grey picture of page 1 as (width, height, bytes)."""
    out = subprocess.run(['pdftoppm', '-gray', '-r', str(dpi), '-f', '1', '-l', '1', pdf],
                         capture_output=True, check=False).stdout
    if not out.startswith(b'P5'):
        return None
    parts = out.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][:w * h]


def crop(pic, x0, y0, w, h):
    """The w x h window at (x0, y0), white where it leaves the picture."""
    pw, ph, data = pic
    rows = []
    for y in range(y0, y0 + h):
        if y < 0 or y >= ph:
            rows.append(b'\xff' * w)
            continue
        left, right = max(0, x0), min(pw, x0 + w)
        row = data[y * pw + left:y * pw + right] if right > left else b''
        rows.append(b'\xff' * (left - x0) + row + b'\xff' * (w - len(row) - (left - x0)))
    return w, h, b''.join(rows)


def ink_map(pic, cell):
    """Ink (255 - grey) summed over cell x cell squares: (columns, rows, sums)."""
    pw, ph, data = pic
    cw, ch = (pw + cell - 1) // cell, (ph + cell - 1) // cell
    sums = [0] * (cw * ch)
    for y in range(ph):
        row = data[y * pw:(y + 1) * pw]
        base = (y // cell) * cw
        for x in range(pw):
            v = row[x]
            if v < 255:
                sums[base + x // cell] += 255 - v
    return cw, ch, sums


def best_shift(ma, mb, candidates):
    """Of the candidate (dx, dy) cell shifts of ours over LibreOffice's map,
    the one where the ink overlaps most."""
    aw, ah, a = ma
    bw, bh, b = mb
    cells = [(i % aw, i // aw, v) for i, v in enumerate(a) if v]
    best, where = -1, (0, 0)
    for dx, dy in candidates:
        total = 0
        for x, y, v in cells:
            bx, by = x + dx, y + dy
            if 0 <= bx < bw and 0 <= by < bh:
                w = b[by * bw + bx]
                total += v if v < w else w
        if total > best:
            best, where = total, (dx, dy)
    return where


def aligned(a, b, x0, y0):
    """The score at the shift of LibreOffice's page that best matches ours:
    first over the whole page in 8-pixel cells (the two need not agree on
    where the picture sits), then to 2 pixels, then to the pixel."""
    w, h = a[0], a[1]
    ca, cb = ink_map(a, 8), ink_map(b, 8)
    dx, dy = best_shift(ca, cb, [(dx, dy) for dy in range(-ca[1], cb[1]) for dx in range(-ca[0], cb[0])])
    fa, fb = ink_map(a, 2), ink_map(b, 2)
    dx, dy = best_shift(fa, fb, [(dx * 4 + ex, dy * 4 + ey) for ey in range(-4, 5) for ex in range(-4, 5)])
    x0, y0 = dx * 2, dy * 2
    best = None
    for ey in (-1, 0, 1):
        for ex in (-1, 0, 1):
            s = score(a, crop(b, x0 + ex, y0 + ey, w, h))
            if best is None or s > best:
                best = s
    return best


def blocks(pic, w, h):
    """4x4 averages over the first w x h pixels (white outside)."""
    pw, ph, data = pic
    bw, bh = (w + 3) // 4, (h + 3) // 4
    out = []
    for by in range(bh):
        for bx in range(bw):
            s = 0
            for y in range(by * 4, by * 4 + 4):
                for x in range(bx * 4, bx * 4 + 4):
                    s += data[y * pw + x] if x < pw and y < ph else 255
            out.append(s / 16.0)
    return out


def smooth(values, bw, bh):
    """The block map blurred by [1 2 1] / 4 along both axes, so that a thin
    line falling on either side of a block edge (the two renderers round
    sub-pixel positions differently) counts as the same ink."""
    def along(v, n, step, count):
        out = list(v)
        for i in range(len(v)):
            k = (i // step) % n
            left = v[i - step] if k > 0 else 255.0
            right = v[i + step] if k < n - 1 else 255.0
            out[i] = (left + 2 * v[i] + right) / 4.0
        return out
    return along(along(values, bw, 1, bh), bh, bw, bw)


def score(a, b):
    w, h = max(a[0], b[0]), max(a[1], b[1])
    bw, bh = (w + 3) // 4, (h + 3) // 4
    ba, bb = smooth(blocks(a, w, h), bw, bh), smooth(blocks(b, w, h), bw, bh)
    diff = sum(abs(x - y) for x, y in zip(ba, bb))
    ink = sum(max(255 - x, 255 - y) for x, y in zip(ba, bb))
    return 1.0 if ink == 0 else 1.0 - diff / ink


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    demo, corpus = sys.argv[1], sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix='emfsim-')
    ours_dir, lo_dir = os.path.join(work, 'ours'), os.path.join(work, 'lo')
    os.makedirs(ours_dir, exist_ok=True)
    os.makedirs(lo_dir, exist_ok=True)
    files = sorted(f for f in os.listdir(corpus) if f.endswith('.emf'))
    missing = [f for f in files if not os.path.exists(os.path.join(lo_dir, f[:-4] + '.pdf'))]
    if missing:
        profile = 'file://' + os.path.join(work, 'lo-profile')
        subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--convert-to', 'pdf',
                        '--outdir', lo_dir] + [os.path.join(corpus, f) for f in missing],
                       capture_output=True, check=False, timeout=1800)
    results = []
    for f in files:
        name = f[:-4]
        src = os.path.join(corpus, f)
        ours = os.path.join(ours_dir, name + '.pdf')
        lo = os.path.join(lo_dir, name + '.pdf')
        r = subprocess.run([demo, '--convert', src, ours], capture_output=True, check=False)
        fr = frame_points(src)
        if r.returncode != 0 or fr is None:
            results.append((name, None, 'ours failed: ' + r.stderr.decode(errors='replace').strip()))
            continue
        # A picture that does not fit inside the page's 1 cm margins is
        # shrunk by LibreOffice until it does.
        f, note = 1.0, ''
        if fr[0] > A4[0] - 2 * MARGIN or fr[1] > A4[1] - 2 * MARGIN:
            f = min((A4[0] - 2 * MARGIN) / fr[0], (A4[1] - 2 * MARGIN) / fr[1])
            note = 'shrunk by LibreOffice to %.2f' % f
        a = render(ours, DPI * f)
        b = render(lo, DPI) if os.path.exists(lo) else None
        if a is None or b is None:
            results.append((name, None, 'no rendering'))
            continue
        w, h = a[0], a[1]
        x0 = int(round((A4[0] - fr[0] * f) / 2 * DPI / 72))
        y0 = int(round((A4[1] - fr[1] * f) / 2 * DPI / 72))
        results.append((name, aligned(a, b, x0, y0), note))
    for name, s, note in results:
        print('%-40s %s %s' % (name, '  -  ' if s is None else '%.3f' % s, note))
    valid = [s for _, s, _ in results if s is not None]
    if valid:
        print('%-40s %.3f (%d files)' % ('mean', sum(valid) / len(valid), len(valid)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
