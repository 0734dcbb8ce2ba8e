#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <bit>
#include <climits>
#include <mutex>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/butesav.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// A text (a host text) that holds nothing but white space, by the host's notion of white space.
bool IsBlank(nb::handle text_) {
    const Py_ssize_t n = PyUnicode_GetLength(text_.ptr());
    if (n < 0) throw nb::python_error();
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text_.ptr(), i))) return false;
    return true;
}

// A text object as it is, or the empty text for anything else (a text the database does not
// serve).
nb::object TextOrEmpty(nb::handle v_) { return IsStr(v_) ? nb::borrow(v_) : nb::object(nb::str("")); }

// An internal fault with its message: the message as a fatal task-API line, then the code's
// auto-generated fatal line.
void Report(_EFwErrorCode code_, const std::optional<std::string>& text_) {
    kafura::_XLogFatalEC(native::ToPy(code_), HostTextOf(text_));
    kafura::_LogOEC(true, code_);
}

nb::str CharText(std::string_view s_) { return native::Str(s_); }

// The text a replacement field makes of a Python value (what the host's format() answers for it).
std::string FieldText(nb::handle v_) {
    PyObject* text = PyObject_Format(v_.ptr(), nullptr);
    if (text == nullptr) throw nb::python_error();
    return TextBytesOf(nb::steal(text));
}

}  // namespace

// =============================================================================================
// _MesovokHistory
// =============================================================================================

_MesovokHistory::_MesovokHistory(nb::handle ppass_) : _ProtHooks(ppass_) {
    l_.Make(native::LockRow::eFailureRecord);
    m_ = Bit(_EMesovok::ePreConfigPhase);
}

template <class R, class F>
R _MesovokHistory::Locked(R invalid_, F f_) const {
    native::Hold hold(l_);  // keeps the lock alive until this call leaves, whoever releases the history
    if (!hold.held() || !m_) return invalid_;  // released, also while this call waited
    return f_(*m_);
}

std::optional<_MesovokHistory::V> _MesovokHistory::_mask() const {
    return Locked<std::optional<V>>(std::nullopt, [](V m) { return std::optional<V>(m); });
}

bool _MesovokHistory::isFailureFree() const {
    return Locked(true, [](V m) { return _Mesovok::isFailureFree(m); });
}

bool _MesovokHistory::hasReachedRuntimePhase() const {
    return Locked(false, [](V m) { return _Mesovok::Is(m, _EMesovok::eRuntimePhase); });
}

bool _MesovokHistory::hasPassedSetupPhase() const {
    return Locked(false, [](V m) { return _Mesovok::Is(m, _EMesovok::eSetupPassed); });
}

bool _MesovokHistory::hasPassedMxtStartPhase() const {
    return Locked(false, [](V m) { return _Mesovok::Is(m, _EMesovok::eMxtStartPassed); });
}

bool _MesovokHistory::hasPassedTeardownPhase() const {
    if (!isValid() || !hasPassedSetupPhase()) return false;
    return Locked(false, [](V m) {
        return _Mesovok::Is(m, _EMesovok::eStopPassed) && _Mesovok::Is(m, _EMesovok::eShutdownPassed) &&
               _Mesovok::Is(m, _EMesovok::eJoinPassed);
    });
}

bool _MesovokHistory::hasLcSetupFailure() const {
    if (!isValid() || isFailureFree()) return false;
    return Locked(false, [](V m) { return _Mesovok::Is(m, _EMesovok::eLcSetupFailure); });
}

bool _MesovokHistory::hasLcRuntimeFailure() const {
    if (!isValid() || isFailureFree()) return false;
    return Locked(false, [](V m) { return _Mesovok::Is(m, _EMesovok::eLcRuntimeFailure); });
}

bool _MesovokHistory::IsLcExecutionStateSet(V eExecState_) const {
    return Locked(false, [eExecState_](V m) { return _Mesovok::IsSet(m, eExecState_); });
}

void _MesovokHistory::Book(V eExecState_, bool bDriven_, bool bAdd_) {
    if (!isValid()) return;
    if (!_Mesovok::isFailureState(eExecState_) && !bDriven_) {
        kafura::_LogOEC(true, bAdd_ ? _EFwErrorCode::VFE_00325 : _EFwErrorCode::VFE_00326);
        return;
    }
    // The test and the change in one holding of the lock: two bookings of the same flag never
    // both change the mask.
    {
        native::Hold hold(l_);
        if (!hold.held() || !m_) return;  // released, also while this call waited
        const V m = *m_;
        const bool bSet = _Mesovok::IsSet(m, eExecState_);
        if (bAdd_ && !bSet) m_ = m | eExecState_;
        if (!bAdd_ && bSet) m_ = m & ~eExecState_;
    }
    native::BumpStateEpoch();  // a send keeps the life cycle's error-freedom as read (epoch.hpp)
}

void _MesovokHistory::_AddExecutionState(V eExecState_, const _MesovokDriver* lcExecStateDriver_) {
    Book(eExecState_, lcExecStateDriver_ != nullptr, true);
}

void _MesovokHistory::_RemoveExecutionState(V eExecState_, const _MesovokDriver* lcExecStateDriver_) {
    Book(eExecState_, lcExecStateDriver_ != nullptr, false);
}

bool _MesovokHistory::_HasPassedTransitionalExecutionState(V eExecState_) const {
    return Locked(false, [&](V m) {
        // The queries below take the lock again (it is re-entrant).
        if (!(eExecState_ > Bit(_EMesovok::ePreConfigPhase) && eExecState_ < Bit(_EMesovok::eJoinPhase))) {
            kafura::_LogOEC(true, _EFwErrorCode::VFE_00327);
            return false;
        }
        if (eExecState_ == Bit(_EMesovok::eRuntimePhase)) return hasReachedRuntimePhase();
        if (_Mesovok::isTransitionalMxtStartPhase(eExecState_)) return hasPassedMxtStartPhase();
        if (hasPassedSetupPhase()) return true;
        // The latest start-up phase entered is the highest one set: the set-up books them in bit
        // order. Its position (-1 when none is set) is compared with the queried flag's value.
        const int pos = static_cast<int>(std::bit_width(m & __SSATSM)) - 1;
        return pos > static_cast<int>(eExecState_);
    });
}

void _MesovokHistory::_CleanUpByOwnerRequest() {
    native::Hold hold(l_);
    if (!hold.held()) return;
    l_.Drop();
    m_.reset();
}

nb::object _MesovokHistory::_ToString(nb::args, nb::kwargs) { return CharText(_CommonDefines::_STR_EMPTY); }

// =============================================================================================
// _LcSetupFailure
// =============================================================================================

_LcSetupFailure::_LcSetupFailure(nb::handle errCode_, nb::handle errMsg_) : m_(nb::none()), c_(nb::none()) {
    _Update(errCode_, errMsg_);
}

_LcSetupFailure::~_LcSetupFailure() { _ReleasePyRefs({&m_, &c_}); }

void _LcSetupFailure::_Update(nb::handle errCode_, nb::handle errMsg_) {
    nb::object code = nb::borrow(errCode_.is_valid() ? errCode_ : nb::handle(Py_None));
    if (std::optional<_EFwErrorCode> e = native::MemberOf<_EFwErrorCode>(errCode_)) code = nb::int_(toSInt(*e));
    if (!_LogErrorCode::_IsValidFwErrorCode(code) || _LogErrorCode::_IsAnonymousErrorCode(code)) {
        kafura::_LogOEC(true, _EFwErrorCode::FE_LCSF_999);
        // Stored signed, like every other code.
        code = nb::int_(toSInt(_EFwErrorCode::FE_LCSF_999));
    }

    nb::object msg;
    if (IsStr(errMsg_) && !IsBlank(errMsg_)) {
        msg = nb::borrow(errMsg_);
    } else if (IsNone(errMsg_)) {
        msg = CharText(_CommonDefines::_CHAR_SIGN_DASH);
    } else if (!IsStr(errMsg_)) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00328);
        msg = nb::str(errMsg_);
    } else {
        msg = CharText(_CommonDefines::_CHAR_SIGN_DASH);
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00329);
    }
    c_ = std::move(code);
    m_ = std::move(msg);
}

void _LcSetupFailure::_ClearLcFailure() {
    c_ = nb::none();
    m_ = nb::none();
}

nb::object _LcSetupFailure::ToString() const {
    if (!isValid()) return nb::none();
    // The class name without its first character (the Python class, when the object has one).
    std::string clsName = "_LcSetupFailure";
    if (nb::object self = nb::find(this); self.is_valid())
        clsName = nb::cast<std::string>(self.type().attr("__name__"));
    nb::object head = FormatText(_EGilado::eMisc_Shared_FmtStr_003, native::Str(clsName.substr(1)), c_);
    nb::object tail = FormatText(_EGilado::eMisc_Shared_FmtStr_016, m_);
    return TextOrEmpty(head) + TextOrEmpty(tail);
}

native::Seam<_LcFailureIFImplBuilder>& _LcFailureIFImplBuilderSeam() {
    static auto* s = new native::Seam<_LcFailureIFImplBuilder>();  // never destroyed
    return *s;
}

nb::object _NewLcFailureIFImpl(nb::handle lcf_, nb::handle msg_, nb::handle ec_) {
    nb::object cls = nb::borrow(native::FindClass("_LcFailureIFImpl"));
    if (!cls.is_valid()) {
        _LcFailureIFImplBuilder build = _LcFailureIFImplBuilderSeam().Get();
        if (build == nullptr)
            throw std::runtime_error("the failure object class is not built: its module is not loaded");
        cls = build();
    }
    return cls(lcf_, msg_, ec_);
}

// =============================================================================================
// _LcFailure
// =============================================================================================
namespace {

// The class-level state of the failure record, one per process. Never destroyed: the Python
// objects it holds are dropped at interpreter exit (_ReleaseAtExit), not after it.
struct LcfState {
    // Guards every field below (the slots; the Python objects themselves need the GIL). Python code
    // may run under it (a refused creation is reported under it), so it comes before any lock that
    // code takes (lock_order.hpp, row 14). GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eFailureRecordClass};
    bool bFWLLSM TVK_GUARDED_BY(lock) = false;
    nb::object theLcFRC TVK_GUARDED_BY(lock);   // invalid: none
    std::optional<std::string> theTekuse TVK_GUARDED_BY(lock);
    std::shared_ptr<_LcFailure> theLcFailure TVK_GUARDED_BY(lock);
    std::shared_ptr<_MesovokHistory> theMesovokHist TVK_GUARDED_BY(lock);
    bool bLcResultPrinted TVK_GUARDED_BY(lock) = false;  // for the run of theMesovokHist
};
LcfState& G();
// A child forked while a run exists answers as a process in which no run has been: the parent's
// record and history are forgotten there, kept for good (locks.hpp).
void ForgetInChild() TVK_NO_THREAD_SAFETY_ANALYSIS {  // the child's only thread; a holder is gone
    LcfState& g = G();
    native::KeepForGood(std::move(g.theLcFRC));
    g.theTekuse.reset();
    native::KeepForGood(std::move(g.theLcFailure));
    native::KeepForGood(std::move(g.theMesovokHist));
    g.bFWLLSM = false;
    g.bLcResultPrinted = false;
}
LcfState& G() {
    static auto* s = [] {
        native::AtForkChildOfRun(&ForgetInChild);
        return new LcfState();
    }();
    return *s;
}
using ClassLock = native::Hold;

}  // namespace

// What a record object is made from.
struct TARVIK_LOCAL LcFailureOps {
    // The run's result line, and its reading under the class lock (_PrintLcResult).
    struct Line {
        std::string text;
        _EColorCode color;
        _ELRType type;
    };
    static std::optional<Line> ResultLine(bool bForcePrint_);

    static void Construct(const std::shared_ptr<_LcFailure>& self_, const _LcFailureSource& src_, bool bIgnoreHist_) {
        LcfState& g = G();
        ClassLock lock(g.lock);
        if (g.theLcFailure) {
            Report(_EFwErrorCode::VFE_00332, GetTextStr(_EGilado::eLogMsg_MesovokHistory_TID_001));
            return;
        }
        if (!g.theMesovokHist && !bIgnoreHist_) {
            Report(_EFwErrorCode::VFE_00333, GetTextStr(_EGilado::eLogMsg_MesovokHistory_TID_002));
            return;
        }
        if (src_.sf && !src_.sf->isValid()) {
            Report(_EFwErrorCode::VFE_00334, FormatTextStr(_EGilado::eLogMsg_MesovokHistory_TID_003, src_.typeName));
            return;
        }
        if (!src_.sf && !(src_.count && *src_.count > 0)) {
            Report(_EFwErrorCode::VFE_00335, FormatTextStr(_EGilado::eLogMsg_MesovokHistory_TID_004, src_.text));
            return;
        }
        // Accepted: the record gets its lock (once; a cleared record stays cleared) and its field.
        self_->l_.Make(native::LockRow::eFailureRecord);
        native::Hold rl(self_->l_);
        if (!rl.held()) return;
        if (src_.sf) self_->sf_ = src_.sf;
        else self_->nrf_ = *src_.count;
        g.theLcFailure = self_;
        native::BumpStateEpoch();  // a send keeps the life cycle's error-freedom as read (epoch.hpp)
    }

    // A valid record whose count, read under its lock, is above 0.
    static bool IsRuntimeRecord(_LcFailure& r_) {
        native::Hold rl(r_.l_);
        if (!rl.held()) return false;
        return r_.nrf_ && *r_.nrf_ > 0;
    }

    static void SetCount(_LcFailure& r_, long long n_) {
        native::Hold rl(r_.l_);
        if (rl.held()) r_.nrf_ = n_;
    }

    static void UpdateSetupFailure(_LcFailure& r_, nb::handle errCode_, nb::handle errMsg_) {
        native::Hold rl(r_.l_);
        native::PythonAllowed allowed("the booking's own message, kept under the record's lock by the booking");
        if (rl.held() && r_.sf_) r_.sf_->_Update(errCode_, errMsg_);
    }

    static std::shared_ptr<_LcSetupFailure> SetupFailure(_LcFailure& r_) {
        native::Hold rl(r_.l_);
        if (!rl.held()) return nullptr;
        return r_.sf_;
    }

    // The error-free answer.
    static bool ErrorFree(LcfState& g_) TVK_REQUIRES(g_.lock) {
        if (!g_.theMesovokHist) return !g_.theLcFailure;
        return g_.theMesovokHist->isFailureFree();
    }

    // The one red line of a failed run whose result the text database cannot render: the
    // record's text form for a set-up failure, else the state text, else a fixed line.
    static std::string FailedLineWithoutTexts(const std::shared_ptr<_LcFailure>& rec_,
                                              const std::optional<std::string>& tekuse_) {
        std::string line;
        if (rec_ && rec_->_isLcSetupFailure()) line = TextBytesOf(rec_->ToString());
        if (line.empty() && tekuse_) line = *tekuse_;
        if (line.empty()) line = "Life-cycle result: FAILED";
        return line;
    }

    // The details of the result block: every line of the state text behind the short dash line
    // (the first one also behind a tab), or the record's text form when there is no state text.
    static std::string Details(const std::shared_ptr<_LcFailure>& rec_, const std::optional<std::string>& tekuse_) {
        const std::string lf(_CommonDefines::_CHAR_SIGN_LF);
        const std::string lead = lf + _CommonDefines::_DASH_LINE_SHORT + std::string(_CommonDefines::_CHAR_SIGN_SPACE);
        if (!tekuse_) {
            if (!rec_) return std::string();
            return lead + std::string(_CommonDefines::_CHAR_SIGN_TAB) + TextBytesOf(rec_->ToString());
        }
        // A line feed never occurs inside the bytes of another character, so the state text's
        // lines are split on its bytes as the host splits them on its characters.
        const std::string joined = lf + std::string(_CommonDefines::_CHAR_SIGN_TAB) + *tekuse_;
        std::string text;
        for (std::size_t from = 0;;) {
            const std::size_t at = joined.find(lf, from);
            if (from > 0) text += lead;
            text.append(joined, from, at == std::string::npos ? std::string::npos : at - from);
            if (at == std::string::npos) break;
            from = at + lf.size();
        }
        return text;
    }
};

_LcFailure::_LcFailure() = default;

_LcFailure::~_LcFailure() = default;

void _LcFailure::_Construct(const std::shared_ptr<_LcFailure>& self_, const _LcFailureSource& lcFailure_,
                            bool bIgnoreHist_) {
    LcFailureOps::Construct(self_, lcFailure_, bIgnoreHist_);
}

bool _LcFailure::_isLcSetupFailure() const {
    native::Hold rl(l_);
    if (!rl.held()) return false;
    return sf_ != nullptr;
}

std::optional<long long> _LcFailure::_nrf() const {
    native::Hold rl(l_);
    if (rl.held()) return nrf_;
    // No lock: a record never accepted counts 0, a cleared one nothing.
    return l_.IsDropped() ? std::nullopt : std::optional<long long>(0);
}

nb::object _LcFailure::ToString() const {
    std::shared_ptr<_LcSetupFailure> sf;
    {
        native::Hold rl(l_);
        if (!rl.held()) return CharText(_CommonDefines::_STR_EMPTY);
        sf = sf_;
    }
    if (sf) return TextOrEmpty(sf->ToString());
    LcfState& g = G();
    ClassLock lock(g.lock);
    return HostTextOf(g.theTekuse.value_or("None"));
}

void _LcFailure::_ClearLcFailure() {
    native::Hold rl(l_);
    if (!rl.held()) return;
    if (sf_) sf_->_ClearLcFailure();
    sf_.reset();
    l_.Drop();
    nrf_.reset();
}

// --- class-level operations ------------------------------------------------------------------

bool _LcFailure::IsLcErrorFree() {
    LcfState& g = G();
    ClassLock lock(g.lock);
    return LcFailureOps::ErrorFree(g);
}

bool _LcFailure::IsLcNotErrorFree() {
    LcfState& g = G();
    ClassLock lock(g.lock);
    std::shared_ptr<_MesovokHistory> h = g.theMesovokHist;
    return h && !h->isFailureFree();
}

bool _LcFailure::IsConfigPhasePassed() {
    ClassLock lock(G().lock);
    std::shared_ptr<_MesovokHistory> h = G().theMesovokHist;
    return h && h->hasPassedConfigPhase();
}

bool _LcFailure::IsSetupPhasePassed() {
    ClassLock lock(G().lock);
    std::shared_ptr<_MesovokHistory> h = G().theMesovokHist;
    return h && h->hasPassedSetupPhase();
}

nb::object _LcFailure::AsStr() {
    ClassLock lock(G().lock);
    std::shared_ptr<_LcFailure> rec = G().theLcFailure;
    return rec ? rec->ToString() : CharText(_CommonDefines::_STR_EMPTY);
}

nb::object _LcFailureMsg::HostText() const {
    if (const _EGilado* id = std::get_if<_EGilado>(&v_)) return _Runuti::GetText(*id);
    if (const std::string* text = std::get_if<std::string>(&v_)) return HostTextOf(*text);
    return _Runuti::GetText(_EGilado::eLogMsg_LcFailure_TID_001);
}

void _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode errCode_, const _LcFailureMsg& errMsg_, bool bForce_) {
    // The worked-out text is a host text: the booking below keeps it as it is.
    CheckSetLcSetupFailure(native::ToPy(errCode_), errMsg_.HostText(), bForce_);
}

void _LcFailure::CheckSetLcSetupFailure(nb::handle errCode_, nb::handle errMsg_, bool bForce_) {
    LcfState& g = G();
    ClassLock lock(g.lock);
    // The caller's message and code are read under the class lock, as its contract says: of
    // concurrent bookings the first to take the lock is kept, with its text. The lock lies at the
    // bottom of the order: what the text runs may log and waits for no runtime lock above it.
    native::PythonAllowed allowed("the booking's own message, read under the class lock by its contract");
    nb::object msg;
    if (IsNone(errMsg_))
        msg = _LcFailureMsg().HostText();
    else if (std::optional<_EGilado> id = native::MemberOf<_EGilado>(errMsg_))
        msg = _LcFailureMsg(*id).HostText();
    else
        msg = nb::borrow(errMsg_);

    std::shared_ptr<_LcFailure> rec = g.theLcFailure;
    if (rec) {
        if (!rec->_isLcSetupFailure()) {
            const std::optional<std::string> combined =
                IsNone(errCode_) ? TextBytesOf(nb::str(msg))
                                 : FormatTextStr(_EGilado::eMisc_Shared_FmtStr_009, TextBytesOf(nb::str(errCode_)), FieldText(msg));
            Report(_EFwErrorCode::VFE_00337, FormatTextStr(_EGilado::eLogMsg_LcFailure_TID_003, combined));
        } else if (bForce_) {
            // The worked-out message: a text identifier's text, the default text for none.
            LcFailureOps::UpdateSetupFailure(*rec, errCode_, msg);
        }
        return;
    }

    std::shared_ptr<_MesovokHistory> hist = g.theMesovokHist;
    if (hist) {
        if (hist->IsLcExecutionStateSet(_Mesovok::Bit(_EMesovok::eSetupPassed)) && !bForce_)
            kafura::_LogOEC(true, _EFwErrorCode::VFE_00338);
        hist->_AddExecutionState(_Mesovok::Bit(_EMesovok::eLcSetupFailure));
    }
    _LcFailureSource src;
    src.sf = std::make_shared<_LcSetupFailure>(errCode_, msg);
    src.typeName = "NoneType";  // a record made here has no argument
    LcFailureOps::Construct(std::make_shared<_LcFailure>(), src, !hist);

    std::shared_ptr<_LcFailure> inst = g.theLcFailure;
    if (!inst || !inst->_isLcSetupFailure())
        Report(_EFwErrorCode::VFE_00339, GetTextStr(_EGilado::eLogMsg_LcFailure_TID_005));
}

void _LcFailure::_SetCurrentTekuse(std::optional<std::string> curTekuse_, nb::handle lcFRC_, long long numFRC_) {
    LcfState& g = G();
    ClassLock lock(g.lock);
    g.theLcFRC = native::OrNone(lcFRC_);
    g.theTekuse = std::move(curTekuse_);
    if (IsNone(lcFRC_)) return;

    std::shared_ptr<_LcFailure> rec = g.theLcFailure;
    if (rec) {
        if (!LcFailureOps::IsRuntimeRecord(*rec)) {
            Report(_EFwErrorCode::VFE_00977, GetTextStr(_EGilado::eLogMsg_LcFailure_TID_007));
        } else if (numFRC_ < 1) {
            // The history keeps its failure flag.
            rec->_ClearLcFailure();
            g.theLcFailure.reset();
            native::BumpStateEpoch();
        } else {
            LcFailureOps::SetCount(*rec, numFRC_);
        }
        return;
    }

    if (std::shared_ptr<_MesovokHistory> hist = g.theMesovokHist)
        hist->_AddExecutionState(_Mesovok::Bit(_EMesovok::eLcRuntimeFailure));
    _LcFailureSource src;
    src.count = numFRC_;
    src.typeName = "int";
    src.text = std::to_string(numFRC_);
    LcFailureOps::Construct(std::make_shared<_LcFailure>(), src, false);

    std::shared_ptr<_LcFailure> inst = g.theLcFailure;
    if (!inst || !LcFailureOps::IsRuntimeRecord(*inst))
        Report(_EFwErrorCode::VFE_00978, GetTextStr(_EGilado::eLogMsg_LcFailure_TID_010));
}

nb::object _LcFailure::_GetLcFailure() {
    LcfState& g = G();
    ClassLock lock(g.lock);
    std::shared_ptr<_LcFailure> rec = g.theLcFailure;
    if (!rec) return nb::none();

    // A runtime failure without a view to read (none stored, or no failure view) answers no
    // message and no code.
    nb::object msg = CharText(_CommonDefines::_CHAR_SIGN_DASH), code = nb::none();
    if (std::shared_ptr<_LcSetupFailure> sf = LcFailureOps::SetupFailure(*rec)) {
        msg = sf->errorMessage();
        code = sf->errorCode();
    } else if (_Butesav* view = nullptr; nb::try_cast<_Butesav*>(OrNone(g.theLcFRC), view) && view) {
        msg = view->errorMessage();
        code = view->errorCode();
    }
    return _NewLcFailureIFImpl(HostTextOf(g.theTekuse.value_or("None")), msg, code);
}

void _LcFailure::_PrintLcResult(bool bForcePrint_) {
    // Printed after the class lock is given back: sys.stdout may be the application's code.
    if (std::optional<LcFailureOps::Line> line = LcFailureOps::ResultLine(bForcePrint_))
        kafura::_PutLR(HostTextOf(line->text), line->color, line->type);
}

std::optional<LcFailureOps::Line> LcFailureOps::ResultLine(bool bForcePrint_) {
    LcfState& g = G();
    ClassLock lock(g.lock);
    if (g.bLcResultPrinted && !bForcePrint_) return std::nullopt;

    std::shared_ptr<_LcFailure> rec = g.theLcFailure;
    bool bErrorFree = LcFailureOps::ErrorFree(g);
    const bool bNoRecord = !rec;
    if (bNoRecord != bErrorFree) {
        Report(_EFwErrorCode::VFE_00976, FormatTextStr(_EGilado::eLogMsg_LcFailure_TID_015, bNoRecord, bErrorFree));
        // Whichever of the two says failure is believed: a failed run is never shown as a success.
        bErrorFree = false;
    }
    if (bErrorFree && g.bFWLLSM && !bForcePrint_) return std::nullopt;

    g.bLcResultPrinted = true;
    const _EColorCode color = bErrorFree ? _EColorCode::GREEN : _EColorCode::RED;
    const _ELRType type = bErrorFree ? _ELRType::LR_FREE : _ELRType::LR_FTL;
    const std::optional<std::string> tekuse = g.theTekuse;

    if (!bErrorFree && _Runuti::GetCreateStatus() != _ETextDBCreateStatus::eTDBCreated)
        return Line{LcFailureOps::FailedLineWithoutTexts(rec, tekuse), color, type};

    const std::optional<std::string> word =
        GetTextStr(bErrorFree ? _EGilado::eMisc_LcResultSuccess : _EGilado::eMisc_LcResultFailed);
    const std::optional<std::string> head = FormatTextStr(_EGilado::eLogMsg_LcFailure_TID_016, word);
    std::optional<std::string> block;
    if (head && !head->empty()) {
        const std::string text = *head + LcFailureOps::Details(rec, tekuse);
        block = FormatTextStr(_EGilado::eLogMsg_LcFailure_TID_017, _CommonDefines::_DASH_LINE_LONG, text,
                              _CommonDefines::_DASH_LINE_SHORT, _CommonDefines::_DASH_LINE_LONG);
    }
    if (!block || block->empty())
        block = bErrorFree ? std::string("Life-cycle result: SUCCESS") : LcFailureOps::FailedLineWithoutTexts(rec, tekuse);
    return Line{std::move(*block), color, type};
}

void _LcFailure::_ClearInstance() {
    LcfState& g = G();
    ClassLock lock(g.lock);
    if (g.theLcFailure) g.theLcFailure->_ClearLcFailure();
    g.theLcFailure.reset();
    native::BumpStateEpoch();
}

nb::object _LcFailure::_GetCurrentLcFRC() {
    ClassLock lock(G().lock);
    return OrNone(G().theLcFRC);
}

std::optional<std::string> _LcFailure::_GetCurrentTekuse() {
    ClassLock lock(G().lock);
    return G().theTekuse;
}

std::shared_ptr<_MesovokHistory> _LcFailure::_GetMesovokHistory() {
    ClassLock lock(G().lock);
    return G().theMesovokHist;
}

void _LcFailure::_SetMesovokHistory(const std::shared_ptr<_MesovokHistory>& eExecStateHistory_) {
    if (!eExecStateHistory_) return;
    ClassLock lock(G().lock);
    // A new history is a new run of the framework (a process may run it again after a join): its
    // result is printed once more.
    if (G().theMesovokHist != eExecStateHistory_) G().bLcResultPrinted = false;
    G().theMesovokHist = eExecStateHistory_;
    native::BumpStateEpoch();
}

void _LcFailure::_DepInjection(_EDepInjCmd dinjCmd_, bool bSM_) {
    ClassLock lock(G().lock);
    if (_DepInj::isInject(dinjCmd_)) G().bFWLLSM = bSM_;
}

std::shared_ptr<_LcFailure> _LcFailure::__GetInstance() {
    ClassLock lock(G().lock);
    return G().theLcFailure;
}

bool _LcFailure::_bFWLLSM() {
    ClassLock lock(G().lock);
    return G().bFWLLSM;
}

bool _LcFailure::_bLcResultPrinted() {
    ClassLock lock(G().lock);
    return G().bLcResultPrinted;
}

void _LcFailure::_ReleaseAtExit() {
    LcfState& g = G();
    // A daemon thread may still be inside an operation at exit: its references are then left,
    // rather than the exit waiting for it.
    native::Hold lock(g.lock, std::chrono::milliseconds(200));
    if (!lock.held()) return;
    g.theLcFRC = nb::object();
    g.theTekuse.reset();
    g.theLcFailure.reset();
    g.theMesovokHist.reset();
    native::BumpStateEpoch();
}

// =============================================================================================
// How the life-cycle state reaches the failure record
// =============================================================================================
namespace {
class LcFailureRecordView : public _ILcFailure {
public:
    void _SetCurrentTekuse(const std::string& curTekuse_, nb::handle lcFRC_, long long numFRC_) override {
        _LcFailure::_SetCurrentTekuse(curTekuse_, lcFRC_, numFRC_);
    }
};
}  // namespace

std::shared_ptr<_ILcFailure> _LcFailureRecord() {
    static auto* view = new std::shared_ptr<_ILcFailure>(std::make_shared<LcFailureRecordView>());
    return *view;
}

native::Seam<std::shared_ptr<_ILcFailure>>& _LcFailureSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_ILcFailure>>();  // never destroyed
    return *s;
}

}  // namespace tarvikrte
