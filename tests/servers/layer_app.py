"""The layer's test application (tests/layer/apps.py) as a server serves it, with a route that
tells what its endless streams produced and a shutdown hook that leaves a mark in the file
that $LAYER_SHUTDOWN_FILE names."""
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from layer.apps import Probe, build_app  # noqa: E402
from skelvane.app import Request  # noqa: E402

probe = Probe()
app = build_app(probe)


@app.get("/probe")
def produced(request: Request) -> dict[str, object]:
    return {"parts": probe.parts, "closed": probe.closed}


@app.on_shutdown
def leave_a_mark() -> None:
    mark = os.environ.get("LAYER_SHUTDOWN_FILE")
    if mark:
        Path(mark).write_text(" ".join(probe.hooks))
