"""Instructions per operation, counted by callgrind: the native modules of this checkout beside
those of another build.

    ./dev run python3 bench/instructions.py [--against PATH] [--repeat N]

Each operation runs in a child interpreter under `valgrind --tool=callgrind`, once N times and
once 2N times after the same set-up; the difference of the two totals, divided by N, is what one
operation costs, start-up and set-up cancelled. Instruction counts repeat from run to run (the
hash seed is fixed), so a difference of a few instructions is a real one, unlike a timing's.

PATH is the `python` folder of another build (e.g. a checkout of an earlier commit built with
`./dev build`: `../old/build/release/python`); the table then shows both counts and their
difference. The operations: a header lookup and addition, a router match, the writers on the
bench's JSON response (ASGI and RSGI), a Python-visible method called with and without
keywords, and a native call dispatched to a Python subclass's override.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
FOLDER = Path(tempfile.gettempdir()) / "skelvane-instructions"

# name -> (set-up, statement): the set-up runs once, the statement N or 2N times.
OPERATIONS = {
    "headers.get": (
        "from skelvane.headers import Headers\n"
        "from workloads_headers import BROWSER_REQUEST\n"
        "h = Headers([(n.lower().encode(), v.encode()) for n, v in BROWSER_REQUEST])\n",
        "h.get(b'accept-language')",
    ),
    "headers.get, keyword": (
        "from skelvane.headers import Headers\n"
        "from workloads_headers import BROWSER_REQUEST\n"
        "h = Headers([(n.lower().encode(), v.encode()) for n, v in BROWSER_REQUEST])\n",
        "h.get(name=b'accept-language')",
    ),
    "headers.add": (
        "from skelvane.headers import Headers\n"
        "h = Headers()\n",
        "h.add(b'x-request-id', b'42')",
    ),
    "Headers(values)": (
        "from skelvane.headers import Headers\n"
        "values = [(b'a', b'1')]\n",
        "Headers(values)",
    ),
    "router.get_match": (
        "from skelvane.routing import RadixRouter\n"
        "router = RadixRouter()\n"
        "for i in range(20):\n"
        "    router.add_route(b'GET', b'/shop/%d/items/{item_id}' % i, i, ['item_id'])\n"
        "router.add_route(b'GET', b'/items/{item_id}', 'item', ['item_id'])\n",
        "router.get_match(b'GET', b'/items/42')",
    ),
    "override dispatch": (
        "from skelvane.headers import Headers\n"
        "class Own(Headers):\n"
        "    def get(self, name):\n"
        "        return (b'1',)\n"
        "h = Own()\n",
        "h.get_single(b'x')",
    ),
    "send_asgi_response": (
        "from skelvane.contents import JSONContent\n"
        "from skelvane.messages import Response\n"
        "from skelvane.scribe import send_asgi_response\n"
        "from workloads_writers import ITEM, drive, send\n",
        "drive(send_asgi_response(Response(200, None, JSONContent(ITEM)), send))",
    ),
    "send_rsgi_response": (
        "from skelvane.contents import JSONContent\n"
        "from skelvane.messages import Response\n"
        "from skelvane.scribe import send_rsgi_response\n"
        "from workloads_writers import ITEM, ProtocolDouble, drive\n"
        "protocol = ProtocolDouble()\n"
        "response = Response(200, None, JSONContent(ITEM))\n",
        "drive(send_rsgi_response(response, protocol))",
    ),
}

# The collector is off while the statements run: when its passes fall would differ by one
# between the two runs and blur the difference (allocations are counted all the same).
CHILD = """\
import gc
import sys
sys.path.insert(0, {bench!r})
{setup}
for _ in range(20):
    {statement}
gc.disable()
for _ in range({count}):
    {statement}
"""


def total_instructions(python_path, setup, statement, count):
    """The instructions a child interpreter runs for the set-up and `count` statements."""
    # The same path for every run: its text is part of what the child allocates.
    with tempfile.TemporaryDirectory(dir=FOLDER.parent) as folder:
        script = FOLDER / "child.py"
        FOLDER.mkdir(exist_ok=True)
        script.write_text(CHILD.format(bench=str(HERE), setup=setup, statement=statement, count=count))
        out = Path(folder) / "callgrind.out"
        env = dict(os.environ, PYTHONPATH=str(python_path), PYTHONHASHSEED="0")
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
                              str(script)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"the child failed:\n{run.stderr[-2000:]}")
        for line in out.read_text().splitlines():
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("callgrind wrote no total")


def per_operation(python_path, setup, statement, repeat):
    once = total_instructions(python_path, setup, statement, repeat)
    twice = total_instructions(python_path, setup, statement, 2 * repeat)
    return (twice - once) / repeat


def this_build():
    """The python folder `./dev run` put first on the path."""
    return Path(os.environ["PYTHONPATH"].split(os.pathsep)[0]).resolve()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--against", type=Path, help="the python folder of another build")
    parser.add_argument("--repeat", type=int, default=2000, help="statements per run (default 2000)")
    parser.add_argument("operations", nargs="*", help="names from the table (default: all)")
    args = parser.parse_args()
    names = args.operations or list(OPERATIONS)
    builds = [("this", this_build())] + ([("against", args.against.resolve())] if args.against else [])
    width = max(map(len, names))
    header = f"{'operation':<{width}}  " + "  ".join(f"{label:>10}" for label, _ in builds)
    print(header + ("  difference" if args.against else ""))
    for name in names:
        setup, statement = OPERATIONS[name]
        counts = [per_operation(path, setup, statement, args.repeat) for _, path in builds]
        row = f"{name:<{width}}  " + "  ".join(f"{count:>10.1f}" for count in counts)
        if args.against:
            row += f"  {counts[0] - counts[1]:>+10.1f}"
        print(row, flush=True)


if __name__ == "__main__":
    main()
