#!/usr/bin/python3
"""The benchmark's verdicts (verdict.py) against a table of batches whose
verdicts are known: spreads wholly under, wholly over, across and on each
kind of line. Exits 1 naming every case that came back otherwise."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verdict import verdict  # noqa: E402

# (what, compared, op, line, batches as (product, reference), verdict, spread)
CASES = [
    # ≤ 1.10 × bare: the peak memory against the bare loop.
    ("ratio wholly under", "ratio", "≤", 1.10, [(105, 100), (108, 100), (109, 100)], "meets", (1.05, 1.08, 1.09)),
    ("ratio wholly over", "ratio", "≤", 1.10, [(111, 100), (120, 100), (115, 100)], "misses", (1.11, 1.15, 1.20)),
    ("ratio across", "ratio", "≤", 1.10, [(108, 100), (112, 100), (110.1, 100)], "within noise", (1.08, 1.101, 1.12)),
    ("ratio on the line", "ratio", "≤", 1.10, [(110, 100), (110, 100)], "meets", (1.10, 1.10, 1.10)),
    ("ratio up to the line", "ratio", "≤", 1.10, [(104, 100), (110, 100)], "meets", (1.04, 1.07, 1.10)),
    ("ratio from the line up", "ratio", "≤", 1.10, [(110, 100), (113, 100)], "within noise", (1.10, 1.115, 1.13)),
    ("ratio of another reference", "ratio", "≤", 1.10, [(22000, 20000), (21000, 20000)], "meets", (1.05, 1.075, 1.10)),
    # ≤ C runtime, a ratio of 1.
    ("ratio at 1, level", "ratio", "≤", 1.00, [(20438, 20438)], "meets", (1.0, 1.0, 1.0)),
    ("ratio at 1, one batch over", "ratio", "≤", 1.00, [(20438, 20448), (20460, 20448)], "within noise",
     (0.99951, 1.00005, 1.00059)),
    # < 1 ms: CPU time while waiting, an absolute line that the figure may not touch.
    ("value wholly under", "value", "<", 1.0, [(0.0, None), (0.2, None), (0.99, None)], "meets", (0.0, 0.2, 0.99)),
    ("value on the line", "value", "<", 1.0, [(1.0, None), (1.0, None)], "misses", (1.0, 1.0, 1.0)),
    ("value up to the line", "value", "<", 1.0, [(0.5, None), (1.0, None)], "within noise", (0.5, 0.75, 1.0)),
    ("value wholly over", "value", "<", 1.0, [(1.5, None), (3.0, None), (2.0, None)], "misses", (1.5, 2.0, 3.0)),
    # ≤ 12,288 bytes: one figure, which does not vary.
    ("size on the line", "value", "≤", 12288, [(12288, None)], "meets", (12288, 12288, 12288)),
    ("size over", "value", "≤", 12288, [(12800, None)], "misses", (12800, 12800, 12800)),
    # Within 5 ms of bare: the overshoot's difference in milliseconds.
    ("difference wholly under", "difference", "≤", 5.0, [(48.3, 46.6), (41.9, 44.5)], "meets", (-2.6, -0.45, 1.7)),
    ("difference wholly over", "difference", "≤", 5.0, [(55.0, 46.0), (52.5, 47.0)], "misses", (5.5, 7.25, 9.0)),
    ("difference across", "difference", "≤", 5.0, [(50.4, 45.0), (47.0, 46.0), (46.0, 44.0)], "within noise",
     (1.0, 2.0, 5.4)),
    ("difference on the line", "difference", "≤", 5.0, [(51.5, 46.5), (49.0, 46.0)], "meets", (3.0, 4.0, 5.0)),
    ("difference, the product faster", "difference", "≤", 5.0, [(40.0, 46.0)], "meets", (-6.0, -6.0, -6.0)),
]


def main():
    wrong = []
    for what, compared, op, line, batches, expected, expected_spread in CASES:
        got, got_spread = verdict(compared, op, line, batches)
        if got != expected or any(abs(g - e) > 1e-4 for g, e in zip(got_spread, expected_spread)):
            wrong.append(f"{what}: {compared} {op} {line} over {batches} gave {got!r} with spread "
                         f"{tuple(round(g, 5) for g in got_spread)}, expected {expected!r} with {expected_spread}")
    for line in wrong:
        print(line)
    print(f"{len(CASES) - len(wrong)} of {len(CASES)} verdicts as expected")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
