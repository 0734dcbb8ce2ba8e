"""The public front end's interfaces and enumerations, re-exported: `tarvikrte.api.X is tarvik.X`."""

import tarvik as _tarvik
from tarvik import __all__  # noqa: F401

# The runtime's own public classes among them (tarvik.Task, ...) are bound on first use, as the
# front end binds them: this package is imported while the runtime loads, before those classes exist.
globals().update({_n: getattr(_tarvik, _n) for _n in __all__ if _n not in _tarvik._PUBLIC_CLASSES})


def __getattr__(name_):
    if name_ in _tarvik._PUBLIC_CLASSES:
        return getattr(_tarvik, name_)
    raise AttributeError(f"module {__name__!r} has no attribute {name_!r}")
