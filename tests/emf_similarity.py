#!/usr/bin/env python3
"""Compares our vector translation of each EMF with LibreOffice's rendering.

  emf_similarity.py EMF_DEMO CORPUS_EMF_DIR [WORKDIR]

Converts every *.emf with `emf_demo --convert` (a page of the frame's size)
and with LibreOffice (`soffice --headless --convert-to pdf`, a private
profile; LibreOffice centres the picture on an A4 page), renders both with
pdftoppm at the same scale, aligns them (by where their ink overlaps most,
then to the pixel), crops LibreOffice's page to ours, and prints a score per
file: 1 - sum d / sum max(ink a, ink b) over the grey pixels, 1.0 = the same
ink, 0.0 = nothing in common.

Two renderers never put an edge at the same sub-pixel place, so both
pictures are first blurred by [1 2 1] (ink keeps its amount when an edge moves
by part of a pixel), and d is how far a pixel of one lies outside the range
of the other's 3 x 3 neighbourhood (either way, the larger). The same page
shifted by half a pixel scores 0.96 to 1 this way (0.99 for lines and text,
which scored 0.87-0.96 compared pixel for pixel), while a shape missing or of
another colour counts whole. `--self-check` prints that figure for LibreOffice's renderings.

Files where LibreOffice's rendering is known to be the wrong one are marked,
and a second mean leaves them out. With `--inkscape` a second column compares
ours with Inkscape's rendering too (a page of the frame's size, as ours), a
second opinion where LibreOffice is wrong; `-` where Inkscape cannot read a
file.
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


def blur(pic):
    """[1 2 1] / 4 along both axes, white outside."""
    w, h, data = pic
    rows = []
    for y in range(h):
        r = data[y * w:(y + 1) * w]
        left, right = b'\xff' + r[:-1], r[1:] + b'\xff'
        rows.append(bytes((p + 2 * q + n + 2) // 4 for p, q, n in zip(left, r, right)))
    white = b'\xff' * w
    out = []
    for y in range(h):
        up = rows[y - 1] if y > 0 else white
        down = rows[y + 1] if y < h - 1 else white
        out.append(bytes((p + 2 * q + n + 2) // 4 for p, q, n in zip(up, rows[y], down)))
    return w, h, b''.join(out)


def spread(pic, pick):
    """The min or max of each pixel's 3 x 3 neighbourhood (white outside)."""
    w, h, data = pic
    rows = []
    for y in range(h):
        r = data[y * w:(y + 1) * w]
        rows.append(bytes(map(pick, b'\xff' + r[:-1], r, r[1:] + b'\xff')))
    white = b'\xff' * w
    return b''.join(bytes(map(pick, rows[y - 1] if y > 0 else white, rows[y],
                              rows[y + 1] if y < h - 1 else white)) for y in range(h))


def score(a, b):
    """a and b of the same size."""
    a, b = blur(a), blur(b)
    alo, ahi, blo, bhi = spread(a, min), spread(a, max), spread(b, min), spread(b, max)
    diff = ink = 0
    for x, y, xl, xh, yl, yh in zip(a[2], b[2], alo, ahi, blo, bhi):
        da = yl - x if x < yl else (x - yh if x > yh else 0)
        db = xl - y if y < xl else (y - xh if y > xh else 0)
        diff += da if da > db else db
        ink += 255 - (x if x < y else y)
    return 1.0 if ink == 0 else 1.0 - diff / ink


def half_pixel_score(pdf):
    """The score of a page against itself moved by half a pixel both ways."""
    big = render(pdf, DPI * 2)
    if big is None:
        return None
    w, h, data = big
    halves = []
    for o in (0, 1):
        cw, ch = (w - 1) // 2, (h - 1) // 2
        halves.append((cw, ch, bytes(
            (data[(2 * y + o) * w + 2 * x + o] + data[(2 * y + o) * w + 2 * x + o + 1] +
             data[(2 * y + o + 1) * w + 2 * x + o] + data[(2 * y + o + 1) * w + 2 * x + o + 1] + 2) // 4
            for y in range(ch) for x in range(cw))))
    return score(halves[0], halves[1])


# Corpus files where LibreOffice's rendering is the wrong one, checked side
# by side with ours and with what the records ask for.
LIBREOFFICE_WRONG = {
    'ink_gradient_gradientfill': 'ignores GRADIENTFILL',
    'ink_features_clip_image': 'ignores GRADIENTFILL, draws the rotated bitmap unrotated',
    'uemf_regions_clip_xform_gradient': 'ignores GRADIENTFILL, INVERTRGN and FRAMERGN, '
                                        'takes clip regions in logical units',
    'poi_tika-3388_image1': 'draws black boxes behind ALPHABLEND icons',
    'poi_SimpleEMF_windows': 'draws a black box behind the ALPHABLEND icon',
    'poi_nested_wmf': 'swaps the colours of monochrome pattern brushes',
    'uemf_shapes_arcs_paths': "leaves a WINDING star's centre empty, draws hatches and "
                              'user-styled dashes solid, ignores SETPIXELV, ANGLEARC and WIDENPATH',
    'uemf_bitmaps_all_depths_blts': 'leaves out MASKBLT, PLGBLT, DIB-pattern and monochrome brush fills',
    'uemf_text_variants': 'ignores SMALLTEXTOUT, paints a background behind transparent-mode text',
    'uemf_mapping_modes': "ignores MM_ISOTROPIC's equal units",
    'lo_text_fonts_rotated': 'fills the empty rectangle of an ETO_OPAQUE text over the line above',
    'poi_SimpleEMF_mac': 'draws the picture as a blurred bitmap in a grey frame that neither its records '
                         'nor the PDF it carries have',
}


def main():
    args = sys.argv[1:]
    self_check = '--self-check' in args
    inkscape = '--inkscape' in args
    args = [a for a in args if a not in ('--self-check', '--inkscape')]
    if len(args) < 2:
        print(__doc__)
        return 2
    demo, corpus = args[0], args[1]
    work = args[2] if len(args) > 2 else tempfile.mkdtemp(prefix='emfsim-')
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
    ink_dir = os.path.join(work, 'inkscape')
    if inkscape:
        os.makedirs(ink_dir, exist_ok=True)
        for f in files:
            out = os.path.join(ink_dir, f[:-4] + '.pdf')
            if not os.path.exists(out):
                subprocess.run(['inkscape', os.path.join(corpus, f), '--export-type=pdf',
                                '--export-filename=' + out], capture_output=True, check=False, timeout=300)
    if self_check:
        for f in files:
            s = half_pixel_score(os.path.join(lo_dir, f[:-4] + '.pdf'))
            print('%-40s %s' % (f[:-4], '  -  ' if s is None else '%.3f' % s))
        return 0
    results, best = [], []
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
        if name in LIBREOFFICE_WRONG:
            note = ('LibreOffice ' + LIBREOFFICE_WRONG[name] + ('; ' + note if note else '')).strip()
        a = render(ours, DPI * f)
        b = render(lo, DPI) if os.path.exists(lo) else None
        if a is None or b is None:
            results.append((name, None, 'no rendering'))
            continue
        x0 = int(round((A4[0] - fr[0] * f) / 2 * DPI / 72))
        y0 = int(round((A4[1] - fr[1] * f) / 2 * DPI / 72))
        second, s = '', aligned(a, b, x0, y0)
        if inkscape:
            c = render(os.path.join(ink_dir, name + '.pdf'), DPI)
            t = None if c is None else aligned(a if f == 1.0 else render(ours, DPI), c, 0, 0)
            second = '  -   ' if t is None else '%.3f ' % t
            best.append(s if t is None else max(s, t))
        results.append((name, s, second + note))
    if inkscape:
        print('%-40s %s' % ('', 'LibreOffice, Inkscape'))
    for name, s, note in results:
        print('%-40s %s %s%s' % (name, '  -  ' if s is None else '%.3f' % s,
                                 '* ' if name in LIBREOFFICE_WRONG else '', note))
    valid = [s for _, s, _ in results if s is not None]
    if valid:
        print('%-40s %.3f (%d files)' % ('mean', sum(valid) / len(valid), len(valid)))
    if best:
        print('%-40s %.3f (%d files)' % ('mean of the closer of the two', sum(best) / len(best), len(best)))
    right = [s for n, s, _ in results if s is not None and n not in LIBREOFFICE_WRONG]
    if right and len(right) < len(valid):
        print('%-40s %.3f (%d files; * LibreOffice wrong, left out)' % ('mean where LibreOffice is right',
                                                                       sum(right) / len(right), len(right)))
    return 0

if __name__ == '__main__':
    sys.exit(main())
