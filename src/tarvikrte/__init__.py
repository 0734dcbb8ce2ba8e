"""tarvikrte: the run-time engine of the tarvik application framework."""

import importlib as _importlib

# Every deliverable, loaded once, bases first: a module's classes may derive from classes bound
# by modules earlier in this list, and nothing converts a type before it is registered.
_DELIVERABLES = (
    "_rfw.fwssys.fwcore.types.sidalir",
    "_rfw.fwssys.fwerrh.satobi",
    "_rfwpia.tomvar",
    "_rfw.fwtdb.gilado",
    "_rfw.fwtdb.vobav",
    "_rfw.fwtdb.runuti",
    "_rfw.fwssys.fwcore.logrd.bopafe",
    "_rfw.fwssys.fwcore.ipc.ipcp.vivlop",
    "_rfw.fwssys.fwcore.logrd.mofodo",
    "_rfw.fwssys.fwcore.logrd.nifas",
    "_rfw.fwssys.fwcore.logrd.zusumol",
    "_rfw.fwssys.fwcore.logging.fanibil",
    "_rfw.fwssys.fwcore.logging.lomrud",
    "_rfw.fwssys.fwerrh.logs.kenuva",
    "_rfw.fwssys.fwcore.logging.kafura",
    "_rfw.fwssys.fwcore.logging.gofeze",
    "_rfw.fwssys.fwmt.api.fomaba",
    "_rfw.fwssys.fwcore.base.geziner",
    "_rfw.fwssys.fwcore.types.fiblif",
    "_rfw.fwssys.fwcore.ipc.tsk.marufe",
    "_rfw.fwssys.fwcore.logging.zitom",
    "_rfw.fwssys.fwerrh.logs.zarlez",
    "_rfw.fwssys.fwerrh.logs.mepuzel",
    "_rfwpia.fiplud",
    "_rfw.fwssys.fwcore.logging.mipok",
    "_rfw.fwssys.fwerrh.somnir",
    "_rfw.fwssys.fwcore.logging.fumut",
    "_rfw.fwssys.fwcore.logging.kibmeg",
    "_rfw.fwssys.fwcore.base.ladin",
    "_rfw.fwssys.fwcore.base.sotuf",
    "_rfw.fwssys.fwcore.base.muzuk",
    "_rfw.fwssys.fwcore.base.gevasek",
)

for _name in _DELIVERABLES:
    _importlib.import_module(__name__ + "." + _name)
del _name
