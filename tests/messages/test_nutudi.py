"""The framework message header: validation in its ordered steps with the codes of each refusal,
the sender check, broadcast bits, queries, equality, hash, clone and text form."""

import pytest

from msg_cases import case_outcomes, expect_outcome, run_cases

SETUP = """
import enum, pickle
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _SubsysMsgUtil as U
from tarvikrte._rfw.fwssys.fwmsg.msg.nutudi import _DezezadHeader as H, _EMsgHeaderCtorErrorID as Err

class Other(enum.IntEnum):
    B = 501002

def hdr(t, ch, c, l, s, r, skip=False):
    h = H(t, ch, c, l, s, r, bSkipCheck_=skip)
    bm = h._DezezadHeader__bm
    return (h.isValid, U.StringizeID(h.senderID), U.StringizeID(h.receiverID), None if bm is None else int(bm))

def ext(s, r, l=6, c=5):
    return hdr(T.eTIntraProcess, Ch.eChInterTask, c, l, s, r)

def internal(s, r):
    return hdr(T.eTIntraProcess, Ch.eChIntraTask, 5, 6, s, r)
"""

INVALID = "(False, 'None', 'None', None)"

# id: (expression, result, early console codes, logged codes)
CASES = {
    "unicast": ("ext(P.ePDontCare, 501002)", "(True, '501001', '501002', 0)", [], []),
    "receiver as member of another int enum": ("ext(P.ePDontCare, Other.B)", "(True, '501001', '501002', 0)", [], []),
    "receiver int keeps its type": ("type(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, Other.B).receiverID)",
                                    "<class 'int'>", [], []),
    "bad type": ("hdr(T.eTDontCare, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002)", INVALID,
                 ["UE_00002", "VFE_00542"], ["FE_00050"]),
    "type as plain integer": ("hdr(-101, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002)", INVALID,
                              ["UE_00002", "VFE_00542"], ["FE_00050"]),
    "bad channel": ("hdr(T.eTIntraProcess, Ch.eChInterProcess, 5, 6, P.ePDontCare, 501002)", INVALID,
                    ["UE_00003", "VFE_00542"], ["FE_00050"]),
    "dont-care channel": ("hdr(T.eTIntraProcess, Ch.eChDontCare, 5, 6, P.ePDontCare, 501002)", INVALID,
                          ["UE_00003", "VFE_00542"], ["FE_00050"]),
    "type and channel bad": ("hdr(T.eTOutgoing, Ch.eChNetwork, 5, 6, P.ePDontCare, 501002)", INVALID,
                             ["UE_00002", "VFE_00542"], ["FE_00050"]),
    "custom channel": ("hdr(T.eTIntraProcess, Ch.eChCustom, 5, 6, P.ePDontCare, 501002)",
                       "(True, '501001', '501002', 0)", [], []),
    "bad cluster": ("ext(P.ePDontCare, 501002, c=0)", INVALID, ["VFE_00542"], ["UE_00137", "UE_00135"]),
    "bad label": ("ext(P.ePDontCare, 501002, l=C.eCDontCare)", INVALID, ["VFE_00542"], ["UE_00138", "UE_00135"]),
    "broadcast as sender": ("ext(P.ePFwBroadcast, 501002)", INVALID, ["VFE_00542"], ["UE_00139", "UE_00135"]),
    "bad receiver": ("ext(P.ePDontCare, 1001)", INVALID, ["VFE_00542"], ["UE_00139", "UE_00135"]),
    "internal with differing peers": ("internal(P.ePDontCare, 501001)", INVALID, ["VFE_00544"], ["UE_00135"]),
    "no task manager": ("no_tmgr(lambda: ext(P.ePDontCare, 501002))", INVALID, [], []),
    "thread without badge": ("as_task(None, lambda: ext(P.ePDontCare, 501002))", INVALID, [], []),
    "thread with cleaned-up badge": ("as_task(501005, lambda: ext(P.ePDontCare, 501002))", INVALID, [], []),
    "internal": ("internal(P.ePDontCare, P.ePDontCare)", "(True, '501001', '501001', 0)", [], []),
    "internal without internal queue": ("as_task(501004, lambda: internal(P.ePDontCare, P.ePDontCare))", INVALID,
                                        ["VFE_00548"], ["UE_00135"]),
    "internal of a receiver without external queue": ("as_task(501003, lambda: internal(501003, 501003))",
                                                      "(True, '501003', '501003', 0)", [], []),
    "global broadcast": ("ext(P.ePDontCare, P.ePGlobalBroadcast)", "(True, '501001', 'ePGlobalBroadcast', 1)", [], []),
    "framework broadcast": ("ext(P.ePDontCare, P.ePFwBroadcast)", "(True, '501001', 'ePFwBroadcast', 2)", [], []),
    "task broadcast": ("ext(P.ePDontCare, P.ePXTaskBroadcast, l=9)", "(True, '501001', 'ePXTaskBroadcast', 4)", [], []),
    "broadcast without label": ("ext(P.ePDontCare, P.ePGlobalBroadcast, l=L.eLDontCare)", INVALID,
                                ["VFE_00551"], ["UE_00135"]),
    "anonymous receiver": ("ext(P.ePDontCare, P.ePDontCare)", INVALID, ["VFE_00550"], ["UE_00135"]),
    "sender without external queue": ("as_task(501003, lambda: ext(P.ePDontCare, 501002))",
                                      "(True, '501003', '501002', 0)", [], []),
    "receiver peer": ("ext(P.ePDontCare, P.ePBeprak)", "(True, '501001', '1002', 0)", [], []),
    "receiver without external queue": ("ext(P.ePDontCare, 501003)", INVALID, ["VFE_00554"], ["UE_00135"]),
    "unknown receiver": ("ext(P.ePDontCare, 501999)", INVALID, ["VFE_00553"], ["UE_00135"]),
    "unknown receiver peer": ("(PEERS.pop(P.ePTmrMgr), ext(P.ePDontCare, P.ePTmrMgr), PEERS.update({P.ePTmrMgr: 1003}))[1]",
                              INVALID, ["VFE_00552"], ["UE_00135"]),
    "receiver with cleaned-up badge": ("ext(P.ePDontCare, 501005)", INVALID, ["VFE_00553"], ["UE_00135"]),
    # The sender check: a named sender is the calling task, unless a framework task names it.
    "own identifier as sender": ("ext(501001, 501002)", "(True, '501001', '501002', 0)", [], []),
    "other task as sender": ("ext(501002, 501001)", INVALID, ["VFE_00547"], ["UE_00135"]),
    "main task as sender": ("ext(P.ePBeprak, 501002)", INVALID, ["VFE_00546"], ["UE_00135"]),
    "unknown sender": ("ext(501999, 501002)", INVALID, ["VFE_00547"], ["UE_00135"]),
    "framework task speaks for a peer": ("as_task(1002, lambda: ext(501002, 501001))",
                                         "(True, '501002', '501001', 0)", [], []),
    "framework task sends as timer manager": ("as_task(1002, lambda: ext(P.ePTmrMgr, 501001))",
                                              "(True, '1003', '501001', 0)", [], []),
    "skip check": ("hdr(T.eTIntraProcess, Ch.eChInterTask, 5, L.eLDontCare, P.ePDontCare, P.ePGlobalBroadcast, True)",
                   "(True, 'ePDontCare', 'ePGlobalBroadcast', 0)", [], []),
    "skip check without task manager": ("no_tmgr(lambda: hdr(T.eTDontCare, 1, 2, 3, 4, 5, True))",
                                        "(True, '4', '5', 0)", [], []),
}


outcomes = case_outcomes(SETUP, {k: v[0] for k, v in CASES.items()})


@pytest.mark.parametrize("case", list(CASES))
def test_validation(outcomes, case):
    _, result, early, logs = CASES[case]
    expect_outcome(outcomes[case], result, logs, early)


MORE = {
    "sender message": "ext(501002, 501001) and REC.logs[-1][2]",
    "fatal message": "hdr(T.eTDontCare, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002) and REC.logs[-1][2]",
    "invalid ids message": "ext(P.ePDontCare, 501002, c=0) and REC.logs[-1][2]",
    "equal headers": "H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002) == "
                     "H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, 501001, Other.B)",
    "equal hashes": "hash(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002)) == "
                    "hash(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, 501001, 501002))",
    "unequal receivers": "H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002) != "
                         "H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, P.ePBeprak)",
    "clone": "(lambda h: (lambda c: (c == h, c is h, c.isValid))(h.Clone()))"
             "(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, P.ePBeprak))",
    "clone failing its validation": "(lambda h: as_task(501002, h.Clone))"
                                    "(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, 501001, 501002))",
    "clone of a skipped header validates": "H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, "
                                           "P.ePDontCare, bSkipCheck_=True).Clone()",
    "text": "H(T.eTIntraProcess, Ch.eChInterTask, C.eCFrameworkActivity, 6, P.ePDontCare, P.ePBeprak).ToString()",
    "values text": "H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, P.ePBeprak).ToString(True)",
    # Identifiers given as members come back as the very members; the dump names none of their
    # classes (each would be looked up by module and name at every dump and load).
    "pickled members": "(lambda h, d: (d.find(b'_EMessage'), [getattr(pickle.loads(d), f) is getattr(h, f) for f in "
                       "('typeID', 'channelID', 'clusterID', 'labelID', 'senderID', 'receiverID')]))"
                       "(*(lambda h: (h, pickle.dumps(h, pickle.HIGHEST_PROTOCOL)))"
                       "(H(T.eTIntraProcess, Ch.eChInterTask, C.eCFrameworkActivity, L.eLDontCare, P.ePDontCare, "
                       "P.ePBeprak, bSkipCheck_=True)))",
    "pickled plain": "(lambda c: [type(getattr(c, f)).__name__ for f in ('clusterID', 'labelID', 'receiverID')])"
                     "(pickle.loads(pickle.dumps(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002))))",
    # a global named by its extension code as the code stands for
    "pickled names": "(lambda d: [n for op, a, _ in __import__('pickletools').genops(d) for n in ([a] if 'UNICODE' in "
                     "op.name else __import__('copyreg')._inverted_registry[a] if op.name.startswith('EXT') else [])])"
                     "(pickle.dumps(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, 501002)))",
    # A header built unchecked with a type that is no member has no compact form: it travels in its
    # full state and comes back as it was given.
    "pickled unchecked type": "(lambda c: (c.typeID, c.channelID is Ch.eChInterTask, c.clusterID, c.isValid))"
                              "(pickle.loads(pickle.dumps(H('weird', Ch.eChInterTask, 5, 6, 501001, 501002, "
                              "bSkipCheck_=True))))",
    "pickled": "(lambda h: (lambda c: (c == h, c is not h, c.senderID, type(c).__name__))"
               "(pickle.loads(pickle.dumps(h, pickle.HIGHEST_PROTOCOL))))"
               "(H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, P.ePBeprak))",
}


@pytest.fixture(scope="module")
def more():
    return run_cases(SETUP, MORE)


def test_reports_carry_the_rendered_values(more):
    assert more["sender message"]["reports"][-1][2] == (
        "Bad message header (error 8): failed to get the badge of the sender 501002.")
    assert more["fatal message"]["reports"][-1][2] == (
        "Bad message header (error 2): bad message type -100 or channel -202.")
    assert more["invalid ids message"]["reports"][-1][2] == (
        "Bad message header (error 1): invalid message identifiers (type -101, channel -202, cluster 0, label 6, "
        "sender ePDontCare, receiver 501002).")


def test_equality_hash_clone(more):
    assert more["equal headers"]["result"] == "True"
    assert more["equal hashes"]["result"] == "True"
    assert more["unequal receivers"]["result"] == "True"
    assert more["clone"]["result"] == "(True, False, True)"
    assert more["clone failing its validation"]["result"] == "None"
    assert more["clone failing its validation"]["early"] == ["VFE_00547"]
    assert more["clone of a skipped header validates"]["result"] == "None"
    assert more["clone of a skipped header validates"]["early"] == ["VFE_00550"]


def test_text_forms_and_pickle(more):
    assert more["text"]["result"] == ("'MessageHeader(type=-101, channel=-202, cluster=eCFrameworkActivity, "
                                      "label=6, sender=501001, receiver=1002)'")
    assert more["values text"]["result"] == ("'type=-101, channel=-202, cluster=5, label=6, sender=501001, "
                                             "receiver=1002'")
    assert more["pickled"]["result"] == "(True, True, 501001, '_DezezadHeader')"
    assert more["pickled members"]["result"] == "(-1, [True, True, True, True, True, True])"
    assert more["pickled plain"]["result"] == "['int', 'int', 'int']"
    assert more["pickled unchecked type"]["result"] == "('weird', True, 5, True)"
    # One function names the whole header in the dump: it rebuilds it in one native call.
    assert more["pickled names"]["result"] == "['tarvikrte._rfw.fwssys.fwmsg.msg.nutudi', '_Rebuild']"


# The host's process-wide serialisation tables belong to applications: importing the runtime and
# sending a message through it leave them as they were, so an application can take every extension
# code of the range kept for private use. What the application pickles itself with the host's
# serialiser (a message or header of the runtime) names its rebuild by module and name, and loads.
REBUILDS = {
    "tarvikrte._rfw.fwssys.fwmsg.msg.dezezad": (7, None, 5, 6, 501001, -101, -202, 501002, 0, 8704),
    "tarvikrte._rfw.fwssys.fwmsg.msg.nutudi": (5, 6, 501001, -101, -202, 501002, 0, 8704),
    "tarvikrte._rfw.fwssys.fwmsg.apiimpl.fofufu": (7, None, 5, 6, 501001, -101, -202, 501002, 0, 8704),
    "tarvikrte._rfw.fwssys.fwmsg.apiimpl.samolam": (5, 6, 501001, -101, -202, 501002, 0, 8704),
}


def test_the_runtime_leaves_the_hosts_serialisation_tables_to_applications(snippet):
    res = snippet(f"""
        import copyreg, importlib, pickle, pickletools
        def tables():
            return [dict(t) for t in (copyreg._extension_registry, copyreg._inverted_registry,
                                      copyreg._extension_cache, copyreg.dispatch_table)]
        before = tables()
        import tarvik
        E = tarvik.EExecutionCmdID

        class Rx(tarvik.Task):
            def __init__(self):
                c = tarvik.TaskConfig(); c.isExternalQueueEnabled = True; c.isExternalQueueBlocking = True
                super().__init__(taskConfig_=c)
                self.got = None
            def ProcessExternalMessage(self, xmsg_):
                self.got = xmsg_.msgPayload.GetParameter("x")
                return E.STOP

        class Tx(tarvik.Task):
            def RunXTask(self):
                self.uid = tarvik.SendMessage(rx.taskUID, 1, 1, {{"x": [1, 2]}})
                return E.STOP

        assert tarvik.StartTarvik("--suppress-start-preamble")
        rx = Rx(); rx.Start(); tx = Tx(); tx.Start()
        assert tx.Join(20000) and rx.Join(20000) and tx.uid > 0 and rx.got == [1, 2]
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
        assert tables() == before, "changed by the import or the send"
        for name, values in {REBUILDS!r}.items():
            obj = importlib.import_module(name)._Rebuild(*values)
            dump = pickle.dumps(obj)
            names = [a for op, a, _ in pickletools.genops(dump) if "UNICODE" in op.name]
            assert not any(op.name.startswith("EXT") for op, _, _ in pickletools.genops(dump)), name
            assert names == [name, "_Rebuild"], names
            copy = pickle.loads(dump)
            assert type(copy) is type(obj) and (copy == obj if "Header" in type(obj).__name__ else
                                                copy.header == obj.header and copy.uniqueID == obj.uniqueID), name
        assert tables() == before, "changed by the application's pickling"
        for code in range(240, 256):
            copyreg.add_extension("app_private", f"Cls{{code}}", code)
        print("tables-ok")
        """)
    assert res.returncode == 0 and "tables-ok" in res.stdout, res.stdout + res.stderr
