"""The wheel and the sdist that ./dev wheel builds: the wheel installed with pip into a fresh
virtual environment that holds nothing else (no build tools, no source tree on its path), its
modules imported and run there, its metadata read back as a user's tools read it."""
import json
import os
import re
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
PROJECT = tomllib.loads((ROOT / 'pyproject.toml').read_text())['project']


def built(variable):
    """The absolute path of the file that ./dev wheel names in the environment variable, or None."""
    path = os.environ.get(variable)
    return os.path.abspath(path) if path else None


WHEEL, SDIST, DEPENDENCIES = built('SKELVANE_WHEEL'), built('SKELVANE_SDIST'), built('SKELVANE_WHEEL_DEPS')
pytestmark = pytest.mark.skipif(not (WHEEL and SDIST), reason='run by ./dev wheel, which builds the wheel first')


def extension_modules():
    """The extension modules the sources define: every skelvane_extension() of src/*/CMakeLists.txt."""
    return sorted(name for cmake in ROOT.glob('src/*/CMakeLists.txt')
                  for name in re.findall(r'^\s*skelvane_extension\(\s*(\w+)', cmake.read_text(), re.M))


MODULES = extension_modules()

# A short run of each module, checked by its own asserts.
SMOKE = {
    'headers': """
from skelvane.headers import Headers
h = Headers([(b'Content-Type', b'text/html')])
h.add(b'Set-Cookie', b'a=1')
h.add(b'set-cookie', b'b=2')
assert h.get_first(b'CONTENT-TYPE') == b'text/html'
assert h.get(b'SET-COOKIE') == (b'a=1', b'b=2')
""",
    'routing': """
from skelvane.routing import RadixRouter
router = RadixRouter()
router.add_route(b'GET', b'/users/{id:int}', 'user', ['id'])
assert router.get_match(b'GET', b'/users/42') == ('user', {'id': '42'})
assert router.get_match(b'GET', b'/users/x') is None
""",
    # One response written to an ASGI server's send.
    'scribe': """
import asyncio
from skelvane.contents import Content
from skelvane.messages import Response
from skelvane.scribe import send_asgi_response
sent = []
async def send(message):
    sent.append(message)
asyncio.run(send_asgi_response(Response(200, None, Content(b'application/json', b'{}')), send))
assert sent == [
    {'type': 'http.response.start', 'status': 200,
     'headers': [(b'content-type', b'application/json'), (b'content-length', b'2')]},
    {'type': 'http.response.body', 'body': b'{}', 'more_body': False}]
""",
}


def in_venv(python, *args):
    """Runs the environment's interpreter isolated (-I: no PYTHONPATH, no user site, not the
    current folder on the path) from the environment's own folder; returns what it printed."""
    result = subprocess.run([str(python), '-I', *args], cwd=python.parent.parent, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


@pytest.fixture(scope='module')
def venv(tmp_path_factory):
    """The interpreter of a new virtual environment (pip alone) with the wheel installed, offline,
    its dependencies from the wheels ./dev wheel fetched."""
    root = tmp_path_factory.mktemp('venv')
    subprocess.run([sys.executable, '-m', 'venv', str(root)], check=True, timeout=300)
    python = root / 'bin' / 'python'
    in_venv(python, '-m', 'pip', 'install', '--no-index', '--find-links', DEPENDENCIES, '--quiet',
            '--disable-pip-version-check', WHEEL)
    return python


def test_the_wheel_holds_the_package_its_stubs_and_license_and_nothing_else():
    suffix = sysconfig.get_config_var('EXT_SUFFIX')
    package = {f'skelvane/{path.name}' for path in (ROOT / 'python' / 'skelvane').iterdir() if path.is_file()}
    package |= {f'skelvane/{module}{suffix}' for module in MODULES} | {'skelvane/lib_skelvane_core.so'}
    info = f"skelvane-{PROJECT['version']}.dist-info"
    with zipfile.ZipFile(WHEEL) as wheel:
        files = {name for name in wheel.namelist() if not name.endswith('/')}
    assert files == package | {f'{info}/{name}' for name in ('METADATA', 'WHEEL', 'RECORD', 'licenses/LICENSE')}
    assert {'skelvane/py.typed'} | {f'skelvane/{module}.pyi' for module in MODULES} <= files


def test_the_sdist_holds_the_sources_and_no_build_output():
    with tarfile.open(SDIST) as sdist:
        files = {name.split('/', 1)[1] for name in sdist.getnames() if '/' in name}
    sources = {path.relative_to(ROOT).as_posix() for top in ('src', 'python')
               for path in (ROOT / top).rglob('*') if path.is_file()}
    assert sources | {'pyproject.toml', 'CMakeLists.txt', 'README.md', 'LICENSE'} <= files
    assert not [name for name in files
                if name.split('/')[0] in {'build', '.git', '.hypothesis', '.pytest_cache'}
                or '__pycache__' in name or name.endswith(('.so', '.pyc'))]


@pytest.mark.parametrize('module', MODULES)
def test_each_module_and_the_helper_library_load_from_the_environment(venv, module):
    printed = in_venv(venv, '-c', f"""
import skelvane.{module} as module
print(module.__file__)
with open('/proc/self/maps') as maps:
    print(*sorted({{line.split()[-1] for line in maps if 'skelvane' in line}}), sep='\\n')
""").split()
    package = Path(printed[0]).parent
    assert package.is_relative_to(venv.parent.parent)
    # Every library of the package that the process mapped, _skelvane_core among them when the
    # module links it, is the environment's copy beside the module (found through $ORIGIN).
    assert [Path(path).parent for path in printed[1:]] == [package] * len(printed[1:])


@pytest.mark.parametrize('module', sorted(SMOKE))
def test_smoke_run(venv, module):
    if module not in MODULES:
        pytest.skip(f'no {module} module in this build yet')
    in_venv(venv, '-c', SMOKE[module])


def test_the_application_layer_runs_from_the_environment(venv):
    in_venv(venv, '-c', """
import skelvane
from skelvane.app import App
from skelvane.testing import TestClient
app = App()
@app.get('/items/{item_id:int}')
async def item(request, item_id):
    return {'id': item_id}
with TestClient(app) as client:
    response = client.get('/items/42')
assert (response.status, response.body) == (200, b'{"id":42}'), response
print(skelvane.__version__)
""") == PROJECT['version'] + '\n'


def test_metadata_as_pip_and_importlib_read_it(venv):
    read = json.loads(in_venv(venv, '-c', """
import importlib.metadata as metadata, json
dist = metadata.distribution('skelvane')
print(json.dumps({
    'fields': {key: dist.metadata[key] for key in ('Name', 'Version', 'Summary', 'License-Expression')},
    'classifiers': dist.metadata.get_all('Classifier'),
    'location': str(dist.locate_file('')),
    'installed': sorted(d.metadata['Name'] for d in metadata.distributions()),
}))
"""))
    shown = dict(line.split(': ', 1) for line in in_venv(venv, '-m', 'pip', 'show', 'skelvane').splitlines()
                 if ': ' in line)
    assert read['fields'] == {'Name': 'skelvane', 'Version': PROJECT['version'],
                              'Summary': PROJECT['description'], 'License-Expression': PROJECT['license']}
    assert {key: shown[key] for key in read['fields']} == read['fields']
    assert shown['Location'] == read['location']
    assert read['classifiers'] == PROJECT['classifiers']
    assert {'Programming Language :: Python :: 3.14', 'Operating System :: POSIX :: Linux'} <= set(read['classifiers'])
    dependencies = [re.match(r'[\w.-]+', requirement).group() for requirement in PROJECT['dependencies']]
    assert read['installed'] == sorted(['pip', 'skelvane', *dependencies])
