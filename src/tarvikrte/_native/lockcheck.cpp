#include "tarvikrte/_native/lockcheck.hpp"

#include <Python.h>
#include <fcntl.h>
#include <frameobject.h>
#include <strings.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte::native {

namespace lockcheck {

namespace {

enum class Mode { eOff, eOn, eAbort };

Mode ReadMode() {
    const char* v = std::getenv("TARVIKRTE_LOCK_ORDER");
    if (v == nullptr || *v == '\0' || std::strcmp(v, "0") == 0 || strcasecmp(v, "off") == 0) return Mode::eOff;
    return strcasecmp(v, "abort") == 0 ? Mode::eAbort : Mode::eOn;
}

const Mode g_mode = ReadMode();

// Where reports go besides the standard error: a folder, or none. Never destroyed.
const std::string* ReadReportFolder() {
    const char* v = std::getenv("TARVIKRTE_LOCK_ORDER_REPORTS");
    return v != nullptr && *v != '\0' ? new std::string(v) : nullptr;
}
const std::string* const g_reportFolder = ReadReportFolder();

}  // namespace

bool g_on = g_mode != Mode::eOff;

namespace {

// ---------------------------------------------------------------------------------------------
// What a thread holds
// ---------------------------------------------------------------------------------------------
struct HeldLock {
    const void* lock;
    LockRow row;
    Place at;
    // Held for the application (taken through a lock's Python face), or since a fork made this
    // process (its forking thread held it): it orders nothing and lets Python run.
    bool free;
};

struct ThreadLocks {
    std::vector<HeldLock> held;  // the locks of a row this thread holds, in the order it took them
    int counted = 0;             // how many of them are not free (no application code under them)
    int allowedUpTo = -1;        // Python is allowed while `counted` is at most this (PythonAllowed)
    Place site{nullptr, 0};      // a TakeSite's place for the next take
    bool hasSite = false;
    bool siteByApplication = false;
    bool takingByApplication = false;  // the take in progress is the application's
    Place taking{nullptr, 0};    // the take in progress, for a take-over's report
    // The frames whose callees are not checked (see OnPython): the runtime's own Python code, and
    // an application call reported already; innermost last. Identities only; cleared when the
    // profile hook is taken off.
    std::vector<const PyFrameObject*> quietFrames;
};
thread_local ThreadLocks t_locks;

// Set while the fork handlers run in the child: no Python may be touched there.
std::atomic<bool> g_inForkChild{false};

// ---------------------------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------------------------
// Guards `Seen()` and the report counter. A plain spin (TagSpin): the checker takes no lock of a
// row, and a forked child finds it free.
TagSpin g_reportSpin;
unsigned g_reportCount = 0;

std::set<std::string>& Seen() {
    static auto* s = new std::set<std::string>();  // never destroyed: a report may come at exit
    return *s;
}

// The path from the project's source folders on, as a reader looks it up.
std::string PlaceText(Place p_) {
    if (p_.file == nullptr) return "an unknown place";
    std::string f = p_.file;
    for (const char* root : {"/src/", "/tests/"})
        if (auto i = f.rfind(root); i != std::string::npos) {
            f = f.substr(i + 1);
            break;
        }
    return f + ":" + std::to_string(p_.line);
}

std::string RowText(LockRow row_) {
    const LockRowSpec& s = RowSpec(row_);
    std::string id = IsLeaf(row_) ? std::string("a leaf") : std::string("row ") + s.id;
    return id + ": " + s.lock + " (" + s.declaredAt + ")";
}

std::string MayTakeText(LockRow row_) {
    std::string out;
    for (std::size_t i = 1; i < kLockRows; ++i) {
        const auto r = static_cast<LockRow>(i);
        if (!RowSpec(row_).mayTake.Has(r)) continue;
        if (!out.empty()) out += ", ";
        out += IsLeaf(r) ? RowSpec(r).lock : RowSpec(r).id;
    }
    if (RowSpec(row_).nests) out += std::string(out.empty() ? "" : ", ") + "another lock of its own row";
    if (IsRanked(row_)) {
        std::string every;
        for (std::size_t i = static_cast<std::size_t>(row_) + 1; i < kLockRows; ++i)
            if (RowSpec(static_cast<LockRow>(i)).underEveryRow) every += std::string(every.empty() ? "" : ", ") + RowSpec(static_cast<LockRow>(i)).id;
        out += std::string(out.empty() ? "" : ", ") + (every.empty() ? "" : every + ", ") + "every leaf";
    }
    return out.empty() ? "nothing" : out;
}

// The Python stack of this thread from `frame_` outwards, innermost last; empty without the GIL.
std::string PythonStack(PyFrameObject* frame_) {
    if (frame_ == nullptr) return "";
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    std::vector<std::string> lines;
    Py_INCREF(frame_);
    for (PyFrameObject* f = frame_; f != nullptr && lines.size() < 16;) {
        PyCodeObject* code = PyFrame_GetCode(f);
        const char* file = PyUnicode_AsUTF8(code->co_filename);
        const char* name = PyUnicode_AsUTF8(code->co_qualname);
        if (file == nullptr || name == nullptr) PyErr_Clear();
        lines.push_back(std::string("    File \"") + (file ? file : "?") + "\", line " +
                        std::to_string(PyFrame_GetLineNumber(f)) + ", in " + (name ? name : "?") + "\n");
        Py_DECREF(code);
        PyFrameObject* back = PyFrame_GetBack(f);
        Py_DECREF(f);
        f = back;
    }
    PyErr_Restore(type, value, tb);
    std::string out = "  Python stack, innermost last:\n";
    for (auto i = lines.rbegin(); i != lines.rend(); ++i) out += *i;
    return out;
}

bool MayTouchPython() { return !g_inForkChild.load() && Py_IsInitialized() && !_Py_IsFinalizing() && HoldsGil(); }

std::string CurrentPythonStack() {
    if (!MayTouchPython()) return "";
    return PythonStack(PyEval_GetFrame());
}

// Writes a report once per `key_`: to the standard error, and into a file of its own in the report
// folder when there is one.
void Report(const char* kind_, const std::string& key_, const std::string& text_) {
    unsigned n = 0;
    {
        std::lock_guard hold(g_reportSpin);
        if (!Seen().insert(std::string(kind_) + "|" + key_).second) return;
        n = ++g_reportCount;
    }
    const std::string text = "tarvikrte lock order: " + text_;
    (void)!write(2, text.data(), text.size());
    if (g_reportFolder != nullptr) {
        const std::string path =
            *g_reportFolder + "/" + std::to_string(getpid()) + "-" + std::to_string(n) + "-" + kind_ + ".txt";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
    if (g_mode == Mode::eAbort) std::abort();
}

std::string Who() {
    return "process " + std::to_string(getpid()) + ", thread " + std::to_string(ThreadTag());
}

void ReportOrder(const HeldLock& held_, LockRow row_, Place at_) {
    std::string text = "a take against the lock order (" + Who() + ")\n";
    text += "  takes    " + RowText(row_) + "\n           at " + PlaceText(at_) + "\n";
    text += "  holding  " + RowText(held_.row) + "\n           taken at " + PlaceText(held_.at) + "\n";
    text += "  under " + (IsLeaf(held_.row) ? std::string("that leaf") : std::string("row ") + RowSpec(held_.row).id) +
            " a thread may take: " + MayTakeText(held_.row) + "\n";
    text += CurrentPythonStack();
    Report("order", PlaceText(held_.at) + ">" + PlaceText(at_), text);
}

// ---------------------------------------------------------------------------------------------
// Python under a runtime lock
// ---------------------------------------------------------------------------------------------
int OnPython(PyObject*, PyFrameObject* frame_, int what_, PyObject*);

// The host's standard library, as the file names of its code begin (never destroyed); empty until
// first asked, with the GIL.
const std::string& HostLibrary() {
    static const std::string* lib = [] {
        std::string dir;
        PyObject* name = PyUnicode_FromString("os");
        PyObject* os = name != nullptr ? PyImport_GetModule(name) : nullptr;
        Py_XDECREF(name);
        if (os != nullptr) {
            if (PyObject* file = PyObject_GetAttrString(os, "__file__")) {
                if (const char* f = PyUnicode_AsUTF8(file)) dir = f;
                Py_DECREF(file);
            }
            Py_DECREF(os);
        }
        PyErr_Clear();
        if (auto i = dir.rfind('/'); i != std::string::npos) dir.resize(i + 1);
        return new std::string(dir);
    }();
    return *lib;
}

// Whether `frame_` runs for one of the runtime's own objects: a method of an object whose class
// derives from a class of the runtime's modules, other than the API glue's (tarvikrte._rfwg, the
// front end's task, payload, error and configuration classes, which applications subclass).
// Such an object is the runtime's (a record the runtime made on a front-end interface), or stands
// in for one in the tests (a Python subclass of a proxy, a task manager, a guard): its code runs
// where the runtime's own runs. Reads the frame's first argument.
bool IsRuntimeObjectCode(PyFrameObject* frame_) {
    PyCodeObject* code = PyFrame_GetCode(frame_);
    PyObject* names = code->co_argcount > 0 ? PyCode_GetVarnames(code) : nullptr;
    Py_DECREF(code);
    if (names == nullptr) return false;
    bool own = false;
    PyObject* locals = PyTuple_GET_SIZE(names) > 0 ? PyFrame_GetLocals(frame_) : nullptr;
    PyObject* self = locals != nullptr ? PyObject_GetItem(locals, PyTuple_GET_ITEM(names, 0)) : nullptr;
    if (self != nullptr) {
        PyObject* mro = Py_TYPE(self)->tp_mro;
        for (Py_ssize_t i = 0; mro != nullptr && i < PyTuple_GET_SIZE(mro) && !own; ++i) {
            auto* t = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
            PyObject* mod = t->tp_dict != nullptr ? PyDict_GetItemString(t->tp_dict, "__module__") : nullptr;
            const char* m = mod != nullptr && PyUnicode_Check(mod) ? PyUnicode_AsUTF8(mod) : nullptr;
            own = m != nullptr &&
                  (std::strncmp(m, "tarvikrte.", 10) == 0 || std::strncmp(m, "tarvikrte_testing.", 18) == 0) &&
                  std::strncmp(m, "tarvikrte._rfwg.", 16) != 0;
        }
        Py_DECREF(self);
    }
    Py_XDECREF(locals);
    Py_DECREF(names);
    PyErr_Clear();
    return own;
}

// Whether the host's import system called `frame_` (a finder's or loader's operation, the code of
// a module being imported): an import is the host's, whoever installed its hooks.
bool IsImportCode(PyFrameObject* frame_) {
    PyFrameObject* back = PyFrame_GetBack(frame_);
    if (back == nullptr) return false;
    PyCodeObject* code = PyFrame_GetCode(back);
    const char* file = PyUnicode_AsUTF8(code->co_filename);
    const bool import = file != nullptr && std::strncmp(file, "<frozen importlib.", 18) == 0;
    if (file == nullptr) PyErr_Clear();
    Py_DECREF(code);
    Py_DECREF(back);
    return import;
}

// Whether `frame_` is a named tuple's constructor: the host's collections make it from a text of
// their own (its file is "<string>"), in a namespace they name.
bool IsNamedTupleCode(PyFrameObject* frame_) {
    PyObject* globals = PyFrame_GetGlobals(frame_);
    PyObject* name = globals != nullptr ? PyDict_GetItemString(globals, "__name__") : nullptr;
    const char* n = name != nullptr && PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    const bool made = n != nullptr && std::strncmp(n, "namedtuple_", 11) == 0;
    Py_XDECREF(globals);
    PyErr_Clear();
    return made;
}

// Whether `code_` is the host's own (its standard library, frozen or not), not the application's.
bool IsHostCode(PyCodeObject* code_) {
    const char* file = PyUnicode_AsUTF8(code_->co_filename);
    if (file == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (std::strncmp(file, "<frozen ", 8) == 0) return true;
    const std::string& lib = HostLibrary();
    return !lib.empty() && std::strncmp(file, lib.c_str(), lib.size()) == 0 &&
           std::strstr(file + lib.size(), "-packages/") == nullptr;
}

// Sets the profile hook while this thread holds a lock that lets no Python run, and takes it off
// when it holds none; a hook of someone else's (a profiler, a debugger) is left as it is.
void SyncProfile(ThreadLocks& t_) {
    if (!MayTouchPython()) return;
    PyThreadState* ts = PyThreadState_Get();
    const bool ours = ts->c_profilefunc == &OnPython;
    if (t_.counted > 0 ? (ours || ts->c_profilefunc != nullptr) : !ours) return;
    t_.quietFrames.clear();  // no return of theirs is seen from here on
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyEval_SetProfile(t_.counted > 0 ? &OnPython : nullptr, nullptr);
    PyErr_Restore(type, value, tb);
}

void ReportPython(const ThreadLocks& t_, PyFrameObject* frame_) {
    PyCodeObject* code = PyFrame_GetCode(frame_);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    const char* file = PyUnicode_AsUTF8(code->co_filename);
    const char* name = PyUnicode_AsUTF8(code->co_qualname);
    if (file == nullptr || name == nullptr) PyErr_Clear();
    const std::string callee = std::string(name ? name : "?") + " (" + (file ? file : "?") + ":" +
                               std::to_string(code->co_firstlineno) + ")";
    PyErr_Restore(type, value, tb);
    Py_DECREF(code);
    std::string text = "Python runs under a runtime lock (" + Who() + ")\n";
    text += "  calls    " + callee + "\n";
    std::string innermost;
    for (const HeldLock& h : t_.held) {
        if (h.free) continue;
        text += "  holding  " + RowText(h.row) + "\n           taken at " + PlaceText(h.at) + "\n";
        innermost = PlaceText(h.at);
    }
    text += "  (a call the lock's contract allows is marked at its place: native::PythonAllowed)\n";
    text += PythonStack(frame_);
    Report("python", innermost + ">" + callee, text);
}

// Every Python frame that starts while the thread holds a runtime lock with the GIL. The host's own
// code passes (what it calls of the application's is a frame of its own); the runtime's own Python
// code (a runtime object's method, the import system's work) passes with everything it calls; an
// application call is reported once, not again for what it calls.
int OnPython(PyObject*, PyFrameObject* frame_, int what_, PyObject*) {
    ThreadLocks& t = t_locks;
    if (what_ == PyTrace_RETURN) {
        if (!t.quietFrames.empty() && t.quietFrames.back() == frame_) t.quietFrames.pop_back();
        return 0;
    }
    if (what_ != PyTrace_CALL || !t.quietFrames.empty()) return 0;
    if (t.counted == 0 || t.counted <= t.allowedUpTo) return 0;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyCodeObject* code = PyFrame_GetCode(frame_);
    const bool host = IsHostCode(code) || IsNamedTupleCode(frame_);
    Py_DECREF(code);
    const bool own = !host && (IsImportCode(frame_) || IsRuntimeObjectCode(frame_));
    PyErr_Restore(type, value, tb);
    if (host) return 0;
    if (!own) ReportPython(t, frame_);
    t.quietFrames.push_back(frame_);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The lock's hooks
// ---------------------------------------------------------------------------------------------
Place BeforeTake(const void* lock_, LockRow row_, Place where_, bool again_, bool mayWait_) {
    ThreadLocks& t = t_locks;
    Place at = where_;
    t.takingByApplication = t.hasSite && t.siteByApplication;
    if (t.hasSite) {
        at = t.site;
        t.hasSite = false;
    }
    t.taking = at;
    // The application orders its own takes (and they come before every runtime lock it reaches).
    if (row_ == LockRow::eNone || again_ || !mayWait_ || t.takingByApplication) return at;
    for (std::size_t i = 0; i < t.held.size(); ++i) {
        const HeldLock h = t.held[i];  // a copy: the report may log, and a line takes locks
        if (!h.free && h.lock != lock_ && !MayTake(h.row, row_)) ReportOrder(h, row_, at);
    }
    return at;
}

bool Taken(const void* lock_, LockRow row_, Place at_) {
    ThreadLocks& t = t_locks;
    if (row_ == LockRow::eNone) return t.takingByApplication;
    t.held.push_back({lock_, row_, at_, t.takingByApplication});
    if (!t.takingByApplication && ++t.counted == 1) SyncProfile(t);
    return t.takingByApplication;
}

void TakenOver(const void* lock_, LockRow row_, Place heldAt_, bool heldForApplication_, std::uint64_t gone_) {
    // The application's own hold (a lock's Python face) guarded nothing of the runtime's.
    if (row_ == LockRow::eNone || heldForApplication_) return;
    const Place at = t_locks.taking;
    std::string text = "a lock taken over from a thread that is gone (" + Who() + ")\n";
    text += "  takes    " + RowText(row_) + "\n           at " + PlaceText(at) + "\n";
    text += "  held by  thread " + std::to_string(gone_) + ", gone (not in this forked child, or parked or ended at exit)," +
            "\n           which took it at " + PlaceText(heldAt_) + ": what the lock guards may be half changed\n";
    text += CurrentPythonStack();
    Report("takeover", PlaceText(heldAt_) + ">" + PlaceText(at), text);
    (void)lock_;
}

void Given(const void* lock_, LockRow row_) {
    if (row_ == LockRow::eNone) return;
    ThreadLocks& t = t_locks;
    for (auto i = t.held.size(); i-- > 0;) {
        if (t.held[i].lock != lock_) continue;
        const bool free = t.held[i].free;
        t.held.erase(t.held.begin() + static_cast<std::ptrdiff_t>(i));
        if (!free && --t.counted == 0) SyncProfile(t);
        return;
    }
}

void AfterGilTaken() { SyncProfile(t_locks); }

void SetSite(Place where_, bool byApplication_) {
    ThreadLocks& t = t_locks;
    t.site = where_;
    t.hasSite = true;
    t.siteByApplication = byApplication_;
}

void ClearSite() { t_locks.hasSite = false; }

void InForkChild(bool bIn_) {
    g_inForkChild.store(bIn_);
    if (!bIn_) return;
    // The child starts its own order: what its forking thread held at the fork stays held (the
    // frames that took it may never return here: a child process's target runs under them), but
    // orders nothing.
    ThreadLocks& t = t_locks;
    for (HeldLock& h : t.held) h.free = true;
    t.counted = 0;
}

}  // namespace lockcheck

PythonAllowed::PythonAllowed(const char*) {
    if (!lockcheck::On()) return;
    lockcheck::ThreadLocks& t = lockcheck::t_locks;
    saved_ = t.allowedUpTo;
    t.allowedUpTo = t.counted;
}

PythonAllowed::~PythonAllowed() {
    if (lockcheck::On()) lockcheck::t_locks.allowedUpTo = saved_;
}

}  // namespace tarvikrte::native
