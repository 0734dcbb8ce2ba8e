"""tarvikrte: the run-time engine of the tarvik application framework."""

import importlib as _importlib
import os as _os


def _ReadDeliverables():
    # One list for the build and the package (deliverables.txt): a new deliverable goes there.
    with open(_os.path.join(_os.path.dirname(__file__), "deliverables.txt"), encoding="utf-8") as f:
        return tuple(n for n in (line.split("#", 1)[0].strip() for line in f) if n)


# Every deliverable, loaded once, bases first: a module's classes may derive from classes bound
# by modules earlier in the list, and nothing converts a type before it is registered.
_DELIVERABLES = _ReadDeliverables()

def _LoadDeliverables():
    # The loading makes many long-lived objects (classes, enumeration members) and no garbage: the
    # host's collector stays off meanwhile, and the caller's setting is restored.
    import gc

    enabled = gc.isenabled()
    gc.disable()
    try:
        for name in _DELIVERABLES:
            _importlib.import_module(__name__ + "." + name)
    finally:
        # The new objects go straight to the oldest generation (a freeze and its undoing move every
        # tracked object there), so the first allocation after the load does not start a young
        # collection that walks all of them. Skipped when the caller keeps objects frozen: undoing
        # the freeze would thaw those too.
        if gc.get_freeze_count() == 0:
            gc.freeze()
            gc.unfreeze()
        if enabled:
            gc.enable()


_LoadDeliverables()
del _ReadDeliverables, _LoadDeliverables
