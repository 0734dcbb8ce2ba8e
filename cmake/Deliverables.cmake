# One line per deliverable, in loading order (bases first). Outside modules of the same package
# (stand-ins of what this system calls but does not own) are listed like deliverables.
tarvikrte_add_deliverable(_rfw/fwssys/fwcore/types/sidalir)
tarvikrte_add_deliverable(_native/probe)
