#!/usr/bin/env python3
"""Compares our vector translation of each EMF with LibreOffice's rendering.

  emf_similarity.py EMF_DEMO CORPUS_EMF_DIR [WORKDIR]

Converts every *.emf with `emf_demo --convert` (a page of the frame's size)
and with LibreOffice (`soffice --headless --convert-to pdf`, a private
profile; LibreOffice centres the picture on an A4 page), renders both with
pdftoppm at the same scale, crops LibreOffice's page to the frame, and prints
a score per file: 1 - sum|a - b| / sum max(ink a, ink b) over 4x4-pixel
averages of the grey images (1.0 = the same ink, 0.0 = nothing in common).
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
    pw, ph, data = pic
    x0, y0 = max(0, x0), max(0, y0)
    w, h = min(w, pw - x0), min(h, ph - y0)
    rows = [data[(y0 + y) * pw + x0:(y0 + y) * pw + x0 + w] for y in range(h)]
    return w, h, b''.join(rows)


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


def score(a, b):
    w, h = max(a[0], b[0]), max(a[1], b[1])
    ba, bb = blocks(a, w, h), blocks(b, w, h)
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
        # A picture larger than the page is shrunk by LibreOffice to fit
        # inside its 1 cm margins.
        f, note = 1.0, ''
        if fr[0] > A4[0] or fr[1] > A4[1]:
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
        b = crop(b, x0, y0, w, h)
        results.append((name, score(a, b), note))
    for name, s, note in results:
        print('%-40s %s %s' % (name, '  -  ' if s is None else '%.3f' % s, note))
    valid = [s for _, s, _ in results if s is not None]
    if valid:
        print('%-40s %.3f (%d files)' % ('mean', sum(valid) / len(valid), len(valid)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
