#!/usr/bin/env python3
"""Measures how far the runtime's C++ core below the faces is typed, and checks that the library
code reads no attribute of the runtime's own objects by its Python name.

    python3 tools/typed_core.py          # prints the counts; exit status 1 when a read is found
    python3 tools/typed_core.py -v       # also lists every read by name the check looked at

The counts, per area, in the library code (every C++ file under src/tarvikrte but the faces, the
`*_ext.cpp` files, where Python values become C++ values):
- handles: mentions of `nb::handle` and `nb::object`;
- by name: reads of attributes by name (`.attr(`, `PyObject_GetAttr...`, `nb::getattr`);
- none tests: `IsNone(` tests.

The check. The runtime's own objects are reached through their C++ interfaces; a Python name is
read only on an object that the runtime does not own (the application's tasks, callbacks,
payloads and exceptions, the front end's objects, the host's modules and objects). So:
- The names of the runtime's own objects are the names its faces bind: every identifier that a
  face writes as a text (a class, operation, property, attribute or member it binds), except the
  names of parameters, of modules it imports and of what it reads itself.
- A read by name is every attribute read, test or method call by name in the library code
  (`.attr(...)`, `nb::getattr`, `nb::hasattr`, `PyObject_GetAttr...`, `PyObject_HasAttr...`,
  `PyObject_CallMethod...`), every reference to an attribute of one of the runtime's own modules
  (`native::HostRef`), and every call of a function that makes such a read with the name its
  caller hands it (found by the check itself, through any number of such functions).
- Its name is followed to what the code writes: a text, a text of the text database
  (`_EGilado::e...`), a constant, a table or an interned name of the same file.
A read fails the check when its name is a name the runtime binds and is not ENTITLED (a name that
the objects the runtime may read by name also answer, named once below with its reason), unless
it lies in one of the READERS, the functions that read by name only objects of those kinds, or in
one of the PENDING functions, whose reads of the runtime's own objects are still to be typed
(listed with the reason they stay, and counted). A read whose name the check cannot follow fails
too: a read the check cannot judge is never passed. So does an entry of those two lists that no
read needs any more, so that they stay true.
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "src" / "tarvikrte"
TEXTS = PACKAGE / "_rfw" / "fwtdb" / "texts"

# The areas a message, a start and a stop cross, by path under src/tarvikrte; the rest together.
AREAS = [
    ("tasks (fwcore/ipc/tsk)", "_rfw/fwssys/fwcore/ipc/tsk/"),
    ("services (fwcore/ipc/fws)", "_rfw/fwssys/fwcore/ipc/fws/"),
    ("messages (fwmsg)", "_rfw/fwssys/fwmsg/"),
    ("life cycle (fwcore/lc)", "_rfw/fwssys/fwcore/lc/"),
    ("the rest", ""),
]

# Names that the runtime binds and that the objects it may read by name answer too, by the kind of
# object that answers them. A read of one of these names is taken for a read of such an object.
_ENTITLED_GROUPS = [
    ("The host's type and object protocol: every Python class and instance answers these.",
     ["__name__", "__qualname__", "__init__", "__doc__", "__str__", "__module__", "__class__", "__dict__",
      "__reduce_ex__", "__iter__", "__getitem__", "__mro__", "__self__"]),
    ("The host's enumerations (the runtime's enumeration classes are host enumerations; a member's "
     "name and value are the host's), and the enumeration module.",
     ["name", "value", "Enum", "unique"]),
    ("The host's threads, locks, semaphores and events, which framework threads and the start and "
     "stop handshakes use.",
     ["acquire", "release", "is_alive", "start", "native_id", "is_set"]),
    ("The host's system and argument parser: exit through the host, and the exit code of its "
     "SystemExit.",
     ["exit", "code"]),
    ("The host's multiprocessing resource tracker, whose lock the fork handlers take.",
     ["_lock"]),
    ("The callbacks of an application's task instance, which the runtime calls on that instance.",
     ["SetUpXTask", "RunXTask", "TearDownXTask", "ProcessExternalMessage", "ProcessInternalMessage"]),
    ("The front end's payload interface, which an application's payload implements: the message "
     "path asks a payload it did not make through it.",
     ["isValidPayload", "isMarshalingRequired", "isCustomMarshalingRequired", "DetachContainer",
      "SerializePayload", "DeserializePayload"]),
    ("The host address records of the runtime configuration, host named tuples of the front end.",
     ["ip", "port"]),
]
ENTITLED = {name: reason for reason, names in _ENTITLED_GROUPS for name in names}

# The functions that read by name only objects the runtime does not own, by the kind of object and
# the reason. A read in one of them passes; a function that reads the name its caller hands it is
# not followed to its callers when it is one of these. A key is a function's name, or
# "path:function" for a name that other files use too.
_READER_GROUPS = [
    ("The host's modules and objects that the runtime uses by their names: the enumeration module's "
     "bases, the builtins, the host modules kept by reference, a host process, a shared-memory "
     "block and the resource tracker told of it, the fork server's preload list, the host functions a module keeps under the names it "
     "gives them, the fields of a host thread that its bootstrap reads.",
     ["_native/fwenum.cpp:EnumBaseClass", "_rfw/fwssys/fwcore/ipc/tsk/marufe.cpp:RunTarget", "_native/fwenum.cpp:CreateEnumBase", "Builtin", "ImportHost",
      "_rfw/fwssys/fwmp/latupin.cpp:_EndAllChildren", "_rfw/fwssys/fwmp/latupin.cpp:PreloadRuntimeInForkServer",
      "_rfw/fwssys/fwmp/pxs/bormeb.cpp:BlockSize", "_rfw/fwssys/fwmp/pxs/bormeb.cpp:WriteToStartedTracker",
      "_rfw/fwssys/fwmp/pxs/bormeb.cpp:TellTracker", "_rfw/fwssys/fwcore/types/sidalir.cpp:_GetCpuCoresCount",
      "_rfw/fwssys/fwcore/types/sidalir.cpp:_IsGilDisabled"]),
    ("A face's class that the face makes when its name is first read on the face's module (a lazy "
     "attribute of a face the package does not load at once).",
     ["_rfw/fwssys/fwcore/base/muzuk.cpp:g_classAttr"]),
    ("The front end's classes and enumeration members, taken from the front end's module.",
     ["_native/frontend.cpp:Lookup", "_rfwa/gunim.cpp:PolicyOf", "_rfwa/gunim.cpp:_Load",
      "_rfw/fwssys/fwmp/api/kunad.cpp:_CheckFrontEndValues", "_rfw/fwssys/fwmsg/apiimpl/samolam.cpp:Member",
      "_rfwg/rukador_api.cpp:ReportFailure", "_rfwg/rukador_api.cpp:_HMAIF"]),
    ("What a Python subclass defines itself: the override of a hook, found by a look-up that skips "
     "what the runtime's own class binds.",
     ["FindOverride", "_native/pyclass.cpp:Call", "_native/pyclass.cpp:Has"]),
    ("The object protocol's operations, which the protocol asks by their names of any object that "
     "takes part in it (a Python class on the protocol, a Python subclass overriding one).",
     ["_rfw/fwssys/fwcore/types/fiblif.cpp:_HasMember", "_rfw/fwssys/fwcore/types/fiblif.cpp:BuiltinStr",
      "_rfw/fwssys/fwcore/types/fiblif.cpp:ToString", "_rfw/fwssys/fwcore/types/fiblif.cpp:Delete",
      "_rfw/fwssys/fwcore/types/fiblif.cpp:_CleanUpHeld", "_rfw/fwssys/fwcore/types/fiblif.cpp:_ToStringHeld",
      "_native/iface.cpp:Answer"]),
    ("The application's objects: its callbacks and callables, the attributes an application asks to "
     "count, the profile handler records (host named tuples).",
     ["_rfw/fwssys/fwcore/base/sotuf.cpp:_EvaluateSpec", "_rfw/fwssys/fwcore/base/geziner.cpp:_GetNumAttributes",
      "_rfw/fwssys/fwmt/utask/tobsug.cpp:Callback", "_rfw/fwssys/fwcore/types/fiblif.cpp:_ApplyProfileHandlers"]),
    ("An object that is no runtime object, asked after the runtime's own was asked through C++: a "
     "stand-in of a test implementing a runtime interface in Python, an application's implementation "
     "of a front-end interface, an object a Python override answers instead, an argument that is no "
     "member of the enumeration asked about.",
     ["MapForeignExecState", "_rfw/fwssys/fwerrh/logs/mepuzel.cpp:AskEntry",
      "_rfw/fwssys/fwerrh/logs/mepuzel.cpp:ForeignEntryClone", "_rfw/fwssys/fwerrh/logs/mepuzel.cpp:ForeignEntryCleanUp",
      "_rfw/fwssys/fwerrh/logs/kenuva.cpp:ErrorCodeOfEntry",
      "_rfw/fwssys/fwerrh/logs/kenuva.cpp:Equals", "_rfw/fwssys/fwcore/base/muzuk.cpp:KindIs",
      "_rfw/fwssys/fwcore/logrd/bopafe.cpp:_IsErrorRecType", "_rfw/fwssys/fwcore/logrd/bopafe.cpp:_recToStr",
      "_rfw/fwssys/fwcore/logrd/bopafe.cpp:_CleanUp", "_rfw/fwssys/fwmt/utask/fumiro.cpp:ProviderSizerim",
      "_rfw/fwssys/fwcore/ipc/tsk/marufe.cpp:XTaskInstanceSource", "_rfw/fwssys/fwcore/ipc/tsk/marufe.cpp:Get",
      "_rfw/fwssys/fwcore/lc/lcmn/sukigin.cpp:IsUsableTaskObject", "_rfw/fwssys/fwmt/api/pumled.cpp:ReadPySettings",
      "_rfw/fwssys/fwmt/api/pumled.cpp:_IsValidTaskConfig", "_rfw/fwssys/fwmsg/msg/sipuba.cpp:Kind",
      "_rfw/fwssys/fwmsg/apiimpl/kefedaz.cpp:Query", "_rfw/fwssys/fwmsg/msg/sipuba.cpp:numParameters",
      "_rfw/fwssys/fwmt/utask/tobsug.cpp:Run", "_rfw/fwtdb/runuti.cpp:TakeTextTable",
      "_rfwg/rukador_api.cpp:ForeignReason",
      "_rfwg/rukador_api.cpp:StandInOperation",
      "_rfwg/venupas.cpp:DetachForeignHeader", "_rfwg/venupas.cpp:DetachForeignXMessage",
      "_rfw/fwssys/fwerrh/logs/kenuva.cpp:ForeignDieQuery", "_rfw/fwssys/fwmt/api/fomaba.cpp:ForeignIsFatal",
      "_rfw/fwssys/assys/ifs/apptask.cpp:Ask", "_rfw/fwssys/fwcore/lc/zubesa.cpp:FrcViewField"]),
]
READERS = {key: reason for reason, keys in _READER_GROUPS for key in keys}

# The reads of the runtime's own objects by name that are still to be typed, by the reason they
# stay for now. The check passes them and counts them apart; every other read of a runtime object
# fails it. None is left: a read of the runtime's own objects by name fails the check.
_PENDING_GROUPS = []
PENDING = {key: reason for reason, keys in _PENDING_GROUPS for key in keys}

# The calls that read an attribute by the name in their argument (0-based) of that index.
READ_CALLS = {
    "nb::getattr": 1, "nb::hasattr": 1,
    "PyObject_GetAttr": 1, "PyObject_GetAttrString": 1, "PyObject_HasAttr": 1, "PyObject_HasAttrString": 1,
    "PyObject_CallMethod": 1, "PyObject_CallMethodNoArgs": 1, "PyObject_CallMethodOneArg": 1,
    "PyObject_CallMethodObjArgs": 1, "_PyObject_LookupAttr": 1, "PyObject_GetOptionalAttr": 1,
    "PyObject_GetOptionalAttrString": 1,
}
# Calls of a face that bind nothing: the names of parameters, of imported modules, and reads.
_NOT_BOUND = ("arg", "Arg", "import_", "attr", "getattr", "hasattr", "GetAttrString", "HasAttrString",
              "CallMethod", "PyImport_ImportModule")

_IDENT = re.compile(r"[A-Za-z_]\w*\Z")
_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
_TEXT_ID = re.compile(r"_EGilado::(e\w+)")
_KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "static_cast",
             "reinterpret_cast", "const_cast", "dynamic_cast", "alignof", "noexcept", "requires", "throw"}
_NOT_NAMES = {"ptr", "c_str", "data", "get", "nb", "native", "std", "handle", "object", "str", "const", "char",
              "auto", "PyObject", "nullptr", "this", "size", "first", "second", "i", "id", "i_", "Index"}


# ---------------------------------------------------------------------------------------------
# Reading the sources
# ---------------------------------------------------------------------------------------------
def _Strip(text):
    """The text with its comments blanked (line breaks and string literals kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            if c == '"' and text[i - 1:i] == "R" and text[i + 1:i + 2] != '"':  # raw string R"d(...)d"
                d = text[i + 1:text.index("(", i)]
                end = text.index(")" + d + '"', i) + len(d) + 2
                out.append(text[i:end])
                i = end
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _Close(text, open_):
    """The index of the bracket that closes the one at `open_` (strings skipped)."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack, i, n = [pairs[text[open_]]], open_ + 1, len(text)
    while i < n and stack:
        c = text[i]
        if c == '"':
            m = _LITERAL.match(text, i)
            i = m.end() if m else i + 1
            continue
        if c in pairs:
            stack.append(pairs[c])
        elif stack and c == stack[-1]:
            stack.pop()
        i += 1
    return i - 1


def _Args(text, open_):
    """The top-level arguments of the call whose '(' is at `open_`."""
    close = _Close(text, open_)
    args, depth, start, i = [], 0, open_ + 1, open_ + 1
    while i < close:
        c = text[i]
        if c == '"':
            m = _LITERAL.match(text, i)
            i = m.end() if m else i + 1
            continue
        if c in "([{<" and not (c == "<" and text[i + 1:i + 2] in "<="):
            depth += 1 if c != "<" or re.match(r"[\w:]", text[i - 1:i]) else 0
        elif c in ")]}>" and depth > 0 and not (c == ">" and text[i - 1:i] == "-"):
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    last = text[start:close].strip()
    if last or args:
        args.append(last)
    return args


class Unit:
    """One source file: its text without comments, its lines, and its function blocks."""

    def __init__(self, path, rel):
        self.path, self.rel = path, rel
        self.text = _Strip(path.read_text(encoding="utf-8"))
        self.starts = [0] + [m.end() for m in re.finditer("\n", self.text)]
        self.blocks = self._Blocks()

    def line(self, pos):
        lo, hi = 0, len(self.starts)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            lo, hi = (mid, hi) if self.starts[mid] <= pos else (lo, mid)
        return lo + 1

    def _Blocks(self):
        """(start, end, name, parameter names) of every function and lambda body."""
        blocks = []
        for m in re.finditer(r"\{", self.text):
            head = self.text[max(0, m.start() - 400):m.start()]
            hm = re.search(r"\)\s*(?:const\s*|mutable\s*|noexcept\s*|override\s*|final\s*|"
                           r"->\s*[\w:<>,\s*&]+?\s*|TVK_\w+(?:\([^)]*\))?\s*)*\Z", head)
            if not hm:
                continue
            close = m.start() - len(head) + hm.start()
            depth, j = 0, close
            while j >= 0:  # the '(' that opens the parameter list
                c = self.text[j]
                if c == ")":
                    depth += 1
                elif c == "(":
                    depth -= 1
                    if depth == 0:
                        break
                j -= 1
            if j < 0:
                continue
            before = self.text[max(0, j - 200):j]
            nm = re.search(r"(~?[A-Za-z_][\w:]*|\])\s*\Z", before)
            if not nm or nm.group(1).split("::")[-1] in _KEYWORDS:
                continue
            name = "<lambda>" if nm.group(1) == "]" else nm.group(1).split("::")[-1]
            params = []
            for p in _Args(self.text, j):
                p = p.split("=")[0].strip()
                pm = re.search(r"([A-Za-z_]\w*)\s*(?:\[\s*\])?\Z", p)
                params.append(pm.group(1) if pm else "")
            blocks.append((m.start(), _Close(self.text, m.start()), name, params))
        return blocks

    def enclosing(self, pos):
        """The blocks around `pos`, innermost first."""
        return sorted((b for b in self.blocks if b[0] < pos < b[1]), key=lambda b: b[0], reverse=True)


def _Units(package):
    units = []
    for path in sorted(package.rglob("*")):
        if path.suffix in (".cpp", ".hpp", ".inc") and path.is_file():
            units.append(Unit(path, path.relative_to(package).as_posix()))
    return units


def _IsFace(unit):
    return unit.rel.endswith("_ext.cpp")


def _Texts(texts):
    """The text database's identifiers and their texts (for names that the code fetches as texts)."""
    out = {}
    for tsv in sorted(texts.glob("*.tsv")) if texts.is_dir() else []:
        for line in tsv.read_text(encoding="utf-8").splitlines():
            cols = line.split("\t")
            if len(cols) >= 4 and not line.startswith("#"):
                out[cols[1]] = cols[3]
    return out


def BoundNames(units):
    """The names the runtime's faces bind (see the module text), each with a face that binds it."""
    bound = {}
    not_bound = re.compile(r"\b(?:%s)\s*\(\s*(?:[^,()]+,\s*)?(?:TVK_ATTR_NAME\()?\"" % "|".join(_NOT_BOUND))
    binders = re.compile(r"\b[Dd]ef\w*\s*\(\s*(?:[^,()\"]+,\s*)?\"")
    for unit in units:
        if _IsFace(unit):
            skip = {m.end() - 1 for m in not_bound.finditer(unit.text)}
            for m in _LITERAL.finditer(unit.text):
                if m.start() not in skip and _IDENT.match(m.group(1)):
                    bound.setdefault(m.group(1), unit.rel)
        else:  # the binding helpers that library headers define (def_, DefHeld, ...)
            for m in binders.finditer(unit.text):
                lm = _LITERAL.match(unit.text, m.end() - 1)
                if lm and _IDENT.match(lm.group(1)):
                    bound.setdefault(lm.group(1), unit.rel)
    return bound


# ---------------------------------------------------------------------------------------------
# The reads by name and their names
# ---------------------------------------------------------------------------------------------
class Read:
    def __init__(self, unit, pos, call, expr):
        self.unit, self.pos, self.call, self.expr = unit, pos, call, expr
        self.overloaded = False  # a call of one of several functions of one name
        self.holder = None  # the module reference a declared read belongs to
        self.names = None  # the names it reads; None while they cannot be told
        self.param = None  # (function, parameter index) when the name is the function's parameter

    def where(self):
        func = self.function()
        return f"{self.unit.rel}:{self.unit.line(self.pos)}" + (f" ({func})" if func else "")

    def function(self):
        """The innermost named function around the read."""
        return next((b[2] for b in self.unit.enclosing(self.pos) if b[2] != "<lambda>"), None)


def _CallSites(unit, calls):
    """(position, call name, name argument) of every call of `calls` (name -> argument index)."""
    sites = []
    if ".attr" in calls:
        for m in re.finditer(r"\.attr\s*\(", unit.text):
            args = _Args(unit.text, m.end() - 1)
            sites.append((m.start(), ".attr", args[0] if args else ""))
    plain = {k: v for k, v in calls.items() if k != ".attr"}
    if plain:
        alt = "|".join(sorted((re.escape(k) for k in plain), key=len, reverse=True))
        for m in re.finditer(r"(?<![\w.>])(?:[\w:]*::)?(%s)\s*\(" % alt, unit.text):
            name = m.group(1)
            if name not in plain:
                continue
            if _IsDefinition(unit.text, m.start(), m.end() - 1):
                continue
            args = _Args(unit.text, m.end() - 1)
            index = plain[name]
            sites.append((m.start(), name, args[index] if index < len(args) else ""))
    return sites


def _IsDefinition(text, start_, open_):
    """Whether the name at `start_` whose '(' is at `open_` is declared or defined there (a type
    before it in its statement, a body or a ';' after its parameters), not called."""
    stmt = re.split(r"[;{}]", text[max(0, start_ - 300):start_])[-1]
    if not re.fullmatch(r"\s*(?:(?:static|inline|virtual|constexpr|TARVIK_API|template\s*<[^>]*>)\s+)*"
                        r"[\w:<>,\s*&]*[\w>*&]\s*[*&]?\s*(?:[\w]+::)*\s*", stmt):
        return False
    if re.search(r"\b(?:return|else|case|throw|co_return)\s*\Z", stmt) or not re.search(r"\w", stmt):
        return False
    after = text[_Close(text, open_) + 1:_Close(text, open_) + 120]
    return re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->\s*[\w:<>*&\s]+?)?\s*[{;]", after) is not None


def _Principal(expr):
    """The identifier a name expression rests on: `name_.ptr()` -> name_, `N().hpK` -> hpK,
    `kNames[i]` -> kNames, `PropName(p_)` -> PropName."""
    e = re.sub(r"\.(?:ptr|c_str|data|get)\(\)", "", expr)
    e = re.sub(r"^\s*(?:\(\s*[\w:\s*]+\)\s*)?", "", e)
    m = re.match(r"\s*(?:[\w:]+::)?(\w+)\s*\(\s*\)\s*(?:\.|->)\s*(\w+)\s*\Z", e)  # N().field
    if m:
        return m.group(2)
    m = re.match(r"\s*(?:[\w:]+::)?(\w+)\s*(?:\[[^\]]*\])?\s*(?:(?:\.|->)\s*(\w+))?\s*\Z", e)  # x, x[i], x[i].f
    if m:
        return m.group(2) or m.group(1)
    m = re.match(r"\s*(?:[\w:]+::)?(\w+)\s*\(", e)  # Fn(...)
    if m and m.group(1) not in _KEYWORDS:
        return m.group(1)
    return None


def _LiteralNames(expr, texts):
    """The names an expression writes itself: texts and texts of the text database."""
    names = [m.group(1) for m in _LITERAL.finditer(expr)]
    names += [texts[m.group(1)] for m in _TEXT_ID.finditer(expr) if m.group(1) in texts]
    return names


def _Definition(unit, ident, texts):
    """The names that the definition of `ident` in the unit writes (a constant, a table, an interned
    name, a field with its initialiser, a function's body), or None when it has none."""
    found = []
    for m in re.finditer(r"\b%s\b\s*(?:\[[^\]]*\])?\s*(=|\{|\()" % re.escape(ident), unit.text):
        start = m.end() - 1
        if m.group(1) == "=":
            end = unit.text.find(";", start)
            body = unit.text[start:end if end > 0 else len(unit.text)]
        elif m.group(1) == "{":
            body = unit.text[start:_Close(unit.text, start) + 1]
        else:  # a function: its body when a definition follows the parameter list
            close = _Close(unit.text, start)
            rest = unit.text[close + 1:close + 120]
            bm = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?\{", rest)
            if not bm:
                continue
            open_ = close + 1 + bm.end() - 1
            body = unit.text[open_:_Close(unit.text, open_) + 1]
        found += [n for n in _LiteralNames(body, texts) if _IDENT.match(n)]
    return found or None


def _Resolve(read, texts):
    expr = read.expr
    names = _LiteralNames(expr, texts)
    if names:
        read.names = names
        return
    ident = _Principal(expr)
    if ident is None or ident in _NOT_NAMES:
        return
    for block in read.unit.enclosing(read.pos):  # a parameter of the function (or lambda) around it
        if ident in block[3]:
            read.param = (block[2], block[3].index(ident))
            return
    names = _Definition(read.unit, ident, texts)
    if names is None and re.match(r"\s*\w+\s*\[", expr):  # a table indexed: kRows[i].op
        names = _Definition(read.unit, re.match(r"\s*(\w+)", expr).group(1), texts)
    read.names = names


_HOST_REF = re.compile(r"\bHostRef\s+(\w+)\s*\{")


def _ModuleRefs(unit):
    """The references to an attribute of a module that the unit declares (native::HostRef): a read
    of the attribute by its name on the module, made where the reference is first used. Answered as
    reads only for the runtime's own modules; a host module's or the front end's are what they say."""
    reads = []
    for m in _HOST_REF.finditer(unit.text):
        args = [a for a in _Args(unit.text, m.end() - 1) if "kOnFirstUse" not in a]
        if len(args) < 2:
            continue
        module = args[0]
        if not (module.startswith('"tarvikrte') or re.fullmatch(r"[A-Z_]+_MODULE", module)):
            continue
        r = Read(unit, m.start(), f"HostRef {m.group(1)}", args[1])
        r.holder = m.group(1)
        r.names = _LiteralNames(args[1], {}) or None
        reads.append(r)
    return reads


def Reads(units, texts, readers=None, pending=None):
    """Every read by name in the library code, through the functions that read the names they are
    handed (not through a listed one), with the names it reads (or None)."""
    readers = READERS if readers is None else readers
    pending = PENDING if pending is None else pending
    lib = [u for u in units if not _IsFace(u)]
    reads, seen = [r for u in lib for r in _ModuleRefs(u)], set()
    # (units to look in, calls): the host's reads everywhere, then each function found to read the
    # name it is handed, in the units that can call it (its own, or every unit for a header's).
    todo = [(lib, dict(READ_CALLS, **{".attr": 0}))]
    while todo:
        scope, calls = todo.pop()
        for unit in scope:
            for pos, call, expr in _CallSites(unit, calls):
                r = Read(unit, pos, call, expr)
                r.overloaded = call in calls and _Overloaded(unit, call)
                _Resolve(r, texts)
                reads.append(r)
        for r in reads:
            if not r.param or r.param[0] == "<lambda>" or any(
                    k in t for t in (readers, pending) for k in (r.param[0], f"{r.unit.rel}:{r.param[0]}")):
                continue
            key = (r.param[0], r.unit.rel if r.unit.rel.endswith(".cpp") else "*")
            if key in seen:
                continue
            seen.add(key)
            todo.append(([r.unit] if key[1] != "*" else lib, {r.param[0]: r.param[1]}))
    return reads


def _Overloaded(unit, name):
    """Whether a function of that name has more than one definition (overloads the check does not
    tell apart)."""
    return sum(1 for b in unit.blocks if b[2] == name) > 1


def _Keys(read, table):
    """The keys of `table` that the read's functions (or module reference) match."""
    holders = [b[2] for b in read.unit.enclosing(read.pos)] + [read.holder]
    return {k for h in holders if h is not None for k in (h, f"{read.unit.rel}:{h}") if k in table}


def Findings(units, texts, readers=None, pending=None):
    """The reads by name of the runtime's own objects, the reads the check cannot judge, and the
    entries of the two lists that no read needs any more."""
    readers = READERS if readers is None else readers
    pending = PENDING if pending is None else pending
    bound = BoundNames(units)
    out = []
    used = set()
    reads = Reads(units, texts, readers, pending)
    for r in reads:
        keys = _Keys(r, readers) | _Keys(r, pending)
        if keys:
            used |= keys
            continue
        if r.param is not None:
            if r.param[0] == "<lambda>":
                out.append(f"{r.where()}: reads by a name its lambda is handed ({r.expr}): make it a named "
                           f"function, so that its callers' names are checked")
            continue  # its callers are checked
        if r.names is None:
            if not r.overloaded or r.call in READ_CALLS or r.call == ".attr":
                out.append(f"{r.where()}: reads a name the check cannot follow ({r.call}: {r.expr})")
            continue
        for name in r.names:
            if name in bound and name not in ENTITLED:
                out.append(f"{r.where()}: reads '{name}' by name, a name the runtime binds ({bound[name]}): "
                           f"reach the runtime's object through its C++ interface")
    for table, what in ((readers, "reader"), (pending, "pending read")):
        for key in sorted(set(table) - used):
            out.append(f"listed {what} {key} reads nothing by name: remove it")
    return out


def PendingCount(units, texts):
    """The reads by name of the runtime's own objects that the pending list passes (a read of a name
    the runtime binds, or one the check cannot follow)."""
    bound = BoundNames(units)
    own = lambda r: r.names is None or any(n in bound and n not in ENTITLED for n in r.names)  # noqa: E731
    return sum(1 for r in Reads(units, texts) if _Keys(r, PENDING) and not _Keys(r, READERS) and own(r))


# ---------------------------------------------------------------------------------------------
# The counts
# ---------------------------------------------------------------------------------------------
_HANDLES = re.compile(r"\bnb::(?:handle|object)\b")
_BY_NAME = re.compile(r"\.attr\s*\(|\bPyObject_GetAttr\w*\s*\(|\bnb::getattr\s*\(")
_NONE_TESTS = re.compile(r"\bIsNone\(")


def Counts(units):
    """{area: (handles, reads by name, none tests)} over the library code."""
    counts = defaultdict(lambda: [0, 0, 0])
    for unit in units:
        if _IsFace(unit):
            continue
        area = next(label for label, prefix in AREAS if unit.rel.startswith(prefix))
        c = counts[area]
        c[0] += len(_HANDLES.findall(unit.text))
        c[1] += len(_BY_NAME.findall(unit.text))
        c[2] += len(_NONE_TESTS.findall(unit.text))
    return {label: tuple(counts[label]) for label, _ in AREAS}


def Check(package=PACKAGE, texts=TEXTS, readers=None, pending=None):
    """The findings of the check (empty when it passes)."""
    return Findings(_Units(package), _Texts(texts), readers, pending)


def main(argv):
    package = Path(argv[argv.index("--package") + 1]) if "--package" in argv else PACKAGE
    texts = package / "_rfw" / "fwtdb" / "texts"
    units = _Units(package)
    counts = Counts(units)
    print(f"{'area':28} {'handles':>8} {'by name':>8} {'IsNone(':>8}")
    for label, (h, r, n) in counts.items():
        print(f"{label:28} {h:8d} {r:8d} {n:8d}")
    total = [sum(c[i] for c in counts.values()) for i in range(3)]
    print(f"{'all library code':28} {total[0]:8d} {total[1]:8d} {total[2]:8d}")
    text_db = _Texts(texts)
    if "-v" in argv:
        for r in Reads(units, text_db):
            print(f"  {r.where()}: {r.call} {r.expr!r} -> {r.names if r.names is not None else r.param}")
    print(f"reads by name of the runtime's own objects still listed as pending: {PendingCount(units, text_db)}")
    findings = Findings(units, text_db)
    for f in findings:
        print(f)
    if findings:
        print(f"{len(findings)} read(s) by name of the runtime's own objects")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
