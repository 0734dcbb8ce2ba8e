"""The abstract log manager and its process-wide slot."""

import pytest

from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType, _EGofezeOperationOption
from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut


def test_plain_operations_answer_none_and_accept_their_arguments():
    lm = _AbsFumut()
    assert lm.ToString() is None
    assert lm.CleanUp() is None
    assert lm._AddLog(_ELogType.ERR) is None
    assert lm._AddLog(_ELogType.FTL, "msg", -1, ValueError(), "tb", None,
                      _EGofezeOperationOption.eCreateLogOnly) is None
    assert lm._GetCurrentXTaskError() is None
    assert lm._GetCurrentXTaskErrorEntry(7) is None
    assert lm._ClearCurrentXTaskError() is None
    with pytest.raises(TypeError):
        lm._AddLog()                                   # the log type is required
    with pytest.raises(TypeError):
        lm._AddLog(1, 2, 3, 4, 5, 6, 7, 8)             # at most seven
    with pytest.raises(TypeError):
        lm._GetCurrentXTaskErrorEntry()


def test_slot_is_empty_until_a_log_manager_installs_itself(snippet):
    r = snippet("""
        import gc, weakref
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.lomrud import _AbsFumut
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType

        assert _AbsFumut.GetInstance() is None and _AbsFumut._sgltn is None

        class LogManager(_AbsFumut):
            def __init__(self):
                super().__init__()
                self.requests = []
                _AbsFumut._sgltn = self          # the log manager stores itself
            def _AddLog(self, logType_, msg_=None, errCode_=None, sysOpXcp_=None,
                        xcpTraceback_=None, unhZunBaseXcp_=None, gofezeOpOption_=None):
                self.requests.append((logType_, msg_, errCode_))
                return "answer"
            def CleanUp(self):
                _AbsFumut._sgltn = None          # and drops its instance

        lm = LogManager()
        assert _AbsFumut.GetInstance() is lm and LogManager.GetInstance() is lm
        assert _AbsFumut.GetInstance()._AddLog(_ELogType.INF, "hello") == "answer"
        assert lm.requests == [(_ELogType.INF, "hello", None)]

        try:
            _AbsFumut._sgltn = object()
        except TypeError:
            pass
        else:
            raise AssertionError("the slot took an object that is no log manager")
        assert _AbsFumut.GetInstance() is lm

        ref = weakref.ref(lm)
        lm.CleanUp()
        del lm
        gc.collect()
        assert _AbsFumut.GetInstance() is None
        assert ref() is None                     # the slot let it go
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"
