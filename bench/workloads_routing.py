"""Routers on three published route sets: registration, then one request per route plus a
few paths that match nothing, timed separately for static routes, parameterised routes and
misses.

A route file has one route per line, `METHOD /path/{param}`; lines starting with '#' are
comments.  Requests fill every parameter with a sample value.
"""

import re
from pathlib import Path

from harness import Bench, Workload
from peers import describe, load

ROUTE_SETS = [  # key, file, title
    ("github", "github-api-routes.txt", "GitHub API set"),
    ("static", "static-routes.txt", "static set"),
    ("parse", "parse-api-routes.txt", "Parse API set"),
]

PARAM = re.compile(r"\{(\w+)\}")
MISSES_PER_SET = 4


def read_routes(path):
    routes = []
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            method, pattern = line.split()
            routes.append((method, pattern))
    return routes


def _fill(pattern):
    return PARAM.sub(lambda m: m.group(1).lower() + "-7", pattern)


def _pattern_regex(pattern):
    parts = PARAM.split(pattern)  # literal, name, literal, name, ...
    return re.compile("".join(re.escape(p) if i % 2 == 0 else "[^/]+" for i, p in enumerate(parts)) + "/?")


def requests_for(routes):
    """(method, path, expected route or None) for every route, then the misses: paths that no
    GET route of the set matches, such as a favicon, a route's path made one segment too deep
    or given an unknown first segment."""
    requests = [(method, _fill(pattern), (method, pattern)) for method, pattern in routes]
    get_patterns = [_pattern_regex(pattern) for method, pattern in routes if method == "GET"]
    middle, last = _fill(routes[len(routes) // 2][1]), _fill(routes[-1][1])
    candidates = ["/favicon.ico", last.rstrip("/") + "/extra", "/zz" + middle, "/no/such/route", "/zz" + last]
    misses = [path for path in candidates if not any(rx.fullmatch(path) for rx in get_patterns)]
    return requests + [("GET", path, None) for path in misses[:MISSES_PER_SET]]


def _route_id(method, pattern):
    return f"{method} {pattern}"


def _expected_answer(route):
    """What a router should answer for the request made from `route` (None for a miss)."""
    return route and (_route_id(*route), {name: name.lower() + "-7" for name in PARAM.findall(route[1])})


def _methods_by_pattern(routes):
    """{pattern: its methods}, for routers that register a pattern once for all its methods."""
    methods_of = {}
    for method, pattern in routes:
        methods_of.setdefault(pattern, []).append(method)
    return methods_of


# Each router gives: build(routes) -> its matcher; answer(matcher, method, path) -> (route id,
# params dict) or None, to check it; the statement matching the requests `reqs` of one group with `router`;
# the conversion of a (method, path) request to its own types; extra names for the statement.

def _skelvane(RadixRouter):
    def build(routes):
        router = RadixRouter()
        for method, pattern in routes:
            router.add_route(method.encode(), pattern.encode(), _route_id(method, pattern),
                             PARAM.findall(pattern) or None)
        return router

    def answer(router, method, path):
        found = router.get_match(method.encode(), path.encode())
        return found and (found[0], found[1] or {})

    stmt = "for m, p in reqs: router.get_match(m, p)"
    return build, answer, stmt, lambda method, path: (method.encode(), path.encode()), {}


def _falcon(CompiledRouter):
    def build(routes):
        methods_of = _methods_by_pattern(routes)
        router = CompiledRouter()
        for index, (pattern, methods) in enumerate(methods_of.items()):
            responders = {f"on_{m.lower()}": (lambda req, resp, **params: None) for m in methods}
            resource = type("Resource", (), {**responders, "pattern": pattern})()
            router.add_route(pattern, resource, compile=index == len(methods_of) - 1)
        return router

    def answer(router, method, path):
        found = router.find(path)
        if found is None or not hasattr(found[0], f"on_{method.lower()}"):
            return None
        return _route_id(method, found[0].pattern), found[2]

    # What falcon's App does per request: find the resource, then the responder of the method.
    stmt = ("for m, p in reqs:\n"
            "    found = router.find(p)\n"
            "    if found is not None: found[1][m]")
    return build, answer, stmt, lambda method, path: (method, path), {}


def _http_router(Router):
    # Its match keeps the results of the last 1024 calls: each request of this run would be
    # answered from that cache, as requests whose parameters vary are not. It is timed
    # through the match behind the cache, with what its __call__ adds (the 404/405 test).
    match = Router.match.__wrapped__

    def build(routes):
        methods_of = _methods_by_pattern(routes)
        router = Router()
        for pattern, methods in methods_of.items():
            router.route(pattern, methods=methods)({m: _route_id(m, pattern) for m in methods})
        return router

    def answer(router, method, path):
        found = match(router, path, method)
        return (found.target[method], found.params or {}) if found.path and found.method else None

    stmt = ("for m, p in reqs:\n"
            "    found = match(router, p, m)\n"
            "    found.path and found.method")
    return build, answer, stmt, lambda method, path: (method, path), {"match": match}


def _werkzeug(Map, Rule, HTTPException):
    def build(routes):
        rules = [Rule(PARAM.sub(r"<\1>", pattern), endpoint=_route_id(method, pattern), methods=[method])
                 for method, pattern in routes]
        return Map(rules).bind("shop.example.com")

    def answer(adapter, method, path):
        try:
            return adapter.match(path, method)
        except HTTPException:
            return None

    stmt = ("for m, p in reqs:\n"
            "    try: router.match(p, m)\n"
            "    except HTTPException: pass")
    return build, answer, stmt, lambda method, path: (method, path), {"HTTPException": HTTPException}


def _starlette(Router, Route, Match):
    async def endpoint(request):
        pass

    def build(routes):
        return Router([Route(pattern, endpoint, methods=[method], name=_route_id(method, pattern))
                       for method, pattern in routes])

    def match(routes, scope):
        # Router.app's loop: the first full match wins, else the first partial one (a 405).
        partial = None
        for route in routes:
            match, child_scope = route.matches(scope)
            if match == Match.FULL:
                return route, child_scope
            if match == Match.PARTIAL and partial is None:
                partial = route, child_scope
        return partial

    def scope(method, path):
        return {"type": "http", "path": path, "root_path": "", "method": method}

    def answer(router, method, path):
        found = match(router.routes, scope(method, path))
        return (found[0].name, found[1]["path_params"]) if found and method in found[0].methods else None

    stmt = "for scope in reqs: match(router.routes, scope)"
    return build, answer, stmt, scope, {"match": match}


def _routers(notes):
    routers = {}
    loaded = load("skelvane.routing", "RadixRouter", notes=notes)
    if loaded:
        routers["skelvane"] = _skelvane(*loaded)
    loaded = load("falcon.routing", "CompiledRouter", notes=notes)
    if loaded:
        routers["falcon"] = _falcon(*loaded)
    loaded = load("http_router", "Router", notes=notes)
    if loaded:
        routers["http-router"] = _http_router(*loaded)
    werkzeug = load("werkzeug.routing", "Map", "Rule", notes=notes)
    exceptions = load("werkzeug.exceptions", "HTTPException", notes=notes)
    if werkzeug and exceptions:
        routers["werkzeug"] = _werkzeug(*werkzeug, *exceptions)
    loaded = load("starlette.routing", "Router", "Route", "Match", notes=notes)
    if loaded:
        routers["starlette"] = _starlette(*loaded)
    return routers


def _floor(routes):
    """The work no router can skip: one dict lookup of the exact request, and a result tuple
    holding a fresh params dict when the route has parameters."""
    table = {}
    for method, pattern in routes:
        route, params = _expected_answer((method, pattern))
        table.setdefault(method, {}).setdefault(_fill(pattern), (route, params or None))
    stmt = ("for m, p in reqs:\n"
            "    route, params = table[m].get(p, MISS)\n"
            "    (route, params and params.copy())")
    return stmt, {"table": table, "MISS": (None, None)}


def _set_workload(key, title, routes, routers, notes):
    requests = requests_for(routes)
    groups = [
        ("static", "static route (ns per path)", [r for r in requests if r[2] and "{" not in r[2][1]]),
        ("param", "parameterised route (ns per path)", [r for r in requests if r[2] and "{" in r[2][1]]),
        ("miss", "miss (ns per path)", [r for r in requests if r[2] is None]),
        ("all", "all paths (ns per path)", requests),
    ]
    counts = {group: len(reqs) for group, _, reqs in groups}
    groups = [group for group in groups if group[2]]
    floor_stmt, floor_names = _floor(routes)
    rows = []
    for group, label, reqs in groups:
        floor = Bench(floor_stmt, {**floor_names, "reqs": [request[:2] for request in reqs]}, len(reqs))
        rows.append((group, label, {"floor": floor}, 1))
    registration = {}
    for impl, (build, answer, stmt, convert, names) in routers.items():
        try:
            router = build(routes)
            wrong = sum(answer(router, m, p) != _expected_answer(expected) for m, p, expected in requests)
        except Exception as error:
            notes.append(f"{title}: {impl} left out: {error!r}")
            continue
        if wrong:
            notes.append(f"{title}: {impl} answers {wrong} of {len(requests)} requests wrongly")
        for (_, _, row, _), (_, _, reqs) in zip(rows, groups):
            converted = [convert(method, path) for method, path, _ in reqs]
            row[impl] = Bench(stmt, {**names, "router": router, "reqs": converted}, len(reqs))
        registration[impl] = Bench("build(routes)", {"build": build, "routes": routes})
    rows.append(("register", f"register all {len(routes)} routes (µs)", registration, 1000))
    implementations = ["floor", *registration]
    columns = {impl: impl if impl in ("floor", "skelvane") else describe(impl)[0] for impl in implementations}
    full_title = (f"routing: {title}, {len(routes)} routes ({counts['static']} static, {counts['param']} "
                  f"parameterised) + {counts['miss']} misses")
    return Workload(f"routing-{key}", full_title, "measure", columns, rows)


def workloads(notes, data_dir):
    data_dir = Path(data_dir)
    if not all((data_dir / name).is_file() for _, name, _ in ROUTE_SETS):
        notes.append(f"routing left out: the route files are not in {data_dir} (pass --data DIR)")
        return []
    routers = _routers(notes)
    return [_set_workload(key, title, read_routes(data_dir / name), routers, notes)
            for key, name, title in ROUTE_SETS]
