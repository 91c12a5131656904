"""Benchmarks of skelvane against the peer libraries: `./dev bench [--quick] [--data DIR] [--only GROUP]`;
`./dev bench --profile [ARGS]` instead prints where one request's instructions go (profile_layers.py).

Prints one Markdown table per workload: the best time of each implementation over several
repeats (implementations taking turns within every repeat), and in brackets its ratio to
skelvane on the same row (above 1: slower than skelvane). The figures skelvane is held to
follow the tables; a missed figure is reported, never an error.
"""

import argparse
import os
import platform
import sys
from pathlib import Path

import harness
import peers
import profile_layers
import workloads_headers
import workloads_routing
import workloads_servers
import workloads_writers

REPO = Path(__file__).resolve().parent.parent
HEADER_OPERATIONS = [key for key, _ in workloads_headers.OPERATIONS]
ROUTING_WORKLOADS = [f"routing-{key}" for key, _, _ in workloads_routing.ROUTE_SETS]
SERVERS = ["uvicorn", "granian"]

# text, workloads, rows, implementations: the smallest ratio (implementation ÷ skelvane)
# among them must reach the bound.
FIGURES = [
    ("headers per request (build, 4 get_first, contains): ≥ 3× faster than multidict", ["headers"],
     ["per_request"], ["multidict"], 3),
    ("headers build (14): ≥ 10× faster than multidict", ["headers"], ["build"], ["multidict"], 10),
    ("headers get_first: within 1.5× of multidict", ["headers"], ["get_first"], ["multidict"], 1 / 1.5),
    ("headers contains: within 2.5× of multidict", ["headers"], ["contains"], ["multidict"], 1 / 2.5),
    ("every headers workload: ≥ 5× faster than starlette and werkzeug", ["headers"], HEADER_OPERATIONS,
     ["starlette", "werkzeug"], 5),
    ("routing, GitHub API set: ≥ 4× faster than falcon", ["routing-github"], ["all"], ["falcon"], 4),
    ("routing, static set: ≥ 8× faster than falcon", ["routing-static"], ["all"], ["falcon"], 8),
    ("routing, Parse API set: ≥ 3× faster than falcon", ["routing-parse"], ["all"], ["falcon"], 3),
    ("static route hit, every set: within 2× of the floor", ROUTING_WORKLOADS, ["static"], ["floor"], 0.5),
    ("parameterised route, GitHub API set: within 1.3× of the floor", ["routing-github"], ["param"], ["floor"],
     1 / 1.3),
    ("send_asgi_response, small JSON: ≥ 3× faster than starlette", ["writers"], ["asgi_json"], ["starlette"], 3),
    ("send_asgi_response, small JSON: within 1.5× of the floor", ["writers"], ["asgi_json"], ["floor"], 1 / 1.5),
    ("extract_rsgi_headers: ≥ 3× faster than plain Python", ["writers"], ["rsgi_headers"], ["python"], 3),
    ("send_rsgi_response: ≥ 3× faster than plain Python", ["writers"], ["rsgi_json"], ["python"], 3),
    ("skelvane.app, under uvicorn and granian: ≥ 0.85× the like-for-like floor's requests per second", ["servers"],
     SERVERS, ["floor"], 0.85),
    ("skelvane.app, under uvicorn and granian: ≥ 1.5× starlette's requests per second", ["servers"], SERVERS,
     ["starlette"], 1.5),
    ("skelvane.app, under uvicorn and granian: ≥ 1.2× litestar's and falcon's requests per second", ["servers"],
     SERVERS, ["litestar", "falcon"], 1.2),
    ("skelvane.app, under uvicorn and granian: ≥ 0.95× the hand-written application's requests per second",
     ["servers"], SERVERS, ["handwritten"], 0.95),
]


def _arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", default=bool(os.environ.get("SKELVANE_QUICK")),
                        help="fewer and shorter samples: done in well under a minute")
    parser.add_argument("--data", type=Path, default=REPO.parent / "shared" / "data",
                        help="folder with the route files (default: %(default)s)")
    parser.add_argument("--only", choices=["headers", "routing", "writers", "servers"],
                        help="run one group of workloads")
    parser.add_argument("--refresh-peers", action="store_true",
                        help="fetch the newest peer releases from PyPI again")
    parser.add_argument("--profile", nargs=argparse.REMAINDER, metavar="ARGS",
                        help="instead of the tables: where one request's instructions go, layer by layer, under "
                             "callgrind (bench/profile_layers.py; `--profile --help` lists its ARGS)")
    return parser.parse_args()


def _machine():
    model = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def _figures(results):
    print("\n### Figures to reach\n")
    for text, workload_keys, rows, impls, bound in FIGURES:
        ratios = [(values[impl] / values["skelvane"], f"{workload} {row} vs {impl}")
                  for workload in workload_keys for row in rows
                  for values in [results.get(workload, {}).get(row, {})]
                  for impl in impls if values.get(impl) and values.get("skelvane")]
        if len(ratios) < len(workload_keys) * len(rows) * len(impls):
            print(f"- n/a  {text}: not measured")
            continue
        worst, where = min(ratios)
        if workload_keys == ["servers"]:
            # Times per request: theirs over skelvane's is skelvane's rate over theirs.
            measured = f"{worst:.2f}× their requests per second"
        elif impls == ["floor"]:
            measured = f"skelvane at {1 / worst:.2f}× the floor"
        else:
            measured = f"{worst:.1f}× faster" if worst >= 1 else f"{1 / worst:.1f}× slower"
        print(f"- {'PASS' if worst >= bound else 'MISS'} {text}: {measured} (weakest: {where})")


def main():
    args = _arguments()
    peers.run_with_newest_peers(refresh=args.refresh_peers)
    if args.profile is not None:
        return profile_layers.main(args.profile, quick=args.quick)
    repeats, sample_seconds = (7, 0.01) if args.quick else (15, 0.03)

    notes = []
    workloads = []
    if args.only in (None, "headers"):
        workloads += workloads_headers.workloads(notes)
    if args.only in (None, "routing"):
        workloads += workloads_routing.workloads(notes, args.data)
    if args.only in (None, "writers"):
        workloads += workloads_writers.workloads(notes)
    if args.only in (None, "servers"):
        workloads += workloads_servers.workloads(notes, args.quick)
    rows = [row[2] for workload in workloads for row in workload.rows]
    best = iter(harness.measure(rows, repeats, sample_seconds, notes))

    print("## skelvane benchmarks\n")
    print(f"- machine: {_machine()}; Python {platform.python_version()}")
    print(f"- best of {repeats} samples of {sample_seconds * 1000:.0f} ms per implementation and row"
          f"{' (--quick)' if args.quick else ''}; ratios are implementation ÷ skelvane")
    by_origin = {}
    for name in peers.PEERS:
        release, origin = peers.describe(name)
        by_origin.setdefault(origin, []).append(release)
    print("- peers: " + "; ".join(f"{', '.join(releases)} ({origin})" for origin, releases in by_origin.items()))
    for note in notes:
        print(f"- note: {note}")

    results = {}
    for workload in workloads:
        table_rows = []
        for key, label, _, divisor in workload.rows:
            values = next(best)
            results.setdefault(workload.key, {})[key] = values
            scaled = {impl: value / divisor if value is not None else None for impl, value in values.items()}
            table_rows.append((label, scaled))
        harness.table(workload.title, workload.label_header, workload.columns, table_rows)
    _figures(results)


if __name__ == "__main__":
    sys.exit(main())
