"""Hypothesis profiles shared by every suite, chosen with $HYPOTHESIS_PROFILE.

- default: `./dev test`, a quick pass.
- check: `./dev check` on the debug and sanitizer builds, more examples.
- leakhunt: the leak hunt runs each test several times in one process; every round must draw
  the same examples, so that a difference between rounds is a leak and not other data.

No deadlines: the debug interpreter and the sanitizers are many times slower, and speed is
measured in the benchmarks.
"""
import os
import sys

from hypothesis import HealthCheck, Phase, settings

import skelvane
from support import native_test_modules

# The native modules built for the tests only sit beside the package's build tree.
if os.path.isdir(native_test_modules(skelvane)):
    sys.path.insert(0, native_test_modules(skelvane))

settings.register_profile('default', max_examples=100, deadline=None)
settings.register_profile('check', max_examples=1000, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile('leakhunt', max_examples=20, deadline=None, derandomize=True,
                          database=None, phases=[Phase.explicit, Phase.generate],
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile(os.environ.get('HYPOTHESIS_PROFILE', 'default'))
