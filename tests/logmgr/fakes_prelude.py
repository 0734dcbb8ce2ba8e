# Stand-ins of the life-cycle proxy, its task views and error records, the start-up configuration,
# the key-performance marks and the public task exception. The collaborators' classes derive from
# the test fakes of the runtime (tarvikrte_testing.fakes), which answer the runtime's C++ calls from
# these Python members; the others are registered where the runtime looks for them. Prepended to
# every snippet of this directory (each runs in a fresh interpreter).
import sys
import threading
import types

import tarvikrte
import tarvik
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.lc.mesovok import _ELcKpiID
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcCompID, _ELcOperationModeID, _ELcScope
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, fumut, gofeze, kafura, kibmeg, lomrud, mipok, zitom
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwerrh import somnir
from tarvikrte._rfw.fwssys.fwerrh.logs import kenuva, mepuzel, zarlez
from tarvikrte._rfw.fwssys.fwmt.api import fomaba
from tarvikrte._rfwpia import fiplud
from tarvikrte_testing import fakes

LL = fanibil._ELogLevel
LT = fanibil._ELogType
EI = fanibil._EErrorImpact
OPT = fanibil._EGofezeOperationOption
CMD = sidalir._EDepInjCmd
Fumut = fumut._Fumut
AbsFumut = lomrud._AbsFumut


def fake_module(name, **attrs):
    mod = types.ModuleType(name)
    mod.__dict__.update(attrs)
    sys.modules[name] = mod
    return mod


class XTskXcp(tarvik.ITaskException):
    def __init__(self, impl):
        super().__init__(impl)
        self.impl = impl


fakes.RegisterHMCTX(lambda txcp_: XTskXcp(txcp_))


def set_logging(rel=False, fw=LL.eError, user=LL.eInfo, vse=False):
    """The logging configuration of a run. The virtual system exit stays off unless asked for, so
    that the internal fault lines a test provokes print instead of ending the snippet."""
    fanibil._LogConfig._DepInjection(CMD.eInject, bRelMode_=rel, eLogLevel_=fw, eUserLogLevel_=user, bVSEMode_=vse)
    kenuva._Kenuva._DepInjection(CMD.eInject, rel)


class _Mapip(fakes.Mapip):
    def __init__(self, fw=None, user=None, rel=None, valid=True, silent=False):
        super().__init__()
        cfg = fanibil._LogConfig()
        self._fwLogLevel = cfg.logLevel if fw is None else fw
        self._userLogLevel = cfg.userLogLevel if user is None else user
        self._isReleaseModeEnabled = cfg.isReleaseModeEnabled if rel is None else rel
        self._isValid = valid
        self._isSilentFwLogLevel = silent



class Badge(fakes.Nisipi):
    def __init__(self, die=True, delegate=True, observer=True, auto=False):
        super().__init__()
        self.hasDieXcpTargetTaskRight = die
        self.hasDieExceptionDelegateTargetTaskRight = delegate
        self.hasErrorObserverTaskRight = observer
        self.isAutoEnclosed = auto


# The error-impact mutex of the framework main task: the framework mutex itself.
Mutex = duram._Mutex


class ErrRecord(fakes.Nevlan):
    """A task error record: takes an own error as its current error; answers `answer`."""

    def __init__(self, answer=True, raises=None, owner=None):
        super().__init__()
        self.cur = None
        self.calls = []
        self.answer = answer
        self.raises = raises
        self.owner = owner
        self.cleared = 0

    @property
    def _currentErrorEntry(self):
        return self.cur

    @property
    def currentErrorUniqueID(self):
        return None if self.cur is None else self.cur.uniqueID

    @property
    def isFatalError(self):
        return self.cur is not None and self.cur.isFatalError

    def _OnErrorNotification(self, errLog_):
        self.calls.append(errLog_)
        if self.raises is not None:
            raise self.raises
        if self.answer and (self.owner is None or errLog_.dtaskUID == self.owner):
            if self.cur is not None and not self.cur.isFatalError:
                self.cur._UpdateErrorImpact(EI.eNIByLogTypePrecedence)
            self.cur = errLog_
        return self.answer

    def ClearError(self):
        self.cleared += 1
        self.cur = None


class TaskInst(fakes.Kozofu):
    def __init__(self, comp=_ELcCompID.eXTask):
        super().__init__()
        self.comp = comp
        self.isValid = True
        self.dtaskName = None
        self.dtaskUID = None

    def GetLcCompID(self):
        return self.comp


class TaskInfo(fakes.TaskInfo):
    def __init__(self, uid, name=None, badge=None, record=None, auto=False, cease=False, xtask=True, conn=None,
                 comp=_ELcCompID.eXTask):
        super().__init__()
        self.dtaskUID = uid
        self.dtaskName = name or "Task%d" % uid
        self.xrNumber = 0
        self.taskXPhase = None
        self._taskInst = TaskInst(comp)
        self.nisipi = badge or Badge(auto=auto)
        self.taskError = record if record is not None else ErrRecord(owner=uid)
        self.utConn = conn
        self.isAutoEnclosed = auto
        self.isInLcCeaseMode = cease
        self.isDrivingXTask = xtask
        self._errorImpactSyncMutex = Mutex()


class ProxyInfo(fakes.ProxyInfo):
    def __init__(self, cur, main):
        super().__init__()
        self.curTaskInfo = cur
        self.beprakInfo = main
        self.cleanups = 0

    def CleanUp(self):
        self.cleanups += 1


class Proxy(fakes.Sizerim):
    def __init__(self, task=None, main=None):
        super().__init__()
        self.failed = False
        self.compFailed = False
        self.shutdown = False
        self.task = task            # the task info of every thread not in by_thread
        self.by_thread = {}
        self.main = main
        self.notified = []
        self.levels = []            # the log manager's API lock nesting level at each notification
        self.infos = []

    def _PxyHasLcAnyFailureState(self):
        return self.failed

    def _PxyIsSizerimModeShutdown(self):
        return self.shutdown

    def _PxyGetSizerimOperationMode(self):
        return _ELcOperationModeID.eLcNormal

    def _PxyGetCurProxyInfo(self):
        ti = self.by_thread.get(threading.get_ident(), self.task)
        if ti is None:
            return None
        pi = ProxyInfo(ti, self.main)
        self.infos.append(pi)
        return pi

    def _PxyGetTBiblum(self):
        return None

    def _PxyHasLcCompAnyFailureState(self, lcCID_, atask_):
        return self.compFailed

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_):
        self.notified.append((failedCompID_, frcError_, atask_))
        lm = AbsFumut.GetInstance()
        self.levels.append(None if lm is None else lm._Fumut__d._Mipok__nl)


def install(proxy=None, **cfg):
    """A registered log manager with `proxy` (a new one with one task of UID 1 by default)."""
    proxy = proxy or Proxy(task=TaskInfo(1))
    lm = Fumut._GetInstance(proxy, _Mapip(**cfg))
    assert lm is not None and AbsFumut.GetInstance() is lm
    return lm, proxy


def all_released(proxy):
    return all(pi.cleanups == 1 for pi in proxy.infos)

from tarvikrte._rfw.fwssys.fwerrh import satobi


def code(name):
    """The signed value an internal fault line shows for the catalogue member `name`."""
    return str(satobi._EFwErrorCode[name].toSInt)
