"""Where one request's instructions go, layer by layer: `./dev bench --profile`.

Every implementation of GET /items/{item_id:int} (implementations.py) serves a fixed number of
requests in a child process under callgrind, through uvicorn's own protocol object and through
a stand-in of granian's RSGI side (stand_ins.py), after a warm-up. The child marks the measured
requests by two system calls that nothing else makes (callgrind zeroes its counts at the first
and writes them out at the second), and runs with the interpreter's perf trampolines on: each
Python function then runs in a small piece of code of its own, whose address the interpreter
writes into /tmp/perf-PID.map, so callgrind's call chains name Python functions as well as
native ones.

Each instruction is charged to the innermost frame of its call chain (callgrind keeps DEPTH
callers) that belongs to a layer: the server (uvicorn and its event loop, httptools, or the
RSGI stand-in), the application layer (the framework's own code; for the hand-written
application, its dispatch), routing, the request object, the handler (the user's function;
all of a floor), JSON (the encoder and its framework wrapper) and the writers (response objects
and what turns them into the server's calls). Frames of the interpreter, the standard library
(but json) and skelvane's shared frame code belong to no layer: their instructions go to the
frame that called them, and the collector's work to the frame whose allocation started it.
Instruction counts do not depend on the machine's load, so the table is the same from run to
run (hash randomisation is off).

The trampolines are not free: their own instructions are shown apart and left out of the
total, but the calls they make the interpreter go through (no Python-to-Python call is inlined
while they are on) inflate every layer a little; the last row gives each total without them,
from a second, plain run.
"""
import argparse
import gc
import json
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter
from pathlib import Path

from implementations import APPS, IMPLEMENTATIONS
from workloads_servers import SERVER_FIELDS, differences

BENCH = Path(__file__).resolve().parent
DEPTH = 24  # callers callgrind keeps per call chain
ZERO_MARK, DUMP_MARK = "getppid", "getpgrp"  # os.getppid() and os.getpgrp() mark the measured requests
LAYERS = ("server", "application layer", "routing", "request object", "handler", "JSON", "writers")
UNATTRIBUTED, PROFILER = "no layer found", "the profiler's trampolines"
SERVERS = {
    "uvicorn": "uvicorn's protocol object (httptools), ASGI",
    "rsgi": "a stand-in of granian's RSGI side",
}

SKELVANE_OBJECT = re.compile(r"/skelvane/(\w+)\.[^/]*so$")
SKELVANE_SOURCE = r"/skelvane/\w+\.py$"
# (layer, frame kind, pattern of its file or object, pattern of its name): the first rule that
# matches a frame gives its layer.
RULES = [(layer, kind, re.compile(path), re.compile(name)) for layer, kind, path, name in [
    ("handler", "py", rf"^{re.escape(str(APPS))}/floors\.py$", ""),
    ("handler", "py", rf"^{re.escape(str(APPS))}/", r"^(item|ItemResource\.on_get)$"),
    ("application layer", "py", rf"^{re.escape(str(APPS))}/", ""),
    ("server", "py", rf"^{re.escape(str(BENCH))}/", ""),  # the stand-ins and the child's own loop
    ("server", "py", r"/uvicorn/", ""),
    ("server", "native", r"/(httptools|uvloop)/", ""),
    ("JSON", "py", r"/json/[^/]+\.py$", ""),
    ("JSON", "native", r"/msgspec/", ""),
    ("JSON", "py", r"/litestar/serialization/|/falcon/media/json\.py$", ""),
    # skelvane's modules: the module's own functions say what they do; the shared frame's
    # functions (argument checks, coroutines, classes) belong to whichever called them
    ("routing", "native", SKELVANE_OBJECT.pattern, r"skelvane::routing::"),
    ("request object", "native", SKELVANE_OBJECT.pattern,
     r"skelvane::(headers|url)::|request|rsgi_headers|rsgi_content"),
    ("application layer", "native", SKELVANE_OBJECT.pattern, r"skelvane::dispatch::"),
    ("writers", "native", SKELVANE_OBJECT.pattern, r"skelvane::(scribe|model)::"),
    ("request object", "py", SKELVANE_SOURCE, r"Request|_parse_cookies"),
    ("writers", "py", SKELVANE_SOURCE, r"^_send_"),
    ("application layer", "py", SKELVANE_SOURCE, ""),  # dispatch, conversions, choosing the response
    ("application layer", "py", r"/starlette/routing\.py$", r"request_response|Route\.handle"),
    ("routing", "py", r"/starlette/(routing|convertors)\.py$", ""),
    ("request object", "py", r"/starlette/(requests|datastructures)\.py$", ""),
    ("writers", "py", r"/starlette/responses\.py$", ""),
    ("application layer", "py", r"/starlette/", ""),
    ("routing", "py", r"/falcon/routing/|^<string>$", ""),  # falcon compiles its router's finder
    ("request object", "any", r"/falcon/(asgi/)?(request|request_helpers|stream)\.py$|/falcon/cyutil/", ""),
    ("writers", "py", r"/falcon/(asgi/)?response\.py$|/falcon/media/", ""),
    ("application layer", "any", r"/falcon/", ""),
    ("routing", "py", r"/litestar/_asgi/", ""),
    ("request object", "py", r"/litestar/(connection|datastructures)/", ""),
    ("writers", "py", r"/litestar/response/", ""),
    ("application layer", "py", r"/litestar/", ""),
]]
# The layer of a skelvane module's shared frame code (argument checks, coroutines, classes),
# where no function of the module itself called it; messages has requests and responses alike.
MODULE_LAYERS = {"routing": "routing", "headers": "request object", "url": "request object",
                 "scribe": "writers", "contents": "writers", "cookies": "writers", "dispatch": "application layer"}
TRAMPOLINE_EVALUATOR = re.compile(r"^py_trampoline_evaluator\b")


def _arguments(argv, quick):
    parser = argparse.ArgumentParser(prog="./dev bench [--quick] --profile", description=__doc__.split("\n\n")[0])
    parser.add_argument("--requests", type=int, default=50 if quick else 200,
                        help="requests measured (default: 200; 50 with --quick)")
    parser.add_argument("--warm-up", type=int, default=20 if quick else 50,
                        help="requests served before them (default: 50; 20 with --quick)")
    parser.add_argument("--implementations", nargs="+", choices=[impl.key for impl in IMPLEMENTATIONS],
                        help="the implementations to profile (default: all)")
    parser.add_argument("--servers", nargs="+", choices=sorted(SERVERS), default=list(SERVERS),
                        help="uvicorn: through uvicorn's protocol object; rsgi: through the RSGI stand-in "
                             "(default: both)")
    parser.add_argument("--top", type=int, default=0, metavar="N",
                        help="also list, per implementation, the N frames whose layers take most")
    parser.add_argument("--keep", type=Path, metavar="FOLDER", help="a folder to keep callgrind's files in")
    return parser.parse_args(argv)


# --- the child: serves the requests under callgrind -------------------------------------

def child(server, target, count, warm_up, trampolines):
    from stand_ins import STAND_INS

    if trampolines:
        sys.activate_stack_trampoline("perf")
    stand_in = STAND_INS[server](target)
    # Callgrind starts without instrumenting, so that the imports run at a tenth of its pace.
    subprocess.run(["callgrind_control", "--instr=on", str(os.getpid())], check=True, capture_output=True)
    stand_in.serve(warm_up)
    gc.collect()  # every run starts the measured requests with the same collector state
    getattr(os, ZERO_MARK)()
    status, headers, body = stand_in.serve(count)
    getattr(os, DUMP_MARK)()
    print(json.dumps([status, headers, body.decode("latin-1")]))


# --- reading callgrind's output -----------------------------------------------------------

def read_callgrind(path):
    """({call chain: (object, own instructions)}, pid) of a callgrind file written with
    --separate-callers: a chain is a tuple of function names, the innermost first."""
    names = {"ob": {}, "fn": {}}
    own, pid, current, obj, after_call = Counter(), None, None, None, False
    objects = {}

    def name(kind, text):
        """A compressed name, "(id) name" the first time and "(id)" after."""
        if not text.startswith("("):
            return text
        key, _, rest = text.partition(")")
        if rest:
            names[kind][key] = rest.strip()
        return names[kind][key]

    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            if after_call:
                after_call = False  # the inclusive cost of the call just named
                continue
            head = line[:1]
            if head.isdigit() or head in "+-*":
                fields = line.split()
                if len(fields) > 1:
                    own[current] += int(fields[1])
            elif line.startswith("fn="):
                current = tuple(name("fn", line[3:].rstrip("\n")).split("'"))
                objects[current] = obj
            elif line.startswith("ob="):
                obj = name("ob", line[3:].rstrip("\n"))
            elif line.startswith("cob="):
                name("ob", line[4:].rstrip("\n"))
            elif line.startswith("cfn="):
                name("fn", line[4:].rstrip("\n"))
            elif line.startswith("calls="):
                after_call = True
            elif line.startswith("pid:"):
                pid = int(line.split()[1])
    return {chain: (objects[chain], cost) for chain, cost in own.items() if cost}, pid


def read_perf_map(pid):
    """{address: (file, qualified name)} of the Python functions' trampolines."""
    path = Path(f"/tmp/perf-{pid}.map")
    functions = {}
    try:
        text = path.read_text()
    finally:
        path.unlink(missing_ok=True)
    for line in text.splitlines():
        address, _, entry = line.split(" ", 2)
        if entry.startswith("py::"):
            qualname, _, filename = entry[4:].partition(":")
            functions[int(address, 16)] = (filename, qualname)
    return functions


class Attribution:
    """Charges each call chain's own instructions to a layer."""

    def __init__(self, chains, python_functions):
        self.python = python_functions
        # The object of a caller is the object of the chains that begin with it and its callers.
        self.objects = {}
        for chain, (obj, _) in chains.items():
            for length in range(1, 4):
                self.objects.setdefault(chain[:length], set()).add(obj)

    def _python(self, name):
        if name.startswith("0x"):
            return self.python.get(int(name, 16))
        return None

    def _object(self, chain, index):
        for length in (3, 2, 1):
            found = self.objects.get(chain[index:index + length], ())
            if len(found) == 1:
                return next(iter(found))
        return None

    @staticmethod
    def _rule(kind, path, name):
        for layer, rule_kind, path_rule, name_rule in RULES:
            if rule_kind in (kind, "any") and path_rule.search(path) and name_rule.search(name):
                return layer
        return None

    def layer(self, chain, obj):
        """(layer, the frame that decided it) of a call chain's own instructions."""
        if self._python(chain[0]) is not None or TRAMPOLINE_EVALUATOR.match(chain[0]):
            return PROFILER, "trampolines"
        pending = None  # (layer, frame) of the skelvane module whose shared frame code runs
        for index, name in enumerate(chain):
            python = self._python(name)
            if python is not None:
                if pending:
                    return pending
                frame, layer = f"{python[1]} ({_short(python[0])})", self._rule("py", *python)
            else:
                path = (obj if index == 0 else self._object(chain, index)) or ""
                own = SKELVANE_OBJECT.search(path)
                frame, layer = f"{_function(name)} ({Path(path).name})", self._rule("native", path, name)
                if layer is not None and pending and not own:
                    return pending
                if layer is None and own and pending is None and own.group(1) in MODULE_LAYERS:
                    pending = MODULE_LAYERS[own.group(1)], frame
            if layer is not None:
                return layer, frame
        return pending or (UNATTRIBUTED, chain[0])

    def layers(self, chains):
        """({layer: instructions}, {(layer, frame): instructions})."""
        layers, frames = Counter(), Counter()
        for chain, (obj, cost) in chains.items():
            layer, frame = self.layer(chain, obj)
            layers[layer] += cost
            frames[layer, frame] += cost
        return layers, frames


def _function(name):
    """A native function's name without its parameter list."""
    name = re.sub(r" \[clone [^]]*\]$| const$", "", name)
    if name.endswith(")"):
        depth = 0
        for index in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[index], 0)
            if depth == 0:
                return name[:index]
    return name


def _short(filename):
    """A Python file's path from its package on."""
    parts = Path(filename).parts
    for anchor in ("site-packages", "dist-packages", "python3.14", "python", "bench"):
        if anchor in parts:
            return "/".join(parts[parts.index(anchor) + 1:])
    return filename


# --- the parent: one child per implementation and server ----------------------------------

def _callgrind(server, impl, count, warm_up, folder, trampolines):
    """(callgrind file, the child's last answer)."""
    target = impl.rsgi if server == "rsgi" else impl.asgi
    out = folder / f"callgrind.{server}.{impl.key}{'' if trampolines else '.plain'}"
    chains = [f"--separate-callers={DEPTH}"] if trampolines else []
    command = ["valgrind", "--tool=callgrind", "--instr-atstart=no", *chains, f"--zero-before={ZERO_MARK}",
               f"--dump-before={DUMP_MARK}", f"--callgrind-out-file={out}", sys.executable,
               str(Path(__file__).resolve()), "--child", server, target, str(count), str(warm_up),
               "trampolines" if trampolines else "plain"]
    result = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, PYTHONHASHSEED="0"),
                            timeout=3600)
    if result.returncode != 0:
        # The child's last words, before valgrind's own summary lines.
        said = [line for line in result.stderr.splitlines() if line.strip() and not line.startswith("==")]
        raise RuntimeError(said[-1] if said else f"exit status {result.returncode}")
    status, headers, body = json.loads(result.stdout.strip().splitlines()[-1])
    fields = {name.lower(): value for name, value in headers if name.lower() not in SERVER_FIELDS}
    return Path(f"{out}.1"), (status, fields, body.encode("latin-1"))


class Profile:
    """One implementation's instructions per request: by layer, by the frame that decided the
    layer, and in all without the trampolines."""

    def __init__(self, layers, frames, plain_total, count):
        self.layers = {layer: cost / count for layer, cost in layers.items()}
        self.frames = {key: cost / count for key, cost in frames.items()}
        self.total = sum(cost for layer, cost in self.layers.items() if layer != PROFILER)
        self.plain_total = plain_total / count


def profile(server, impl, count, warm_up, folder):
    """(Profile, the child's last answer)."""
    path, answer = _callgrind(server, impl, count, warm_up, folder, trampolines=True)
    chains, pid = read_callgrind(path)
    layers, frames = Attribution(chains, read_perf_map(pid)).layers(chains)
    plain, _ = _callgrind(server, impl, count, warm_up, folder, trampolines=False)
    plain_total = sum(cost for _, cost in read_callgrind(plain)[0].values())
    return Profile(layers, frames, plain_total, count), answer


def _thousands(value):
    return f"{value / 1000:.1f}"


def print_table(server, columns, profiles, count):
    print(f"\n### Instructions per request (thousands), through {SERVERS[server]}: GET /items/42, "
          f"{count} requests\n")
    print("| layer | " + " | ".join(columns.values()) + " |")
    print("|---" + "|---:" * len(columns) + "|")
    rows = [(layer, lambda found, layer=layer: found.layers.get(layer, 0)) for layer in (*LAYERS, UNATTRIBUTED)]
    rows += [("**total**", lambda found: found.total),
             (f"({PROFILER}, not in the total)", lambda found: found.layers.get(PROFILER, 0)),
             ("total of a run without the trampolines", lambda found: found.plain_total)]
    for label, value in rows:
        print(f"| {label} | " + " | ".join(_thousands(value(profiles[key])) if key in profiles else "—"
                                         for key in columns) + " |")


def print_frames(server, title, found, top):
    print(f"\n#### {title} through {SERVERS[server]}: the {top} frames that take most (thousands of "
          f"instructions per request)\n")
    for (layer, frame), cost in sorted(found.frames.items(), key=lambda item: -item[1])[:top]:
        print(f"- {_thousands(cost)} {layer}: {frame}")


def main(argv=None, quick=False):
    args = _arguments(argv, quick)
    wanted = [impl for impl in IMPLEMENTATIONS if not args.implementations or impl.key in args.implementations]
    notes = []
    with tempfile.TemporaryDirectory() as temporary:
        folder = args.keep or Path(temporary)
        folder.mkdir(parents=True, exist_ok=True)
        for server in args.servers:
            impls = [impl for impl in wanted if server != "rsgi" or impl.rsgi]
            profiles, reference = {}, None
            for impl in impls:
                reason = impl.unavailable()
                if reason:
                    notes.append(f"{impl.title}: {reason}")
                    continue
                print(f"profile: {impl.title} through {SERVERS[server]}", file=sys.stderr, flush=True)
                try:
                    profiles[impl.key], answer = profile(server, impl, args.requests, args.warm_up, folder)
                except (RuntimeError, OSError, subprocess.SubprocessError, ValueError) as error:
                    notes.append(f"{impl.title} through {SERVERS[server]} left out: {error}")
                    continue
                if impl.key == "floor":
                    reference = answer
                elif reference is not None and differences(reference, answer):
                    notes.append(f"{impl.title} through {SERVERS[server]} answers otherwise than the floor: "
                                 + "; ".join(differences(reference, answer)))
            print_table(server, {impl.key: impl.title for impl in impls}, profiles, args.requests)
            if args.top:
                for impl in impls:
                    if impl.key in profiles:
                        print_frames(server, impl.title, profiles[impl.key], args.top)
    for note in dict.fromkeys(notes):
        print(f"- note: {note}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        server, target, count, warm_up, mode = sys.argv[2:]
        child(server, target, int(count), int(warm_up), mode == "trampolines")
    else:
        main()
