"""The package's own attributes."""
import importlib
import tomllib
from pathlib import Path

import pytest

import skelvane


def test_the_version_is_the_projects():
    project = tomllib.loads((Path(__file__).resolve().parents[1] / "pyproject.toml").read_text())["project"]
    assert skelvane.__version__ == project["version"]


MODULES = ["app", "testing", "messages", "contents", "cookies", "exceptions", "url"]


def public_objects(module):
    """The module's own public classes and functions, and the public methods and properties of
    its classes."""
    for name, value in vars(module).items():
        if name.startswith("_") or getattr(value, "__module__", None) != module.__name__ or not callable(value):
            continue
        yield name, value
        if isinstance(value, type):
            for member_name, member in vars(value).items():
                function = member.fget if isinstance(member, property) else getattr(member, "__func__", member)
                if not member_name.startswith("_") and (callable(function) or isinstance(member, property)):
                    yield f"{name}.{member_name}", function


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_class_and_function_is_documented(module_name):
    module = importlib.import_module(f"skelvane.{module_name}")
    assert (module.__doc__ or "").strip()
    undocumented = [name for name, value in public_objects(module) if not (value.__doc__ or "").strip()]
    assert not undocumented
