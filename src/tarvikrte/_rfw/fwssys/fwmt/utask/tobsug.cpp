#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/apptask.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/kazavu.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EFwErrorCode;
using Id = _EUTaskApiID;

template <typename... Args>
nb::object Text(_EGilado id_, Args&&... args_) {
    return FormatText(id_, std::forward<Args>(args_)...);
}
gofeze::MsgArg Msg(const nb::object& text_) { return gofeze::MsgArg(nb::handle(text_)); }

nb::object OwnClassName() { return nb::str("_Tobsug"); }

// A member of the object, or None when it has none of that name (other failures pass). The host's
// look-up that answers a missing member without making its AttributeError first: a task's class
// misses some callbacks, and each creation asks for all of them.
nb::object MemberOrNone(nb::handle obj_, nb::handle name_) {
    PyObject* v = nullptr;
    const int found = _PyObject_LookupAttr(obj_.ptr(), name_.ptr(), &v);
    if (found < 0) throw nb::python_error();
    return found == 0 ? nb::none() : nb::steal(v);
}

// The names of the callbacks, in the order of _EUTaskApiID: attribute names that every creation
// reads on the task's object, taken as class constants (decrypted at their first read).
const _TextsAtFirstUse<5>& CallbackNameTexts() {
    static const _TextsAtFirstUse<5> texts({_EGilado::eEUTaskApiID_RunXTask, _EGilado::eEUTaskApiID_SetUpXTask,
                                            _EGilado::eEUTaskApiID_TearDownXTask,
                                            _EGilado::eEUTaskApiID_ProcessInternalMessage,
                                            _EGilado::eEUTaskApiID_ProcessExternalMessage},
                                           nullptr, _IfNoText::eEmpty);
    return texts;
}

// The name of the callback `id_` as an interned host text, made once (the GIL held) and kept for
// the process. Without a text for it, the fetch's own answer each time, as before.
nb::object CallbackName(Id id_) {
    static PyObject* names[5] = {};
    const auto i = static_cast<std::size_t>(id_);
    if (i >= 5) return HostTextOf(functionName(id_));
    if (names[i] == nullptr) {
        const std::string& text = CallbackNameTexts()[i];
        if (text.empty()) return HostTextOf(functionName(id_));
        PyObject* name = PyUnicode_InternFromString(text.c_str());
        if (name == nullptr) throw nb::python_error();
        if (names[i] == nullptr) names[i] = name;  // kept for the process
        else Py_DECREF(name);
    }
    return nb::borrow(names[i]);
}

bool Endswith(nb::handle text_, std::string_view suffix_) {
    if (!native::IsStr(text_)) return false;
    // A plain text and one ASCII character: its last character is the answer, with no suffix made.
    if (PyUnicode_CheckExact(text_.ptr()) && suffix_.size() == 1 && static_cast<unsigned char>(suffix_[0]) < 0x80) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(text_.ptr());
        return n > 0 && PyUnicode_READ_CHAR(text_.ptr(), n - 1) == static_cast<Py_UCS4>(suffix_[0]);
    }
    nb::object suffix = native::Str(suffix_);
    // A plain text answers its own method's answer without a method call.
    if (PyUnicode_CheckExact(text_.ptr()) && PyUnicode_CheckExact(suffix.ptr())) {
        const Py_ssize_t r = PyUnicode_Tailmatch(text_.ptr(), suffix.ptr(), 0, PY_SSIZE_T_MAX, 1);
        if (r < 0) throw nb::python_error();
        return r == 1;
    }
    return native::Truth(text_.attr("endswith")(suffix));
}

// ---------------------------------------------------------------------------------------------
// Class-level state
// ---------------------------------------------------------------------------------------------
// The main-task mark: the identity of the main task's instance for the current run of the
// framework. Fork-safe: a child forked while another thread creates a task finds the lock free.
struct MainTaskMark {
    // Guards `id`. A leaf. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eMainTaskMark};
    std::optional<long long> id TVK_GUARDED_BY(lock);
};
MainTaskMark& Mark();
// A child forked while a run exists has no main task of it: its own run may create one (locks.hpp).
void ForgetMainTaskInChild() {
    native::Hold g(Mark().lock);
    Mark().id.reset();
}
MainTaskMark& Mark() {
    static auto* m = [] {
        native::AtForkChildOfRun(&ForgetMainTaskInChild);
        return new MainTaskMark();  // never destroyed: asked during shut-down too
    }();
    return *m;
}
bool ReserveMainTask(long long id_) {
    native::Hold g(Mark().lock);
    if (Mark().id) return false;
    Mark().id = id_;
    return true;
}
void ReleaseMainTask(long long id_) {
    native::Hold g(Mark().lock);
    if (Mark().id == id_) Mark().id.reset();
}

// The texts of `__lstBCN`: taken when the module loads, decrypted at their first read.
const _TextsAtFirstUse<2>& DefaultClassNameTexts() {
    static const _TextsAtFirstUse<2> texts({_EGilado::eLogMsg_Tobsug_TID_030, _EGilado::eLogMsg_Tobsug_TID_031}, nullptr,
                                           _IfNoText::eEmpty);
    return texts;
}

// `__lstBCN`, made at its first read (the GIL held; two threads may both make it, the first kept).
const nb::object& DefaultClassNames() {
    static auto* l = new nb::object();
    if (!l->is_valid()) {
        const std::array<std::string, 2>& t = DefaultClassNameTexts().Get();
        nb::object names = nb::make_tuple(native::Str(t[0]), native::Str(t[1]));
        if (!l->is_valid()) *l = std::move(names);
    }
    return *l;
}

// The text without its leading and trailing white space, as its `strip()` answers it: a plain
// text with none answers itself, without the method call.
nb::object Stripped(nb::handle text_) {
    if (PyUnicode_CheckExact(text_.ptr())) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(text_.ptr());
        if (n > 0 && !Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text_.ptr(), 0)) &&
            !Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text_.ptr(), n - 1)))
            return nb::borrow(text_);
    }
    return text_.attr("strip")();
}

long long IdentityOf(nb::handle obj_) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(obj_.ptr())); }

}  // namespace

// =============================================================================================
// Creation
// =============================================================================================

// The steps of the constructor, with what they share. The configurations are used through
// references of the creation's own (_InterfaceRef): a shared owner of each would cost a new
// ownership record per task, as nothing in C++ owns them yet.
struct _Tobsug::Creation {
    _Tobsug& self;
    nb::handle uta;
    nb::handle xtCfg;
    _IUTAgent* knownAgent = nullptr;  // the caller's agent interface of `uta`, or none
    _InterfaceRef<_ITaskConfig> cfg{};  // the given configuration
    _InterfaceRef<_Mekotu> ext{};       // its extension
    nb::object extObj{};
    bool bOwnExt = false;
    // A main-task mark reserved by check D, given back unless the creation completes.
    std::optional<long long> reserved{};

    // The alias name check B handed to the extension's setter, which found it valid (a plain text,
    // which the store keeps as the very object): check E has nothing to find in it.
    nb::object setAlias{};

    ~Creation() {
        if (reserved) ReleaseMainTask(*reserved);
    }

    nb::object Callback(Id id_) { return MemberOrNone(self.xf_, CallbackName(id_)); }

    // The extension's alias name as a host text, or None. A plain ASCII text is the stored object
    // itself (its round trip through UTF-8 would make an equal one); any other is made from the
    // setting's UTF-8 text, as the interface answers it.
    nb::object AliasObj() {
        nb::object a = ext->_store()->_aliasName();
        if (a.is_valid() && (a.is_none() || (PyUnicode_CheckExact(a.ptr()) && PyUnicode_IS_ASCII(a.ptr())))) return a;
        return nb::cast(ext->aliasName());
    }

    void Error(E code_, const nb::object& text_) { gofeze::_XLogErrorEC(code_, Msg(text_)); }

    // Preparing the configuration: the extension, or nothing after a refusal.
    bool Prepare() {
        cfg = _InterfaceRefOf<_ITaskConfig>(xtCfg);
        if (!cfg || !cfg->isValid()) {
            Error(E::UE_00165, Text(_EGilado::eLogMsg_Tobsug_TID_003, native::TypeName(xtCfg)));
            return false;
        }
        // The given object is an extension exactly when the configuration found in it is one (the
        // look-up finds both through the same object): asked of the configuration first, so that
        // a public configuration is not looked up a second time. The usual one, a public
        // configuration's store, is exactly of the store's class, which no extension is: its type
        // answers without the cast's search of the class graph.
        if (typeid(*cfg.get()) != typeid(_Pumled) && dynamic_cast<_Mekotu*>(cfg.get()) != nullptr)
            ext = _InterfaceRefOf<_Mekotu>(xtCfg);
        if (ext) {
            extObj = nb::borrow(xtCfg);
        } else {
            // A configuration read in C++ (the usual public one) is copied from the store found
            // above, which is the one its kind's look-up finds; any other is read through its
            // Python object, as it answers its settings.
            extObj = _XTaskCfgBase::_IsNativeConfigKind(xtCfg) ? _Mekotu::_CreateFromStore(xtCfg, *cfg.get())
                                                                : _Mekotu::_Create(xtCfg);
            // Made here as an instance of the extension's own class: its C++ object, no look-up.
            ext = _InterfaceRef<_Mekotu>(extObj, nb::inst_ptr<_Mekotu>(extObj));
            bOwnExt = true;
        }
        bool ok = false;
        if (!ext || !ext->isValid()) {
            Error(E::UE_00166, Text(_EGilado::eLogMsg_Tobsug_TID_004, ext ? nb::cast(ext->ToString()) : nb::none()));
        } else {
            ext->_BookTaskID();  // from here on the identifiers are used up, whatever follows
            ok = CheckB() && CheckD() && CheckE() && CheckQueueOrPhase(Id::eProcessInternalMessage) && CheckG() &&
                 CheckH() && CheckQueueOrPhase(Id::eSetUpXTask) && CheckQueueOrPhase(Id::eTearDownXTask) && CheckK() &&
                 CheckL();
        }
        if (!ok && bOwnExt && ext) ext->CleanUp();
        return ok;
    }

    bool CheckB() {
        if (!ext->isValid()) return false;
        nb::object alias = AliasObj();
        // The booked index as the host writes the number (none: "None"), in ASCII.
        const std::optional<long long> idx = ext->_bookedTaskIndexValue();
        const std::string index = idx ? std::to_string(*idx) : std::string("None");
        nb::object made;
        if (IsNone(alias)) {
            const bool bQueue = ext->isExternalQueueEnabled() || ext->isInternalQueueEnabled();
            const bool bRc = ext->isRcTask();
            _EGilado prefix = bQueue ? (bRc ? _EGilado::eMisc_TNPrefix_CRCTask : _EGilado::eMisc_TNPrefix_CXTask)
                                     : (bRc ? _EGilado::eMisc_TNPrefix_RCTask : _EGilado::eMisc_TNPrefix_XTask);
            made = HostTextOf(_AbsKozofu::TaskNamePrefix(prefix) + index);  // one text, as prefix + index
        } else if (Endswith(alias, _CommonDefines::_CHAR_SIGN_UNDERSCORE)) {
            made = alias + native::Str(index);
        }
        if (!made.is_valid()) return ext->isValid();
        ext->set_aliasName(made);
        if (PyUnicode_CheckExact(made.ptr())) setAlias = made;
        return ext->isValid();
    }

    bool CheckD() {
        if (!ext->isMainTask()) return true;
        const long long id = IdentityOf(self.xf_);
        if (!ReserveMainTask(id)) {
            Error(E::UE_00167, _Runuti::GetText(_EGilado::eLogMsg_Tobsug_TID_006));
            return false;
        }
        reserved = id;
        return true;
    }

    bool CheckE() {
        nb::object alias = AliasObj();
        // Still the text check B stored: the setter found it valid, and a valid alias name is
        // printable and holds no white space, so it strips to itself and passes the test below.
        if (setAlias.is_valid() && alias.ptr() == setAlias.ptr()) return true;
        if (IsNone(alias)) {
            ext->set_aliasName(OwnClassName());
            return true;
        }
        if (!native::IsStr(alias)) {
            Error(E::UE_00168, Text(_EGilado::eLogMsg_Tobsug_TID_007, native::TypeName(alias)));
            return false;
        }
        nb::object stripped = Stripped(alias);
        if (nb::len(stripped) == 0) {
            ext->set_aliasName(_Geziner::_DeCapialize(OwnClassName()));
            gofeze::_XLogWarning(Msg(Text(_EGilado::eLogMsg_Tobsug_TID_008, stripped)));
            return true;
        }
        if (!_Marufe::IsValidAliasName(stripped)) {
            Error(E::UE_00268, Text(_EGilado::eLogMsg_Tobsug_TID_029, stripped));
            return false;
        }
        return true;
    }

    // Checks F, I and J.
    bool CheckQueueOrPhase(Id id_) {
        bool bOn = false;
        E code = E::UE_00170;
        _EGilado debug = _EGilado::eLogMsg_Tobsug_TID_010;
        switch (id_) {
            case Id::eProcessInternalMessage: bOn = ext->isInternalQueueEnabled(); break;
            case Id::eSetUpXTask:
                bOn = ext->isSetupPhaseEnabled(), code = E::UE_00174, debug = _EGilado::eLogMsg_Tobsug_TID_016;
                break;
            default: bOn = ext->isTeardownPhaseEnabled(), code = E::UE_00175, debug = _EGilado::eLogMsg_Tobsug_TID_017; break;
        }
        nb::object cb = Callback(id_);
        if (bOn) {
            if (IsNone(cb)) {
                Error(code, Text(_EGilado::eLogMsg_Tobsug_TID_011, OwnClassName(), HostTextOf(functionName(id_))));
                return false;
            }
            return true;
        }
        if (!IsNone(cb) && !_Tobsug::IsDefaultCallback(cb))
            gofeze::_XLogDebug(Msg(Text(debug, OwnClassName(), HostTextOf(functionName(id_)))));
        return true;
    }

    bool CheckG() {
        nb::object cb = Callback(Id::eProcessExternalMessage);
        // The name in a logged text only: fetched when it is logged.
        auto name = [] { return HostTextOf(functionName(Id::eProcessExternalMessage)); };
        if (ext->isExternalQueueEnabled()) {
            if (IsNone(cb)) {
                Error(E::UE_00172, Text(_EGilado::eLogMsg_Tobsug_TID_011, OwnClassName(), name()));
                return false;
            }
            return true;
        }
        if (!IsNone(cb) && !_Tobsug::IsDefaultCallback(cb))
            gofeze::_XLogDebug(Msg(Text(_EGilado::eLogMsg_Tobsug_TID_012, OwnClassName(), name())));
        if (ext->isExternalQueueBlocking()) {
            Error(E::UE_00171, Text(_EGilado::eLogMsg_Tobsug_TID_013, OwnClassName()));
            return false;
        }
        return true;
    }

    bool CheckH() {
        nb::object cb = Callback(Id::eRunXTask);
        // The name in a logged text only: fetched when it is logged.
        auto name = [] { return HostTextOf(functionName(Id::eRunXTask)); };
        if (ext->isExternalQueueEnabled() && ext->isExternalQueueBlocking()) {
            // Driven by its blocking external queue: the task has no run callback.
            if (!IsNone(cb) && !_Tobsug::IsDefaultCallback(cb))
                gofeze::_XLogWarning(Msg(Text(_EGilado::eLogMsg_Tobsug_TID_022, OwnClassName(), name())));
            cb = nb::none();
        } else if (IsNone(cb) || _Tobsug::IsDefaultCallback(cb)) {
            Error(E::UE_00173, Text(_EGilado::eLogMsg_Tobsug_TID_011, OwnClassName(), name()));
            return false;
        }
        if (!IsNone(cb) != ext->isRunPhaseEnabled()) {
            // The fatal request raises the log exception it gets back.
            gofeze::_XLogFatalEC(E::FE_00922, Msg(Text(_EGilado::eLogMsg_Tobsug_TID_015, OwnClassName(), name())));
            return false;
        }
        return true;
    }

    bool CheckK() {
        const std::optional<std::int64_t> f = ext->runPhaseFrequencyMS();
        if (f && *f < 0) {
            Error(E::UE_00176, Text(_EGilado::eLogMsg_Tobsug_TID_018, *f, OwnClassName()));
            return false;
        }
        return true;
    }

    bool CheckL() {
        const std::optional<std::int64_t> t = ext->runPhaseMaxProcessingTimeMS();
        if (t && *t <= 0) {
            Error(E::UE_00177, Text(_EGilado::eLogMsg_Tobsug_TID_021, *t, OwnClassName()));
            return false;
        }
        return true;
    }

    void Run() {
        // The agent as the caller has it, or held through its Python object for the creation.
        const _InterfaceRef<_IUTAgent> held = knownAgent != nullptr ? _InterfaceRef<_IUTAgent>() : _InterfaceRefOf<_IUTAgent>(uta);
        _IUTAgent* const agent = knownAgent != nullptr ? knownAgent : held.get();
        // The class is looked up only for an agent that is no runtime agent.
        if (!agent && !native::IsInstanceOf(uta, native::FindClass("kubnip._IUTAgent")))
            return gofeze::_LogOEC(true, E::VFE_00970);
        if (pufum::ShutdownBegun()) return;
        const bool bErrorFree = _Lokop::_APIsLcErrorFree();
        if (pufum::ShutdownBegun()) return Error(E::UE_00164, _Runuti::GetText(_EGilado::eLogMsg_Tobsug_TID_028));
        if (!bErrorFree) return Error(E::UE_00163, _Runuti::GetText(_EGilado::eLogMsg_Tobsug_TID_027));

        self.xf_ = agent ? agent->_xtInst() : MemberOrNone(uta, nb::str("_xtInst"));
        if (!Prepare()) {
            self.xf_ = nb::none();
            return;
        }
        // The mirror the extension carries, or a new one.
        // A plain text is its own host text (the conversion answers the very object).
        nb::object alias = AliasObj();
        if (!PyUnicode_CheckExact(alias.ptr())) alias = native::TextOf(alias);
        nb::object utm = ext->_utaskMirror();
        const bool bNewMirror = IsNone(utm);
        if (bNewMirror) utm = _UTaskMirror::Create(uta, xtCfg, alias);
        // A mirror made here is an instance of the mirror's own class: its C++ object, no look-up.
        _InterfaceRef<_UTaskMirror> mr = bNewMirror ? _InterfaceRef<_UTaskMirror>(utm, nb::inst_ptr<_UTaskMirror>(utm))
                                                    : _InterfaceRefOf<_UTaskMirror>(utm);
        if (!mr) {
            self.xf_ = nb::none();
            return;
        }
        self.SetMirror(utm, mr.get());
        mr->set_mrTaskCompUID(_CompoundTUID(nb::cast(ext->_bookedTaskID()), ext->_bookedTaskIndex()));
        if (IsNone(mr->mrAliasName()) || Endswith(mr->mrAliasName(), _CommonDefines::_CHAR_SIGN_UNDERSCORE))
            mr->set_mrAliasName(alias);

        nb::object conn = _Fumiro::Create(utm, extObj);
        if (!nb::inst_ptr<_Fumiro>(conn)->_isUTConnected()) {
            self.xf_ = nb::none();
            self.SetMirror(nb::none(), nullptr);
            gofeze::_XLogFatalEC(E::FE_00921, Msg(Text(_EGilado::eLogMsg_Tobsug_TID_002, OwnClassName())));
            return;
        }
        // The configuration the mirror keeps takes over the prepared settings.
        nb::object prf = mr->mrUTaskProfile();
        // A mirror made here keeps the given configuration, whose kinds the preparation found.
        const bool given = prf.ptr() == xtCfg.ptr();
        if (given ? bOwnExt : !_InterfaceRefOf<_Mekotu>(prf))
            if (_InterfaceRef<_ITaskConfig> pc = given ? cfg : _InterfaceRefOf<_ITaskConfig>(prf); pc && !pc->isFrozen()) {
                // The extension made here is of the extension's own class and answers its settings
                // in C++: a public configuration's store takes them from it, with no look-up.
                if (given && typeid(*pc.get()) == typeid(_Pumled)) static_cast<_Pumled*>(pc.get())->_AssignProfileOf(*ext.get());
                else pc->_AssignProfile(extObj);
            }
        if (ext->isMainTask()) {
            reserved.reset();  // the mark stays: the main task exists
            _Pufum::_SetMainXTask(self.xf_);
        }
        // Made here as an instance of the connection's own class: the mirror keeps its C++ object.
        mr->_MrUpdateConn(conn, uta, cfg->isSyncTask(), nb::inst_ptr<_Fumiro>(conn));
    }
};

_Tobsug::~_Tobsug() { _ReleaseOwnPyRefs({&utm_, &xf_}); }

void _Tobsug::_Init(nb::handle uta_, nb::handle xtCfg_, _IUTAgent* agent_) {
    xf_ = nb::none();
    SetMirror(nb::none(), nullptr);
    Creation c{*this, uta_, xtCfg_, agent_};
    c.Run();
}

nb::object _Tobsug::Create(nb::handle uta_, nb::handle xtCfg_, _IUTAgent* agent_) {
    nb::object obj = _NewInstance<_Tobsug>();
    nb::inst_ptr<_Tobsug>(obj)->_Init(uta_, xtCfg_, agent_);
    return obj;
}

_Tobsug* _Tobsug::FromPython(nb::handle obj_) { return native::NativeOf<_Tobsug>(obj_); }

namespace {

// The `__qualname__` of a callback. A plain function answers its field, and so does a method bound
// to one: the method's look-up finds no such name on its own class and asks its function, which is
// therefore asked directly (a default callback bound to the task, too). Any other object is asked
// by name.
nb::object QualNameOf(nb::handle callback_) {
    PyObject* c = callback_.ptr();
    PyObject* f = PyMethod_Check(c) ? PyMethod_GET_FUNCTION(c) : c;
    if (PyFunction_Check(f)) return nb::borrow(reinterpret_cast<PyFunctionObject*>(f)->func_qualname);
    static PyObject* const kQualName = PyUnicode_InternFromString("__qualname__");  // kept for the process
    return MemberOrNone(f, kQualName);
}

// The length of the part of the plain, ready text `s_` before its first dot (its length without
// one). A text of one byte a character is searched as bytes: the dot's byte is that character alone.
Py_ssize_t FirstPartLength(PyObject* s_) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s_);
    const char dot = _CommonDefines::_CHAR_SIGN_DOT[0];
    if (PyUnicode_KIND(s_) == PyUnicode_1BYTE_KIND) {
        const auto* data = static_cast<const char*>(PyUnicode_DATA(s_));
        const void* at = std::memchr(data, dot, static_cast<std::size_t>(len));
        return at != nullptr ? static_cast<const char*>(at) - data : len;
    }
    const Py_ssize_t at = PyUnicode_FindChar(s_, static_cast<Py_UCS4>(dot), 0, len, 1);
    if (at == -2) throw nb::python_error();
    return at < 0 ? len : at;
}

// Whether the plain, ready text `s_` begins with the plain text `t_` of `n_` characters. Two texts
// of one byte a character compare as bytes.
bool StartsWithText(PyObject* s_, PyObject* t_, Py_ssize_t n_) {
    if (PyUnicode_KIND(s_) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(t_) == PyUnicode_1BYTE_KIND)
        return std::memcmp(PyUnicode_DATA(s_), PyUnicode_DATA(t_), static_cast<std::size_t>(n_)) == 0;
    return PyUnicode_Tailmatch(s_, t_, 0, n_, -1) == 1;
}

}  // namespace

bool _Tobsug::IsDefaultCallback(nb::handle callback_) {
    if (IsNone(callback_)) return false;
    nb::object qn = QualNameOf(callback_);
    if (!native::IsStr(qn)) return false;
    const nb::object& names = DefaultClassNames();
    if (IsNone(names)) return false;
    static_assert(_CommonDefines::_CHAR_SIGN_DOT.size() == 1, "the separator is one character");
    if (PyUnicode_CheckExact(qn.ptr()) && PyTuple_CheckExact(names.ptr())) {
        // The name's first part (up to its first dot) compared with each plain default class name
        // where it lies, as the membership test of the part compares texts, without making the part.
        if (PyUnicode_READY(qn.ptr()) < 0) throw nb::python_error();
        const Py_ssize_t at = FirstPartLength(qn.ptr());
        bool plain = true;
        for (Py_ssize_t i = 0; plain && i < PyTuple_GET_SIZE(names.ptr()); ++i) {
            PyObject* name = PyTuple_GET_ITEM(names.ptr(), i);
            if (!PyUnicode_CheckExact(name)) plain = false;
            else if (PyUnicode_GET_LENGTH(name) == at && StartsWithText(qn.ptr(), name, at)) return true;
        }
        if (plain) return false;
    }
    nb::object sep = native::Str(_CommonDefines::_CHAR_SIGN_DOT);
    nb::object first = qn.attr("split")(sep).attr("__getitem__")(0);
    return native::Contains(names, first);
}

void _Tobsug::_LoadDefaultClassNames() { DefaultClassNameTexts().Take(); }

nb::object _Tobsug::lstBCN() { return nb::list(DefaultClassNames()); }

nb::object _Tobsug::sgltnID() {
    native::Hold g(Mark().lock);
    return Mark().id ? nb::object(nb::int_(*Mark().id)) : nb::none();
}

void _Tobsug::_ClearMainTaskMark() {
    native::Hold g(Mark().lock);
    Mark().id.reset();
}

// =============================================================================================
// Modes and queries
// =============================================================================================
std::shared_ptr<_UTaskMirror> _Tobsug::Mirror() const { return IsValid() ? _InterfaceOf<_UTaskMirror>(utm_) : nullptr; }

_UTaskMirror* _Tobsug::MirrorNow() const {
    if (!IsValid()) return nullptr;
    return utmNow_ != nullptr ? utmNow_ : _InterfaceNow<_UTaskMirror>(utm_);
}

void _Tobsug::SetMirror(nb::object utm_, _UTaskMirror* mr_) {
    // A bound instance carries its C++ object for its whole life, so its mirror, reached once
    // here, is the one every later look-up would reach; any other kind of object is looked up at
    // each use, as before.
    utmNow_ = mr_ != nullptr && nb::inst_check(utm_) ? mr_ : nullptr;
    this->utm_ = std::move(utm_);
}

bool _Tobsug::IsConnected() {
    _UTaskMirror* mr = MirrorNow();
    return mr != nullptr && mr->mrIsConnected();
}

std::shared_ptr<_Fumiro> _Tobsug::UtConn() {
    _UTaskMirror* mr = MirrorNow();
    return mr != nullptr && mr->mrIsConnected() ? _InterfaceOf<_Fumiro>(mr->mrUTConn()) : nullptr;
}

_Fumiro* _Tobsug::UtConnNow(nb::object& hold_) {
    _UTaskMirror* mr = MirrorNow();
    return mr != nullptr ? UtConnOf(*mr, hold_) : nullptr;
}

_Fumiro* _Tobsug::UtConnOf(_UTaskMirror& mr_, nb::object& hold_) {
    if (!mr_.mrIsConnected()) return nullptr;
    hold_ = mr_.mrUTConn();
    if (_Fumiro* c = mr_.mrUTConnNow()) return c;  // the one the creation recorded, no look-up
    // A connection of the bound class itself is its C++ object: only another kind is looked up.
    PyTypeObject* t = native::BoundTypeOf<_Fumiro>();
    if (t != nullptr && hold_.is_valid() && Py_TYPE(hold_.ptr()) == t && nb::inst_ready(hold_))
        return nb::inst_ptr<_Fumiro>(hold_);
    return _InterfaceNow<_Fumiro>(hold_);
}

// The queries read the mirror's flags as they stand (no Python runs meanwhile), else ask the
// connection, held while it answers.
#define TVK_TOBSUG_STATE_(query, mirrorFlag)                                                     \
    bool _Tobsug::query() {                                                                      \
        _UTaskMirror* mr = MirrorNow();                                                          \
        if (mr == nullptr) return false;                                                         \
        if (!mr->mrIsConnected()) return mr->mirrorFlag();                                       \
        std::shared_ptr<_Fumiro> c = UtConn();                                                   \
        return c && c->query();                                                                  \
    }
TVK_TOBSUG_STATE_(_isStarted, mrIsStarted)
TVK_TOBSUG_STATE_(_isDone, mrIsDone)
TVK_TOBSUG_STATE_(_isCanceled, mrIsCanceled)
TVK_TOBSUG_STATE_(_isFailed, mrIsFailed)
TVK_TOBSUG_STATE_(_isStopping, mrIsStopping)
TVK_TOBSUG_STATE_(_isCanceling, mrIsCanceling)
TVK_TOBSUG_STATE_(_isAborting, mrIsAborting)
#undef TVK_TOBSUG_STATE_

bool _Tobsug::_isReceiving() {
    // The three queries from one reading of the state: the mirror's while detached, else the
    // connection's as it stands (read without its data mutex, as the mirror link is).
    _UTaskMirror* mr = MirrorNow();
    if (mr == nullptr) return false;
    if (!mr->mrIsConnected()) return mr->mrIsStopping() || mr->mrIsCanceling();
    nb::object conn;
    _Fumiro* c = UtConnOf(*mr, conn);
    const std::optional<_EUTaskXState> x = c != nullptr ? c->_xStateNow() : std::nullopt;
    return x && (_UTaskXStates::isUtRunning(*x) || _UTaskXStates::isUtStopping(*x) || _UTaskXStates::isUtCanceling(*x));
}

bool _Tobsug::_isPendingRun() {
    std::shared_ptr<_Fumiro> c = IsConnected() ? UtConn() : nullptr;
    return c && c->_isPendingRun();
}

bool _Tobsug::_isRunning() {
    std::shared_ptr<_Fumiro> c = IsConnected() ? UtConn() : nullptr;
    return c && c->_isRunning();
}

std::optional<std::int64_t> _Tobsug::_taskUID() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    return mr ? native::IntOf<std::int64_t>(mr->mrUTaskUID()) : std::nullopt;
}

std::optional<std::string> _Tobsug::_taskName() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    return mr ? native::TextValueOf(mr->mrUTaskName()) : std::nullopt;
}

std::shared_ptr<_ITaskConfig> _Tobsug::_taskConfig() {
    // Reads under the GIL alone, while `__utm` and the mirror's link hold what they read.
    _UTaskMirror* mr = MirrorNow();
    if (mr == nullptr) return nullptr;
    if (!mr->mrIsConnected()) return _InterfaceOf<_ITaskConfig>(mr->mrUTaskProfile());
    nb::object conn;
    _Fumiro* c = UtConnOf(*mr, conn);
    return c != nullptr ? c->_taskConfig() : nullptr;
}

_UsePin<_ITaskConfig> _Tobsug::_taskConfigPin() {
    _UTaskMirror* mr = MirrorNow();
    if (mr == nullptr) return {};
    if (!mr->mrIsConnected()) return _UsePin<_ITaskConfig>(_InterfaceRefOf<_ITaskConfig>(mr->mrUTaskProfile()));
    nb::object conn;
    _Fumiro* c = UtConnOf(*mr, conn);
    return c != nullptr ? c->_taskConfigPin() : _UsePin<_ITaskConfig>();
}

bool _Tobsug::_isSyncTask() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    if (!mr) return false;
    std::shared_ptr<_ITaskConfig> cfg = _InterfaceOf<_ITaskConfig>(mr->mrUTaskProfile());
    return cfg && cfg->isSyncTask();
}

nb::object _Tobsug::_currentError() {
    std::shared_ptr<_Fumiro> c = IsConnected() ? UtConn() : nullptr;
    return c ? c->_currentError() : nb::none();
}

bool _Tobsug::_isErrorFree() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    if (!mr) return false;
    // A detached task answers from the error its failed run kept.
    if (!mr->mrIsConnected()) return !mr->_mrLastErrorFatal().has_value();
    return IsNone(_currentError()) && !IsRunFailing();
}

bool _Tobsug::_isFatalErrorFree() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    if (!mr) return false;
    if (!mr->mrIsConnected()) return !mr->_mrLastErrorFatal().value_or(false);
    std::shared_ptr<_Fumiro> c = IsConnected() ? UtConn() : nullptr;
    const std::optional<bool> fatal = c ? c->_currentErrorIsFatal() : std::nullopt;
    if (!fatal) return !IsRunFailing();
    return !*fatal;
}

bool _Tobsug::IsRunFailing() {
    // A failing or failed run counts as a fatal error without a code, as the mirror keeps it once
    // the task detaches: its error cannot always be read before (the connection answers none while
    // the framework shuts down, which the failure itself started).
    std::shared_ptr<_Fumiro> c = UtConn();
    return c && (c->_isFailed() || c->_isAborting());
}

std::optional<std::string> _Tobsug::_taskAliasName() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    return mr ? native::TextValueOf(mr->mrAliasName()) : std::nullopt;
}

std::optional<long long> _Tobsug::_curRunPhaseIterationNo() {
    std::shared_ptr<_Fumiro> c = IsConnected() ? UtConn() : nullptr;
    return c ? c->_xrNumber() : -1;
}

nb::object _Tobsug::_taskCompUID() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    return mr ? mr->_mrTaskCompUID() : nb::none();
}

// =============================================================================================
// Operations
// =============================================================================================
bool _Tobsug::_Start(nb::args args_, nb::kwargs kwargs_) {
    nb::object conn;  // keeps the connection through the start, which gives the GIL away
    _Fumiro* c = UtConnNow(conn);
    return c != nullptr && c->_StartUTask(args_, kwargs_);
}

// A task that is not connected has nothing to stop or join (the connection is read with the test).
bool _Tobsug::_Stop(bool bCancel_, bool bCleanupDriver_) {
    nb::object conn;  // keeps the connection through the stop, which gives the GIL away
    _Fumiro* c = UtConnNow(conn);
    if (!conn.is_valid()) return true;
    return c != nullptr && c->_StopUTask(bCancel_, bCleanupDriver_);
}

bool _Tobsug::_Join(nb::handle timeout_) {
    nb::object conn;  // keeps the connection through the join's wait, which gives the GIL away
    _Fumiro* c = UtConnNow(conn);
    if (!conn.is_valid()) return true;
    // Detached since the check above: the driver ended, nothing is left to wait for.
    if (c == nullptr) return !IsConnected();
    return c->_JoinUTask(timeout_);
}

bool _Tobsug::_SelfCheck() {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    if (!mr) return false;
    if (!IsConnected() || !_isStarted()) return !_isScrNOK(mr->_mrSelfCheckResult());
    if (_isScrNOK(mr->_mrSelfCheckResult())) return false;
    std::shared_ptr<_Fumiro> c = UtConn();
    if (c) mr->set_mrSelfCheckResult(c->_PcSelfCheck());
    return !_isScrNOK(mr->_mrSelfCheckResult());
}

nb::object _Tobsug::_ToString(nb::args args_, nb::kwargs kwargs_) {
    nb::object compact = nb::bool_(true);
    if (nb::len(args_) > 0) compact = args_[0];
    else if (kwargs_.contains("bCompact_")) compact = kwargs_["bCompact_"];
    return _ToStringText(native::Truth(compact));
}

nb::object _Tobsug::_ToStringText(bool bCompact_) {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    if (!IsConnected()) {
        nb::object detached = _Runuti::GetText(_EGilado::eMisc_Detached);
        if (!mr) return Text(_EGilado::eMisc_Shared_FmtStr_013, nb::str("_Tobsug"), detached);
        return Text(_EGilado::eMisc_Shared_FmtStr_014, mr->mrUTaskName(), detached, mr->_mrUTaskXStateAsStr());
    }
    nb::object res = native::TextOf(nb::cast(_taskName()));
    nb::object uid = nb::cast(_taskUID());
    nb::object state = mr->_mrUTaskXStateAsStr();
    if (!IsNone(uid) || !IsNone(state)) {
        nb::object mid = IsNone(uid) ? nb::object(native::Str(_CommonDefines::_CHAR_SIGN_DASH)) : native::TextOf(uid);
        if (!IsNone(state)) mid = mid + Text(_EGilado::eMisc_Shared_FmtStr_018, state);
        res = res + Text(_EGilado::eMisc_Shared_FmtStr_010, mid);
    }
    if (!bCompact_) {
        std::shared_ptr<_ITaskConfig> cfg = _taskConfig();
        res = res + Text(_EGilado::eMisc_Shared_FmtStr_031, cfg ? nb::cast(cfg->ToString()) : nb::none());
    }
    return res;
}

void _Tobsug::_DetachFromFW() {
    if (!IsValid()) return;
    std::shared_ptr<_ITaskConfig> cfg = _taskConfig();
    if (cfg && cfg->isMainTask()) _Pufum::_SetMainXTask(nb::none());
    if (std::shared_ptr<_Fumiro> c = UtConn()) c->_DisconnectUTask(true);
}

nb::object _Tobsug::_GetTaskOwnedData(bool bDeser_) {
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    return mr ? mr->_MrGetUData(bDeser_) : nb::none();
}

void _Tobsug::_SetTaskOwnedData(nb::handle tskData_, bool bSer_) {
    if (std::shared_ptr<_UTaskMirror> mr = Mirror()) mr->_MrSetUData(tskData_, bSer_);
}

std::optional<std::pair<bool, nb::object>> _Tobsug::OwnThread() {
    nb::object cur = _Lokop::_APGetCurXTask();
    if (IsNone(cur)) return std::nullopt;
    nb::object curUID = AppTask(cur, AppTask::Missing::eIsNone).taskUID();
    std::optional<std::int64_t> uid = _taskUID();
    const bool same = uid && PyObject_RichCompareBool(nb::cast(*uid).ptr(), curUID.ptr(), Py_EQ) == 1;
    return std::make_pair(same, curUID);
}

bool _Tobsug::_ClearCurrentError() {
    if (!IsValid()) return false;
    if (!IsConnected()) return true;
    std::shared_ptr<_Fumiro> c = UtConn();
    if (!c) return false;
    // A task's errors are its own thread's: asked from any other thread (another task's, the main
    // thread, any thread that is no task's), the request is refused with an error line.
    std::optional<std::pair<bool, nb::object>> own = OwnThread();
    if (!own || !own->first) {
        gofeze::_LogErrorEC(E::UE_00004, Msg(Text(_EGilado::eLogMsg_Tobsug_TID_014, _taskUID())));
        return false;
    }
    return c->_ClearCurrentError();
}

void _Tobsug::_SetTaskError(bool bFatal_, const gofeze::MsgArg& errMsg_, const gofeze::ErrCodeArg& errCode_) {
    if (!IsValid() || !IsConnected()) return;
    std::shared_ptr<_Fumiro> c = UtConn();
    if (!c) return;
    std::optional<std::pair<bool, nb::object>> own = OwnThread();
    if (!own || !own->first) {
        _EGilado text = bFatal_ ? _EGilado::eLogMsg_Tobsug_TID_026 : _EGilado::eLogMsg_Tobsug_TID_025;
        gofeze::_LogErrorEC(E::UE_00005, Msg(Text(text, _taskUID())));
        return;
    }
    c->_SetTaskError(bFatal_, errMsg_, errCode_);
}

std::optional<long long> _Tobsug::_TriggerQueueProcessing(bool bExtQueue_) {
    if (pufum::_WarnOnDisabledSubsysMsg(false, _EGilado::eMisc_Shared_Disabled_Subsys_Msg)) return -1;
    if (!IsValid() || !IsConnected()) return -1;
    std::shared_ptr<_Fumiro> c = UtConn();
    if (!c) return -1;
    std::shared_ptr<_ITaskConfig> cfg = _taskConfig();
    nb::object extText = _Runuti::GetText(_EGilado::eMisc_QueueType_External);
    nb::object intText = _Runuti::GetText(_EGilado::eMisc_QueueType_Internal);
    std::optional<std::int64_t> uid = _taskUID();
    if (bExtQueue_) {
        if (!cfg || !cfg->isExternalQueueEnabled()) {
            gofeze::_LogErrorEC(E::UE_00007, Msg(Text(_EGilado::eLogMsg_Tobsug_TID_005, extText, uid, extText)));
            return -1;
        }
        if (cfg->isExternalQueueBlocking()) {
            gofeze::_LogErrorEC(E::UE_00008, Msg(Text(_EGilado::eLogMsg_Tobsug_TID_023, extText, uid, extText)));
            return -1;
        }
    } else if (!cfg || !cfg->isInternalQueueEnabled()) {
        gofeze::_LogErrorEC(E::UE_00006, Msg(Text(_EGilado::eLogMsg_Tobsug_TID_005, intText, uid, intText)));
        return -1;
    }
    std::optional<std::pair<bool, nb::object>> own = OwnThread();
    if (!own) return -1;
    if (!own->first) {
        gofeze::_LogErrorEC(E::UE_00009, Msg(Text(_EGilado::eLogMsg_Tobsug_TID_024, bExtQueue_ ? extText : intText, uid,
                                                  own->second)));
        return -1;
    }
    return c->_TriggerQueueProcessing(bExtQueue_);
}

// The message manager's hand-over. True: sent. False: the arguments are no sender and message, or
// the send failed while the framework runs normally. None: the sender is detached or not running
// a driver that can send (also without a task manager), or the send failed while the life cycle is
// not error-free or shut-down has begun.
nb::object _Tobsug::_SendXMsg(nb::handle tx_, nb::handle xmsg_) {
    if (IsNone(tx_)) return nb::bool_(false);
    _Fofufu* msg = _Fofufu::FromPython(xmsg_);
    if (msg == nullptr || !msg->isValid().value_or(false)) return nb::bool_(false);
    AppTask sender(tx_, AppTask::Missing::eIsNone);
    if (sender.isDetachedFromFW()) return nb::none();

    std::shared_ptr<_ITMgrImpl> tm = _InterfaceOf<_ITMgrImpl>(_Biblum());
    if (!tm) return nb::none();
    std::shared_ptr<_IKozofu> found = tm->_GetTask(_TaskIDArg(sender.taskUID()), true);
    std::shared_ptr<_AbsKozofu> task = std::dynamic_pointer_cast<_AbsKozofu>(found);
    if (!task || !task->isRunning()) return nb::none();
    std::shared_ptr<_Fumiro> conn = std::dynamic_pointer_cast<_Fumiro>(task->_utConn());
    if (!conn) return nb::none();
    const std::optional<bool> taken = conn->_HandOverXMsg(task, xmsg_);
    return taken ? nb::object(nb::bool_(*taken)) : nb::none();
}

int _Tobsug::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(utm_.ptr());
    Py_VISIT(xf_.ptr());
    return 0;
}

void _Tobsug::_GcClear() {
    utmNow_ = nullptr;
    native::GcDrop(utm_);
    native::GcDrop(xf_);
}

}  // namespace tarvikrte
