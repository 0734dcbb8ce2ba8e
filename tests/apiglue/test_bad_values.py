"""Bad values at the public front end get the answer the same call gives every other value that does
not fit (its error line where it has one, and none or false); none escapes as an exception, and no
call answers with a host error still set (the host then raises SystemError)."""

import pytest

HELPERS = """
import math, tarvik

class Bad:
    def __str__(self): raise RuntimeError("str")
    def __repr__(self): raise RuntimeError("repr")
    def __format__(self, spec): raise RuntimeError("format")
    def __index__(self): raise RuntimeError("index")
    def __int__(self): raise RuntimeError("int")
    def __hash__(self): raise RuntimeError("hash")

class EvilDict(dict):
    def __iter__(self): raise RuntimeError("EvilDict iter")
    def keys(self): raise RuntimeError("EvilDict keys")
    def __len__(self): raise RuntimeError("EvilDict len")
    def copy(self): raise RuntimeError("EvilDict copy")

def square(x_):
    return x_ * x_

def answer(expr):
    try:
        print("ANSWER", repr(eval(expr)), flush=True)
    except BaseException as x:
        print("ANSWER raised", type(x).__name__, x, flush=True)
"""

PAYLOAD_CASES = [
    ("pl.GetParameter([])", "None"),
    ("pl.GetParameter(Bad())", "None"),
    ("pl.IsIncludingParameter({})", "False"),
    ("pl.SetParameter([], 1)", "False"),
    ("pl.SetParameter(Bad(), 1)", "False"),
    ("pl.UpdatePayloadContainer(EvilDict(a=1))", "False"),
    ("pl.UpdatePayloadContainer(EvilDict(a=1), bShallowCopy_=False)", "False"),
]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("expr, expected", PAYLOAD_CASES, ids=[e for e, _ in PAYLOAD_CASES])
def test_payload_answers_a_key_or_dictionary_it_cannot_use_as_refused(snippet, expr, expected):
    state = "(pl.numParameters, pl.GetParameter('a'))"
    code = HELPERS + f"pl = tarvik.Payload({{'a': 1}})\nanswer({expr!r})\nanswer({state!r})\n"
    res = snippet(code)
    # the refusal leaves the payload as it was
    assert f"ANSWER {expected}\nANSWER (1, 1)\n" in res.stdout, res.stdout + res.stderr


@pytest.mark.timeout(120)
@pytest.mark.parametrize("expr", ["k.numParameters", "k.UpdateContainer(EvilDict(a=1))"])
def test_framework_payload_raises_the_dictionarys_own_error_never_one_left_pending(snippet, expr):
    code = HELPERS + (
        "from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat\n"
        "class Lying(dict):\n    def __len__(self): raise RuntimeError('EvilDict len')\n"
        "k = _Kugigat(Lying(a=1), bShallowCopy_=False)\n"
        f"answer({expr!r})\n")
    res = snippet(code)
    assert "ANSWER raised RuntimeError EvilDict len\n" in res.stdout, res.stdout + res.stderr


# (the call, its answer, the refusal's code and a part of its text where it logs one)
FRAMEWORK_CASES = [
    ("setattr(tarvik.TaskConfig(), 'runPhaseFrequencyMS', math.nan)", "None", "-20182", "of nan ms"),
    ("setattr(tarvik.TaskConfig(), 'runPhaseFrequencyMS', math.inf)", "None", "-20182", "of inf ms"),
    ("setattr(tarvik.TaskConfig(), 'runPhaseMaxProcessingTimeMS', math.nan)", "None", "-20184", "of nan ms"),
    ("tarvik.XProcess(Bad())._Start()", "False", "-20034", "Invalid callback <Bad object>"),
    ("tarvik.XProcess(square, maxSDSize_=Bad())._Start(3)", "False", "-20252", "size <Bad object>"),
    ("tarvik.XProcess(42)._Start()", "False", "-20034", "Invalid callback 42"),
]


@pytest.mark.timeout(180)
def test_framework_calls_refuse_bad_values_with_their_error_line(snippet):
    calls = "".join(f"answer({expr!r})\nprint('MARK', flush=True)\n" for expr, *_ in FRAMEWORK_CASES)
    code = HELPERS + "tarvik.StartTarvik(['--suppress-start-preamble'])\n" + calls + (
        "tarvik.StopTarvik()\ntarvik.JoinTarvik()\nprint('END', flush=True)\n")
    res = snippet(code, timeout=150)
    assert res.returncode == 0 and "END" in res.stdout, res.stdout + res.stderr
    parts = res.stdout.split("MARK\n")
    for (expr, answer, code_, text), part in zip(FRAMEWORK_CASES, parts):
        assert f"ANSWER {answer}\n" in part, (expr, part)
        assert code_ in part and text in part, (expr, part)
