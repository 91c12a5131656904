"""Timing and reporting: best-of-N samples taken in turns, printed as Markdown tables."""

import math
import timeit


class Bench:
    """One implementation's code for one table row: `stmt` does `per_run` operations,
    reading its names from `namespace`."""

    def __init__(self, stmt, namespace, per_run=1):
        self.stmt = stmt
        self.namespace = namespace
        self.per_run = per_run


class Measured:
    """A value measured elsewhere (ns per operation), shown as it is beside the timed ones."""

    def __init__(self, ns):
        self.ns = ns


class Workload:
    """One table: `rows` is a list of (key, label, {implementation: Bench}, divisor), the
    divisor turning ns into the unit that the label names."""

    def __init__(self, key, title, label_header, columns, rows):
        self.key, self.title, self.label_header = key, title, label_header
        self.columns, self.rows = columns, rows


def _loops_for(timer, sample_seconds):
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= 0.001:
            return max(1, round(number * sample_seconds / elapsed))
        number *= 10


def measure(rows, repeats, sample_seconds, notes):
    """Times every Bench of `rows` (a list of {implementation: Bench}) and returns, row by
    row, {implementation: best ns per operation}; None for code that raised.

    Every repeat takes one sample of every bench, so a burst of load on the machine
    touches all implementations alike instead of spoiling one of them."""
    samples, best = [], [{} for _ in rows]
    for index, row in enumerate(rows):
        for impl, bench in row.items():
            if isinstance(bench, Measured):
                best[index][impl] = bench.ns
                continue
            timer = timeit.Timer(bench.stmt, globals=bench.namespace)
            try:
                samples.append((index, impl, timer, _loops_for(timer, sample_seconds), bench.per_run))
            except Exception as error:
                notes.append(f"{impl} left out of `{bench.stmt.splitlines()[0]}`: {error!r}")
                best[index][impl] = None
    for _ in range(repeats):
        for index, impl, timer, number, per_run in samples:
            ns = timer.timeit(number) * 1e9 / (number * per_run)
            best[index][impl] = min(ns, best[index].get(impl, math.inf))
    return best


def _number(value):
    if value is None:
        return "—"
    return f"{value:.1f}" if value < 10 else f"{value:,.0f}"


def _ratio(ratio):
    return f"{ratio:.0f}×" if ratio >= 100 else f"{ratio:.1f}×" if ratio >= 1 else f"{ratio:.2f}×"


def table(title, label_header, columns, rows, reference="skelvane"):
    """Prints a Markdown table. `columns` maps implementation keys to column headers;
    `rows` is a list of (label, {implementation: value}). A value in another column
    than `reference` is followed by its ratio to the reference value on that row."""
    print(f"\n### {title}\n")
    print("| " + " | ".join([label_header, *columns.values()]) + " |")
    print("|---" + "|---:" * len(columns) + "|")
    for label, values in rows:
        cells = [label]
        for impl in columns:
            value, base = values.get(impl), values.get(reference)
            cell = _number(value)
            if impl != reference and value is not None and base:
                cell += f" ({_ratio(value / base)})"
            cells.append(cell)
        print("| " + " | ".join(cells) + " |")
