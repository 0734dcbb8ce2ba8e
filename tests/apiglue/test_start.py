"""The framework start routine through a stand-in life-cycle manager: its refusals with their
codes, the option words and the owner pass token, the second start, and two concurrent starts
serialised by the start lock. Each case runs in a fresh interpreter."""

import textwrap

import pytest

from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwctrl.tesuv import _FwApiConnectorAP as AP, _ApiLock
from tarvikrte._rfw.fwssys.fwctrl.lokop import _Lokop as L
from tarvikrte._rfwa.gunim import _Gunim
from tarvikrte._rfwg import rukador

class CN:
    def FwCNStopZunFW(self): return True

class Record:
    syncSem = None

class Mgr:
    '''The life-cycle manager's start operations: what they were given, what they answer.'''
    def __init__(self, policy="policy", record=True, delay=0.0):
        self.policy, self.record, self.delay, self.calls = policy, record, delay, []
        self.lock = _ApiLock()
    def _CreateStartupPolicy(self, ppass_):
        self.calls.append(("policy", ppass_))
        return self.policy
    def _CreateZubesa(self, startupPolicy_, startOptions_):
        self.calls.append(("zubesa", startupPolicy_, startOptions_))
        time.sleep(self.delay)
        if not self.record:
            return None
        AP._APSetFwApiConnector(CN(), self.lock)   # published at the end of a successful set-up
        return Record()

def mark(name):
    print("MARK-" + name, flush=True)
"""


run = snippet_runner(PRELUDE, ok="last")


# (manager set-up, answer, codes reported)
OUTCOMES = [
    ("None", False, [E.UE_00162]),
    ("Mgr(policy=None)", False, []),
    ("Mgr(record=False)", False, [E.UE_00162]),
    ("Mgr()", True, []),
]


@pytest.mark.parametrize("mgr,answer,codes", OUTCOMES, ids=["no-manager", "no-policy", "no-manager-set-up", "ok"])
def test_start_outcomes(snippet, mgr, answer, codes):
    out = run(snippet, f"""
        fakes.SetLcManagerStart({mgr})
        assert L.FwApiStartZunFW() is {answer}
        assert _Gunim._GetInstance()._isFrozen
        assert L.FwApiIsFwAvailable() is {answer}
    """)
    assert codes_in(out) == codes, out


def test_an_invalid_configuration_is_refused_and_stays_frozen(snippet):
    out = run(snippet, """
        m = Mgr()
        fakes.SetLcManagerStart(m)
        _Gunim._ConfigureRtePolicy("not a policy")
        assert not _Gunim._GetInstance()._isValid
        mark("START")
        assert L.FwApiStartZunFW() is False and m.calls == [] and not L.FwApiIsFwAvailable()
    """)
    assert codes_in(out.split("MARK-START")[1]) == [E.UE_00210], out


# (start options, option words handed to the manager, token is the first hash alone)
OPTIONS = [
    ("None", None, True),
    ("'  -a \\t  -b\\n '", ["-a", "-b"], False),
    ("'   '", None, True),
    ("''", None, True),
    ("['x  y']", ["x  y"], False),
    ("[]", [], True),
    ("('a', 'b')", ("a", "b"), True),
]


@pytest.mark.parametrize("opts,words,first_only", OPTIONS)
def test_option_words_and_owner_token(snippet, opts, words, first_only):
    run(snippet, f"""
        m = Mgr()
        fakes.SetLcManagerStart(m)
        opts = {opts}
        before = list(opts) if isinstance(opts, list) else None
        assert L.FwApiStartZunFW(opts)
        (_, token), (_, policy, passed) = m.calls
        assert passed == {words!r} and policy == "policy" and isinstance(token, int)
        assert (token == L._Lokop__HelperA(None)) is {first_only}
        if isinstance(opts, list):
            assert opts == before and passed is opts      # passed on unchanged, not copied or split
        if {words!r} and isinstance({words!r}, list):
            assert token == L._Lokop__HelperA({words!r})
    """)


def test_a_second_start_is_refused_while_one_runs(snippet):
    out = run(snippet, """
        m = Mgr()
        fakes.SetLcManagerStart(m)
        req = type("R", (), {"_hpK": rukador._EApiCmdID.eStartZunFW, "_hpA": (), "_hpA2": {}})()
        assert rukador._HMAIF(req) is True
        mark("SECOND")
        assert rukador._HMAIF(req) is False and len(m.calls) == 2
    """)
    assert codes_in(out.split("MARK-SECOND")[1]) == [E.UE_00001], out


def test_two_concurrent_starts_are_serialised(snippet):
    out = run(snippet, """
        m = Mgr(delay=0.3)
        fakes.SetLcManagerStart(m)
        answers, go = [], threading.Barrier(2, timeout=20)
        def start():
            go.wait()
            answers.append(L.FwApiStartZunFW())
        threads = [threading.Thread(target=start) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert sorted(answers) == [False, True], answers
        assert [c[0] for c in m.calls] == ["policy", "zubesa"]   # one manager only
    """)
    assert codes_in(out) == [E.UE_00001], out


def test_exit_with_a_daemon_thread_inside_a_start(snippet):
    res = snippet(PRELUDE + textwrap.dedent("""
        m = Mgr(delay=30)
        fakes.SetLcManagerStart(m)
        t = threading.Thread(target=L.FwApiStartZunFW, daemon=True)
        t.start()
        deadline = time.monotonic() + 20
        while len(m.calls) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        print("leaving", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "leaving" in res.stdout, res.stdout + res.stderr
