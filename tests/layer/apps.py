"""The application the layer's tests drive: a route for each kind of parameter, result and
failure, request reading, streams and lifespan hooks. Typed, and checked by mypy."""
import asyncio
import uuid
from collections.abc import AsyncIterator

from skelvane.app import App, Request, event_stream, set_cookie
from skelvane.contents import ServerSentEvent, StreamedContent, TextContent, TextServerSentEvent
from skelvane.cookies import Cookie
from skelvane.exceptions import HTTPException, NotFound
from skelvane.messages import Response

MAX_BODY_SIZE = 64


class Probe:
    """What the application records for the tests: the lifespan hooks run, and the parts its
    endless stream produced."""

    def __init__(self) -> None:
        self.hooks: list[str] = []
        self.parts = 0
        self.closed = False


def build_app(probe: Probe) -> App:
    app = App(max_body_size=MAX_BODY_SIZE)

    @app.on_startup
    def started() -> None:
        probe.hooks.append("startup")

    @app.on_startup
    async def started_async() -> None:
        await asyncio.sleep(0)
        probe.hooks.append("startup async")

    @app.on_shutdown
    async def stopped() -> None:
        probe.hooks.append("shutdown")

    @app.get("/items/{item_id:int}")
    async def item(request: Request, item_id: int) -> dict[str, object]:
        return {"id": item_id, "type": type(item_id).__name__}

    @app.put("/items/{item_id:int}")
    def put_item(request: Request, item_id: int) -> dict[str, object]:
        return {"put": item_id}

    @app.patch("/items/{item_id:int}")
    def patch_item(request: Request, item_id: int) -> dict[str, object]:
        return {"patched": item_id}

    @app.delete("/items/{item_id:int}")
    def delete_item(request: Request, item_id: int) -> None:
        return None

    @app.get("/prices/{value:float}")
    def price(request: Request, value: float) -> dict[str, object]:
        return {"value": value, "type": type(value).__name__}

    @app.get("/things/<uuid:key>")
    def thing(request: Request, key: uuid.UUID) -> str:
        return f"{type(key).__name__} {key}"

    @app.get("/hello/:name")
    def hello(request: Request, name: str) -> str:
        return f"Hello, {name}!"

    @app.get(b"/files/{rest:path}")
    def files(request: Request, rest: str) -> list[str]:
        return rest.split("/")

    @app.get("/static/*.css")
    def stylesheet(request: Request, tail: str) -> str:
        return tail

    @app.get("/users/{user_id:int}/{rest:path}")
    def user_files(request: Request, user_id: int, rest: str) -> list[object]:
        return [user_id, rest]

    @app.route("/both", methods=("GET", "post"))
    def both(request: Request) -> str:
        return request.method

    @app.get("/bytes")
    def raw(request: Request) -> bytes:
        return b"\x00\xff"

    @app.get("/nothing")
    def nothing(request: Request) -> None:
        return None

    @app.get("/response")
    def response(request: Request) -> Response:
        return Response(201, [(b"x-made", b"by hand")], TextContent("made"))

    @app.get("/teapot")
    def teapot(request: Request) -> None:
        raise HTTPException(418, "short and stout")

    @app.get("/missing")
    async def missing(request: Request) -> None:
        raise NotFound()

    @app.get("/fail")
    async def fail(request: Request) -> None:
        raise RuntimeError("the handler broke")

    @app.get("/wrong-result")
    def wrong_result(request: Request) -> object:
        return 42

    @app.get("/request/{name}")
    def describe(request: Request, name: str) -> dict[str, object]:
        user_agent = request.headers.get_first(b"USER-AGENT")
        return {"method": request.method, "path": request.path, "raw_path": request.raw_path.decode(),
                "name": name, "query": request.query, "cookies": request.cookies,
                "user-agent": user_agent.decode() if user_agent else None}

    @app.post("/echo")
    async def echo(request: Request) -> bytes:
        first = await request.body()
        assert await request.body() is first  # read once
        return first

    @app.post("/json")
    async def echo_json(request: Request) -> object:
        return {"received": await request.json()}

    @app.get("/lifespan")
    def lifespan(request: Request) -> list[str]:
        return probe.hooks

    @app.get("/cookie")
    def cookie(request: Request) -> Response:
        response = Response(200, None, TextContent("set"))
        set_cookie(response, Cookie("session", "abc", path="/", http_only=True))
        return response

    @app.get("/events")
    def events(request: Request) -> Response:
        async def source() -> AsyncIterator[ServerSentEvent]:
            yield ServerSentEvent({"n": 1}, event="tick", id="1")
            yield TextServerSentEvent("two\nlines", id="2")
        return event_stream(source())

    @app.get("/stream")
    def stream(request: Request) -> Response:
        async def parts() -> AsyncIterator[bytes]:
            for number in range(3):
                yield b"part %d\n" % number
        return Response(200, None, StreamedContent(b"text/plain", parts))

    @app.get("/endless")
    def endless(request: Request) -> Response:
        """A stream that ends only when the client leaves."""
        async def parts() -> AsyncIterator[bytes]:
            try:
                while True:
                    probe.parts += 1
                    yield b"part %d\n" % probe.parts
                    await asyncio.sleep(0.001)
            finally:
                probe.closed = True
        return Response(200, None, StreamedContent(b"text/plain", parts))

    @app.get("/endless-events")
    def endless_events(request: Request) -> Response:
        async def source() -> AsyncIterator[ServerSentEvent]:
            try:
                while True:
                    probe.parts += 1
                    yield TextServerSentEvent(str(probe.parts))
                    await asyncio.sleep(0.001)
            finally:
                probe.closed = True
        return event_stream(source())

    return app
