"""20,000 keep-alive requests over every route of the example application, several
connections at once: every answer as the route gives it, and the server's resident memory
after the run within 5 % of what it was after a warm-up."""
import asyncio
import itertools

from .clients import Connection
from .routes import CASES

CONNECTIONS = 4
WARM_UP = 2_000
REQUESTS = 20_000
MEMORY_GROWTH_ALLOWED = 0.05


async def drive(port, count):
    """Sends `count` requests, the routes taken in turn, over CONNECTIONS keep-alive
    connections; returns the (route, status, body head) of every answer that was not the
    route's, and the number of answers."""
    routes = itertools.cycle(CASES)
    wrong, answered = [], 0

    async def one_connection(share):
        nonlocal answered
        connection = await Connection.open(port)
        try:
            for case in itertools.islice(routes, share):
                answer = await connection.ask(case.method, case.path.encode())
                answered += 1
                if answer.status != case.status or not case.answers_with(answer.body):
                    wrong.append((str(case), answer.status, answer.body[:80]))
        finally:
            connection.close()

    shares = [count // CONNECTIONS + (index < count % CONNECTIONS) for index in range(CONNECTIONS)]
    await asyncio.wait_for(asyncio.gather(*(one_connection(share) for share in shares)), timeout=240)
    return wrong, answered


def test_keep_alive_load_over_every_route(server):
    assert {case.status for case in CASES} - {200, 404, 405} == set(), "only the 404 and 405 routes may fail"
    assert asyncio.run(drive(server.port, WARM_UP)) == ([], WARM_UP)
    warmed = server.resident_kib()
    assert asyncio.run(drive(server.port, REQUESTS)) == ([], REQUESTS)
    after = server.resident_kib()
    assert after <= warmed * (1 + MEMORY_GROWTH_ALLOWED), f"resident memory {warmed} KiB, then {after} KiB"
