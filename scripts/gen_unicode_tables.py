#!/usr/bin/env python3
"""Writes internal/base/unicode_tables.cc from Python's unicodedata.

Run by hand when the Unicode version should change, and commit the output:

    python3 scripts/gen_unicode_tables.py > internal/base/unicode_tables.cc

Tables:
  * code point ranges of the letter (L*), decimal digit (Nd), number (N*) and
    graphic (L, M, N, P, S) categories;
  * simple (one code point to one code point) lower case, upper case and case
    folding mappings, as runs of code points that share one offset.

Python exposes only the full case mappings (str.lower, str.upper, str.title,
str.casefold), so the simple ones are derived:
  * lower: c.lower() when it is one code point. The only code point whose full
    lower case is longer is U+0130, whose simple lower case is U+0069.
  * upper: c.upper() when it is one code point; otherwise c.title() when that is
    one code point (Greek letters with a combined iota, e.g. U+1F80 -> U+1F88);
    otherwise none (U+00DF, the ligatures U+FB00..U+FB17, ...).
  * folding (the C and S statuses of the case folding data): c.casefold() when
    it is one code point; otherwise c.lower() when that is one code point
    (U+1E9E -> U+00DF, U+1F88 -> U+1F80); otherwise none. U+0130 and U+0131
    (Turkic-only foldings) therefore fold to themselves.
Every table is checked against a Python model of the C++ lookup over all code
points before it is written.
"""

import sys
import unicodedata

MAX_RUNE = 0x10FFFF


def is_surrogate(c):
    return 0xD800 <= c <= 0xDFFF


def all_code_points():
    return (c for c in range(MAX_RUNE + 1) if not is_surrogate(c))


def ranges_of(pred):
    out = []
    start = None
    prev = None
    for c in range(MAX_RUNE + 2):
        inside = c <= MAX_RUNE and not is_surrogate(c) and pred(c)
        if inside:
            if start is None:
                start = c
            prev = c
        elif start is not None:
            out.append((start, prev))
            start = None
    return out


def simple_lower(c):
    ch = chr(c)
    full = ch.lower()
    if len(full) == 1:
        return ord(full)
    if c == 0x130:
        return 0x69
    raise SystemExit(f"unexpected multi-code-point lower case of U+{c:04X}")


def simple_upper(c):
    ch = chr(c)
    full = ch.upper()
    if len(full) == 1:
        return ord(full)
    title = ch.title()
    if len(title) == 1:
        return ord(title)
    return c


def simple_fold(c):
    ch = chr(c)
    full = ch.casefold()
    if len(full) == 1:
        return ord(full)
    lower = ch.lower()
    if len(lower) == 1:
        return ord(lower)
    return c


def mapping_runs(mapping):
    """Groups the code points that map elsewhere into runs (lo, hi, stride, delta):
    every lo + k*stride <= hi maps to itself + delta, and the code points skipped
    by a stride-2 run map to themselves."""
    pairs = [(c, mapping[c] - c) for c in sorted(mapping)]
    runs = []
    i = 0
    while i < len(pairs):
        lo, delta = pairs[i]
        # Try stride 1 first, then stride 2.
        best = (lo, 1, 1)
        for stride in (1, 2):
            j = i
            hi = lo
            while j + 1 < len(pairs):
                nc, nd = pairs[j + 1]
                if nc != hi + stride or nd != delta:
                    break
                hi = nc
                j += 1
            count = j - i + 1
            if count > best[2] or (count == best[2] and stride == 1):
                best = (hi, stride, count)
        hi, stride, count = best
        if count == 1:
            stride = 1
        runs.append((lo, hi, stride, delta))
        i += count
    return runs


def lookup_model(runs, c):
    lo_i, hi_i = 0, len(runs)
    while lo_i < hi_i:
        mid = (lo_i + hi_i) // 2
        lo, hi, stride, delta = runs[mid]
        if c < lo:
            hi_i = mid
        elif c > hi:
            lo_i = mid + 1
        else:
            if (c - lo) % stride != 0:
                return c
            return c + delta
    return c


def in_ranges_model(ranges, c):
    lo_i, hi_i = 0, len(ranges)
    while lo_i < hi_i:
        mid = (lo_i + hi_i) // 2
        lo, hi = ranges[mid]
        if c < lo:
            hi_i = mid
        elif c > hi:
            lo_i = mid + 1
        else:
            return True
    return False


def build_mapping(fn):
    out = {}
    for c in all_code_points():
        m = fn(c)
        if m != c:
            out[c] = m
    return out


def emit_ranges(name, ranges, lines):
    lines.append(f"const RuneRange {name}[] = {{")
    for lo, hi in ranges:
        lines.append(f"    {{0x{lo:04X}, 0x{hi:04X}}},")
    lines.append("};")
    lines.append(f"const size_t {name}Size = {len(ranges)};")
    lines.append("")


def emit_runs(name, runs, lines):
    lines.append(f"const CaseRun {name}[] = {{")
    for lo, hi, stride, delta in runs:
        lines.append(f"    {{0x{lo:04X}, 0x{hi:04X}, {stride}, {delta}}},")
    lines.append("};")
    lines.append(f"const size_t {name}Size = {len(runs)};")
    lines.append("")


def main():
    cat = unicodedata.category
    classes = {
        "kLetterRanges": lambda c: cat(chr(c)).startswith("L"),
        "kDigitRanges": lambda c: cat(chr(c)) == "Nd",
        "kNumberRanges": lambda c: cat(chr(c)).startswith("N"),
        "kGraphicRanges": lambda c: cat(chr(c))[0] in "LMNPS",
    }
    range_tables = {}
    for name, pred in classes.items():
        ranges = ranges_of(pred)
        for c in all_code_points():
            if in_ranges_model(ranges, c) != pred(c):
                raise SystemExit(f"{name}: mismatch at U+{c:04X}")
        range_tables[name] = ranges

    mappings = {
        "kLowerRuns": simple_lower,
        "kUpperRuns": simple_upper,
        "kFoldRuns": simple_fold,
    }
    run_tables = {}
    for name, fn in mappings.items():
        mapping = build_mapping(fn)
        runs = mapping_runs(mapping)
        for c in all_code_points():
            if lookup_model(runs, c) != mapping.get(c, c):
                raise SystemExit(f"{name}: mismatch at U+{c:04X}")
        run_tables[name] = runs

    lines = [
        "// Generated by scripts/gen_unicode_tables.py from Unicode "
        f"{unicodedata.unidata_version}. Do not edit.",
        "",
        '#include "internal/base/unicode_tables.h"',
        "",
        "namespace vantrell::base::unicode {",
        "",
        f'const char kUnicodeVersion[] = "{unicodedata.unidata_version}";',
        "",
    ]
    for name, ranges in range_tables.items():
        emit_ranges(name, ranges, lines)
    for name, runs in run_tables.items():
        emit_runs(name, runs, lines)
    lines.append("}  // namespace vantrell::base::unicode")
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
