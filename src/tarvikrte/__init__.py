"""tarvikrte: the run-time engine of the tarvik application framework."""

import importlib as _importlib

# Every deliverable, loaded once, bases first: a module's classes may derive from classes bound
# by modules earlier in this list, and nothing converts a type before it is registered.
_DELIVERABLES = (
    "_rfw.fwssys.fwcore.types.sidalir",
)

for _name in _DELIVERABLES:
    _importlib.import_module(__name__ + "." + _name)
del _name
