"""Header collections on the request fields of a desktop browser's page load.

Each implementation gets the fields in the types it is given in real use: skelvane bytes
pairs with names in the case they had on the wire; multidict and werkzeug the same as str;
starlette the lowercased bytes pairs of an ASGI scope, behind its str API.
"""

from harness import Bench, Workload
from peers import describe, load

# Chrome's request for a page, names in wire case.  The cookie comes as two fields, the
# crumbs a browser splits it into over HTTP/2, passed on as they are by a proxy.
BROWSER_REQUEST = [
    ("Host", "shop.example.com"),
    ("sec-ch-ua", '"Chromium";v="136", "Google Chrome";v="136", "Not.A/Brand";v="99"'),
    ("sec-ch-ua-mobile", "?0"),
    ("sec-ch-ua-platform", '"Windows"'),
    ("Upgrade-Insecure-Requests", "1"),
    ("User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                   "(KHTML, like Gecko) Chrome/136.0.0.0 Safari/537.36"),
    ("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
               "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7"),
    ("Sec-Fetch-Site", "none"),
    ("Sec-Fetch-Mode", "navigate"),
    ("Sec-Fetch-Dest", "document"),
    ("Accept-Encoding", "gzip, deflate, br, zstd"),
    ("Accept-Language", "en-GB,en;q=0.9,de;q=0.8"),
    ("Cookie", "session=8f14e45fceea167a5a36dedd4bea2543; cart=3"),
    ("Cookie", "theme=dark; consent=analytics"),
]

OPERATIONS = [  # key, label
    ("per_request", "per request: build, get_first of four names, contains of a missing one"),
    ("build", "build from the raw pairs"),
    ("get_first", "get_first of a present name, other case"),
    ("get", "get of a repeated name"),
    ("contains", "contains of a missing name"),
    ("add_set_remove", "add + set + remove of one name"),
    ("iterate", "iterate the fields"),
    ("keys", "keys"),
]

# The same operations in each implementation's own API.  The added name is absent from the
# request, so add + set + remove leaves the collection as it found it.  Per request is what a
# framework does with the fields of each request: build the collection, read the host, the
# client, what it accepts and its cookies, and ask for credentials that are not there.
STATEMENTS = {
    "floor": {  # plain list of lowercased pairs, with dicts prepared from it
        "per_request": ('(raw,); first.get(b"host"); first.get(b"user-agent"); first.get(b"accept"); '
                        'first.get(b"cookie"); b"authorization" in first'),
        "build": "(raw,)",
        "get_first": 'first.get(b"user-agent")',
        "get": 'tuple(every.get(b"cookie", ()))',
        "contains": 'b"authorization" in first',
        "add_set_remove": 'h.append((b"x-request-id", b"1")); h[-1] = (b"x-request-id", b"2"); del h[-1]',
        "iterate": "for _ in h: pass",
        "keys": "tuple(first)",
    },
    "skelvane": {
        "per_request": ('r = Collection(raw); r.get_first(b"host"); r.get_first(b"user-agent"); '
                        'r.get_first(b"accept"); r.get_first(b"cookie"); r.contains(b"authorization")'),
        "build": "Collection(raw)",
        "get_first": 'h.get_first(b"user-agent")',
        "get": 'h.get(b"cookie")',
        "contains": 'h.contains(b"authorization")',
        "add_set_remove": 'h.add(b"X-Request-Id", b"1"); h.set(b"X-Request-Id", b"2"); h.remove(b"X-Request-Id")',
        "iterate": "for _ in h.items(): pass",
        "keys": "h.keys()",
    },
    "multidict": {
        "per_request": ('r = Collection(raw); r.get("host"); r.get("user-agent"); r.get("accept"); r.get("cookie"); '
                        '"authorization" in r'),
        "build": "Collection(raw)",
        "get_first": 'h.get("user-agent")',
        "get": 'h.getall("cookie")',
        "contains": '"authorization" in h',
        "add_set_remove": 'h.add("X-Request-Id", "1"); h["X-Request-Id"] = "2"; del h["X-Request-Id"]',
        "iterate": "for _ in h.items(): pass",
        "keys": "list(h.keys())",
    },
    "starlette": {
        "per_request": ('r = Collection(raw=raw); r.get("host"); r.get("user-agent"); r.get("accept"); '
                        'r.get("cookie"); "authorization" in r'),
        "build": "Collection(raw=raw)",
        "get_first": 'h.get("user-agent")',
        "get": 'h.getlist("cookie")',
        "contains": '"authorization" in h',
        "add_set_remove": 'h.append("X-Request-Id", "1"); h["X-Request-Id"] = "2"; del h["X-Request-Id"]',
        "iterate": "for _ in h.items(): pass",
        "keys": "h.keys()",
    },
    "werkzeug": {
        "per_request": ('r = Collection(raw); r.get("host"); r.get("user-agent"); r.get("accept"); r.get("cookie"); '
                        '"authorization" in r'),
        "build": "Collection(raw)",
        "get_first": 'h.get("user-agent")',
        "get": 'h.getlist("cookie")',
        "contains": '"authorization" in h',
        "add_set_remove": 'h.add("X-Request-Id", "1"); h.set("X-Request-Id", "2"); h.remove("X-Request-Id")',
        "iterate": "for _ in h.items(): pass",
        "keys": "list(h.keys())",
    },
}


def _floor_namespace():
    raw = [(name.lower().encode(), value.encode()) for name, value in BROWSER_REQUEST]
    first, every = {}, {}
    for name, value in raw:
        first.setdefault(name, value)
        every.setdefault(name, []).append(value)
    return {"raw": raw, "h": list(raw), "first": first, "every": every}


def _namespaces(notes):
    """{implementation: namespace with `Collection`, the raw pairs `raw` and a built `h`}."""
    text = list(BROWSER_REQUEST)
    wire_bytes = [(name.encode(), value.encode()) for name, value in text]
    asgi_bytes = [(name.lower(), value) for name, value in wire_bytes]
    candidates = {
        "skelvane": (("skelvane.headers", "Headers"), wire_bytes, lambda cls, raw: cls(list(raw))),
        "multidict": (("multidict", "CIMultiDict"), text, lambda cls, raw: cls(raw)),
        "starlette": (("starlette.datastructures", "MutableHeaders"), asgi_bytes,
                      lambda cls, raw: cls(raw=list(raw))),
        "werkzeug": (("werkzeug.datastructures", "Headers"), text, lambda cls, raw: cls(raw)),
    }
    namespaces = {"floor": _floor_namespace()}
    for impl, ((module, name), raw, build) in candidates.items():
        loaded = load(module, name, notes=notes)
        if loaded:
            namespaces[impl] = {"Collection": loaded[0], "raw": raw, "h": build(loaded[0], raw)}
    return namespaces


def _plain(value):
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, (list, tuple)):
        return tuple(_plain(item) for item in value)
    return value


def _check(impl, namespace, notes):
    """Notes an implementation whose answers differ from the request's: a fast wrong answer
    would make its timings meaningless."""
    statements = STATEMENTS[impl]
    exec(statements["add_set_remove"], namespace)
    answers = {key: _plain(eval(statements[key], namespace)) for key in ("get_first", "get", "contains")}
    expected = {"get_first": BROWSER_REQUEST[5][1], "get": (BROWSER_REQUEST[12][1], BROWSER_REQUEST[13][1]),
                "contains": False}
    wrong = [key for key in expected if answers[key] != expected[key]]
    if wrong:
        notes.append(f"headers: {impl} answers {', '.join(wrong)} wrongly: {answers}")


def workloads(notes):
    namespaces = _namespaces(notes)
    for impl, namespace in namespaces.items():
        try:
            _check(impl, namespace, notes)
        except Exception as error:
            notes.append(f"headers: {impl} fails the answer check: {error!r}")
    columns = {impl: "floor" if impl == "floor" else "skelvane" if impl == "skelvane" else describe(impl)[0]
               for impl in namespaces}
    rows = [(key, label, {impl: Bench(STATEMENTS[impl][key], ns) for impl, ns in namespaces.items()}, 1)
            for key, label in OPERATIONS]
    title = f"headers: the {len(BROWSER_REQUEST)} fields of a browser's page request (ns per operation)"
    return [Workload("headers", title, "operation", columns, rows)]
