// A small module that exercises the binding helpers (enumerations, host-based classes, GIL
// release, the seam of a collaborator) so that their tests do not depend on any particular
// deliverable.
#include <algorithm>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>
#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <chrono>
#include <thread>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/hostoutput.hpp"
#include "tarvikrte/_native/lock_order.hpp"
#include "tarvikrte/_native/lockcheck.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_native/sharedslot.hpp"

// Hidden like the binding layer whose objects its types hold.
namespace tarvikrte {
namespace probe __attribute__((visibility("hidden"))) {
#define TVK_PROBE_CMD_MEMBERS(X) X(eAbort, -1) X(eCancel, 0) X(eStop, 1) X(eGo, 2)
TARVIK_DECLARE_ENUM(_EProbeCmd, int, FwIntEnum, true, TVK_PROBE_CMD_MEMBERS)
#define TVK_PROBE_FLAG_MEMBERS(X) X(eNone, 0) X(eRed, 1) X(eBlue, 4) X(eCrimson, 1)
TARVIK_DECLARE_ENUM(_EProbeFlag, unsigned, FwIntFlag, false, TVK_PROBE_FLAG_MEMBERS)
#define TVK_PROBE_PLAIN_MEMBERS(X) X(eOne, 1) X(eTwo, 2)
TARVIK_DECLARE_ENUM(_EProbePlain, int, Enum, true, TVK_PROBE_PLAIN_MEMBERS)
#define TVK_PROBE_POLICY_MEMBERS(X) X(eAutoStop, 10) X(eTerminal, 11)
TARVIK_DECLARE_ENUM(_EProbePolicy, int, IntEnum, true, TVK_PROBE_POLICY_MEMBERS)
// Values far apart, like error codes.
#define TVK_PROBE_CODE_MEMBERS(X) X(eLow, -70000) X(eMid, 3) X(eHigh, 900000)
TARVIK_DECLARE_ENUM(_EProbeCode, int, IntEnum, true, TVK_PROBE_CODE_MEMBERS)
// The same member list with an alias (eAlsoFirst), declared once without and once with uniqueness.
#define TVK_PROBE_ALIAS_MEMBERS(X) X(eFirst, 1) X(eSecond, 2) X(eAlsoFirst, 1)
TARVIK_DECLARE_ENUM(_EProbeAlias, int, FwIntEnum, false, TVK_PROBE_ALIAS_MEMBERS)
TARVIK_DECLARE_ENUM(_EProbeAliasUnique, int, FwIntEnum, true, TVK_PROBE_ALIAS_MEMBERS)
// Built when first needed, like the error codes.
#define TVK_PROBE_LAZY_MEMBERS(X) X(eLazyA, 5) X(eLazyB, 7) X(eLazyC, 90000)
TARVIK_DECLARE_ENUM(_EProbeLazy, int, IntEnum, true, TVK_PROBE_LAZY_MEMBERS)

struct Counter {
    int count = 0;
};

// A seam whose collaborator is any Python object, found again by identity. Its copies share one
// reference, so the seam copies it without the GIL; every call comes from Python and drops what it
// is handed back with the GIL held.
struct PyRef {
    std::shared_ptr<nanobind::object> ref;
    explicit operator bool() const { return static_cast<bool>(ref); }
    bool operator==(const PyRef& other_) const { return ref == other_.ref; }
    bool operator==(PyObject* obj_) const { return ref && ref->ptr() == obj_; }
};
class SeamProbe {
public:
    static PyRef Ref(nanobind::handle obj_) {
        if (native::IsNone(obj_)) return {};
        return {std::make_shared<nanobind::object>(nanobind::borrow(obj_))};
    }
    static nanobind::object Obj(const PyRef& r_) { return r_ ? *r_.ref : nanobind::none(); }

    native::Seam<PyRef> seam;
};
}  // namespace probe
}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::probe::_EProbeCmd)
TARVIK_ENUM_CASTER(tarvikrte::probe::_EProbeFlag)
TARVIK_ENUM_CASTER(tarvikrte::probe::_EProbePlain)
TARVIK_ENUM_CASTER(tarvikrte::probe::_EProbePolicy)
TARVIK_ENUM_CASTER(tarvikrte::probe::_EProbeCode)
TARVIK_ENUM_CASTER(tarvikrte::probe::_EProbeAlias)
TARVIK_ENUM_CASTER(tarvikrte::probe::_EProbeLazy)

using namespace tarvikrte;
using namespace tarvikrte::probe;
namespace nb = nanobind;

namespace {
// A lock for the tests of the runtime lock itself (held across sleeps, forks and exits); guards
// nothing. GIL: a taker may hold it; the wait releases it.
constinit native::Lasting<native::RecursiveLock> g_lockHome{native::LockRow::eNone};  // never destroyed: see hold.hpp
native::RecursiveLock& g_lock = g_lockHome.value;

// The rows of the lock order by the id the table gives them ("6", "S2"; a leaf has no id of its own).
native::LockRow RowOf(const std::string& id_) {
    for (const native::LockRowSpec& s : native::kLockOrder)
        if (native::IsRanked(s.row) && id_ == s.id) return s.row;
    throw nb::value_error(("no ranked row " + id_).c_str());
}

// One lock of each row for the checks of the lock order's checked mode: never destroyed (a forked
// child takes them too). Made with the GIL.
native::RecursiveLock& RowLock(const std::string& id_) {
    static auto* locks = new std::vector<native::RecursiveLock*>(native::kLockRows, nullptr);
    native::RecursiveLock*& l = (*locks)[static_cast<std::size_t>(RowOf(id_))];
    if (l == nullptr) l = new native::RecursiveLock(RowOf(id_));
    return *l;
}

// For the fork-safety of the short locks: a spin, whether a thread holds it, and a shared slot;
// never destroyed.
native::TagSpin g_spin;
std::atomic<bool> g_spinHeld{false};
// A holder's leave, asked by the test (hold_spin_until_left), and the takers that began a take.
std::atomic<bool> g_spinLeave{false};
std::atomic<int> g_spinTakers{0};
native::SharedSlot<int>& ProbeSlot() {
    static auto* s = new native::SharedSlot<int>(std::make_shared<int>(7));
    return *s;
}
// The slot as it was shared before (a forked child may find its lock taken), for a comparison run
// by hand: probe.load_in_loop("atomic", ...).
std::atomic<std::shared_ptr<int>>& ProbeAtomic() {
    static auto* a = new std::atomic<std::shared_ptr<int>>(std::make_shared<int>(7));
    return *a;
}
// `seconds_` as a wait: none for a negative or undefined one, at most ten minutes.
std::chrono::nanoseconds Bounded(double seconds_) {
    const double s = seconds_ > 0.0 ? std::min(seconds_, 600.0) : 0.0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}
int LoadOnce(const std::string& kind_) {
    std::shared_ptr<int> v = kind_ == "atomic" ? ProbeAtomic().load() : ProbeSlot().Load();
    return v ? *v : -1;
}
// One queue that every thread's wait for the probe's event sleeps on, and that event; never
// destroyed, as waits may end after exit.
native::WaitQueue& g_eventQueue = *new native::WaitQueue();
native::WaitEvent& g_event = *new native::WaitEvent();
std::atomic<int> g_eventWaits{0};  // the waits for the event begun so far
}

NB_MODULE(probe, m) {
    // The runtime's nanobind state, as every module of the package adopts it before it binds.
    native::AdoptNanobind(nb::detail::internals);
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.types.sidalir");
    nb::object cmd = native::BindEnum<_EProbeCmd>(m);
    native::AddProperty(cmd, "isGo", nb::cpp_function([](_EProbeCmd c) { return c == _EProbeCmd::eGo; }));
    native::AddStatic(cmd, "Go", nb::cpp_function([] { return _EProbeCmd::eGo; }));
    native::BindEnum<_EProbeFlag>(m);
    native::BindEnum<_EProbePlain>(m);
    nb::object policyBase = native::CreateEnumBase(m, "_EProbePolicyBase", "IntEnum");
    m.attr("_EProbePolicyBase") = policyBase;
    native::BuildEnumOn(m, native::InfoOf<_EProbePolicy>(), policyBase);
    m.def("policy_value", [](_EProbePolicy p) { return static_cast<int>(p); });
    m.def("next_cmd", [](_EProbeCmd c) { return static_cast<_EProbeCmd>(static_cast<int>(c) + 1); });
    m.def("flag_value", [](_EProbeFlag f) { return static_cast<unsigned>(f); });
    m.def("flag_of", [](unsigned v) { return static_cast<_EProbeFlag>(v); });
    native::BindEnum<_EProbeCode>(m);
    m.def("code_value", [](_EProbeCode c) { return static_cast<int>(c); });
    m.def("code_of", [](int v) { return static_cast<_EProbeCode>(v); });
    m.def("plain_value", [](_EProbePlain p) { return static_cast<int>(p); });
    native::BindEnum<_EProbeAlias>(m);
    m.def("alias_value", [](_EProbeAlias a) { return static_cast<int>(a); });
    // Builds the unique declaration on request: refused, since eAlsoFirst is an alias.
    m.def("bind_unique_alias", [](nb::handle module) { return native::BindEnum<_EProbeAliasUnique>(module); });

    // The enumeration built when first needed, with the extras a face attaches; the conversions
    // either way, the class as the runtime finds it, and another module that offers it.
    native::BindEnumWhenNeeded<_EProbeLazy>(m, [](nb::handle cls) {
        native::SetEnumClassAttr(cls, "_EProbeLazy__LIMIT", nb::int_(3));
        native::AddProperty(cls, "twice", nb::cpp_function([](_EProbeLazy e) { return 2 * static_cast<int>(e); }));
    });
    m.def("lazy_of", [](int v) { return static_cast<_EProbeLazy>(v); });
    m.def("lazy_value", [](_EProbeLazy e) { return static_cast<int>(e); });
    m.def("lazy_class", [] { return nb::borrow(native::FindEnumClass("_EProbeLazy")); });
    m.def("lazy_offer", [](nb::handle module) { native::OfferEnum<_EProbeLazy>(module); });

    nb::class_<Counter>(m, "_Counter").def(nb::init<>()).def_rw("count", &Counter::count);
    native::PyClass(m, "_ProbeError", nb::handle(PyExc_RuntimeError))
        .Method("__init__", [](nb::handle self, int code) {
            nb::handle(PyExc_RuntimeError).attr("__init__")(self, "probe", code);
            native::SetState(self, nb::cast(Counter{code}));
        })
        .Property("code", [](nb::handle self) { return native::StateOf<Counter>(self)->count; })
        .Static("Make", [](int code) { return nb::module_::import_("tarvikrte_testing.probe").attr("_ProbeError")(code); })
        .Finish();

    // The seam's operations, one for one.
    nb::class_<SeamProbe>(m, "_Seam")
        .def(nb::init<>())
        .def("get", [](SeamProbe& p) { return SeamProbe::Obj(p.seam.Get()); })
        .def_prop_ro("present", [](SeamProbe& p) { return p.seam.IsPresent(); })
        .def("register", [](SeamProbe& p, nb::handle o) { return SeamProbe::Obj(p.seam.Register(SeamProbe::Ref(o))); },
             nb::arg("obj").none())
        .def("register_first", [](SeamProbe& p, nb::handle o) { return p.seam.RegisterFirst(SeamProbe::Ref(o)); },
             nb::arg("obj").none())
        .def("get_or_create",
             [](SeamProbe& p, nb::handle make) {
                 return SeamProbe::Obj(p.seam.GetOrCreate([make] {
                     native::PythonAllowed allowed("the maker runs under the seam's lock by its contract");
                     return SeamProbe::Ref(make());
                 }));
             })
        .def("withdraw", [](SeamProbe& p, nb::handle o) { return SeamProbe::Obj(p.seam.Withdraw(o.ptr())); },
             nb::arg("obj").none())
        .def("override", [](SeamProbe& p, nb::handle o) { return SeamProbe::Obj(p.seam.Override(SeamProbe::Ref(o))); },
             nb::arg("obj").none())
        .def("end_override", [](SeamProbe& p) { return SeamProbe::Obj(p.seam.EndOverride()); });

    // The runtime's isinstance, beside the host's in the tests.
    m.def("is_instance", [](nb::handle o, nb::handle c) { return native::IsInstanceOf(o, c); });

    // Holds the lock while sleeping without the GIL; another thread can run Python meanwhile.
    m.def("hold_lock", [](double seconds) {
        native::Hold hold(g_lock);
        native::GilRelease release;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    // Takes the lock, holds it while sleeping and gives it back, all without the GIL.
    m.def("hold_lock_without_gil", [](double seconds) {
        native::GilRelease release;
        native::Hold hold(g_lock);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    // Calls `fn_` while holding the lock through a C++ guard (a callback that forks, for example).
    m.def("call_under_lock", [](nb::handle fn_) {
        native::Hold hold(g_lock);
        return fn_();
    });
    // The log's host output: `write_(line)` for each line, posted in one output scope (written when
    // it ends, after its holds, as a sink's lines are); `queued_()`, when given, is called in the
    // scope once every line is queued.
    m.def(
        "post_lines",
        [](nb::handle write_, const std::vector<std::string>& lines_, nb::handle queued_) {
            native::OutputScope scope;
            for (const std::string& line : lines_)
                native::PostOutput([write = nb::borrow(write_), line] { write(nb::str(line.c_str())); });
            if (!queued_.is_none()) queued_();
        },
        nb::arg("write"), nb::arg("lines"), nb::arg("queued").none() = nb::none());
    // The lock order's checked mode: fresh locks of the rows named, each taken inside the one
    // before, then given back.
    m.def("take_nested", [](const std::vector<std::string>& ids_) {
        std::vector<std::unique_ptr<native::RecursiveLock>> locks;
        for (const std::string& id : ids_) locks.push_back(std::make_unique<native::RecursiveLock>(RowOf(id)));
        std::vector<std::unique_ptr<native::Hold>> holds;
        for (auto& l : locks) holds.emplace_back(new native::Hold(*l));  // its place: this line
        while (!holds.empty()) holds.pop_back();
    });
    // `fn_` called under the lock of row `id_`; with `allowed`, marked as a call its contract allows.
    m.def(
        "call_under_row",
        [](const std::string& id_, nb::handle fn_, bool allowed_) {
            native::Hold hold(RowLock(id_));
            if (!allowed_) return fn_();
            native::PythonAllowed allowed("a probe of the mark");
            return fn_();
        },
        nb::arg("id"), nb::arg("fn"), nb::arg("allowed") = false);
    // Holds the lock of row `id_` while sleeping without the GIL.
    m.def("hold_row_for", [](const std::string& id_, double seconds) {
        native::RecursiveLock& l = RowLock(id_);
        native::GilRelease release;
        native::Hold hold(l);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    m.def("row_held", [](const std::string& id_) { return RowLock(id_).HoldCount() > 0; });
    m.def("take_row", [](const std::string& id_, double seconds) {
        native::Hold hold(RowLock(id_), std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        return hold.held();
    });
    // A thread inside the spin (as inside a shared slot's read) for `seconds`, without the GIL.
    m.def("hold_spin_for", [](double seconds) {
        native::GilRelease release;
        std::lock_guard hold(g_spin);
        g_spinHeld.store(true);
        std::this_thread::sleep_for(Bounded(seconds));
        g_spinHeld.store(false);
    });
    // A thread inside the spin, without the GIL, until leave_spin() is called or `seconds` pass.
    m.def("hold_spin_until_left", [](double seconds) {
        native::GilRelease release;
        const auto end = std::chrono::steady_clock::now() + Bounded(seconds);
        std::lock_guard hold(g_spin);
        g_spinHeld.store(true);
        while (!g_spinLeave.exchange(false) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_spinHeld.store(false);
    });
    m.def("leave_spin", [] { g_spinLeave.store(true); });
    // A take of the spin without the GIL, counted in spin_takers() before it begins: answers
    // whether a holder was still inside when it got the spin (it must have left by then).
    m.def("take_spin_seeing_holder", [] {
        native::GilRelease release;
        g_spinTakers.fetch_add(1);
        std::lock_guard hold(g_spin);
        return g_spinHeld.load();
    });
    m.def("spin_takers", [] { return g_spinTakers.load(); });
    m.def("spin_held", [] { return g_spinHeld.load(); });
    m.def("take_spin", [] {
        std::lock_guard hold(g_spin);
        return true;
    });
    // Reads of the slot of `kind` ("slot": a SharedSlot, "atomic": std::atomic<shared_ptr>), in a
    // loop for `seconds` without the GIL, and one read.
    m.def("load_in_loop", [](const std::string& kind_, double seconds) {
        native::GilRelease release;
        const auto end = std::chrono::steady_clock::now() + Bounded(seconds);
        long long n = 0;
        while (std::chrono::steady_clock::now() < end) n += LoadOnce(kind_);
        return n;
    });
    m.def("load_once", &LoadOnce);
    // Waits at most `seconds` (none for a negative or undefined number, at most two minutes) on the
    // shared queue for the probe's event, signalled after the wait began: answers whether the
    // event ended the wait.
    m.def("wait_for_event", [](double seconds) {
        seconds = seconds > 0 ? std::min(seconds, 120.0) : 0.0;
        const native::EventMark mark{&g_event, g_event.Mark()};
        g_eventWaits.fetch_add(1);
        const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        (void)native::WaitFor(g_eventQueue, [] { return false; }, span, &mark);
        return mark.Passed();
    });
    m.def("event_waits_begun", [] { return g_eventWaits.load(); });
    m.def("signal_event", [] { g_event.Signal(); });
    m.def("try_lock", [](double seconds) {
        native::Hold hold(g_lock, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        return hold.held();
    });
}
