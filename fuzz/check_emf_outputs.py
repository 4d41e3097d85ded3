#!/usr/bin/env python3
"""Converts every file of a fuzz corpus with `emf_demo --convert` and checks
each PDF written with `qpdf --check`.

  check_emf_outputs.py EMF_DEMO DIR... [--slowest N]

A file the converter refuses must leave no PDF behind; a PDF it writes must
pass qpdf without errors or warnings. Prints the counts, every failure, and
the slowest conversions; the exit status is 1 when anything failed.
"""
import os
import subprocess
import sys
import tempfile
import time


def main():
    args = sys.argv[1:]
    slowest = 10
    if '--slowest' in args:
        i = args.index('--slowest')
        slowest = int(args[i + 1])
        del args[i:i + 2]
    if len(args) < 2:
        print(__doc__)
        return 2
    demo, dirs = args[0], args[1:]
    files = sorted(os.path.join(d, f) for d in dirs for f in os.listdir(d)
                   if os.path.isfile(os.path.join(d, f)))
    times, failures = [], []
    written = refused = 0
    with tempfile.TemporaryDirectory(prefix='emf-check-') as tmp:
        out = os.path.join(tmp, 'out.pdf')
        for path in files:
            if os.path.exists(out):
                os.remove(out)
            start = time.monotonic()
            try:
                r = subprocess.run([demo, '--convert', path, out], capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                failures.append((path, 'took over 60 s'))
                continue
            times.append((time.monotonic() - start, path))
            if r.returncode < 0:
                failures.append((path, 'killed by signal %d' % -r.returncode))
                continue
            if r.returncode != 0:
                refused += 1
                if os.path.exists(out):
                    failures.append((path, 'refused, but left a PDF behind'))
                continue
            written += 1
            q = subprocess.run(['qpdf', '--check', out], capture_output=True, text=True)
            if q.returncode != 0:
                last = (q.stderr.strip() or q.stdout.strip()).splitlines()[-1:]
                failures.append((path, 'qpdf --check: ' + ' '.join(last)))
    print('%d files: %d PDFs written, %d refused, %d failures' % (len(files), written, refused, len(failures)))
    for path, why in failures:
        print('FAIL %s: %s' % (path, why))
    for seconds, path in sorted(times, reverse=True)[:slowest]:
        print('%7.3f s  %s' % (seconds, path))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
