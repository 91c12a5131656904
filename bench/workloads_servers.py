"""Whole applications under real servers: GET /items/42 answering a small JSON object, written
as each framework's users write it (bench/implementations.py), under uvicorn with httptools
(ASGI) and under granian (RSGI where the implementation speaks it, ASGI otherwise).

wrk drives each server on loopback with keep-alive connections; the applications take turns
within every repeat, and each keeps its best run. The table shows microseconds per request
(1 / requests per second) so that its ratios read as the other tables' do, and the processor
time the serving process spent per request. Before it is measured, every implementation's
answer is compared with the like-for-like floor's: status, header fields (but the server's
date and name) and body.
"""
import json
import re
import subprocess

from harness import Measured, Workload
from implementations import APPS, IMPLEMENTATIONS, PATH
from peers import describe

import serving

CONNECTIONS = 16
SERVER_FIELDS = {"date", "server"}  # written by the server, whatever the application does


def _server_title(server_name):
    if server_name == "uvicorn":
        return f"{describe('uvicorn')[0]} (httptools), ASGI"
    return f"{describe('granian')[0]}, RSGI (frameworks without it: ASGI)"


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


def answer(url):
    """(status, {field name: value} but the server's own fields, body) of one request."""
    output = subprocess.run(["curl", "--silent", "--include", url], check=True, capture_output=True).stdout
    head, _, body = output.partition(b"\r\n\r\n")
    status_line, *lines = head.decode("latin-1").split("\r\n")
    fields = {name.strip().lower(): value.strip() for name, _, value in (line.partition(":") for line in lines)}
    return status_line.split(" ", 2)[1], {k: v for k, v in fields.items() if k not in SERVER_FIELDS}, body


def differences(reference, other):
    """What `other` (an answer) does otherwise than `reference`, in words; empty when nothing."""
    (status, fields, body), (other_status, other_fields, other_body) = reference, other
    found = []
    if other_status != status:
        found.append(f"status {other_status}")
    found += [f"{name}: {value}" for name, value in sorted(other_fields.items()) if fields.get(name) != value]
    found += [f"no {name}" for name in sorted(fields) if name not in other_fields]
    if other_body != body:
        try:
            same_json = json.loads(other_body) == json.loads(body)
        except ValueError:
            same_json = False
        found.append(f"the same JSON in {len(other_body)} bytes instead of {len(body)}" if same_json
                     else f"body {other_body[:80]!r}")
    return found


def _measure_server(server_name, repeats, seconds, notes):
    """{implementation: (best requests per second, least processor time per request)} under
    one server, or None when it cannot run."""
    started, best = {}, {}
    try:
        for impl in IMPLEMENTATIONS:
            reason = impl.unavailable()
            if reason:
                notes.append(f"servers: {impl.title} under {server_name}: {reason}")
                continue
            interface, target = ("rsgi", impl.rsgi) if server_name == "granian" and impl.rsgi else ("asgi", impl.asgi)
            try:
                started[impl.key] = serving.Server(server_name, interface, target, APPS,
                                                   http="httptools" if server_name == "uvicorn" else None).start()
            except RuntimeError as error:
                notes.append(f"servers: {impl.title} under {server_name} left out: {str(error).splitlines()[-1]}")
        if "floor" not in started:
            raise RuntimeError("the like-for-like floor does not run, so nothing can be compared")
        reference = answer(started["floor"].url(PATH))
        for key, server in started.items():
            found = differences(reference, answer(server.url(PATH)))
            if found:
                notes.append(f"servers: under {server_name}, {key} answers {PATH} otherwise than the floor: "
                             + "; ".join(found))
            if repeats > 1:
                wrk(server, 1)  # warm-up
        for _ in range(repeats):
            for key, server in started.items():
                rate, cpu, problem = wrk(server, seconds)
                if problem:
                    notes.append(f"servers: {key} under {server_name}: {problem}")
                best_rate, best_cpu = best.get(key, (0.0, float("inf")))
                best[key] = (max(rate, best_rate), min(cpu, best_cpu))
        return best
    except (serving.Unavailable, RuntimeError, OSError, subprocess.SubprocessError) as error:
        notes.append(f"servers: {server_name} left out: {error}")
        return None
    finally:
        for server in started.values():
            server.stop()


def workloads(notes, quick):
    repeats, seconds = (1, 1) if quick else (3, 5)
    titles = {impl.key: impl.title for impl in IMPLEMENTATIONS}
    rows = []
    for server_name in ("uvicorn", "granian"):
        measured = _measure_server(server_name, repeats, seconds, notes)
        if measured is None:
            continue
        title = _server_title(server_name)
        floor_rate = measured["floor"][0]
        notes.append(f"requests per second under {title}: " + ", ".join(
            f"{titles[key]} {rate:,.0f}" + ("" if key in ("floor", "limit") else
                                            f" ({rate / floor_rate:.2f}× the like-for-like floor)")
            for key, (rate, _) in measured.items()))
        rows.append((server_name, f"{title}: µs per request (1 / requests per second)",
                     {key: Measured(1e9 / rate) for key, (rate, _) in measured.items()}, 1000))
        rows.append((f"{server_name}-cpu", f"{title}: the serving process's processor µs per request",
                     {key: Measured(cpu * 1e9) for key, (_, cpu) in measured.items()}, 1000))
    title = (f"servers: GET {PATH}, a small JSON object; wrk on loopback, {CONNECTIONS} keep-alive connections, "
             f"best of {repeats} run{'s' if repeats > 1 else ''} of {seconds} s")
    return [Workload("servers", title, "server: measure", titles, rows)] if rows else []
