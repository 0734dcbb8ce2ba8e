"""The framework payload: its container (copied or adopted), parameters, merging, detaching,
clean-up by ownership, serialisation and its place under the front end's IPayload."""

import gc
import pickle
import weakref

import pytest

from testkit import E, reports  # noqa: F401  (fixture)
from tarvik import IPayload
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsObject, _AbsSlotsObject, _ProtAbsObject
from tarvikrte._rfw.fwssys.fwmsg.msg import kugigat
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K

CLEANED = []


class Res(_AbsObject):
    """A framework object that can travel in a dump."""

    def __init__(self, tag):
        super().__init__()
        self.tag = tag

    def _CleanUp(self):
        CLEANED.append(self.tag)

    def __getstate__(self):
        return self.tag

    def __setstate__(self, tag):
        _AbsObject.__init__(self)
        self.tag = tag


class Owned(_ProtAbsObject):
    """An owner-protected framework object."""

    def __init__(self, tag, ppass=7):
        super().__init__(ppass)
        self.tag = tag

    def _CleanUpByOwnerRequest(self):
        CLEANED.append(self.tag)

    def __getstate__(self):
        return self.tag

    def __setstate__(self, tag):
        _ProtAbsObject.__init__(self, 7)
        self.tag = tag


@pytest.fixture(autouse=True)
def _clear():
    CLEANED.clear()


def test_class_and_module():
    assert issubclass(K, IPayload) and issubclass(K, _AbsSlotsObject)
    assert [n for n in vars(kugigat) if not n.startswith("__")] == ["_Kugigat"]
    p = K()
    assert isinstance(p, IPayload) and p.isValidPayload and p.numParameters == 0
    assert p.isMarshalingRequired is True and p.isCustomMarshalingRequired is False
    assert p.container == {} and p.ToString() == ""
    assert K.CustomSerializePayload(p) is None and p.CustomDeserializePayload(b"x") is None


def test_copied_and_adopted_containers():
    mine = {"a": 1}
    copied = K(mine)
    mine["b"] = 2
    assert copied.AddParameter("c", 3) and copied.container == {"a": 1, "c": 3} and mine == {"a": 1, "b": 2}
    adopted = K(mine, bShallowCopy_=False)
    adopted.AddParameter("d", 4)
    mine["e"] = 5
    assert adopted.container is mine and set(mine) == {"a", "b", "d", "e"}

    class MyDict(dict):
        def copy(self):  # the container's own copy operation makes the copy
            return MyDict(self)

    assert type(K(MyDict(x=1)).container) is MyDict


def test_refused_container(reports):
    p = K([("a", 1)])
    assert reports() == [E.UE_00136]
    assert not p.isValidPayload and p.isMarshalingRequired is None and p.numParameters == 0
    assert p.AddParameter("a", 1) is False and p.DetachContainer() is None and p.GetParameter("a") is None
    assert p.IsIncludingParameter("a") is False and p.UpdateContainer({"a": 1}) is False
    with pytest.raises(KeyError, match="a"):
        p.GetParameterRaiseException("a")
    p.CleanUp()
    assert reports() == []


def test_parameters():
    p = K({"k": 1, "n": None}, bSkipSerDes_=True)
    assert p.isMarshalingRequired is False
    assert p.GetParameter("missing") is None and p.IsIncludingParameter("n")
    for key in ("missing", "n"):
        with pytest.raises(KeyError, match="Payload parameter not found"):
            p.GetParameterRaiseException(key)
    assert p.AddParameterNoOverwrite("k", 2) is False and p.GetParameter("k") == 1
    assert p.AddParameter("k", 2) is True and p.GetParameter("k") == 2
    with pytest.raises(TypeError):
        p.AddParameter([], 1)  # what the dictionary raises passes through


def test_merging():
    p = K({"a": 1})
    assert p.UpdateContainer({}) is False and p.UpdateContainer([("b", 2)]) is False
    assert p.UpdateContainerNoOverwrite({"b": 2, "a": 9, "c": 3}) is False and p.container == {"a": 1}
    source = {"a": 5, "b": 6}
    assert p.UpdateContainer(source) is True and p.container == {"a": 5, "b": 6} and source == {"a": 5, "b": 6}
    assert p.UpdateContainerNoOverwrite({"z": 0}, bShallowCopy_=False) is True and p.numParameters == 3


def test_detach():
    p = K({"a": Res("r")})
    d = p.DetachContainer()
    assert d == {"a": d["a"]} and not p.isValidPayload and p.numParameters == 0
    assert p.isMarshalingRequired is True and p.DetachContainer() is None
    p.CleanUp()
    assert CLEANED == [] and len(d) == 1


def test_clean_up_leaves_the_callers_objects_alone():
    mine = {"plain": Res("plain"), "owned": Owned("owned"), "text": "t"}
    for p in (K(mine), K(mine, bShallowCopy_=False)):
        p.CleanUp()
        assert not p.isValidPayload and p.isMarshalingRequired is None
    assert CLEANED == [] and len(mine) == 3


def test_a_rebuilt_payload_owns_its_values():
    p = K({"plain": Res("plain"), "owned": Owned("owned"), "text": "t"})
    rebuilt = pickle.loads(pickle.dumps(p, pickle.HIGHEST_PROTOCOL))
    assert type(rebuilt) is K and rebuilt.numParameters == 3 and rebuilt.isMarshalingRequired is True
    container = rebuilt.container
    rebuilt.CleanUp()
    # Plain framework objects are released; an owner-protected one is left to its owner.
    assert CLEANED == ["plain"] and container == {}
    assert p.numParameters == 3  # the original is untouched


def test_a_rebuilt_payload_without_marshaling_releases_nothing():
    rebuilt = pickle.loads(pickle.dumps(K({"plain": Res("x")}, bSkipSerDes_=True)))
    container = rebuilt.container
    rebuilt.CleanUp()
    assert CLEANED == [] and len(container) == 1


def test_a_cycle_through_a_payload_is_collected():
    p = K()
    p.AddParameter("me", p)
    ref = weakref.ref(p)
    del p
    gc.collect()
    assert ref() is None
