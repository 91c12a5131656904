"""What the frame tests know about the native modules of the package."""
import importlib
import importlib.util
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# The classes each native module registers: (class name, capsules in its dict, GC-tracked).
CLASSES = {
    'headers': [('Header', 0, False), ('Headers', 1, True)],
    'routing': [('RouteMatch', 0, True), ('RadixNode', 0, True), ('RadixTree', 1, True),
                ('RadixRouter', 1, True)],
    # The message model's stand-ins (src/model).
    'messages': [('Message', 1, True), ('Request', 1, True), ('Response', 1, True)],
    'contents': [('Content', 1, True), ('StreamedContent', 1, True), ('ASGIContent', 1, True),
                 ('RSGIContent', 1, True), ('TextContent', 1, True), ('HTMLContent', 1, True),
                 ('JSONContent', 1, True), ('FormContent', 1, True), ('FormPart', 0, False),
                 ('FileBuffer', 0, False), ('StreamedFormPart', 0, True), ('ServerSentEvent', 1, True),
                 ('TextServerSentEvent', 1, True), ('MultiPartFormData', 1, True)],
    'cookies': [('Cookie', 1, True)],
    'url': [('URL', 1, False)],
    'exceptions': [],  # ordinary exception classes
    'scribe': [],  # functions only
    'dispatch': [('RequestBase', 0, True), ('Route', 0, True), ('Dispatcher', 0, True)],
}
MODULES = sorted(CLASSES)

# The modules of the package a module imports when it is imported itself.
SIBLINGS = {'messages': ['contents'],
            'scribe': ['contents', 'cookies', 'exceptions', 'headers', 'url', 'messages'],
            'dispatch': ['contents', 'cookies', 'exceptions', 'headers', 'url', 'messages', 'routing', 'scribe']}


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


def load_tool(name):
    """A script of tools/ as a module."""
    spec = importlib.util.spec_from_file_location(name, ROOT / 'tools' / f'{name}.py')
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
