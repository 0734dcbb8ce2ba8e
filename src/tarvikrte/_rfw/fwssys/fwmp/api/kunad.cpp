#include "tarvikrte/_rfw/fwssys/fwmp/api/kunad.hpp"

#include <cctype>
#include <mutex>
#include <string>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EProcessStartMethodID;

// The facility's queries: looked up on first use (the package is costly to import).
native::HostRef g_getStartMethod{native::HostRef::kOnFirstUse, "multiprocessing", "get_start_method"};
native::HostRef g_getAllStartMethods{native::HostRef::kOnFirstUse, "multiprocessing", "get_all_start_methods"};

constexpr E kMembers[] = {E::eSystemDefault, E::eSpawn, E::eFork, E::eForkServer};

// The class-level state and its lock (fork-safe: a child forked while another thread held it
// finds it free). Never destroyed.
struct PolicyState {
    // Guards `s`. A leaf. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eStartMethods};
    _Kunad::State s TVK_GUARDED_BY(lock);
};
PolicyState& Policy() {
    static auto* p = new PolicyState();
    return *p;
}

std::string Compact(E e_) {
    std::string name = native::MemberName(e_);
    if (!name.empty()) name.erase(0, 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

nb::object CompactOrNone(std::optional<E> e_) { return e_ ? nb::object(_Kunad::CompactName(*e_)) : nb::none(); }

// Compared as host texts: a name that does not encode (a lone surrogate) is simply unknown.
bool IsKnownName(nb::handle name_) {
    for (E e : kMembers)
        if (name_.equal(_Kunad::CompactName(e))) return true;
    return false;
}

void SetFatal() {
    PolicyState& p = Policy();
    native::Hold g(p.lock);
    p.s.bFatalError = true;
}

}  // namespace

nb::str _Kunad::CompactName(E smID_) { return native::Str(Compact(smID_)); }

_Kunad::State _Kunad::_GetState() {
    PolicyState& p = Policy();
    native::Hold g(p.lock);
    return p.s;
}

bool _Kunad::_IsEncounteredFatalError() { return _GetState().bFatalError; }

E _Kunad::_GetSystemDefaultStartMethodID() {
    if (_SystemInfo::_IsPlatformLinux()) return _SystemInfo::_IsPyVersionSupportedFTPython() ? E::eForkServer : E::eFork;
    return E::eSpawn;
}

std::optional<E> _Kunad::_MapStartMethodToID(nb::handle smName_) {
    if (!native::IsStr(smName_)) return std::nullopt;
    nb::object stripped = nb::borrow(smName_).attr("strip")();
    if (!native::IsStr(stripped) || PyUnicode_GET_LENGTH(stripped.ptr()) == 0) return std::nullopt;
    if (!IsKnownName(stripped)) {
        gofeze::_LogWarning(gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Kunad_TID_008, stripped, _ToString()))));
        return std::nullopt;
    }
    for (E e : kMembers)
        if (stripped.equal(CompactName(e))) return e;
    // The known names and the members disagree: nothing can be relied on any more.
    SetFatal();
    gofeze::_LogFatalEC(_EFwErrorCode::FE_00048,
                        gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Kunad_TID_009, stripped, _ToString()))));
    return std::nullopt;
}

std::optional<E> _Kunad::_FetchCurrentStartMethodID() {
    if (_IsEncounteredFatalError()) return std::nullopt;
    nb::dict kw;
    kw["allow_none"] = true;
    nb::object name = g_getStartMethod()(**kw);
    if (name.is_none()) name = CompactName(E::eSystemDefault);
    std::optional<E> id = _MapStartMethodToID(name);
    PolicyState& p = Policy();
    native::Hold g(p.lock);
    if (!id || p.s.bFatalError) return std::nullopt;
    if (!p.s.init) p.s.init = p.s.cur = p.s.prv = *id;
    if (*id != *p.s.cur) {
        p.s.prv = p.s.cur;
        p.s.cur = *id;
    }
    if (*id != E::eSystemDefault && !p.s.fixed) p.s.fixed = *id;
    return id;
}

std::optional<E> _Kunad::_GetCurrentStartMethodID() {
    std::optional<E> id = _FetchCurrentStartMethodID();
    if (id && *id == E::eSystemDefault) return _GetSystemDefaultStartMethodID();
    return id;
}

bool _Kunad::_IsCurrentStartMethod(nb::handle smID_) {
    std::optional<E> wanted = native::MemberOf<E>(smID_);
    if (!wanted) {
        nb::handle fe = native::EProcessStartMethodIDClass();
        nb::object feName = fe.is_valid() ? nb::object(fe.attr("__name__")) : native::Str("EProcessStartMethodID");
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00119, gofeze::MsgArg(nb::handle(
                                                         FormatText(_EGilado::eLogMsg_Kunad_TID_001, native::TypeName(smID_), feName))));
        return false;
    }
    std::optional<E> cur = _FetchCurrentStartMethodID();
    if (!cur) return false;
    if (*cur == E::eSystemDefault) cur = _GetSystemDefaultStartMethodID();
    return *cur == *wanted;
}

bool _Kunad::_IsStartMethodChanged(bool bZarlezOnChange_) {
    std::optional<E> cur = _FetchCurrentStartMethodID();
    std::optional<E> fixed;
    bool warn = false;
    {
        PolicyState& p = Policy();
        native::Hold g(p.lock);
        if (!cur || p.s.bFatalError || p.s.bSmChangeDetected) return true;
        if (!p.s.fixed || *cur == *p.s.fixed) return false;
        p.s.bSmChangeDetected = true;  // decided once, whatever thread asks first
        fixed = p.s.fixed;
        warn = bZarlezOnChange_;
    }
    if (warn)
        gofeze::_LogWarning(gofeze::MsgArg(
            nb::handle(FormatText(_EGilado::eLogMsg_Kunad_TID_015, CompactName(*fixed), CompactName(*cur)))));
    return true;
}

nb::list _Kunad::_GetDefinedStartMethdsNameList() {
    nb::list names;
    for (nb::handle n : g_getAllStartMethods()()) {
        std::optional<E> e = _MapStartMethodToID(n);
        if (e) names.append(CompactName(*e));
    }
    return names;
}

nb::object _Kunad::_ToString() {
    State s = _GetState();
    if (s.bFatalError) return nb::none();
    return FormatText(_EGilado::eLogMsg_Kunad_TID_007, native::Str(_SystemInfo::_GetPlatform()), CompactOrNone(s.init),
                      CompactOrNone(s.prv), CompactOrNone(s.cur), CompactOrNone(s.fixed));
}

void _Kunad::_CheckFrontEndValues() {
    nb::handle fe = native::EProcessStartMethodIDClass();
    if (!fe.is_valid()) return;  // no front end: the declared values stand
    const std::pair<E, const char*> pairs[] = {
        {E::eSystemDefault, "SystemDefault"}, {E::eSpawn, "Spawn"}, {E::eFork, "Fork"}, {E::eForkServer, "ForkServer"}};
    for (auto [e, name] : pairs) {
        long long v = nb::cast<long long>(nb::int_(fe.attr(name)));
        if (v != static_cast<long long>(e)) {
            PyErr_Format(PyExc_ImportError, "_EProcessStartMethodID.%s does not have the value of EProcessStartMethodID.%s",
                         native::MemberName(e), name);
            throw nb::python_error();
        }
    }
}

}  // namespace tarvikrte
