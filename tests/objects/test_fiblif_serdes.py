"""The serializer: static conversions, instance conversions and the file sequence on real files."""

import pickle
import threading

import pytest

from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _SerDes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

from testkit import reports  # noqa: F401  (fixture)

NONE_DUMP = pickle.dumps(None, 5)


class Interrupting:
    def __reduce__(self):
        raise KeyboardInterrupt


def test_protocol_constant():
    assert _SerDes._SerDes__ppVersion.value == pickle.HIGHEST_PROTOCOL == 5


class TestStatic:
    def test_round_trip_at_the_highest_protocol(self, reports):
        data = _SerDes.SerializeObject({"a": [1, 2]})
        assert data[:2] == b"\x80\x05"
        assert _SerDes.DeserializeData(data) == {"a": [1, 2]}
        assert reports() == []

    def test_none_is_refused_unless_allowed(self, reports):
        assert _SerDes.SerializeObject(None) is None
        assert reports() == [E.FE_00932]
        dump = _SerDes.SerializeObject(None, bAllowNone_=True)
        assert dump == NONE_DUMP and _SerDes.IsNoneDump(dump) is True
        assert _SerDes.DeserializeData(dump) is None
        assert reports() == []

    @pytest.mark.parametrize(
        "data",
        ["text", None, bytearray(NONE_DUMP), b"no stream", pickle.dumps(0), pickle.dumps(False), pickle.dumps("")],
    )
    def test_is_none_dump_false_without_report(self, data, reports):
        assert _SerDes.IsNoneDump(data) is False
        assert reports() == []

    @pytest.mark.parametrize("user, code", [(False, E.FE_00045), (True, E.UE_00111)])
    def test_unserialisable_object(self, user, code, reports):
        assert _SerDes.SerializeObject(threading.Lock(), bTreatAsUserError_=user) is None
        assert reports() == [code]

    @pytest.mark.parametrize("user, code", [(False, E.FE_00046), (True, E.UE_00112)])
    def test_bytes_that_do_not_rebuild(self, user, code, reports):
        assert _SerDes.DeserializeData(b"\x80\x05garbage", user) is None
        assert reports() == [code]

    def test_data_that_is_no_bytes(self, reports):
        assert _SerDes.DeserializeData("text") is None
        assert reports() == [E.FE_00434]

    def test_non_ordinary_exceptions_pass_through(self, reports):
        with pytest.raises(KeyboardInterrupt):
            _SerDes.SerializeObject(Interrupting())
        with pytest.raises(KeyboardInterrupt):
            _SerDes("p").Serialize(Interrupting())
        assert reports() == []


class TestInstance:
    def test_conversions_and_their_refusals(self, reports):
        s = _SerDes()
        assert s.Deserialize(s.Serialize([1])) == [1]
        assert s.Serialize(None) is None and s.Deserialize(None) is None
        assert reports() == [E.FE_00435, E.FE_00436]
        assert s.Serialize(threading.Lock()) is None
        assert s.Deserialize("text") is None
        assert reports() == [E.FE_00006, E.FE_00007]

    def test_without_path(self, reports):
        s = _SerDes()
        assert s.filePath is None and s.isBinaryFormat is True
        assert s.SerializeToFile(1) is False
        assert s.DeserializeFromFile() is None
        assert reports() == [E.FE_00438, E.FE_00438]

    def test_rendering(self, tmp_path):
        path = str(tmp_path / "r.bin")
        with_path, without = _SerDes(path), _SerDes()
        inner = with_path._ToString(bPropsOnly_=True)
        assert path in inner and "True" in inner
        assert inner in str(with_path) and str(with_path) == with_path.ToString() != inner
        assert path not in without._ToString(True) and "True" in without._ToString(True)

    def test_binary_format_is_always_on(self, tmp_path):
        path = tmp_path / "b.bin"
        s = _SerDes(str(path), binaryFormat_=False)
        assert s.isBinaryFormat is True
        assert s.SerializeToFile("x") is True
        assert pickle.loads(path.read_bytes()) == "x"


class TestFileSequence:
    def test_objects_come_back_in_order(self, tmp_path, reports):
        s = _SerDes(str(tmp_path / "seq.bin"))
        assert s.SerializeToFile("first", False) and s.SerializeToFile({"second": 2}, False)
        s.CloseFile()
        assert s.DeserializeFromFile(False) == "first"
        assert s.DeserializeFromFile(False) == {"second": 2}
        assert s._SerDes__IsFileOpen(False) is True
        assert s.DeserializeFromFile(False) is None
        assert s._SerDes__IsFileOpen(False) is False
        assert s.DeserializeFromFile(False) == "first"
        assert reports() == []

    def test_opening_in_the_other_mode_is_refused(self, tmp_path, reports):
        s = _SerDes(str(tmp_path / "modes.bin"))
        s.SerializeToFile(1, autoCloseFile_=False)
        assert s.DeserializeFromFile() is None
        assert reports() == [E.FE_00828]
        assert s._SerDes__IsFileOpen(True) is True
        s.CloseFile()
        assert s.DeserializeFromFile(False) == 1
        assert s.SerializeToFile(2) is False
        assert reports() == [E.FE_00829]
        assert s._SerDes__IsFileOpen(False) is True

    def test_a_stored_none_closes_the_file(self, tmp_path):
        path = tmp_path / "none.bin"
        path.write_bytes(NONE_DUMP + pickle.dumps(2))
        s = _SerDes(str(path))
        assert s.DeserializeFromFile(False) is None
        assert s._SerDes__IsFileOpen(False) is False

    def test_the_first_write_replaces_the_file(self, tmp_path):
        path = tmp_path / "old.bin"
        path.write_bytes(pickle.dumps("old") + pickle.dumps("older"))
        s = _SerDes(str(path))
        s.SerializeToFile("new", False)
        s.SerializeToFile("newer")
        assert s.DeserializeFromFile(False) == "new" and s.DeserializeFromFile(False) == "newer"
        assert s.DeserializeFromFile() is None

    def test_missing_directories_are_created(self, tmp_path, reports):
        path = tmp_path / "a" / "b" / "c.bin"
        assert _SerDes(str(path)).SerializeToFile(3) is True
        assert pickle.loads(path.read_bytes()) == 3
        assert reports() == []

    def test_a_bare_file_name_needs_no_directory(self, tmp_path, monkeypatch, reports):
        monkeypatch.chdir(tmp_path)
        s = _SerDes("bare.bin")
        assert s.SerializeToFile("here") is True
        assert s.DeserializeFromFile() == "here"
        assert reports() == []

    def test_a_missing_file_cannot_be_read(self, tmp_path, reports):
        assert _SerDes(str(tmp_path / "nothing.bin")).DeserializeFromFile() is None
        assert reports() == [E.FE_00010]

    def test_failed_write_and_read_close_the_file(self, tmp_path, reports):
        path = tmp_path / "fail.bin"
        s = _SerDes(str(path))
        assert s.SerializeToFile(threading.Lock(), False) is False
        assert reports() == [E.FE_00008]
        assert s._SerDes__IsFileOpen(True) is False
        path.write_bytes(b"\x80\x05garbage")
        assert s.DeserializeFromFile(False) is None
        assert reports() == [E.FE_00009]
        assert s._SerDes__IsFileOpen(False) is False

    def test_cleanup_closes_and_forgets_the_path(self, tmp_path, reports):
        s = _SerDes(str(tmp_path / "c.bin"))
        s.CloseFile()
        s.SerializeToFile(1, False)
        s.CleanUp()
        assert s.filePath is None and s._SerDes__IsFileOpen(True) is False
        assert s.SerializeToFile(1) is False
        assert reports() == [E.FE_00438]


@pytest.mark.parametrize("path", [0, 2, True])
def test_a_file_descriptor_is_no_path(path, reports):
    s = _SerDes(path)
    assert s.DeserializeFromFile() is None
    assert reports() == [E.FE_00010]
    s.CloseFile()
