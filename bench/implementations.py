"""The implementations of GET /items/{item_id:int} that the servers' rows and the per-layer
profile measure: the two floors, skelvane's application layer, the same application written
on the native modules by hand, and the frameworks people pick. Their applications live in
bench/apps, one file each."""
import importlib.util
from dataclasses import dataclass
from pathlib import Path

from peers import describe

APPS = Path(__file__).resolve().parent / "apps"
PATH = "/items/42"


@dataclass(frozen=True)
class Implementation:
    key: str  # the column; "skelvane" (the application layer) is what the others are divided by
    name: str  # the column's header, completed with the release for a framework
    asgi: str  # module:attribute of its ASGI application in bench/apps
    rsgi: str | None  # of its RSGI application; None for a framework that speaks ASGI only
    requires: str  # the module without which it cannot run
    release_of: str | None = None  # the distribution whose release the header names

    @property
    def title(self):
        return describe(self.release_of)[0] if self.release_of else self.name

    def unavailable(self):
        """Why it cannot run here, or None."""
        try:
            found = importlib.util.find_spec(self.requires)
        except ImportError:
            found = None
        return None if found else f"not available: no module {self.requires}"


IMPLEMENTATIONS = (
    Implementation("limit", "floor: bytes", "floors:limit_asgi", "floors:limit_rsgi", "msgspec"),
    Implementation("floor", "floor: same work", "floors:floor_asgi", "floors:floor_rsgi", "msgspec"),
    Implementation("skelvane", "skelvane.app", "skelvane_app:app", "skelvane_app:app", "skelvane.app"),
    Implementation("handwritten", "hand-written", "handwritten:asgi_app", "handwritten:rsgi_app", "skelvane.scribe"),
    Implementation("starlette", "starlette", "starlette_app:app", None, "starlette", "starlette"),
    Implementation("falcon", "falcon", "falcon_app:app", None, "falcon.asgi", "falcon"),
    Implementation("litestar", "litestar", "litestar_app:app", None, "litestar", "litestar"),
)
