#include "tarvikrte/_rfw/fwssys/fwmp/pxs/fubusi.hpp"

#include <unistd.h>
#include <climits>
#include <mutex>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

constexpr long long kRangeLo = static_cast<long long>(_EPxsTXErrorID::eDontCare);
constexpr long long kRangeHi = static_cast<long long>(_EPxsTXErrorID::eOtherXcpByChildProcess);

// Linux values until the module face hands over the host's.
int g_sigTerm = 15;
int g_sigKill = 9;

// The value of a host integer (members and booleans included); nothing for anything else, and
// nothing for an integer beyond 64 bits (no member and no signal has such a value).
std::optional<long long> IntValue(nb::handle v_) {
    if (!native::IsInt(v_)) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) return std::nullopt;
    return v;
}

// The plain decimal rendering of a host integer (a member renders as its value, never its name).
nb::object DecimalText(nb::handle v_) {
    nb::object asInt = nb::steal(PyNumber_Long(v_.ptr()));
    if (!asInt.is_valid()) throw nb::python_error();
    return nb::steal(PyObject_Str(asInt.ptr()));
}

nb::object Joined(nb::handle decimal_, nb::handle text_) {
    nb::object text = nb::steal(PyObject_Str(text_.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    nb::object out = nb::steal(PyUnicode_FromFormat("%U:%U", decimal_.ptr(), text.ptr()));
    if (!out.is_valid()) throw nb::python_error();
    return out;
}

// The class-level seed state of this process image; none means undecided. Decided under one
// fork-safe lock, so that concurrent first creations agree; a forked child keeps it as it was.
struct SeedClassState {
    // Guards `seed` and `master`. A leaf. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eSeed};
    std::optional<long long> seed TVK_GUARDED_BY(lock);  // __FW_RTE_SEED
    std::optional<bool> master TVK_GUARDED_BY(lock);     // __bFW_RTE_MASTER
};
SeedClassState& SeedState() {
    static auto* st = new SeedClassState();  // never destroyed: a late thread may still ask
    return *st;
}

// The decision every seed creation makes first (the lock held): what is still undecided becomes
// this process, not master.
void DecideLocked(SeedClassState& st_) TVK_REQUIRES(st_.lock) {
    if (!st_.seed) st_.seed = static_cast<long long>(::getpid());
    if (!st_.master) st_.master = false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _EPxsTXErrorID
// ---------------------------------------------------------------------------------------------
nb::str _PxsTXErrorIDs::compactName(_EPxsTXErrorID e_) {
    const char* name = native::MemberName(e_);
    return nb::str(name[0] == '\0' ? name : name + 1);
}

std::optional<_EPxsTXErrorID> _PxsTXErrorIDs::FromValue(long long v_) {
    if (v_ == static_cast<long long>(_EPxsTXErrorID::eSuccess)) return _EPxsTXErrorID::eSuccess;
    if (v_ < kRangeLo || v_ > kRangeHi) return std::nullopt;
    return static_cast<_EPxsTXErrorID>(v_);
}

nb::object _PxsTXErrorIDs::_FromInt(nb::handle errID_, nb::handle default_) {
    if (native::MemberOf<_EPxsTXErrorID>(errID_)) return nb::borrow(errID_);
    std::optional<long long> v = IntValue(errID_);
    if (!v) return native::OrNone(default_);
    std::optional<_EPxsTXErrorID> e = FromValue(*v);
    return e ? native::ToPy(*e) : native::OrNone(default_);
}

nb::object _PxsTXErrorIDs::_FromInt2Str(nb::handle val_) {
    std::optional<long long> v = IntValue(val_);
    if (!v) {
        // Not an integer (or one no exit status can be): its plain text.
        if (native::IsInt(val_)) return DecimalText(val_);
        nb::object text = nb::steal(PyObject_Str(native::OrNone(val_).ptr()));
        if (!text.is_valid()) throw nb::python_error();
        return text;
    }
    nb::object decimal = DecimalText(val_);
    if (std::optional<_EPxsTXErrorID> e = FromValue(*v)) return Joined(decimal, compactName(*e));
    if (*v == -static_cast<long long>(g_sigTerm))
        return Joined(decimal, _Runuti::GetText(_EGilado::eLogMsg_Latupin_TID_021));
    if (*v == -static_cast<long long>(g_sigKill))
        return Joined(decimal, _Runuti::GetText(_EGilado::eLogMsg_Latupin_TID_022));
    return decimal;
}

void _PxsTXErrorIDs::_SetSignalNumbers(int sigTerm_, int sigKill_) {
    g_sigTerm = sigTerm_;
    g_sigKill = sigKill_;
}

// ---------------------------------------------------------------------------------------------
// _PxsSeed
// ---------------------------------------------------------------------------------------------
_PxsSeed::_PxsSeed() {
    SeedClassState& st = SeedState();
    native::Hold guard(st.lock);
    DecideLocked(st);
    s_ = *st.seed;
    bM_ = *st.master;
}

_PxsSeed _PxsSeed::CheckCreateMasterSeed() {
    SeedClassState& st = SeedState();
    native::Hold guard(st.lock);  // re-entrant: the creation below takes it again
    if (!st.master) st.master = true;
    return _PxsSeed();
}

void _PxsSeed::_Reset() {
    SeedClassState& st = SeedState();
    native::Hold guard(st.lock);
    st.seed.reset();
    st.master.reset();
}

_PxsSeed _PxsSeed::Restored(long long s_, bool bM_) {
    (void)_PxsSeed();  // restoring counts as a creation: it decides this image's state first
    return _PxsSeed(s_, bM_);
}

_PxsSeed _PxsSeed::CloneAndUpdateChild() {
    const long long s = s_;
    const bool bM = bM_;
    _PxsSeed clone;  // a creation in the current process
    clone.s_ = s;
    clone.bM_ = bM;
    s_ = static_cast<long long>(::getpid());
    bM_ = false;
    return clone;
}

}  // namespace tarvikrte
