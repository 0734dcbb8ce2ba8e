#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa_detail.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/apptask.hpp"

#include <unistd.h>

#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/vuslal.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/nifas.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/butesav.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/supseb.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"

namespace tarvikrte {

namespace {

using namespace zubesa_detail;

// The manager singleton, held through its Python object, and the message prefix. The slot is
// never destroyed (nothing may be decref'd after the interpreter's finalisation). Read and written
// with the GIL held.
_PyHeld<_LcManager>* g_sgltn = nullptr;
std::optional<std::string> g_msgPrefix;

_PyHeld<_LcManager>& Sgltn() {
    if (g_sgltn == nullptr) g_sgltn = new _PyHeld<_LcManager>();
    return *g_sgltn;
}
bool HasSgltn() { return g_sgltn != nullptr && static_cast<bool>(*g_sgltn); }

// A child forked while the manager exists has none of the run's threads: the run is foreign there
// and its manager is forgotten, kept for good with the slot that holds it (locks.hpp).
void ForgetInChild() { g_sgltn = nullptr; }

// `mgr_`: null forgets the singleton.
void SetSgltn(std::shared_ptr<_LcManager> mgr_) {
    static const bool bForgetting = (native::AtForkChildOfRun(&ForgetInChild), true);
    (void)bForgetting;
    const bool bSet = mgr_ != nullptr;
    // The previous one is released after the slot changed.
    if (bSet) Sgltn().Set(std::move(mgr_));
    else Sgltn().reset();
    // The run exists from the manager's creation to the end of its release (a forked child
    // forgets it); the release clears the mark.
    if (bSet) native::MarkRunInProcess(true);
    native::BumpStateEpoch();  // a send keeps what the manager answered (epoch.hpp)
}

// The prefix is fetched once, at its first use (the text database serves it from then on).
const std::string& Prefix() {
    static const std::string none;
    if (!g_msgPrefix) {
        std::optional<std::string> p = GetTextStr(T::eLcManager_MsgPrefix);
        if (!p) return none;
        g_msgPrefix = std::move(p);
    }
    return *g_msgPrefix;
}

}  // namespace

nb::object zubesa_detail::FrcViewField(nb::handle view_, FrcField f_) {
    if (_Butesav* v = native::NativeOf<_Butesav>(view_)) {
        switch (f_) {
            case FrcField::eErrorMessage: return v->errorMessage();
            case FrcField::eErrorCode: return v->errorCode();
            case FrcField::eCompactString: return v->asCompactString();
        }
    }
    switch (f_) {
        case FrcField::eErrorMessage: return view_.attr("errorMessage");
        case FrcField::eErrorCode: return view_.attr("errorCode");
        case FrcField::eCompactString: break;
    }
    return view_.attr("asCompactString");
}

// =============================================================================================
// The stop/join request record and the return record
// =============================================================================================
void _LcSDHelper::Set(std::atomic<int>& field_, bool bInternal_) {
    if (!__isValid()) return;
    int expected = 0;
    field_.compare_exchange_strong(expected, bInternal_ ? -1 : 1);
}


int _FwApiReturnRecord::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = m_.Traverse(visit, arg)) return r;
    return s_.Visit(visit, arg);
}

void _FwApiReturnRecord::_GcClear() {
    m_.Clear();
    s_.Drop();
}

_HeldXTask _HeldXTask::RegisteredMain() { return FromPython(_Pufum::_GetMainXTask()); }

_TaskIDArg _HeldXTask::taskUID() const { return o_.is_valid() ? _TaskIDArg(AppTask(o_).taskUID()) : _TaskIDArg(); }

bool _HeldXTask::isRunning() const { return o_.is_valid() && AppTask(o_).isRunning(); }

void _HeldXTask::DetachFromFW() const {
    if (o_.is_valid()) o_.attr("DetachFromFW")();
}

// =============================================================================================
// Construction, text form, release
// =============================================================================================
_LcManager::_LcManager(nb::handle ppass_) : _FwApiConnector(ppass_) { (void)Prefix(); }

_LcManager::~_LcManager() = default;

std::shared_ptr<_LcManager> _LcManager::_sgltn() { return g_sgltn != nullptr ? g_sgltn->get() : nullptr; }
std::string _LcManager::__MSG_PREFIX() { return Prefix(); }
bool _LcManager::__HMDivDD() { return HasSgltn(); }

_HCLZ* _LcManager::RunState() const { return rs_.get(); }

void _LcManager::AddPhase(_EMesovok phase_) {
    if (xh_) xh_->_AddExecutionState(_Mesovok::Bit(phase_), Driver());
}

void _LcManager::_Construct(const std::shared_ptr<_Satuvop>& suPolicy_, nb::handle startOptions_) {
    nb::object self = _PySelf();
    nb::object pass = _myPPass();
    rs_ = _HCLZ::_Create();
    // A pass the protected base refused (it reported why) leaves a cleaned-up object that nobody
    // can release: it never becomes the singleton nor registers its run state, which would keep it
    // alive for the rest of the process and refuse every later start.
    if (IsNone(pass)) return;
    pid_ = static_cast<long long>(::getpid());
    drv_ = std::make_shared<_MesovokDriver>(pass);
    if (__HMDivDD()) {
        CleanUpByOwnerRequest(pass);
        Book(EC::FE_LCSF_047);
        Fatal(EC::VFE_00359);
        return;
    }
    SetSgltn(_InterfaceOf<_LcManager>(self));
    std::shared_ptr<_KpiLogBook> kpi = _KpiLogBook::_GetStartupKPI();
    if (kpi) kpi->AddKPI(native::ToPy(_ELcKpiID::eLcConfigStart));
    la_.Make(native::LockRow::eLcManagerApi);
    ld_.Make(native::LockRow::eLcManagerStop);
    _FwCNSetFwApiLock(la_.Share());
    const _ELcScope tgt = _LcConfig::GetTargetScope();
    xh_ = _LcFailure::_GetMesovokHistory();

    std::optional<EC> refusal;
    if (!xh_ || !xh_->IsLcExecutionStateSet(_Mesovok::Bit(_EMesovok::ePreConfigPhase)))
        refusal = EC::FE_LCSF_092;
    else if (!IsNone(startOptions_) && !PyList_Check(startOptions_.ptr()))
        refusal = EC::FE_LCSF_093;
    else if (tgt == _ELcScope::eIdle)
        refusal = EC::FE_LCSF_095;

    if (refusal) {
        CleanUpByOwnerRequest(pass);
    } else {
        nb::object guard = _Konuko::_Create(pass, _InterfaceOf<_TILcManager>(self)).object();
        if (_LcFailure::IsLcNotErrorFree()) {
            if (std::shared_ptr<_Konuko> g = _InterfaceOf<_Konuko>(guard)) g->CleanUpByOwnerRequest(pass);
            CleanUpByOwnerRequest(pass);
        } else {
            gi_.SetPy(guard);
            kpi_ = kpi;
            sdh_ = std::make_shared<_LcSDHelper>();
            if (suPolicy_) sup_.Set(suPolicy_);
        }
    }
    const bool bFailed = refusal.has_value() || _LcFailure::IsLcNotErrorFree();
    if (bFailed) {
        if (refusal && _LcFailure::IsLcErrorFree()) Book(*refusal);
        if (refusal) Fatal(EC::VFE_00361);
    }
    // The new run state becomes the process-wide one, also after an earlier run of the process.
    rs_->_HMLZBC(bFailed);
    nb::object rsFace = _PyFaceOf(rs_);
    _HCLZ::_SetSingleton(rsFace, true);
    _Pufum::_HMDivCG(rsFace);
    _VLoggingImpl::_HMDivCG(rsFace);
}

nb::object _LcManager::_ToString(nb::args, nb::kwargs) {
    if (!Has(dm_)) return nb::none();
    std::shared_ptr<_ITekuse> st = __tekuse();
    std::shared_ptr<_Tekuse> tk = std::dynamic_pointer_cast<_Tekuse>(st);
    nb::object state = tk ? HostTextOf(tk->_ToString(true)) : nb::object(nb::none());
    return FormatText(T::eLcManager_ToString, native::FwCompactName(ts_.value_or(_ELcScope::eIdle)),
                      native::FwCompactName(__curLcScope()), state);
}

void _LcManager::_CleanUpByOwnerRequest() {
    // The run ends once its parts are released, not when the manager stops being the singleton:
    // a child forked meanwhile forgets what is left of them.
    struct RunEnd {
        ~RunEnd() {
            if (!HasSgltn()) native::MarkRunInProcess(false);
        }
    } runEnd;
    nb::object pass = _myPPass();
    if (HasSgltn() && g_sgltn->raw() == this) SetSgltn(nullptr);
    // Withdrawn from the access point before the members go: from here on every API call answers
    // its framework-not-running default.
    _FwApiConnector::_CleanUpByOwnerRequest();
    if (Has(dm_)) {
        if (auto p = pi_.get()) p->CleanUpByOwnerRequest(pass);
        if (auto d = dm_.get()) d->CleanUpByOwnerRequest(pass);
    }
    if (auto g = gi_.get()) g->CleanUpByOwnerRequest(pass);
    if (auto mon = mi_.get()) mon->CleanUpByOwnerRequest(pass);
    if (auto sup = sup_.get()) sup->CleanUpByOwnerRequest(pass);
    if (kpi_) kpi_->CleanUp();
    if (sdh_) sdh_->CleanUp();
    if (!xh_) return;
    // What the fields held is released once they are empty.
    _HeldXTask m = std::move(m_);
    HostSemaphore s = std::move(s_);
    auto dm = dm_.pin();
    auto gi = gi_.pin();
    auto mi = mi_.pin();
    auto pi = pi_.pin();
    auto sup = sup_.pin();
    dm_.reset();
    gi_.reset();
    mi_.reset();
    pi_.reset();
    sup_.reset();
    native::BumpStateEpoch();
    la_.Drop();
    ld_.Drop();
    ts_.reset();
    xh_.reset();
    kpi_.reset();
    sdh_.reset();
}

nb::object _LcManager::_Field(const char* name_) const {
    std::string n(name_);
    if (n == "__m") return m_.face();
    if (n == "__s") return s_.py();
    if (n == "__dm") return dm_.face();
    if (n == "__gi") return gi_.face();
    if (n == "__mi") return mi_.face();
    if (n == "__pi") return pi_.face();
    if (n == "__sup") return sup_.face();
    if (n == "__ts") return ts_ ? native::ToPy(*ts_) : nb::none();
    if (n == "__xh") return xh_ ? _PyFaceOf(xh_) : nb::none();
    if (n == "__rs") return rs_ ? _PyFaceOf(rs_) : nb::none();
    if (n == "__kpi") return kpi_ ? nb::cast(kpi_) : nb::none();
    if (n == "__sdh") return sdh_ ? _PyFaceOf(sdh_) : nb::none();
    return nb::none();
}

int _LcManager::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = m_.Traverse(visit, arg)) return r;
    if (int r = s_.Visit(visit, arg)) return r;
    for (int r : {dm_.Traverse(visit, arg), gi_.Traverse(visit, arg), mi_.Traverse(visit, arg), pi_.Traverse(visit, arg),
                  sup_.Traverse(visit, arg)})
        if (r != 0) return r;
    return 0;
}

void _LcManager::_GcClear() {
    m_.Clear();
    s_.Drop();
    dm_.Clear();
    gi_.Clear();
    mi_.Clear();
    pi_.Clear();
    sup_.Clear();
}

// =============================================================================================
// Internal accessors
// =============================================================================================
bool _LcManager::__hpDivBC() {
    if (!__HMDivDD() || !Has(gi_) || !Has(mi_)) return true;
    return rs_ ? rs_->ShutdownBegun() : true;
}

std::shared_ptr<_ITekuse> _LcManager::__tekuse() {
    if (std::shared_ptr<_Konuko> g = gi_.get())
        if (std::shared_ptr<_ITekuse> st = g->_GGetTekuse(true)) return st;
    return std::make_shared<_ITekuse>(nb::int_(0));
}

_ELcScope _LcManager::__curLcScope() const {
    if (std::shared_ptr<_LcDepManager> d = dm_.get())
        if (std::optional<_ELcScope> s = d->lcScope()) return *s;
    return _ELcScope::eIdle;
}

std::shared_ptr<_AbsFwService> _LcManager::__GetLogRDService(bool bEnablePM_) {
    if (!pufum::_IsLogRDActiveServiceRequired()) return nullptr;
    if (!_AbsFwService::IsDefinedFws(_EFwsID::ePabar)) return nullptr;
    std::shared_ptr<_AbsFwService> inst = _AbsFwService::_GetFwsInstance(_EFwsID::ePabar);
    if (bEnablePM_)
        if (std::shared_ptr<_ILogRDService> svc = std::dynamic_pointer_cast<_ILogRDService>(inst)) svc->_EnablePM();
    return inst;
}

bool _LcManager::__SetLcOpState(_ELcCompID lcCID_, bool bStartStopFlag_, const std::shared_ptr<_IKozofu>& atask_) {
    std::shared_ptr<_Konuko> g = gi_.get();
    return g && g->_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_);
}

bool _LcManager::__SetLcOpState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                const std::shared_ptr<_IKozofu>& atask_, bool bForeignTask_) {
    std::shared_ptr<_Konuko> g = gi_.get();
    return g && g->_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_, bForeignTask_);
}

}  // namespace tarvikrte
