#include "tarvikrte/_rfw/fwssys/fwcore/lc/zukila.hpp"

#include <mutex>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"

namespace tarvikrte {

namespace {

constexpr unsigned Bit(_HCLZK f_) { return static_cast<unsigned>(f_); }

// The singleton (holding it holds its Python object). Never destroyed: it lives until the process
// ends, and nothing may drop it after the interpreter is gone. A forked child forgets the run's
// one (locks.hpp).
std::shared_ptr<_HCLZ>& Singleton() {
    static auto* s = native::RunSlot(new std::shared_ptr<_HCLZ>());
    return *s;
}

// Makes `rs_` the singleton when there is none yet (`bReplace_`: in any case); GIL held.
void SetSingletonTo(std::shared_ptr<_HCLZ> rs_, bool bReplace_) {
    if (!rs_) return;
    std::shared_ptr<_HCLZ>& s = Singleton();
    if (s && !bReplace_) return;
    std::shared_ptr<_HCLZ> old = std::exchange(s, std::move(rs_));  // released after the slot changed
}

// The outcome, stage and shut-down rules of one update on `bm_`; the rules for a pair of flags
// (running, then ended) are the same for the manager's stage and the coordinated shut-down.
unsigned Outcome(unsigned bm_, bool bFailure_) {
    if (bFailure_) return (bm_ & ~Bit(_HCLZK::eRStLcNormal)) | Bit(_HCLZK::eRStLcFailure);
    if (bm_ & Bit(_HCLZK::eRStLcFailure)) return bm_;  // failure is final
    return bm_ | Bit(_HCLZK::eRStLcNormal);
}

unsigned Start(unsigned bm_, _HCLZK running_, _HCLZK ended_) {
    return (bm_ & Bit(ended_)) ? bm_ : (bm_ | Bit(running_));
}

unsigned End(unsigned bm_, _HCLZK running_, _HCLZK ended_) {
    if (!(bm_ & Bit(running_))) return bm_;  // a stage that never ran does not end
    return (bm_ & ~Bit(running_)) | Bit(ended_);
}

}  // namespace

_HCLZ::_HCLZ() = default;

_HCLZ::~_HCLZ() = default;

std::shared_ptr<_HCLZ> _HCLZ::_Create() {
    std::shared_ptr<_HCLZ> rs = _InterfaceOf<_HCLZ>(_PyOwned<_HCLZ>::New().object());
    SetSingletonTo(rs, false);
    return rs;
}

void _HCLZ::_SetSingleton(nb::handle rs_, bool bReplace_) {
    if (native::NativeOf<_HCLZ>(rs_) == nullptr) return;
    SetSingletonTo(_InterfaceOf<_HCLZ>(rs_), bReplace_);
}

void _HCLZ::_ReleaseSingletonAtExit() {
    std::shared_ptr<_HCLZ> old = std::exchange(Singleton(), nullptr);
}

std::shared_ptr<_HCLZ> _HCLZ::_HMLZBA() {
    if (!Singleton()) _Create();
    return Singleton();
}

bool _HCLZ::_HMLZAC() {
    const unsigned bm = bm_.load(std::memory_order_acquire);
    return (bm & (Bit(_HCLZK::eRStFwSSMRunning) | Bit(_HCLZK::eRStFwSSMExpired) | Bit(_HCLZK::eRStCsdsRnunning) |
                  Bit(_HCLZK::eRStCsdsStopped))) != 0;
}

bool _HCLZ::_HMLZAD() {
    const unsigned bm = bm_.load(std::memory_order_acquire);
    return (bm & (Bit(_HCLZK::eRStFwSSMRunning) | Bit(_HCLZK::eRStFwSSMExpired))) != 0;
}

bool _HCLZ::_HMLZAG() {
    const unsigned bm = bm_.load(std::memory_order_acquire);
    return (bm & (Bit(_HCLZK::eRStCsdsRnunning) | Bit(_HCLZK::eRStCsdsStopped))) != 0;
}

bool _HCLZ::_HMLZBB() {
    const unsigned bm = bm_.load(std::memory_order_acquire);
    return (bm & (Bit(_HCLZK::eRStFwSSMRunning) | Bit(_HCLZK::eRStCsdsRnunning))) != 0;
}

std::optional<_ELcSDRequest> _HCLZ::_phase() {
    native::Hold g(l_);
    return cph_;
}

nb::object _HCLZ::_HMLZAK() {
    const std::optional<_ELcSDRequest> ph = _phase();
    return ph ? native::ToPy(*ph) : nb::none();
}

bool _HCLZ::_isManagedByMR() {
    native::Hold g(l_);
    return bMR_;
}

void _HCLZ::_HMLZBC(bool bFailure_, bool bFwssmEnabled_, bool bFwssmExpired_, bool bCsdsEnabled_, bool bCsdsStopped_,
                    std::optional<_ELcSDRequest> sdPhase_, bool bSDByMR) {
    bool bChanged = false;
    {
        native::Hold g(l_);
        bChanged = Update(bFailure_, bFwssmEnabled_, bFwssmExpired_, bCsdsEnabled_, bCsdsStopped_, sdPhase_, bSDByMR);
    }
    // A shut-down that begins is a change of mode for the sleeping tasks and blocked queues.
    if (bChanged) _LcModeChange().Signal();
}

bool _HCLZ::Update(bool bFailure_, bool bFwssmEnabled_, bool bFwssmExpired_, bool bCsdsEnabled_, bool bCsdsStopped_,
                   std::optional<_ELcSDRequest> sdPhase_, bool bSDByMR) {
    const unsigned old = bm_.load(std::memory_order_relaxed);
    unsigned bm = Outcome(old, bFailure_);
    // Start before end: one update that asks both leaves the stage ended.
    if (bFwssmEnabled_) bm = Start(bm, _HCLZK::eRStFwSSMRunning, _HCLZK::eRStFwSSMExpired);
    if (bFwssmExpired_) bm = End(bm, _HCLZK::eRStFwSSMRunning, _HCLZK::eRStFwSSMExpired);
    if (bCsdsEnabled_) bm = Start(bm, _HCLZK::eRStCsdsRnunning, _HCLZK::eRStCsdsStopped);
    if (bCsdsStopped_) bm = End(bm, _HCLZK::eRStCsdsRnunning, _HCLZK::eRStCsdsStopped);
    if (sdPhase_) {
        cph_ = sdPhase_;
        bMR_ = bSDByMR;
    }
    bm_.store(bm, std::memory_order_release);
    return bm != old;
}

nb::object _HCLZ::_ToString(nb::args args_, nb::kwargs kwargs_) {
    (void)args_, (void)kwargs_;
    return nb::str("");
}

// The run state holds no Python object.
int _HCLZ::_GcTraverse(visitproc, void*) const { return 0; }

void _HCLZ::_GcClear() {}

}  // namespace tarvikrte
