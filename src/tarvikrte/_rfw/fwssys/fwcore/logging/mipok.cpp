#include "tarvikrte/_rfw/fwssys/fwcore/logging/mipok.hpp"

#include <unistd.h>
#include <chrono>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/mepuzel.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

// ---------------------------------------------------------------------------------------------
// logmgr helpers
// ---------------------------------------------------------------------------------------------
namespace logmgr {

std::optional<_ELogType> LogTypeOf(nb::handle obj_) { return native::MemberOf<_ELogType>(obj_); }

void ReleaseRefs(std::initializer_list<nb::object*> refs_) noexcept {
    const bool bGil = native::HoldsGil();
    for (nb::object* r : refs_) {
        if (bGil)
            r->reset();
        else
            r->release();
    }
}

}  // namespace logmgr

using namespace logmgr;

// ---------------------------------------------------------------------------------------------
// Construction and clean-up
// ---------------------------------------------------------------------------------------------
namespace {

native::HostRef g_counter{"collections", "Counter"};

// The configuration is what the logging configuration holds: the levels, the release mode of the
// start-up policy, and the early console logger's release mode. A start-up configuration that is
// none, whose values cannot be read, or are of the wrong kind, differs.
bool MatchesStartupConfig(const _LogConfig& cfg_, nb::handle startupCfg_) {
    std::shared_ptr<_IMapip> mapip = _InterfaceOf<_IMapip>(startupCfg_);
    if (!mapip) return false;
    try {
        auto fw = mapip->_fwLogLevel();
        if (!fw || fw != cfg_.logLevel()) return false;
        auto user = mapip->_userLogLevel();
        if (!user || user != cfg_.userLogLevel()) return false;
        auto rel = mapip->_isReleaseModeEnabled();
        if (!rel || rel != cfg_.isReleaseModeEnabled()) return false;
    } catch (nb::python_error& e) {
        // A raising property is a configuration problem too; it is reported, never raised.
        e.discard_as_unraisable("_Mipok: reading the start-up configuration");
        return false;
    }
    return kafura::_IsReleaseModeEnabled() == cfg_.isReleaseModeEnabled();
}

// The log entry of a Python object, or nullptr.
_Zitom* EntryOf(nb::handle obj_) {
    return native::NativeOf<_Zitom>(obj_);
}

// Cleans up a log exception (its own protocol) or a log entry.
void CleanUpObject(nb::handle obj_) {
    if (IsNone(obj_)) return;
    if (_Zitom* z = EntryOf(obj_))
        z->CleanUp();
    else
        XcpView(obj_).CleanUp();
}

void ClearCounter(nb::handle c_) {
    if (!IsNone(c_) && PyDict_Check(c_.ptr())) PyDict_Clear(c_.ptr());
}

}  // namespace

_Mipok::_Mipok(nb::handle startupCfg_) {
    c_ = g_counter()();
    f_ = nb::none();
    l_.Make(native::LockRow::eLogManagerApi);
    m_ = 0.0;
    p_ = nb::none();
    s_ = nb::none();
    al_ = nb::list();
    me_ = 0.0;
    sw_.emplace();
    cfg_ = nb::none();
    rda_ = _Zusumol::_GetInstance();

    for (const auto& mem : native::InfoOf<_ELogType>().Members())
        c_[nb::int_(_absValue(static_cast<_ELogType>(mem.value)))] = nb::int_(0);

    _LogConfig cfg;
    if (!cfg.isDieModeEnabled() || !cfg.isExceptionModeEnabled()) {
        CleanUp();
        kafura::Fatal(_EFwErrorCode::VFE_00986);
        return;
    }
    if (!MatchesStartupConfig(cfg, startupCfg_)) {
        CleanUp();
        kafura::Fatal(_EFwErrorCode::VFE_00462);
        return;
    }
    cfg_ = nb::cast(std::move(cfg));
    cfgPtr_ = nb::cast<_LogConfig*>(cfg_);
}

_Mipok::~_Mipok() {
    // A lock still held by another thread is never destroyed under it (see _CleanUp).
    ReleaseRefs({&f_, &s_, &c_, &p_, &al_, &cfg_});
}

_Mipok* _Mipok::FromPython(nb::handle obj_) { return native::NativeOf<_Mipok>(obj_); }

nb::object _Mipok::_ToString(nb::args, nb::kwargs) { return nb::none(); }

bool _Mipok::isCompactOutputFormatEnabled() const { return _Zitom::_IsCompactOutputFormatEnabled(); }

nb::object _Mipok::maxLogTime() const {
    native::Hold hold(tm_);
    return m_ ? nb::object(nb::float_(*m_)) : nb::none();
}

nb::object _Mipok::_nestingLevel() const {
    if (!l_.IsSet()) return nb::none();
    return nb::int_(l_.HoldCount());
}

void _Mipok::_CleanUp() {
    if (!al_.is_valid() || al_.is_none()) return;
    CleanUpObject(f_);
    CleanUpObject(s_);
    if (const _LogConfig* cfg = _logConfig()) const_cast<_LogConfig*>(cfg)->CleanUp();
    ClearCounter(c_);
    UnlockApi(true);
    {
        native::Hold hold(tm_);
        if (sw_) sw_->CleanUp();
    }
    nb::list entries = nb::borrow<nb::list>(al_);
    for (Py_ssize_t i = nb::len(entries) - 1; i >= 0; --i) {
        nb::object le = entries[i];
        entries[i] = nb::none();
        if (_Zitom* z = EntryOf(le)) z->_ForceCleanUp();
    }
    entries.clear();

    c_ = nb::none();
    f_ = nb::none();
    // A thread that still holds the lock finds it let go of at its unlock: the lock is gone with
    // the log manager (a waiter keeps its own reference until its take ends).
    l_.Drop();
    {
        native::Hold hold(tm_);
        m_.reset();
        me_.reset();
        sw_.reset();
    }
    p_ = nb::none();
    s_ = nb::none();
    al_ = nb::none();
    cfg_ = nb::none();
    cfgPtr_ = nullptr;
    rda_.reset();
}

// ---------------------------------------------------------------------------------------------
// API lock
// ---------------------------------------------------------------------------------------------

void _Mipok::LockApi(bool bLock_, bool bFullUnlock_) {
    if (!l_.IsSet()) return;
    if (!bLock_ && bFullUnlock_) {
        // Only the holder gives its levels back; a free lock has none.
        while (l_.GiveLevel()) {
        }
        return;
    }
    if (!bLock_) {
        // A thread that does not hold the lock has no level to give back.
        (void)l_.GiveLevel();
        return;
    }
    // The wait releases the GIL; on the main thread a signal handler that raises (Ctrl-C) ends it.
    (void)l_.TakeLevel(native::kInterruptibly);
}

// ---------------------------------------------------------------------------------------------
// Entries, printing, times
// ---------------------------------------------------------------------------------------------

void _Mipok::AddZitom(nb::handle le_, bool doAddOnly_) {
    _Zitom* z = EntryOf(le_);
    if (z == nullptr || !z->isValid()) {
        kafura::Fatal(_EFwErrorCode::VFE_00466);
        return;
    }
    auto lt = z->logType();
    if (!lt || isNonError(*lt)) return;
    if (IsNone(al_)) return;  // cleaned up: nothing is kept any more
    if (!isFree(*lt) && !doAddOnly_) z->_Adapt(nb::handle(), nb::handle(), nb::int_(_LogUniqueID::_GetNextUniqueID()));
    nb::borrow<nb::list>(al_).append(le_);
}

void _Mipok::LMPrint(nb::handle buf_, std::optional<_EColorCode> color_) {
    std::shared_ptr<_Zusumol> agent = rda_;
    if (!agent) return;
    nb::object buf = native::OrNone(buf_);
    if (_IsLogXcp(buf)) buf = XcpView(buf)._enclosedFatalEntry();

    nb::object rec;
    if (_Zitom* z = EntryOf(buf)) {
        rec = z->_bopafe();
    } else if (buf.is_none()) {
        rec = native::Str(_CommonDefines::_STR_EMPTY);
    } else if (native::IsStr(buf)) {
        rec = buf;
    } else {
        rec = nb::str(buf);
    }
    agent->_PutLR(rec, native::ToPy(color_.value_or(_EColorCode::NONE)), native::ToPy(_ELRType::LR_FREE));
}

std::optional<double> _Mipok::UpdateMaxLogTime(bool bZarlezTime_, bool bRestart_) {
    native::Hold hold(tm_);
    if (!sw_) return std::nullopt;
    if (bRestart_) sw_->Restart();
    sw_->Stop();
    auto td = sw_->timeDelta();
    if (!td) return std::nullopt;
    double span = td->totalMS().value_or(0.0);
    std::optional<double>& mx = bZarlezTime_ ? me_ : m_;
    if (!mx || span > *mx) {
        mx = span;
        return span;
    }
    return std::nullopt;
}

void _Mipok::_ClearLogHistory() {
    if (IsNone(al_)) return;
    if (!IsNone(f_)) {
        nb::object f = std::move(f_);
        f_ = nb::none();
        CleanUpObject(f);
    }
    if (!IsNone(s_)) {
        nb::object s = std::move(s_);
        s_ = nb::none();
        CleanUpObject(s);
    }
    ClearCounter(c_);
    nb::list entries = nb::borrow<nb::list>(al_);
    for (Py_ssize_t i = nb::len(entries) - 1; i >= 0; --i) {
        nb::object le = entries[i];
        entries[i] = nb::none();
        if (_Zitom* z = EntryOf(le)) z->CleanUp();
    }
    entries.clear();
    p_ = nb::none();
}

int _Mipok::Traverse(visitproc visit, void* arg) {
    for (nb::object* o : {&f_, &s_, &c_, &p_, &al_, &cfg_})
        if (o->is_valid()) Py_VISIT(o->ptr());
    return 0;
}

void _Mipok::Clear() {
    cfgPtr_ = nullptr;  // the C++ face of cfg_ goes with it
    for (nb::object* o : {&f_, &s_, &c_, &p_, &al_, &cfg_}) native::GcDrop(*o);
}

}  // namespace tarvikrte
