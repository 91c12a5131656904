"""Requests per second of the example application (examples/app.py) on GET /items/42 under a
real server, against the floor (an application that answers the same bytes with no framework
at all) and against the same route in starlette, all under the same server: uvicorn for the
ASGI entry point, granian for the RSGI one (starlette through granian's ASGI interface).

wrk drives each server on loopback with keep-alive connections; the applications take turns
within every repeat, and each keeps its best run. The table shows microseconds per request
(1 / requests per second) so that its ratios read as the other tables' do.
"""
import re
import subprocess
from pathlib import Path

from harness import Measured, Workload
from peers import describe

import serving

BENCH = Path(__file__).resolve().parent
PATH = "/items/42"
CONNECTIONS = 16
# implementation: (interface, module:attribute, folder) under each server
APPLICATIONS = {
    "uvicorn": {"floor": ("asgi", "server_apps:floor_asgi", BENCH),
                "skelvane": ("asgi", "app:app", serving.EXAMPLES),
                "starlette": ("asgi", "server_apps:starlette_asgi", BENCH)},
    "granian": {"floor": ("rsgi", "server_apps:floor_rsgi", BENCH),
                "skelvane": ("rsgi", "app:app", serving.EXAMPLES),
                "starlette": ("asgi", "server_apps:starlette_asgi", BENCH)},
}


def wrk(server, seconds):
    """(requests per second, the server's processor seconds per request, what went wrong or
    None) of one wrk run against `server`."""
    cpu_before = server.cpu_seconds()
    output = subprocess.run(["wrk", "-t1", f"-c{CONNECTIONS}", f"-d{seconds}s", server.url(PATH)], check=True,
                            capture_output=True, text=True, timeout=seconds + 60).stdout
    cpu = server.cpu_seconds() - cpu_before
    problems = re.findall(r"^\s*(Non-2xx or 3xx responses: \d+|Socket errors: .*)$", output, re.MULTILINE)
    requests = int(re.search(r"(\d+) requests in", output).group(1))
    rate = float(re.search(r"Requests/sec:\s*([\d.]+)", output).group(1))
    return rate, cpu / requests, "; ".join(problems) or None


def _answer(url):
    """(status, content type, body) of one request."""
    output = subprocess.run(["curl", "--silent", "--include", url], check=True, capture_output=True).stdout
    head, _, body = output.partition(b"\r\n\r\n")
    content_type = re.search(rb"(?im)^content-type:\s*(.*?)\r?$", head)
    return head.split(b" ", 2)[1], content_type and content_type.group(1), body


def _measure_server(server_name, repeats, seconds, notes):
    """{implementation: (best requests per second, least processor time per request)} under
    one server, or None when it cannot run."""
    started, best = {}, {}
    try:
        for impl, (interface, target, folder) in APPLICATIONS[server_name].items():
            started[impl] = serving.Server(server_name, interface, target, folder).start()
        reference = _answer(started["skelvane"].url(PATH))
        for impl, server in started.items():
            if impl != "starlette" and _answer(server.url(PATH)) != reference:
                notes.append(f"servers: under {server_name}, {impl} does not answer {PATH} as the example does")
            wrk(server, 1)  # warm-up
        for _ in range(repeats):
            for impl, server in started.items():
                rate, cpu, problem = wrk(server, seconds)
                if problem:
                    notes.append(f"servers: {impl} under {server_name}: {problem}")
                best_rate, best_cpu = best.get(impl, (0.0, float("inf")))
                best[impl] = (max(rate, best_rate), min(cpu, best_cpu))
        return best
    except (serving.Unavailable, RuntimeError, OSError, subprocess.SubprocessError) as error:
        notes.append(f"servers: {server_name} left out: {error}")
        return None
    finally:
        for server in started.values():
            server.stop()


def workloads(notes, quick):
    repeats, seconds = (1, 1) if quick else (3, 5)
    rows = []
    for server_name, interface in (("uvicorn", "ASGI"), ("granian", "RSGI")):
        measured = _measure_server(server_name, repeats, seconds, notes)
        if measured is None:
            continue
        floor_rate, floor_cpu = measured["floor"]
        notes.append(f"requests per second under {describe(server_name)[0]}: " + ", ".join(
            f"{impl} {rate:,.0f}" + ("" if impl == "floor" else f" ({rate / floor_rate:.2f}× the floor)")
            for impl, (rate, _) in measured.items()))
        notes.append(f"the serving process's processor time per request under {describe(server_name)[0]}: "
                     + ", ".join(f"{impl} {cpu * 1e6:.1f} µs" + ("" if impl == "floor" else
                                                                  f" (the floor's rate × {floor_cpu / cpu:.2f})")
                                 for impl, (_, cpu) in measured.items()))
        rows.append((server_name, f"{describe(server_name)[0]}, {interface}: GET {PATH} (µs per request)",
                     {impl: Measured(1e9 / rate) for impl, (rate, _) in measured.items()}, 1000))
    columns = {"floor": "floor", "skelvane": "skelvane", "starlette": describe("starlette")[0]}
    title = (f"servers: wrk on loopback, {CONNECTIONS} keep-alive connections, best of {repeats} runs of {seconds} s"
             f" (µs per request = 1 / requests per second)")
    return [Workload("servers", title, "server", columns, rows)] if rows else []
