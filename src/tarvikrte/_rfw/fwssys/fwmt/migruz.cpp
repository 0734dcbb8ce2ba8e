// Callback identifiers, callback wrapper and callback case of remote-controlled tasks.
#include "tarvikrte/_rfw/fwssys/fwmt/migruz.hpp"

#include <string_view>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/muzuk.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using G = _EGilado;
using ID = _EXCallbackID;

nb::object Text(G id_) { return _Runuti::GetText(id_); }

// The texts joined with one blank between them.
nb::object Joined(const std::vector<nb::object>& texts_) {
    nb::list parts;
    for (const nb::object& t : texts_) parts.append(TextOf(t));
    return nb::str(_CommonDefines::_CHAR_SIGN_SPACE.data(), _CommonDefines::_CHAR_SIGN_SPACE.size()).attr("join")(parts);
}

// `a_` followed by `b_` when both are texts, else `a_`.
nb::object Concat(nb::handle a_, nb::handle b_) {
    if (!IsStr(a_) || !IsStr(b_)) return nb::borrow(a_);
    PyObject* r = PyUnicode_Concat(a_.ptr(), b_.ptr());
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

_XCallback& XCb(const nb::object& cb_) { return *nb::inst_ptr<_XCallback>(cb_); }

// What _Sotuf.CreateInstance answers, made as a Python object that owns its wrapper (so that the
// cycle collector sees the callback); none when the source designates no usable callable.
nb::object NewWrapper(nb::handle ifsource_, nb::handle methodName_) {
    nb::object w = _NewInstance<_Sotuf>(ifsource_, methodName_, false, false);
    _Sotuf* s = nb::inst_ptr<_Sotuf>(w);
    if (s->isValid()) return w;
    s->CleanUp();
    return nb::none();
}

// One callback of a case: its identifier, the name of the phased instance's method that serves
// it, and the name of the constructor parameter that gives it individually.
struct Slot {
    ID id;
    G method;
    G param;
};
constexpr Slot kSlots[] = {
    {ID::eRun, G::eLogMsg_XRCTAgent_CB_NAME_RUN, G::eLogMsg_XRCTAgent_CB_PARAM_NAME_001},
    {ID::eSetup, G::eLogMsg_XRCTAgent_CB_NAME_SETUP, G::eLogMsg_XRCTAgent_CB_PARAM_NAME_002},
    {ID::eTeardown, G::eLogMsg_XRCTAgent_CB_NAME_TEARDOWN, G::eLogMsg_XRCTAgent_CB_PARAM_NAME_003},
    {ID::eProcExtMsg, G::eEUTaskApiID_ProcessExternalMessage, G::eLogMsg_XRCTAgent_CB_PARAM_NAME_004},
    {ID::eProcIntMsg, G::eEUTaskApiID_ProcessInternalMessage, G::eLogMsg_XRCTAgent_CB_PARAM_NAME_005},
};
constexpr G kParamPhXF = G::eLogMsg_XRCTAgent_CB_PARAM_NAME_006;

nb::handle Individual(const _Migruz::Args& a_, ID id_) {
    switch (id_) {
        case ID::eRun: return a_.cbRun_;
        case ID::eSetup: return a_.cbSetup_;
        case ID::eTeardown: return a_.cbTeardown_;
        case ID::eProcExtMsg: return a_.cbProcExtMsg_;
        case ID::eProcIntMsg: return a_.cbProcIntMsg_;
    }
    return nb::handle();
}

// The names of the phased interface classes: taken when the module loads, decrypted at their first
// read; a name without text is empty (it names no class).
const _TextsAtFirstUse<2>& BaseClassNameTexts() {
    static const _TextsAtFirstUse<2> names({G::eLogMsg_XRCTAgent_PhXF_IF_CLASS, G::eLogMsg_XRCTAgent_PhXF_REF_IF_CLASS},
                                           nullptr, _IfNoText::eEmpty);
    return names;
}
const std::array<std::string, 2>& BaseClassNames() { return BaseClassNameTexts().Get(); }

}  // namespace

// =============================================================================================
// Callback wrapper
// =============================================================================================

_XCallback::_XCallback(nb::handle id_, nb::handle cbif_, nb::handle bGeneric_)
    : bG_(OrNone(bGeneric_)), id_(OrNone(id_)), cbif_(OrNone(cbif_)) {}

_XCallback::~_XCallback() { _ReleasePyRefs({&bG_, &id_, &cbif_}); }

std::optional<_EXCallbackID> _XCallback::Id() const { return native::MemberOf<_EXCallbackID>(id_); }

bool _XCallback::Is(_EXCallbackID which_) const {
    std::optional<_EXCallbackID> id = Id();
    return id && *id == which_;
}

nb::object _XCallback::isGeneric() const { return isValid() ? bG_ : nb::object(nb::bool_(false)); }

_Sotuf* _XCallback::Wrapper() const { return isValid() ? _Sotuf::FromPython(cbif_) : nullptr; }

nb::object _XCallback::callbackName() const {
    _Sotuf* w = Wrapper();
    return w ? w->callbackName() : nb::none();
}

nb::object _XCallback::ifsoruce() const {
    _Sotuf* w = Wrapper();
    return w ? w->ifsoruce() : nb::none();
}

nb::object _XCallback::ifSpecType() const {
    _Sotuf* w = Wrapper();
    return w ? w->SpecTypeObject() : nb::none();
}

nb::object _XCallback::_callbackFunction() const {
    _Sotuf* w = Wrapper();
    return w ? w->_callbackFunction() : nb::none();
}

nb::object _XCallback::Call(nb::args args_, nb::kwargs kwargs_) {
    // The wrapper stays alive for the call, even if the callback cleans this one up meanwhile.
    nb::object keep = cbif_;
    _Sotuf* w = Wrapper();
    if (w == nullptr) return nb::none();
    PyObject* copy = PyDict_Copy(kwargs_.ptr());
    if (copy == nullptr) throw nb::python_error();
    return w->Call(args_, nb::steal<nb::kwargs>(copy));
}

bool _XCallback::CheckCallbackSignature(nb::handle rctClassName_) {
    if (!isValid()) return false;
    nb::object keep = cbif_;
    _Sotuf* w = Wrapper();
    nb::object f = w ? w->_callbackFunction() : nb::none();
    std::optional<ID> id = Id();
    if (!PyCallable_Check(f.ptr()) || !id) {
        kafura::_LogOEC(true, EC::VFE_00567);
        return false;
    }
    nb::object name = w->callbackName();
    if (!w->isSpecifiedByFunction() && !w->isSpecifiedByCallableInstance() && !w->isSpecifiedByInstanceMethod()) {
        gofeze::_XLogErrorEC(EC::UE_00227, FormatText(G::eLogMsg_Migruz_TID_012, rctClassName_, name));
        return false;
    }
    // A generic callback takes one more leading parameter; set-up and run may take any further ones.
    const bool bGeneric = Truth(isGeneric());
    long long minimum = 0;
    bool bIgnoreTail = false;
    if (*id == ID::eTeardown) {
        minimum = bGeneric ? 1 : 0;
    } else if (static_cast<int>(*id) < static_cast<int>(ID::eTeardown)) {
        minimum = bGeneric ? 1 : -1;
        bIgnoreTail = true;
    } else {
        minimum = bGeneric ? 2 : 1;
    }
    if (_CallableSignature::CheckSignatureParamsCount(f, nb::int_(minimum), bIgnoreTail, false)) return true;
    nb::object msg = minimum < 1 ? FormatText(G::eLogMsg_Migruz_TID_015, rctClassName_, name, name)
                                 : FormatText(G::eLogMsg_Migruz_TID_013, rctClassName_, name, nb::int_(minimum), name);
    if (Truth(isGeneric())) msg = Concat(msg, Text(G::eLogMsg_Migruz_TID_014));
    gofeze::_XLogErrorEC(EC::UE_00228, msg);
    return false;
}

void _XCallback::_CleanUp() {
    if (!cbif_.is_none()) _AOCommon::_CleanUpHeld(cbif_);
    bG_ = nb::none();
    id_ = nb::none();
    cbif_ = nb::none();
}

nb::object _XCallback::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    nb::object middle = Truth(isGeneric()) ? Text(G::eMigruz_XCallback_ToString_001)
                                           : nb::object(native::Str(_CommonDefines::_STR_EMPTY));
    std::optional<ID> id = Id();
    nb::object compact = id ? nb::object(native::FwCompactName(*id)) : TextOf(id_);
    return FormatText(G::eMigruz_XCallback_ToString_002, middle, compact, callbackName());
}

// =============================================================================================
// Callback case
// =============================================================================================

const std::array<std::string, 2>& _Migruz::_lstBaseClassNames() { return BaseClassNames(); }

void _Migruz::_LoadClassConstants() { BaseClassNameTexts().Take(); }

_Migruz::_Migruz(const Args& args_) : i_(nb::none()) { Build(args_); }

_Migruz::~_Migruz() {
    if (a_) {
        for (nb::object& cb : *a_) _ReleasePyRefs({&cb});
    }
    _ReleasePyRefs({&i_});
}

nb::object _Migruz::isGeneric() const {
    if (!a_ || a_->empty()) return nb::bool_(false);
    return XCb(a_->front()).isGeneric();
}

nb::object _Migruz::Callback(_EXCallbackID cid_) const {
    if (!a_) return nb::none();
    for (const nb::object& cb : *a_)
        if (XCb(cb).Is(cid_)) return cb;
    return nb::none();
}

nb::object _Migruz::_GetCallback(nb::handle cid_) const {
    if (!a_) return nb::none();
    // Only a member names a callback: a plain integer with a member's value is refused.
    std::optional<ID> cid = native::MemberOf<ID>(cid_);
    if (!cid) {
        kafura::_LogOEC(true, EC::VFE_00566);
        return nb::none();
    }
    return Callback(*cid);
}

void _Migruz::_CleanUp() {
    if (a_) {
        // The list is detached first: a callback's clean-up may reach this case again.
        std::vector<nb::object> callbacks = std::move(*a_);
        a_.reset();
        for (nb::object& cb : callbacks) XCb(cb).CleanUp();
    }
    i_ = nb::none();
}

void _Migruz::_GcClear() {
    if (a_) {
        std::vector<nb::object> callbacks = std::move(*a_);
        a_.reset();
    }
    native::GcDrop(i_);
}

nb::object _Migruz::_ToString(nb::args, nb::kwargs) {
    if (!a_) return nb::none();
    nb::list texts;
    for (const nb::object& cb : *a_) texts.append(_AOCommon::BuiltinStr(cb));
    nb::object joined = native::Str(_CommonDefines::_STR_EMPTY).attr("join")(texts);
    return FormatText(G::eMigruz_ToString_001, nb::bool_(Truth(isGeneric())), nb::int_(numCallbacks()), joined);
}

void _Migruz::Refuse(_EFwErrorCode code_, nb::handle msg_) {
    gofeze::_XLogErrorEC(code_, msg_);
    CleanUp();
}

bool _Migruz::CheckPresence(nb::handle className_, const Args& args_) {
    const bool bPhased = !IsNone(args_.cbPhXFInst_);
    std::vector<nb::object> given;
    for (const Slot& s : kSlots)
        if (!IsNone(Individual(args_, s.id))) given.push_back(Text(s.param));
    if (!bPhased && given.empty()) {
        gofeze::_XLogErrorEC(EC::UE_00229, FormatText(G::eLogMsg_Migruz_TID_001, className_));
        return true;
    }
    if (bPhased && !given.empty()) {
        gofeze::_XLogErrorEC(EC::UE_00219, FormatText(G::eLogMsg_Migruz_TID_005, className_, Text(kParamPhXF), Joined(given)));
        return true;
    }
    return false;
}

bool _Migruz::IsInheritedPhaseMethod(nb::handle callback_) {
    if (IsNone(callback_)) return false;
    PyObject* qn = PyObject_GetAttrString(callback_.ptr(), "__qualname__");
    if (qn == nullptr) {
        // A callable without a qualified name is no method of an interface class.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return false;
    }
    nb::object qualname = nb::steal(qn);
    if (!IsStr(qualname)) return false;
    const char* utf8 = PyUnicode_AsUTF8(qualname.ptr());
    if (utf8 == nullptr) {
        // A name with a character UTF-8 cannot carry names no interface class.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
        return false;
    }
    std::string_view q = utf8;
    std::string_view first = q.substr(0, q.find(_CommonDefines::_CHAR_SIGN_DOT));
    for (const std::string& name : BaseClassNames())
        if (first == name) return true;
    return false;
}

void _Migruz::Build(const Args& args_) {
    // The class name every message starts with.
    nb::object className;
    if (IsStr(args_.rctClassName_) && Truth(args_.rctClassName_.attr("strip")()))
        className = nb::borrow(args_.rctClassName_);
    else
        className = Text(G::eLogMsg_Migruz_TID_018);
    const bool bBlocking = args_.bBlockingExtQ_;
    const bool bMsgCase = args_.bMsgCase_ || bBlocking;
    const bool bIQ = args_.bIQueueEnabled_;
    nb::handle bGeneric = args_.bGenericParam_.is_valid() ? args_.bGenericParam_ : nb::handle(Py_False);

    if (CheckPresence(className, args_)) return;

    // A phased class is instantiated without arguments; its failure is the application's.
    nb::object inst = OrNone(args_.cbPhXFInst_);
    if (!inst.is_none() && PyType_Check(inst.ptr())) {
        PyObject* o = PyObject_CallNoArgs(inst.ptr());
        if (o == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
            nb::python_error e;
            gofeze::_XLogErrorEC(EC::UE_00225, FormatText(G::eLogMsg_Migruz_TID_004, className, inst.attr("__name__"),
                                                          TextOf(e.value())));
            return;
        }
        inst = nb::steal(o);
    }

    // Wrapping, in the order run, set-up, tear-down, external message, internal message.
    std::vector<nb::object> list;
    auto add = [&](ID id_, nb::object wrapper_) {
        list.push_back(_NewInstance<_XCallback>(native::ToPy(id_), wrapper_, bGeneric));
    };
    auto dropAll = [&] {
        for (nb::object& cb : list) XCb(cb).CleanUp();
        list.clear();
    };
    if (!inst.is_none()) {
        for (const Slot& s : kSlots) {
            nb::object w = NewWrapper(inst, Text(s.method));
            if (w.is_none()) continue;
            _Sotuf* sw = nb::inst_ptr<_Sotuf>(w);
            // A method the object only inherits from an interface class is no callback.
            if (IsInheritedPhaseMethod(sw->_callbackFunction())) {
                sw->CleanUp();
                continue;
            }
            add(s.id, std::move(w));
        }
    } else {
        for (const Slot& s : kSlots) {
            nb::handle cb = Individual(args_, s.id);
            if (IsNone(cb)) continue;
            nb::object w = NewWrapper(cb, nb::handle());
            if (w.is_none()) {
                // Every callback given must be usable: the case never goes on without one of them.
                dropAll();
                gofeze::_XLogErrorEC(EC::UE_00220, FormatText(G::eLogMsg_Migruz_TID_006, className, Text(s.param)));
                return;
            }
            add(s.id, std::move(w));
        }
    }
    if (list.empty()) {
        std::vector<nb::object> names;
        for (const Slot& s : kSlots)
            if (s.id != ID::eProcIntMsg || bIQ) names.push_back(Text(s.method));
        gofeze::_XLogErrorEC(EC::UE_00230, FormatText(G::eLogMsg_Migruz_TID_016, className, Text(kParamPhXF), Joined(names)));
        return;
    }

    a_ = list;
    i_ = inst;

    // No callable twice.
    std::vector<nb::object> seen;
    for (const nb::object& cb : list) {
        nb::object f = XCb(cb)._callbackFunction();
        bool bDuplicate = false;
        for (const nb::object& s : seen) {
            const int eq = PyObject_RichCompareBool(f.ptr(), s.ptr(), Py_EQ);
            if (eq < 0) throw nb::python_error();
            if (eq == 1) {
                bDuplicate = true;
                break;
            }
        }
        if (!bDuplicate) {
            seen.push_back(f);
            continue;
        }
        a_.reset();
        i_ = nb::none();
        _XCallback& x = XCb(cb);
        nb::object name = x.callbackName();
        _Sotuf* w = x.Wrapper();
        if (w != nullptr && w->isSpecifiedByCallableInstance())
            name = FormatText(G::eMisc_Shared_FmtStr_029, native::TypeName(x.ifsoruce()), name);
        gofeze::_XLogErrorEC(EC::UE_00226, FormatText(G::eLogMsg_Migruz_TID_011, className, name));
        break;
    }

    // Each callback against the shape of its role (the check reports its own errors).
    if (a_) {
        for (const nb::object& cb : list) {
            if (!XCb(cb).CheckCallbackSignature(className)) {
                a_.reset();
                i_ = nb::none();
                break;
            }
        }
    }
    if (!a_) {
        dropAll();
        return;
    }

    // The combinations the queue settings accept.
    nb::object run = Callback(ID::eRun), ext = Callback(ID::eProcExtMsg), intl = Callback(ID::eProcIntMsg);
    const bool bRun = !run.is_none(), bExt = !ext.is_none(), bInt = !intl.is_none();
    const nb::object pn4pn6 = Joined({Text(G::eLogMsg_XRCTAgent_CB_PARAM_NAME_004), Text(kParamPhXF)});
    if (bMsgCase) {
        if (bInt && !bIQ)
            return Refuse(EC::UE_00221, FormatText(G::eLogMsg_Migruz_TID_008, className, XCb(intl).callbackName()));
        if (!bExt && !bInt) {
            std::vector<nb::object> v;
            if (bIQ) v.push_back(Text(G::eLogMsg_XRCTAgent_CB_PARAM_NAME_005));
            v.push_back(Text(G::eLogMsg_XRCTAgent_CB_PARAM_NAME_004));
            v.push_back(Text(kParamPhXF));
            return Refuse(EC::UE_00233, FormatText(G::eLogMsg_Migruz_TID_019, className, Joined(v)));
        }
        if (bBlocking && !bExt) return Refuse(EC::UE_00222, FormatText(G::eLogMsg_Migruz_TID_009, className, pn4pn6));
        if (bBlocking && bRun)
            return Refuse(EC::UE_00223, FormatText(G::eLogMsg_Migruz_TID_010, className,
                                                   Joined({XCb(run).callbackName(), XCb(ext).callbackName()})));
    } else if (bExt || bInt) {
        std::vector<nb::object> v;
        if (bExt) v.push_back(XCb(ext).callbackName());
        if (bInt) v.push_back(XCb(intl).callbackName());
        return Refuse(EC::UE_00234, FormatText(G::eLogMsg_Migruz_TID_003, className, Joined(v)));
    }
    if (!(bMsgCase && bBlocking) && !bRun) Refuse(EC::UE_00231, FormatText(G::eLogMsg_Migruz_TID_017, className, pn4pn6));
}

}  // namespace tarvikrte
