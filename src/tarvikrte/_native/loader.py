"""Makes every deliverable's module at its dotted name from the package's one module of faces.

One extension module (`faces`) holds the faces of all deliverables, so that the package maps and
relocates one shared object instead of one per deliverable. The finder below answers the import
of each deliverable by its dotted name as the import system asks for any module: the module gets
its spec, its place in `sys.modules` and on its parent package, and its `__file__` (the shared
object that holds it); `faces` then runs the deliverable's face on it.

The package makes most deliverables while it loads (`LoadAll`). A deliverable marked `lazy` in the
list is made when it is first imported, as the host's lazy submodules are: by its dotted name (an
import statement, `importlib`, the host's serialiser rebuilding one of its objects) or by the
attribute of its parent package. Only a deliverable that no call of the runtime can hand an object
of before the application imports it is marked so (see deliverables.txt). What its face registers
with the runtime that needs none of its classes (a hook that a start of the framework calls) is
its load-time part, which the package runs while it loads, at the face's place in the order.
"""

import builtins
import importlib
import os
import sys
from importlib.machinery import ModuleSpec, SourceFileLoader

# The one mark a line of the list may carry after the deliverable's name.
LAZY_MARK = "lazy"


def _ReadDeliverables():
    # One list for the build and the package (deliverables.txt, at the package root): each line a
    # deliverable's name, and `lazy` after it for one made on first import.
    path = os.path.join(os.path.dirname(os.path.dirname(__file__)), "deliverables.txt")
    names, lazy = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if fields[1:] not in ([], [LAZY_MARK]):
                raise ImportError(f"deliverables.txt: unknown mark {' '.join(fields[1:])!r} after {fields[0]}")
            names.append(fields[0])
            if fields[1:]:
                lazy.append(fields[0])
    return tuple(names), frozenset(lazy)


# The deliverables below the package, in loading order (bases first), and those of them that are
# made when first imported.
DELIVERABLES, LAZY = _ReadDeliverables()


def _LoadFaces():
    # The shared objects bind each function they call from another object when it is first called,
    # instead of every one of them (thousands, each looked up by name) while they load: most are
    # the faces' bound operations, which a run calls a few of. The host's loading mode (sys's
    # dlopen flags) is the caller's again as soon as the module is loaded, for every later one.
    flags = sys.getdlopenflags()
    sys.setdlopenflags((flags & ~os.RTLD_NOW) | os.RTLD_LAZY)
    try:
        from . import faces
    finally:
        sys.setdlopenflags(flags)
    return faces


class FaceFinder:
    """A finder on `sys.meta_path` for the deliverables of the package named `package_`."""

    def __init__(self, package_="tarvikrte"):
        # Loaded here, not with this module: the package's loading keeps the collector off while
        # the shared object loads and its host modules are imported.
        self.faces = _LoadFaces()
        self._names = frozenset(package_ + "." + n for n in DELIVERABLES)

    def find_spec(self, fullname_, path_=None, target_=None):
        if fullname_ not in self._names:
            return None
        spec = ModuleSpec(fullname_, self, origin=self.faces.__file__)
        spec.has_location = True
        return spec

    def create_module(self, spec_):
        return self.faces._Create(spec_)

    def exec_module(self, module_):
        self.faces._Exec(module_)


def _Package(name_):
    """The package `name_` of the runtime's tree, made as the import system makes a package from its
    directory's `__init__.py` (spec, loader, path, file, cached), without the search of the import
    path for it: the packages of the tree hold the deliverables and nothing else, and searching the
    path for each of them cost the package's loading as much as making its modules. An empty
    `__init__.py` runs nothing; its module gets only what running it would give it."""
    modules = sys.modules
    found = modules.get(name_)
    if found is not None:
        return found
    parentName, _, last = name_.rpartition(".")
    parent = _Package(parentName)
    where = os.path.join(parent.__path__[0], last)
    init = os.path.join(where, "__init__.py")
    try:
        size = os.stat(init).st_size
    except OSError:
        return importlib.import_module(name_)  # no plain package: the import system decides
    loader = SourceFileLoader(name_, init)
    spec = ModuleSpec(name_, loader, origin=init, is_package=True)
    spec.submodule_search_locations = [where]
    spec.has_location = True
    module = type(sys)(name_)
    module.__spec__, module.__loader__, module.__package__ = spec, loader, name_
    module.__path__, module.__file__ = spec.submodule_search_locations, init
    module.__cached__ = spec.cached
    modules[name_] = module
    try:
        if size:
            loader.exec_module(module)
        else:
            module.__builtins__ = builtins.__dict__
    except BaseException:
        del modules[name_]
        raise
    setattr(parent, last, module)
    return module


def _OfferLazyChildren(package_, lasts_):
    """Gives the package the attributes of its lazy deliverables, each made on first access as its
    import makes it, and names them in its dir() before that: code that reaches a deliverable as an
    attribute of its package finds it as it found it when every deliverable was made at load."""
    name = package_.__name__
    lazy = frozenset(lasts_)

    def __getattr__(name_):
        if name_ in lazy:
            return importlib.import_module(name + "." + name_)
        raise AttributeError(f"module {name!r} has no attribute {name_!r}")

    def __dir__():
        return sorted(set(vars(package_)) | lazy)

    __getattr__.__qualname__, __dir__.__qualname__ = "__getattr__", "__dir__"
    __getattr__.__module__ = __dir__.__module__ = name
    package_.__getattr__, package_.__dir__ = __getattr__, __dir__


def LoadAll(package_):
    """Makes every deliverable's module of the package named `package_` that is not marked lazy,
    in loading order: what the import system does for each one that the finder finds (a spec, the
    module's attributes from it, its entry in `sys.modules` while its face runs, its place on its
    parent package), without the import system's search and locks around each of them. The finder
    then stays on the import path, for a face that imports a deliverable by name and for the lazy
    ones; their packages are made here and offer them as attributes."""
    finder = FaceFinder(package_)
    modules = sys.modules
    sys.meta_path.insert(0, finder)
    try:
        for rel in DELIVERABLES:
            name = package_ + "." + rel
            if rel in LAZY:
                # What the face registers with the runtime that needs none of its classes is there
                # from the package's loading on, as for every other face.
                finder.faces._AtLoad(rel)
                continue
            if name in modules:
                continue
            parentName, _, last = name.rpartition(".")
            parent = _Package(parentName)
            spec = finder.find_spec(name)
            module = finder.faces._Create(spec)
            module.__spec__, module.__loader__, module.__package__ = spec, finder, parentName
            module.__file__ = spec.origin
            modules[name] = module
            # The import system's mark of a module whose code runs, and of one loaded after: a
            # read of a name the module lacks asks it (the face's bindings ask for each name they
            # bind first), and a spec without it costs each such read, and every later import of
            # the module (the host's serialiser imports the module of each class it names), a
            # raised and dropped AttributeError.
            spec._initializing = True
            try:
                finder.faces._Exec(module)
            except BaseException:
                del modules[name]
                raise
            finally:
                spec._initializing = False
            setattr(parent, last, module)
        children = {}
        for rel in LAZY:
            parentName, _, last = (package_ + "." + rel).rpartition(".")
            children.setdefault(parentName, []).append(last)
        for parentName, lasts in children.items():
            _OfferLazyChildren(_Package(parentName), lasts)
    except BaseException:
        sys.meta_path.remove(finder)
        raise
