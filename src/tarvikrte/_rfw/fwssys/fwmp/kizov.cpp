#include "tarvikrte/_rfw/fwssys/fwmp/kizov.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"

namespace tarvikrte {

namespace {

// Every process object of the host's child-process facility derives from it, whatever start
// method its context uses. Looked up at the first check only: most processes never need it.
native::HostRef g_baseProcess{native::HostRef::kOnFirstUse, "multiprocessing.process", "BaseProcess"};

nb::handle EPStateClass() { return native::FindEnumClass("_EPState"); }

}  // namespace

void _Kizov::_Construct(nb::handle xpState_, nb::handle hostProc_, nb::handle mtx_) {
    nb::object initial = native::IsNone(xpState_) ? native::ToPy(_EPState::ePInitialized) : nb::borrow(xpState_);
    if (!_Geziner::_IsInstance(initial, EPStateClass(), true)) {
        CleanUp();
        return;
    }
    if (!native::IsNone(hostProc_) && !_Geziner::_IsInstance(hostProc_, g_baseProcess(), true)) {
        CleanUp();
        return;
    }
    std::shared_ptr<_Mutex> mtx;
    if (!native::IsNone(mtx_)) {
        if (!_Geziner::_IsInstance(mtx_, nb::type<_Mutex>(), true) || !nb::try_cast<std::shared_ptr<_Mutex>>(mtx_, mtx) ||
            !mtx) {
            CleanUp();
            return;
        }
    }
    const bool own = !mtx;
    if (own) mtx = std::make_shared<_Mutex>(native::LockRow::eChildState);
    h_ = native::OrNone(hostProc_);
    bA_ = own;
    bM_ = false;
    ma_ = std::move(mtx);
    st_ = std::make_shared<_AtomicInteger>(nb::handle(initial));
}

nb::object _Kizov::Create(nb::handle hostProc_) {
    nb::object obj = _NewInstance<_Kizov>();
    FromPython(obj)->_Construct(nb::none(), hostProc_, nb::none());
    return obj;
}

_Kizov* _Kizov::FromPython(nb::handle obj_) { return native::NativeOf<_Kizov>(obj_); }

_EPState _Kizov::StateOf(const std::shared_ptr<_AtomicInteger>& st_) const {
    nb::object v = st_->value();
    if (std::optional<_EPState> e = native::MemberOf<_EPState>(v)) return *e;
    return static_cast<_EPState>(nb::cast<int>(nb::int_(v)));  // stored only as members
}

std::pair<_EPState, bool> _Kizov::_GetPStateIDAlive() {
    std::shared_ptr<_AtomicInteger> st = st_;  // kept: is_alive runs host code
    nb::object h = h_;
    if (!st) throw nb::value_error("_Kizov: the holder was cleaned up");
    const _EPState cur = StateOf(st);
    bool alive = false;
    {
        // The host's process object answers between the state's read and its store, as the
        // state's contract says (its mutex held by the callers).
        native::PythonAllowed allowed("the host process object's liveness, read under the state's mutex by its contract");
        alive = h.is_valid() && !h.is_none() && native::Truth(native::CallMethodParkingOnHostEnd(h, "is_alive"));
    }
    _CheckAM(alive, cur);
    return {cur, alive};
}

void _Kizov::_CheckAM(bool alive_, _EPState eCurState_) {
    if (!bM_) return;
    const bool expected = _PStates::isPStarted(eCurState_) && !_PStates::isPTerminated(eCurState_);
    if (alive_ != expected && !*bM_)
        bM_ = true;
    else if (alive_ == expected && *bM_)
        bM_ = false;
}

std::optional<bool> _Kizov::_mismatch() const {
    _MutexHold hold(ma_);
    if (!hold.held()) return std::nullopt;
    return bM_;
}

std::optional<_EPState> _Kizov::GetPStateID() {
    _MutexHold hold(ma_);
    if (!hold.held() || !st_) return std::nullopt;  // cleaned up while waiting
    return _GetPStateIDAlive().first;
}

std::optional<std::pair<_EPState, bool>> _Kizov::GetPStateIDAndAliveness() {
    _MutexHold hold(ma_);
    if (!hold.held() || !st_) return std::nullopt;
    return _GetPStateIDAlive();
}

std::optional<_EPState> _Kizov::SetGetPStateID(nb::handle newState_) {
    _MutexHold hold(ma_);
    if (!hold.held() || !st_) return std::nullopt;
    if (!_Geziner::_IsInstance(newState_, EPStateClass(), true)) return std::nullopt;
    const std::optional<_EPState> next = native::MemberOf<_EPState>(newState_);
    if (!next) return std::nullopt;
    std::shared_ptr<_AtomicInteger> st = st_;
    auto [cur, alive] = _GetPStateIDAlive();
    if (cur != *next) {
        st->SetValue(native::ToPy(*next));
        cur = StateOf(st);
    }
    _CheckAM(alive, cur);
    return cur;
}

std::optional<_EPState> _Kizov::SetGetPStateID(_EPState newState_) { return SetGetPStateID(native::ToPy(newState_)); }

void _Kizov::_UnsetHostProcess() {
    nb::object old = std::move(h_);
    h_ = nb::none();
}

void _Kizov::_CleanUp() {
    if (!ma_) return;
    _MutexHold hold(ma_);  // keeps the mutex alive until the clean-up gives it back
    std::shared_ptr<_Mutex> ma = std::move(ma_);  // invalid from here on
    std::shared_ptr<_AtomicInteger> st = std::move(st_);
    if (bA_.value_or(false)) ma->CleanUp();
    // A reader still inside holds its own reference: the integer then goes with the last one.
    if (st && st.use_count() == 1) st->CleanUp();
    _UnsetHostProcess();
    h_ = nb::object();
    bA_.reset();
    bM_.reset();
}

int _Kizov::_GcTraverse(visitproc visit, void* arg) const {
    if (h_.is_valid()) Py_VISIT(h_.ptr());
    return 0;
}

void _Kizov::_GcClear() {
    if (h_.is_valid()) native::GcDrop(h_);
}

}  // namespace tarvikrte
