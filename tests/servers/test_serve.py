"""`./dev serve` as a person uses it: an application of the directory it was started in,
served until ./dev is told to stop, which stops the server and frees the port."""
import contextlib
import http.client
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

from .conftest import serving

DEV = Path(__file__).resolve().parents[2] / "dev"

APPLICATION = '''
from skelvane.app import App

app = App()


@app.get("/")
def index(request):
    return "served from here"
'''


def answer(port):
    connection = http.client.HTTPConnection(serving.HOST, port, timeout=5)
    try:
        connection.request("GET", "/")
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def port_is_free(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((serving.HOST, port))
        except OSError:
            return False
        return True


@pytest.mark.parametrize("interface, stop", [("asgi", signal.SIGTERM), ("asgi", signal.SIGINT),
                                             ("rsgi", signal.SIGTERM)])
def test_dev_serve_serves_a_module_of_its_directory_until_dev_is_stopped(tmp_path, interface, stop):
    if interface == "rsgi":
        try:
            serving.granian_python()
        except serving.Unavailable as reason:
            pytest.skip(str(reason))
    (tmp_path / "served_here.py").write_text(APPLICATION)
    port = serving.free_port()
    dev = subprocess.Popen([str(DEV), "serve", interface, "--port", str(port), "served_here:app"], cwd=tmp_path,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while True:
            assert dev.poll() is None, dev.stdout.read().decode(errors="replace")
            try:
                assert answer(port) == (200, b"served from here")
                break
            except OSError:
                assert time.monotonic() < deadline, "./dev serve did not answer"
                time.sleep(0.1)
        dev.send_signal(stop)  # to ./dev alone, not to its process group
        dev.wait(timeout=30)
        deadline = time.monotonic() + 10
        while not port_is_free(port):
            assert time.monotonic() < deadline, f"port {port} still taken after ./dev ended"
            time.sleep(0.1)
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(dev.pid, signal.SIGKILL)  # anything left of ./dev's process group
        dev.wait()


def test_dev_help_lists_the_commands():
    printed = subprocess.run([str(DEV), "--help"], capture_output=True, text=True, timeout=60, check=True).stdout
    assert all(f"\n  {command}" in printed for command in ("build", "test", "run", "serve", "bench", "check",
                                                          "wheel", "shell"))
