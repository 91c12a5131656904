"""What the frame tests know about the native modules of the package."""
import importlib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# The classes each native module registers: (class name, capsules in its dict, GC-tracked).
CLASSES = {
    'headers': [('Header', 0, False), ('Headers', 1, True)],
    'routing': [('RouteMatch', 0, True), ('RadixNode', 0, True), ('RadixTree', 1, True),
                ('RadixRouter', 1, True)],
}
MODULES = sorted(CLASSES)


def load(short_name):
    """The native module; one that is not built yet is skipped, one that fails to import fails."""
    name = f'skelvane.{short_name}'
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as error:
        if error.name != name:
            raise
        pytest.skip(f'{name} is not built')


def module_params():
    return [pytest.param(name, id=name) for name in MODULES]


def class_params():
    return [pytest.param(module, name, capsules, tracked, id=f'{module}.{name}')
            for module in MODULES for name, capsules, tracked in CLASSES[module]]
