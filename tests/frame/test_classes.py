"""Traits every native class shares: immutable, subclassable, fixed fields, published method tables."""
import gc
import weakref

import pytest

from .support import class_params, load


def native_class(module_name, class_name):
    return getattr(load(module_name), class_name)


@pytest.mark.parametrize('module_name, class_name, capsules, tracked', class_params())
def test_class_is_registered_under_its_full_name(module_name, class_name, capsules, tracked):
    cls = native_class(module_name, class_name)
    assert cls.__module__ == f'skelvane.{module_name}'
    assert cls.__qualname__ == cls.__name__ == class_name
    assert repr(cls) == f"<class 'skelvane.{module_name}.{class_name}'>"


@pytest.mark.parametrize('module_name, class_name, capsules, tracked', class_params())
def test_class_is_immutable(module_name, class_name, capsules, tracked):
    cls = native_class(module_name, class_name)
    before = dict(vars(cls))
    with pytest.raises(TypeError):
        cls.added_later = 1
    # A class may have nothing of its own but its constructor.
    some_attribute = next((name for name in before if not name.startswith('__')), '__init__')
    with pytest.raises(TypeError):
        setattr(cls, some_attribute, None)
    with pytest.raises(TypeError):
        delattr(cls, some_attribute)
    assert dict(vars(cls)) == before


@pytest.mark.parametrize('module_name, class_name, capsules, tracked', class_params())
def test_instances_have_only_their_fields_and_subclass_instances_get_dict_and_weakref(
        module_name, class_name, capsules, tracked):
    cls = native_class(module_name, class_name)
    instance = cls.__new__(cls)
    assert not hasattr(instance, '__dict__')
    with pytest.raises(AttributeError):
        instance.added_later = 1
    with pytest.raises(TypeError):
        weakref.ref(instance)

    subclass = type('Sub' + class_name, (cls,), {})
    derived = subclass.__new__(subclass)
    derived.added_later = 1
    assert derived.__dict__ == {'added_later': 1}
    assert weakref.ref(derived)() is derived
    assert isinstance(derived, cls)


@pytest.mark.parametrize('module_name, class_name, capsules, tracked', class_params())
def test_native_method_table_is_published_as_one_capsule(module_name, class_name, capsules, tracked):
    cls = native_class(module_name, class_name)
    found = [name for name, value in vars(cls).items() if type(value).__name__ == 'PyCapsule']
    assert len(found) == capsules, found


@pytest.mark.parametrize('module_name, class_name, capsules, tracked', class_params())
def test_garbage_collection_tracking(module_name, class_name, capsules, tracked):
    cls = native_class(module_name, class_name)
    assert gc.is_tracked(cls.__new__(cls)) is tracked


def test_headers_cycle_through_its_storage_is_collected():
    import skelvane.headers as H

    class Marker:
        pass

    marker = Marker()
    storage = [marker]
    marker.owner = H.Headers(storage)
    probe = weakref.ref(marker)
    del marker, storage
    gc.collect()
    assert probe() is None
