"""tarvikrte: the run-time engine of the tarvik application framework."""

from ._native import loader as _loader


# Every deliverable, loaded once, bases first: a module's classes may derive from classes bound
# by modules earlier in the list, and nothing converts a type before it is registered. Those marked
# lazy in the list are made when first imported (see the list).
_DELIVERABLES = _loader.DELIVERABLES


def _LoadDeliverables():
    # The loading makes many long-lived objects (classes, enumeration members) and no garbage: the
    # host's collector stays off meanwhile, and the caller's setting is restored.
    import gc

    enabled = gc.isenabled()
    gc.disable()
    try:
        # The deliverables' modules are made by the one module of faces.
        _loader.LoadAll(__name__)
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
del _LoadDeliverables
