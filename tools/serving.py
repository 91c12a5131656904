"""Real servers for an application: uvicorn (Debian's package) and granian (from PyPI into
build/bench-venv, see pyenv.py). `./dev serve` runs one in the foreground; the end-to-end
tests in tests/servers and the bench start them on loopback through `Server`.

    python3 tools/serving.py [asgi|rsgi] [--host H] [--port N] [--workers N] [MODULE:ATTR]
"""
import argparse
import http.client
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pyenv

HOST = "127.0.0.1"
EXAMPLES = pyenv.REPO / "examples"
# One application object answers under both interfaces.
EXAMPLE_TARGETS = {"asgi": ("uvicorn", "app:app"), "rsgi": ("granian", "app:app")}
SERVERS = {"asgi": "uvicorn", "rsgi": "granian"}
# The servers the tests run an application under: (server, interface, uvicorn's HTTP parser).
# Each parser answers odd responses in its own way, so uvicorn is run with both.
SERVER_KINDS = {"uvicorn-httptools": ("uvicorn", "asgi", "httptools"), "uvicorn-h11": ("uvicorn", "asgi", "h11"),
                "granian": ("granian", "rsgi", None)}


class Unavailable(Exception):
    """The server cannot be had on this machine; the text says why."""


# The 2.x releases: granian 3 speaks a later revision of RSGI, whose protocol object has no
# response_bytes, response_str or response_stream; the writers speak the revision before it.
GRANIAN = "granian<3"


def granian_python():
    """The interpreter of build/bench-venv, once granian is installed there."""
    outcome = pyenv.stamped("granian", [GRANIAN])
    if outcome != "pypi":
        raise Unavailable(f"granian could not be installed from PyPI into build/bench-venv ({outcome}); "
                          f"remove {pyenv.VENV / 'granian.stamp'} to try again")
    return pyenv.PYTHON


def free_port():
    with socket.socket() as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


def command(server, interface, target, app_dir, port, access_log, host=HOST, workers=1, http=None):
    """The command line that serves `target` (module:attribute, found in app_dir); `http`
    names uvicorn's HTTP parser (default: httptools when installed)."""
    if server == "uvicorn":
        # httptools and uvloop when installed; the lifespan protocol when the application
        # speaks it.
        return [sys.executable, "-m", "uvicorn", "--app-dir", str(app_dir), "--host", host, "--port", str(port),
                "--workers", str(workers), "--lifespan", "auto",
                "--access-log" if access_log else "--no-access-log", *(["--http", http] if http else []), target]
    return [str(granian_python()), "-m", "granian", "--interface", interface, "--host", host, "--port", str(port),
            "--workers", str(workers), "--no-ws", "--working-dir", str(app_dir),
            "--access-log" if access_log else "--no-access-log", target]


def descendants(pid):
    children = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        children += [int(child) for child in (task / "children").read_text().split()]
    return [found for child in children for found in (child, *descendants(child))]


class Server:
    """One server process serving one application, started on entering and always stopped on
    leaving; its standard output and error are kept for `log()`."""

    def __init__(self, server, interface, target, app_dir=EXAMPLES, env=None, http=None):
        self.server, self.interface = server, interface
        self.port = free_port()
        self.argv = command(server, interface, target, app_dir, self.port, access_log=False, http=http)
        self.env = {**os.environ, **env} if env else None
        self.process = None
        self._output = tempfile.TemporaryFile()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self.stop()

    def start(self):
        self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=self._output,
                                        stderr=subprocess.STDOUT, start_new_session=True, env=self.env)
        try:
            self._wait_until_answering()
        except BaseException:
            self.stop()
            raise
        return self

    def _wait_until_answering(self, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"{self.server} exited with status {self.process.returncode}:\n{self.log()}")
            connection = http.client.HTTPConnection(HOST, self.port, timeout=5)
            try:
                connection.request("GET", "/")
                connection.getresponse().read()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{self.server} did not answer within {timeout} s:\n{self.log()}") from None
                time.sleep(0.05)
            finally:
                connection.close()

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)  # its own session: the server and its workers
            self.process.wait()

    def url(self, path="/"):
        return f"http://{HOST}:{self.port}{path}"

    def serving_pid(self):
        """The process that runs the application: uvicorn's own, granian's worker."""
        if self.server == "uvicorn":
            return self.process.pid
        workers = [pid for pid in descendants(self.process.pid)
                   if b"resource_tracker" not in Path(f"/proc/{pid}/cmdline").read_bytes()]
        if len(workers) != 1:
            raise RuntimeError(f"expected one granian worker, found processes {workers}")
        return workers[0]

    def cpu_seconds(self):
        """Processor time the serving process has used so far, its own and the kernel's for it."""
        fields = Path(f"/proc/{self.serving_pid()}/stat").read_text().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def resident_kib(self):
        for line in Path(f"/proc/{self.serving_pid()}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        raise RuntimeError("no VmRSS line")

    def log(self):
        self._output.seek(0)
        return self._output.read().decode(errors="replace")


def serve(argv=None):
    parser = argparse.ArgumentParser(
        prog="./dev serve", description="Serves an application until stopped (Ctrl-C or SIGTERM): "
        "the example (examples/app.py) unless MODULE:ATTR names another, found from the current directory.")
    parser.add_argument("words", nargs="*", metavar="[asgi|rsgi] [MODULE:ATTR]",
                        help="asgi: under uvicorn (default); rsgi: under granian")
    parser.add_argument("--host", default=HOST, help="the address to listen on (default: %(default)s)")
    parser.add_argument("--port", type=int, default=8000, help="(default: %(default)s)")
    parser.add_argument("--workers", type=int, default=1, help="server processes (default: %(default)s)")
    args = parser.parse_intermixed_args(argv)
    interfaces = [word for word in args.words if word in SERVERS]
    targets = [word for word in args.words if word not in SERVERS]
    if len(interfaces) > 1 or len(targets) > 1 or any(":" not in target for target in targets):
        parser.error(f"expected [asgi|rsgi] [MODULE:ATTR], got {' '.join(args.words)}")
    interface = interfaces[0] if interfaces else "asgi"
    server = SERVERS[interface]
    if targets:
        target, app_dir, shown = targets[0], Path.cwd(), targets[0]
    else:
        target, app_dir, shown = EXAMPLE_TARGETS[interface][1], EXAMPLES, "examples/app.py"
    try:
        argv = command(server, interface, target, app_dir, args.port, access_log=True, host=args.host,
                       workers=args.workers)
    except Unavailable as reason:
        sys.exit(f"serve: {reason}")
    base = f"http://{args.host}:{args.port}"
    print(f"serve: {shown} ({interface.upper()}) under {server} on {base}/ (Ctrl-C stops it)", flush=True)
    if not targets:
        print(f"serve: try  curl {base}/items/42   curl -sN {base}/events   curl -i {base}/cookie", flush=True)
    os.execv(argv[0], argv)


if __name__ == "__main__":
    serve()
