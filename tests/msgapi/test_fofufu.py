"""The public message: construction (never logs; a refused message takes nothing over), the
payload's attachment, the text form, the clean-up (the container handed over, never emptied) and the
serialisation (whole, rebuilt unchecked; a by-reference or custom payload left out of the dump)."""

import pytest

from xmsg_cases import case_outcomes, expect_outcome

SETUP = """
def inner(h):
    return h.__getstate__()[0]

def hdr():
    return H(5, 6, 501002, 501001)

def q(m):
    return (m.isValid, m.uniqueID, m.header is not None, m.payload is not None, m.isZunMsg, m.isFwMsg)

class Plain(IPayload):
    # a payload of the application (unpicklable): by reference unless `marshal`, custom with `custom`
    def __init__(self, valid=True, marshal=False, custom=False):
        self.flags = (valid, marshal, custom)
        self.unpicklable = lambda: None

    isValidPayload = property(lambda self: self.flags[0])
    isMarshalingRequired = property(lambda self: self.flags[1])
    isCustomMarshalingRequired = property(lambda self: self.flags[2])
    numParameters = property(lambda self: 1)

BAD = H(5, 6, 501002, 'x')

class Adopting(IXPayload):
    # a public payload whose container is the application's own dictionary
    def __init__(self, d):
        self.d, self.detached = d, 0
    isValidPayload = property(lambda self: self.d is not None)
    isMarshalingRequired = property(lambda self: self.d is not None)
    isCustomMarshalingRequired = property(lambda self: False)
    numParameters = property(lambda self: 0 if self.d is None else len(self.d))
    def DetachContainer(self):
        self.detached += 1
        d, self.d = self.d, None
        return d

class Boom(XPayload):
    @property
    def isMarshalingRequired(self):
        raise RuntimeError("boom")

def cleaned(m):
    h = m.header
    m.CleanUp()
    return (q(m), h.isValid, m.AttachPayload(XPayload({1: 2})), m.ToString())

def attach_sequence():
    p, qq = XPayload({1: 1}), XPayload({2: 2})
    m = F(9, hdr(), payld_=p)
    return (m.AttachPayload(None) is p, m.payload is p, m.AttachPayload(qq) is p, m.payload is qq,
            m.AttachPayload(Plain(valid=False)) is qq, m.AttachPayload({3: 3}) is qq, m.payload is qq)

def refused_takes_nothing(payload):
    h = hdr()
    m = F(1, h, payld_=payload)
    return (q(m), h.isValid, m.ToString())

def clean_with(payload, cont=None):
    m = F(3, hdr(), payld_=payload)
    m.CleanUp()
    return (payload.detached, payload.isValidPayload, cont)

def raising():
    m = F(6, hdr(), Boom({1: 2}))
    h = m.header
    try:
        m.CleanUp()
    except RuntimeError as e:
        return (str(e), h.isValid, m.header, m.isValid)

def dump_names(m):
    # a global named by its extension code as the code stands for
    import copyreg, pickletools
    ops = pickletools.genops(pickle.dumps(m))
    return [n for op, a, _ in ops
            for n in ([a] if 'UNICODE' in op.name else copyreg._inverted_registry[a] if op.name.startswith('EXT') else [])]

def let_go_with_message():
    # the payload goes at once with the message that holds it, without a collection
    import weakref
    p = Plain()
    m = F(14, hdr(), payld_=p)
    ref = weakref.ref(p)
    del p
    held = ref() is not None
    gc.disable()
    try:
        del m
        return held, ref() is None
    finally:
        gc.enable()

def pickled(payload):
    m = F(11, hdr(), payld_=payload)
    dump = pickle.dumps(m)
    r = no_tmgr(lambda: pickle.loads(dump))
    return (q(r), r.header == m.header, r.header is m.header, type(r.payload).__name__)
"""

# id: (expression, result, logged codes); a message logs nothing and prints nothing.
CASES = {
    "valid": ("(lambda m: (q(m), m.isInternalMsg, m.isBroadcastMsg, m.Clone(), m.ToString()))(F(7, hdr()))",
              "((True, 7, True, False, True, False), False, False, None, "
              "'XMessage(uid=7, header=[cluster=5, label=6, sender=501001, receiver=501002, internal=False], "
              "numParameters=0)')", []),
    "broadcast": ("F(7, H(5, 6, X.Broadcast, 501001)).isBroadcastMsg", "True", []),
    "number stored unchecked": ("[F(u, hdr()).uniqueID for u in (None, 0, -3, 'x')]", "[None, 0, -3, 'x']", []),
    "payload and text": ("(lambda m: (q(m), m.ToString()[-16:]))(F(8, hdr(), XPayload({1: 1, 2: 2})))",
                         "((True, 8, True, True, True, False), 'numParameters=2)')", []),
    "framework payload": ("q(F(8, hdr(), payld_=_Kugigat({1: 1})))", "(True, 8, True, True, True, False)", []),
    "framework header refused": ("(lambda h: (q(F(1, h)), h.isValid))(inner(hdr()))",
                                 "((False, None, False, False, False, False), True)", []),
    "invalid header refused": ("q(F(1, BAD))", "(False, None, False, False, False, False)", []),
    "no header": ("q(F(1, None))", "(False, None, False, False, False, False)", []),
    "dictionary refused": ("refused_takes_nothing({1: 2})", "((False, None, False, False, False, False), True, '')", []),
    "invalid payload refused": ("refused_takes_nothing(Plain(valid=False))",
                                "((False, None, False, False, False, False), True, '')", []),
    "detached payload refused": ("(lambda p: (p.DetachContainer(), refused_takes_nothing(p))[1])(XPayload({1: 1}))",
                                 "((False, None, False, False, False, False), True, '')", []),
    "attach": ("attach_sequence()", "(True, True, True, True, True, True, True)", []),
    "attach to an invalid message": ("F(1, None).AttachPayload(XPayload({1: 2}))", "None", []),
    # Clean-up: the header goes with the message; a marshaled public payload hands its container
    # over, which stays filled (it may be the application's own dictionary).
    "clean-up": ("cleaned(F(4, hdr(), XPayload({1: 2})))",
                 "((False, None, False, False, False, False), False, None, '')", []),
    "container handed over, not emptied": ("(lambda d: clean_with(XPayload(d, False), d))({1: 2})",
                                           "(1, False, {1: 2})", []),
    "the application's own dictionary stays filled": ("(lambda d: clean_with(Adopting(d), d))({1: 2})",
                                                      "(1, False, {1: 2})", []),
    "by-reference payload kept": ("(lambda d: clean_with(XPayload(d, True), d))({1: 2})", "(0, True, {1: 2})", []),
    "framework payload untouched": ("(lambda p: (F(3, hdr(), p).CleanUp(), p.isValidPayload, p.container))"
                                    "(_Kugigat({1: 2}))", "(None, True, {1: 2})", []),
    "payload detached before": ("(lambda p: (p.DetachContainer(), clean_with(p))[1])(XPayload({1: 2}))",
                                "(1, False, None)", []),
    "twice": ("(lambda m, p: (m.CleanUp(), m.CleanUp(), p.detached))(*(lambda p: (F(3, hdr(), p), p))(XPayload({1: 2})))",
              "(None, None, 1)", []),
    "header cleaned up outside": ("(lambda m: (m.header.CleanUp(), q(m), m.AttachPayload(None), m.ToString(), "
                                  "m.payload.detached, m.CleanUp(), m.header, m.payload))(F(5, hdr(), XPayload({1: 2})))",
                                  "(None, (False, 5, True, True, False, False), None, '', 0, None, None, None)", []),
    "raising payload still releases the header": ("raising()", "('boom', False, None, False)", []),
    "payload let go with its message": ("let_go_with_message()", "(True, True)", []),
    # Serialisation.
    "pickled with its payload inside": ("pickled(XPayload({'k': 'v'}))", "((True, 11, True, True, True, False), True, False, 'XPayload')", []),
    "by-reference payload left out": ("pickled(Plain())", "((True, 11, True, False, True, False), True, False, 'NoneType')", []),
    "custom payload left out": ("pickled(Plain(marshal=True, custom=True))",
                                "((True, 11, True, False, True, False), True, False, 'NoneType')", []),
    "restored payload's content": ("(lambda m: pickle.loads(pickle.dumps(m)).payload.GetParameter('k'))"
                                   "(F(12, hdr(), XPayload({'k': [1, 2]})))", "[1, 2]", []),
    # The dump names one function, which rebuilds the message with both its headers in one native call.
    "compact dump": ("dump_names(F(11, hdr()))", "['tarvikrte._rfw.fwssys.fwmsg.apiimpl.fofufu', '_Rebuild']", []),
    "compact header dump": ("dump_names(hdr())", "['tarvikrte._rfw.fwssys.fwmsg.apiimpl.samolam', '_Rebuild']", []),
    "pickled cleaned-up": ("(lambda m: (m.CleanUp(), q(pickle.loads(pickle.dumps(m)))))(F(13, hdr()))",
                           "(None, (False, None, False, False, False, False))", []),
}


outcomes = case_outcomes(SETUP, {k: v[0] for k, v in CASES.items()})


@pytest.mark.parametrize("case", list(CASES))
def test_message(outcomes, case):
    _, result, logs = CASES[case]
    expect_outcome(outcomes[case], result, logs, [])
