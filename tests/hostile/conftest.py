"""Scenarios that could crash the interpreter run in a child interpreter (the routing tests' helper)."""
import pytest

from routing.conftest import run_isolated  # noqa: F401  (a fixture, used by call_scenario)


@pytest.fixture
def call_scenario(run_isolated):  # noqa: F811
    """Calls a module-level function of a test file, with literal arguments, in a fresh interpreter."""

    def call(path, name, *args, timeout=300):
        out = run_isolated(
            f"""
            import importlib.util
            spec = importlib.util.spec_from_file_location("hostile_scenarios", {str(path)!r})
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            module.{name}(*{args!r})
            print("scenario finished")
            """,
            timeout=timeout,
        )
        assert "scenario finished" in out

    return call
