"""The public front end's interfaces and enumerations, re-exported: `tarvikrte.api.X is tarvik.X`."""

import tarvik as _tarvik
from tarvik import __all__  # noqa: F401

# The front end binds some of its names anew later: the runtime's public classes (tarvik.Task, ...)
# on first use, since this package is imported while the runtime loads, before those classes exist;
# the commands (tarvik.StartTarvik, ...) to the runtime's own entries at the first request. Those
# are read from the front end at each access; every other name is bound here once.
_LATER = frozenset(_tarvik._PUBLIC_CLASSES) | frozenset(n for n, *_ in _tarvik._COMMANDS)
globals().update({_n: getattr(_tarvik, _n) for _n in __all__ if _n not in _LATER})


def __getattr__(name_):
    if name_ in _LATER:
        return getattr(_tarvik, name_)
    raise AttributeError(f"module {__name__!r} has no attribute {name_!r}")
