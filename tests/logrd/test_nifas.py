"""The log reader service interface: empty operations, and Python services replacing them."""

import pytest

from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe
from tarvikrte._rfw.fwssys.fwcore.logrd.nifas import _ILogRDService


def test_interface_operations_do_nothing():
    svc = _ILogRDService()
    assert svc._IsPMEnabled() is None
    assert svc._AddLR(_Bopafe("x")) is None and svc._AddLR(None) is None
    assert svc._FlushBacklog([_Bopafe("y")], True) is None
    assert svc._EnablePM() is None and svc._EnablePM() is None
    with pytest.raises(AttributeError):
        svc.field = 1  # the interface has no fields


def test_implementation_replaces_operations_and_may_call_the_interface():
    class Svc(_ILogRDService):
        def __init__(self):
            super().__init__()
            self.pm = False

        def _IsPMEnabled(self):
            return self.pm

        def _EnablePM(self):
            self.pm = True
            return super()._EnablePM()

    s = Svc()
    assert s._IsPMEnabled() is False
    assert s._EnablePM() is None and s._IsPMEnabled() is True
    assert isinstance(s, _ILogRDService)
