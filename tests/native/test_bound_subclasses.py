"""Every bound class that Python can subclass is built in storage of its own size.

nanobind sizes an instance's C++ storage for its nearest bound class as that class was bound; a
constructor that places a larger object there (a trampoline for a class bound without one)
overwrites the Python object's own fields, and a constructor that trusts its `self` reads foreign
memory. The walk below takes every class that an extension module of the package or of the test
support defines (bound types and the classes the runtime builds at import), subclasses it in Python, constructs the
subclass with ever more None arguments, gives it an attribute, drops it and collects; it also calls
each class's `__init__` on an object of another kind. Any answer or Python exception is fine: the
interpreter must survive. It runs under the host's debugging allocator as well, which notices a
write past the end of a block when the block is freed.
"""

import pytest

WALK = r"""
import gc, importlib, pkgutil, sys
import tarvikrte
import tarvikrte_testing

for package in (tarvikrte, tarvikrte_testing):
    for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
        try:
            importlib.import_module(info.name)
        except Exception:
            pass
# The deliverables the package makes when first imported: their classes too.
from tarvikrte._native import loader
for rel in sorted(loader.LAZY):
    importlib.import_module("tarvikrte." + rel)

def classes():
    found, seen = [], set()
    for name, mod in sorted(sys.modules.items()):
        if not name.startswith(("tarvikrte.", "tarvikrte_testing.")) or not str(getattr(mod, "__file__", "")).endswith(".so"):
            continue
        todo = [v for v in vars(mod).values() if isinstance(v, type)]
        while todo:
            cls = todo.pop()
            if cls.__module__ != mod.__name__ or id(cls) in seen:
                continue
            seen.add(id(cls))
            found.append(cls)
            todo += [v for v in vars(cls).values() if isinstance(v, type)]
    return found

def attempt(fn):
    for n in range(8):
        try:
            return fn(*([None] * n))
        except BaseException:
            continue
    return None

def unconstructed(cls):
    try:
        return cls.__new__(cls)
    except BaseException:
        return None

found = classes()
tried = 0
for i, cls in enumerate(found):
    print(cls.__module__ + "." + cls.__qualname__, flush=True)
    try:
        sub = type("Sub", (cls,), {})
    except Exception:
        sub = None  # final, or an enumeration with members
    if sub is not None:
        obj = attempt(sub)
        if obj is not None:
            try:
                obj.extra = [1, 2, 3]
            except BaseException:
                pass
        del obj
        tried += 1
    # the constructor handed an object of another kind, or one that another class allocated
    other = found[(i + 1) % len(found)]
    for foreign in (object(), unconstructed(other), unconstructed(sub) if sub is not None else None):
        if foreign is not None:
            attempt(lambda *a: cls.__init__(foreign, *a))
    del foreign
    gc.collect()
print("survived", tried, flush=True)
"""


@pytest.mark.parametrize("allocator", ["default", "debug"])
def test_every_bound_class_survives_a_python_subclass_and_a_foreign_self(snippet, allocator):
    env = {"PYTHONMALLOC": allocator} if allocator == "debug" else None
    res = snippet(WALK, timeout=100, env=env)
    walked = [line for line in res.stdout.splitlines() if line.startswith(("tarvikrte.", "tarvikrte_testing."))]
    assert res.returncode == 0 and "survived" in res.stdout, (
        f"exit {res.returncode} while trying {walked[-1:]}\n{res.stderr[-3000:]}")
    # the walk reached the classes that the failures were found in
    for name in ("resagul._ARBackZitom", "resagul._RunnableExecutionPlan", "fakes.NativeKozofu", "fakes.Mutex"):
        assert any(line.endswith(name) for line in walked), name
