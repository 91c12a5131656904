"""The files of the frame stack in layers: no include loops, no include from a lower layer up."""
import importlib.util

import pytest

from .support import ROOT


def load_checker():
    spec = importlib.util.spec_from_file_location('frame_layers', ROOT / 'tools' / 'frame_layers.py')
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


frame_layers = load_checker()


def test_the_frame_stacks():
    assert frame_layers.check(frame_layers.read_sources(ROOT / 'src' / 'frame')) == []


@pytest.mark.parametrize('files, fault', [
    ({'errors.cpp': '#include "module.h"\n'}, 'errors.cpp: includes module.h from a higher layer'),
    ({'dispatch.h': '#include "classes.h"\n', 'classes.cpp': '#include "dispatch.h"\n'},
     'loop: classes -> dispatch -> classes'),
    ({'resumable_internal.h': '#include "function.h"\n'},
     'resumable_internal.h: includes function.h from a higher layer'),
    ({'helpers.h': '#include "python.h"\n'}, 'helpers.h: helpers is in no layer'),
])
def test_faults_are_reported(files, fault):
    assert frame_layers.check(files) == [fault]
