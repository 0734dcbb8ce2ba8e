"""Makes every deliverable's module at its dotted name from the package's one module of faces.

One extension module (`faces`) holds the faces of all deliverables, so that the package maps and
relocates one shared object instead of one per deliverable. The finder below answers the import
of each deliverable by its dotted name as the import system asks for any module: the module gets
its spec, its place in `sys.modules` and on its parent package, and its `__file__` (the shared
object that holds it); `faces` then runs the deliverable's face on it.
"""

import os
from importlib.machinery import ModuleSpec

from . import faces


def _ReadDeliverables():
    # One list for the build and the package (deliverables.txt, at the package root).
    path = os.path.join(os.path.dirname(os.path.dirname(__file__)), "deliverables.txt")
    with open(path, encoding="utf-8") as f:
        return tuple(n for n in (line.split("#", 1)[0].strip() for line in f) if n)


# The deliverables below the package, in loading order (bases first).
DELIVERABLES = _ReadDeliverables()


class FaceFinder:
    """A finder on `sys.meta_path` for the deliverables of the package named `package_`."""

    def __init__(self, package_="tarvikrte"):
        self._names = frozenset(package_ + "." + n for n in DELIVERABLES)

    def find_spec(self, fullname_, path_=None, target_=None):
        if fullname_ not in self._names:
            return None
        spec = ModuleSpec(fullname_, self, origin=faces.__file__)
        spec.has_location = True
        return spec

    def create_module(self, spec_):
        return faces._Create(spec_)

    def exec_module(self, module_):
        faces._Exec(module_)
