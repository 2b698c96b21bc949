"""The benchmark's verdicts. A figure is measured in several batches, and
what a target compares is worked out for each batch (from the batch's
medians); a target is met or missed only when every batch lies on the same
side of its line. Single starts vary more than any line is wide, and one
batch's median can land on either side of a line near it, so a spread that
crosses the line is "within noise", not a verdict.
"""
import statistics

# What a target compares, for the product and its reference of one batch.
COMPARED = {
    "ratio": lambda product, reference: product / reference,            # ≤ 1.10 × bare
    "difference": lambda product, reference: product - reference,       # within 5 ms of bare
    "value": lambda product, reference: product,                        # < 1 ms
}
# Whether one compared figure lies on the right side of the line.
WITHIN = {
    "≤": lambda figure, line: figure <= line,
    "<": lambda figure, line: figure < line,
}


def spread(values):
    """Minimum, median and maximum."""
    return min(values), statistics.median(values), max(values)


def verdict(compared, op, line, batches):
    """batches: (product, reference) of each batch (reference None for a
    "value" target). Returns the verdict, "meets", "misses" or "within
    noise", and the compared figure's (minimum, median, maximum) over the
    batches."""
    low, middle, high = spread([COMPARED[compared](product, reference) for product, reference in batches])
    if WITHIN[op](high, line):
        return "meets", (low, middle, high)
    if not WITHIN[op](low, line):
        return "misses", (low, middle, high)
    return "within noise", (low, middle, high)
