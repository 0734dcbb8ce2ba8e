"""Subsystem configurations: the configuration base, the log header format and the logging
subsystem's configuration with its header formats."""

import gc

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.config import gurase
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogLevel as LL
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

from testkit import fault_reports  # noqa: F401  (the reports fixture)

SID = sidalir._ESubSysID
HF = gurase._LogHeaderFormat
SWITCHES = ("isUniqueIDEnabled", "isTimestampEnabled", "isTaskNameEnabled", "isTaskIDEnabled", "isFuncNameEnabled",
            "isFileNameEnabled", "isLineNoEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled",
            "isExecUnitNumEnabled", "isErrorImpactEnabled", "isTaskExecutionPhaseEnabled")


class Policy(fakes.Satuvop):
    def __init__(self, valid=True, rel=True):
        super().__init__()
        self.isValid = valid
        self._isReleaseModeEnabled = rel


class StartupCfg(fakes.Mapip):
    """The start-up configuration as the start options leave it (defaults: none given)."""

    def __init__(self, valid=True, rel=True, ts=True, cs=True, hl=True, fw=LL.eError, user=LL.eInfo):
        super().__init__()
        self._isValid = valid
        self._isReleaseModeEnabled = rel
        self._isLogTimestampEnabled = ts
        self._isLogCallstackEnabled = cs
        self._isLogHighlightingEnabled = hl
        self._fwLogLevel = fw
        self._userLogLevel = user
        self._isSilentFwLogLevel = True


def switches(fmt):
    return tuple(getattr(fmt, s) for s in SWITCHES)


def on(*names):
    return tuple(s in names for s in SWITCHES)


# --- configuration base -------------------------------------------------------------------------

def test_accepted_configuration_and_its_release(reports):
    pol, cfg = Policy(), StartupCfg()
    b = gurase._FwSSysConfigBase(11, SID.eIPC, pol, cfg)
    assert b.isValid and b.subsystemID is SID.eIPC and b.satuvop is pol and b.mapip is cfg
    assert str(b) == _Runuti.GetText(_EGilado.eMisc_Shared_FmtStr_006).format("_FwSSysConfigBase")
    b.CleanUp()
    b.CleanUpByOwnerRequest(12)
    assert b.isValid
    b.CleanUpByOwnerRequest(11)
    assert (b.isValid, b.subsystemID, b.satuvop, b.mapip, str(b)) == (False, None, None, None, "")
    assert reports() == []


class Asked(StartupCfg):
    asked = 0

    @property
    def _isValid(self):
        Asked.asked += 1
        return True

    @_isValid.setter
    def _isValid(self, v):
        pass


@pytest.mark.parametrize("sid, pol, cfg", [
    (101, Policy(), StartupCfg()),  # a plain integer is no subsystem identifier
    ("eLogging", Policy(), StartupCfg()),
    (SID.eLogging, Policy(valid=False), Asked()),  # the start-up configuration is not asked
    (SID.eLogging, None, StartupCfg()),
    (SID.eLogging, Policy(), StartupCfg(valid=False)),
    (SID.eLogging, Policy(), object()),
])
def test_refused_configuration(sid, pol, cfg, reports):
    Asked.asked = 0
    b = gurase._FwSSysConfigBase(3, sid, pol, cfg)
    assert reports() == [EC.VFE_00056] and Asked.asked == 0
    assert (b.isValid, b.subsystemID, b.satuvop, b.mapip, str(b), b._myPPass) == (False, None, None, None, "", None)
    b.CleanUpByOwnerRequest(3)
    assert reports() == []


# --- log header format --------------------------------------------------------------------------

@pytest.mark.parametrize("fw, rel, expected", [
    (True, True, on("isTimestampEnabled", "isTaskNameEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled")),
    (False, True, on("isTimestampEnabled", "isTaskNameEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled")),
    (True, False, tuple(s != "isTaskIDEnabled" for s in SWITCHES)),
    (False, False, on("isUniqueIDEnabled", "isTimestampEnabled", "isTaskNameEnabled", "isCallstackEnabled",
                      "isRaisedByInfoEnabled")),
])
def test_header_format_defaults(fw, rel, expected):
    f = HF(1, fw, rel)
    assert switches(f) == expected and f._isValid and str(f) == ""
    made = HF.CreateLogHeaderFormat(2, fw, rel)
    assert type(made) is HF and switches(made) == expected and made._myPPass == 2


@pytest.mark.parametrize("kw, changed", [
    ({}, {}),
    ({"callstack_": False}, {"isCallstackEnabled": False, "isRaisedByInfoEnabled": False}),
    ({"callstack_": False, "rbyinfo_": True}, {"isCallstackEnabled": False, "isRaisedByInfoEnabled": True}),
    ({"timestamp_": 0, "taskID_": "yes"}, {"isTimestampEnabled": 0, "isTaskIDEnabled": "yes"}),
    ({"uniqueID_": True, "taskName_": False, "funcName_": True, "fileName_": True, "lineNo_": True, "xrn_": True,
      "errImp_": True, "xphaseID_": True},
     {"isUniqueIDEnabled": True, "isTaskNameEnabled": False, "isFuncNameEnabled": True, "isFileNameEnabled": True,
      "isLineNoEnabled": True, "isExecUnitNumEnabled": True, "isErrorImpactEnabled": True,
      "isTaskExecutionPhaseEnabled": True}),
])
def test_header_format_update(kw, changed):
    f = HF(1, False, True)
    before = dict(zip(SWITCHES, switches(f)))
    assert f._Update(**kw) is None
    assert dict(zip(SWITCHES, switches(f))) == {**before, **changed}
    with pytest.raises(TypeError):
        f._Update(True)  # keywords only


def test_header_format_release():
    f = HF(5, True, False)
    f.CleanUp()
    f.CleanUpByOwnerRequest(6)
    assert f._isValid
    f.CleanUpByOwnerRequest(5)
    assert not f._isValid and switches(f) == (None,) * 12 and f.ToString() == ""


# --- logging configuration ----------------------------------------------------------------------

def test_logging_configuration_defaults(reports):
    pol, cfg = Policy(), StartupCfg()
    c = gurase._SSConfigLogging(9, pol, cfg)
    assert isinstance(c, gurase._FwSSysConfigBase) and c.isValid and c.subsystemID is SID.eLogging
    assert (c.satuvop, c.mapip) == (pol, cfg)
    assert (c.fwLogLevel, c.userLogLevel, c.isLogHighlightingEnabled, c.isKenuvaReleaseModeEnabled) == \
        (LL.eError, LL.eInfo, True, True)
    release_on = on("isTimestampEnabled", "isTaskNameEnabled", "isCallstackEnabled", "isRaisedByInfoEnabled")
    assert switches(c.fwLogHeaderFormat) == release_on and switches(c.userLogHeaderFormat) == release_on
    assert c.fwLogHeaderFormat._myPPass == c._myPPass == 9  # owned by the configuration
    assert str(c) == _Runuti.GetText(_EGilado.eMisc_Shared_FmtStr_006).format("_SSConfigLogging")
    assert reports() == []


@pytest.mark.parametrize("ts, cs, rel", [(True, False, True), (False, True, True), (False, False, False)])
def test_logging_configuration_follows_the_start_options(ts, cs, rel):
    c = gurase._SSConfigLogging(9, Policy(), StartupCfg(ts=ts, cs=cs, rel=rel))
    for fmt, fw in ((c.fwLogHeaderFormat, True), (c.userLogHeaderFormat, False)):
        expected = dict(zip(SWITCHES, switches(HF(1, fw, rel))))
        expected.update(isTimestampEnabled=ts, isCallstackEnabled=cs, isRaisedByInfoEnabled=cs)
        assert dict(zip(SWITCHES, switches(fmt))) == expected


def test_logging_configuration_reads_the_start_up_configuration_each_time():
    cfg = StartupCfg(hl=True)
    c = gurase._SSConfigLogging(9, Policy(), cfg)
    cfg._isLogHighlightingEnabled, cfg._fwLogLevel = False, LL.eTrace
    assert (c.isLogHighlightingEnabled, c.fwLogLevel) == (False, LL.eTrace)


def test_logging_configuration_refused_and_released(reports):
    bad = gurase._SSConfigLogging(4, Policy(), StartupCfg(valid=False))
    assert reports() == [EC.VFE_00056]
    assert (bad.isValid, bad.fwLogHeaderFormat, bad.userLogHeaderFormat, str(bad)) == (False, None, None, "")
    bad.CleanUpByOwnerRequest(4)

    c = gurase._SSConfigLogging(4, Policy(), StartupCfg())
    fw, user = c.fwLogHeaderFormat, c.userLogHeaderFormat
    c.CleanUpByOwnerRequest(3)
    assert c.isValid and fw._isValid
    c.CleanUpByOwnerRequest(4)
    assert (c.isValid, c.subsystemID, c.fwLogHeaderFormat, c.userLogHeaderFormat, str(c)) == (False, None, None, None, "")
    assert not fw._isValid and not user._isValid
    assert (c.fwLogLevel, c.isKenuvaReleaseModeEnabled) == (None, None)
    assert reports() == []



def test_header_format_held_by_a_caller_outlives_a_collected_configuration():
    # A caller keeps a header format of a configuration; the configuration itself is garbage on a
    # cycle through the format's switch. The collector frees the configuration, never the format
    # the caller still uses, nor what that format holds.
    class Switch:
        pass

    for _ in range(20):
        c = gurase._SSConfigLogging(9, Policy(), StartupCfg())
        fmt = c.fwLogHeaderFormat
        on_ = Switch()
        on_.cfg = c
        fmt._Update(timestamp_=on_)
        del c, on_
        gc.collect()
        assert fmt._isValid and fmt.isUniqueIDEnabled is False
        held = fmt.isTimestampEnabled
        assert type(held) is Switch and held.cfg.isValid and held.cfg.fwLogHeaderFormat is fmt
        held.cfg.CleanUpByOwnerRequest(9)
        assert not fmt._isValid


def test_entity_enumeration():
    E = gurase._SSConfigLogging._ELoggingConfigEntityID
    assert issubclass(E, sidalir._FwIntEnum)
    assert [(m.name, m.value) for m in E] == [
        ("eLogConfig__CI", 200), ("eKenuva__ReleaseModeStatus", 201), ("eZitomHighlighting__Set", 202),
        ("eFwZitomHeaderFormat__Set", 203), ("eUserZitomHeaderFormat__Set", 204), ("eGofeze__CleanUp", 205),
        ("eVLoggingImpl__CleanUp", 206), ("eLogUniqueID__Reset", 207), ("eLogConfig__Setup", 208)]
