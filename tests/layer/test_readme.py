"""The application and the test that README shows first run as they are written there."""
import re
import sys
import types
from pathlib import Path

README = (Path(__file__).resolve().parents[2] / "README.md").read_text()


def code_block(first_line):
    return next(block for block in re.findall(r"```python\n(.*?)```", README, re.S) if block.startswith(first_line))


def test_the_readme_application_passes_the_readme_test(monkeypatch):
    shop = types.ModuleType("shop")
    exec(compile(code_block("# shop.py"), "shop.py", "exec"), shop.__dict__)
    monkeypatch.setitem(sys.modules, "shop", shop)
    test_shop: dict[str, object] = {}
    exec(compile(code_block("# test_shop.py"), "test_shop.py", "exec"), test_shop)
    test_shop["test_items"]()  # type: ignore[operator]
    assert len([line for line in code_block("# shop.py").splitlines() if line.strip()]) <= 15
