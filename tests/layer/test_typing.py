"""The type checker over the layer, the example and the tests' applications (the files and
options of [tool.mypy] in pyproject.toml): their use of the layer and of the native modules
agrees with what the package declares."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def test_mypy_passes():
    result = subprocess.run([sys.executable, "-m", "mypy"], cwd=ROOT, capture_output=True, text=True, timeout=600,
                            env={"PATH": "/usr/bin:/bin"})
    assert result.returncode == 0, result.stdout + result.stderr
