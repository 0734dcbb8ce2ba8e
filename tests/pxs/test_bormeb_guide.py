"""The token layout guide and the token header. Forced guides are built in this process (they are
never registered); the singleton is process-wide, so its cases run in an interpreter of their own."""

import pickle
import textwrap
import types

import pytest

import tarvikrte.api
from pxs_helpers import Guide, Header, PSXcp, no_block_left_behind  # noqa: F401

OFFSET = 2147483648
MAX_SD = 2146435072


@pytest.fixture
def guide():
    return Guide(False, True)


def test_header_serialises_to_one_length_over_the_whole_range(guide):
    h = guide._headerSize
    assert guide._initialPayload == pickle.dumps(Header(OFFSET)) and len(guide._initialPayload) == h
    for sz in (OFFSET, OFFSET + 1, OFFSET + 255, OFFSET + 65536, OFFSET + 2**24, OFFSET + 2**30,
               OFFSET + MAX_SD, OFFSET + guide._maxTokenPldSize):
        data = pickle.dumps(Header(sz))
        assert len(data) == h, sz
        assert pickle.loads(data)._sz == sz


@pytest.mark.parametrize(
    "disabled, tracking, max_xcp",
    [(False, True, 9728), (True, False, 0)],
)
def test_sizes_and_limits(disabled, tracking, max_xcp):
    g = Guide(disabled, True)
    h = g._headerSize
    assert (g._isTrackingProcessXcp, g._maxXcpPayloadSize) == (tracking, max_xcp)
    assert g._headerOffset == OFFSET and g._maxProcessSDataSize == MAX_SD
    assert g._minProcessSDataSize == 4 and g._processFailurePayload == pickle.dumps(None)
    assert g._minTokenPldSize == h + 4 and g._maxTokenPldSize == h + 512 + MAX_SD
    assert g._defaultProcessSDataSize == 10240 and Guide._PxsTokenGuide__DPSDS == 10240


@pytest.mark.parametrize(
    "disabled, requested, extra",
    [
        (False, None, 10752),
        (False, 10240, 10752),
        (False, 9728, 10240),
        (False, 100, 10240),
        (True, 100, 612),
        (True, None, 10752),
        (True, MAX_SD, 512 + MAX_SD),
    ],
)
def test_process_payload_size(disabled, requested, extra):
    g = Guide(disabled, True)
    assert g._GetProcessPayloadSize(requested) == g._headerSize + extra


@pytest.mark.parametrize(
    "public, default",
    [(1, 4), (4, 4), (5000, 5000), (MAX_SD, MAX_SD), (MAX_SD + 1, MAX_SD), (2**70, MAX_SD), (0, 10240),
     (-3, 10240), (5000.0, 10240), ("5000", 10240), (None, 10240)],
)
def test_default_supplied_data_size_from_the_front_end(monkeypatch, public, default):
    monkeypatch.setattr(tarvikrte.api, "EXmpPredefinedID", types.SimpleNamespace(DefaultSuppliedDataMaxSize=public))
    assert Guide(False, True)._defaultProcessSDataSize == default


def test_default_supplied_data_size_without_the_front_end_member(monkeypatch):
    monkeypatch.delattr(tarvikrte.api, "EXmpPredefinedID")
    assert Guide(False, True)._defaultProcessSDataSize == 10240


def test_the_front_end_default():
    assert tarvikrte.api.EXmpPredefinedID.DefaultSuppliedDataMaxSize == 10240


def test_a_forced_guide_is_never_registered():
    Guide(False, True)
    Guide(True, True)
    assert Guide._mstr is None


def test_the_singleton(snippet):
    res = snippet(textwrap.dedent("""
        import os, sys
        from pxs_helpers import *
        first = Guide(True)
        assert Guide._mstr is first and token_class()._GetTokenGuide() is first
        forced = Guide(False, True)                 # a forced guide with the other switch coexists
        assert Guide._mstr is first and forced._isTrackingProcessXcp
        try:
            Guide()
        except PSXcp as e:
            print("refused", e.code, e.message is not None)
        assert Guide._mstr is first
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split() == ["refused", "None", "True"]


def test_a_guide_is_built_once():
    g = Guide(False, True)
    with pytest.raises(TypeError):
        g.__init__(True, True)
    assert g._isTrackingProcessXcp


def test_header_field_and_cycle():
    h = Header(5)
    h._sz = [h]
    assert h._sz[0] is h
    assert pickle.loads(pickle.dumps(Header(OFFSET)))._sz == OFFSET
