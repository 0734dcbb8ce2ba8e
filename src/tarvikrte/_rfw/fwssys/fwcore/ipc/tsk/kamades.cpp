#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.hpp"

#include <nanobind/stl/optional.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/bedone.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kabonek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/terube.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using namespace gofeze;
using native::IsThread;
using native::ITaskExceptionClass;
using pufum::_BookKBI;
using pufum::_HMDivCF;
using pufum::_IsSubsysMsgDisabled;

namespace {
using E = _EFwErrorCode;

void Oec(bool bFatal_, E code_) { kafura::_LogOEC(bFatal_, code_); }

nb::object Text(_EGilado id_) { return _Runuti::GetText(id_); }

template <class... A>
nb::object Fmt(_EGilado id_, A&&... args_) {
    nb::object t = Text(id_);
    if (t.is_none()) return t;
    return t.attr("format")(std::forward<A>(args_)...);
}

// The host's str() of a runtime object's face, for a log text.
template <class I>
std::string FaceText(I* obj_) {
    return TextBytesOf(nb::str(_PyFaceOf(obj_)));
}
template <class I>
std::string FaceText(const std::shared_ptr<I>& obj_) {
    return FaceText(obj_.get());
}

// A task or framework exception passes on unchanged; anything else is wrapped and handled.
bool IsReraisedKind(nb::handle xcp_) {
    nb::handle it = ITaskExceptionClass();
    if (it.is_valid() && native::IsInstanceOf(xcp_, it)) return true;
    nb::handle root = _ZunXcpRootBaseClass();
    return root.is_valid() && native::IsInstanceOf(xcp_, root);
}

nb::object Wrap(const nb::python_error& e_) {
    return _ZunBaseException::Create(e_.value(), _GetFormattedTracebackOf(e_.value()));
}

// The pending clean-ups of every manager (deferred releases of tasks that had not ended), each
// with the manager that deferred it: a manager releases only its own, since a task belongs to the
// run of its manager (its queues and records to that framework).
struct PendingList {
    // Guards `tasks` and the writes of `count`. A leaf: the tasks are released after it is let go.
    // GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock m{native::LockRow::ePendingCleanUps};
    std::vector<std::pair<const _Kamades*, std::shared_ptr<_AbsKozofu>>> tasks;
    // The size of `tasks`, written under `m` after every change and read without it: an empty
    // list is seen as such without a lock (an entry deferred just after the look is taken by the
    // next take, as one deferred just after a take would be).
    std::atomic<std::size_t> count{0};

    void Add(const _Kamades* mgr_, const std::shared_ptr<_AbsKozofu>& task_) {
        native::Hold g(m);
        tasks.emplace_back(mgr_, task_);
        count.store(tasks.size(), std::memory_order_release);
    }
    bool Empty() const { return count.load(std::memory_order_acquire) == 0; }

    // Takes the entries `mgr_` deferred out of the list, adding them to `own`.
    void TakeOf(const _Kamades* mgr_, std::vector<std::shared_ptr<_AbsKozofu>>& own) {
        native::Hold g(m);
        // The other managers' entries move up in place, in their order (a stable partition would
        // take a buffer for every take, mostly of one entry).
        std::size_t kept = 0;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i].first == mgr_) {
                own.push_back(std::move(tasks[i].second));
            } else {
                if (kept != i) tasks[kept] = std::move(tasks[i]);
                ++kept;
            }
        }
        tasks.resize(kept);
        count.store(kept, std::memory_order_release);
    }
    // Takes every entry out of the list.
    std::vector<std::pair<const _Kamades*, std::shared_ptr<_AbsKozofu>>> TakeAll() {
        std::vector<std::pair<const _Kamades*, std::shared_ptr<_AbsKozofu>>> all;
        native::Hold g(m);
        all.swap(tasks);
        count.store(0, std::memory_order_release);
        return all;
    }
};
// A list whose room is kept from one use to the next in `home_`: taken out of it for the scope
// (so that a use nested in this one, a clean-up that asks the manager again, finds none and makes
// its own), emptied at the end of the scope, and its room handed back. The caller guards `home_`
// for the scope as it guards any use of it.
template <class T>
class KeptRoom {
public:
    explicit KeptRoom(std::vector<T>& home_) : home(home_), list(std::move(home_)) { home_.clear(); }
    ~KeptRoom() {
        list.clear();
        if (list.capacity() > home.capacity()) home = std::move(list);
    }
    KeptRoom(const KeptRoom&) = delete;
    KeptRoom& operator=(const KeptRoom&) = delete;
    std::vector<T>& operator*() { return list; }

private:
    std::vector<T>& home;
    std::vector<T> list;
};

PendingList& Pending() {
    // Never destroyed: tasks are released with the GIL only. A child forked while a run exists
    // forgets the run's tasks, kept for good (locks.hpp).
    static auto* p = [] {
        auto* made = new PendingList();
        native::AtForkChildOfRun([] {
            native::KeepForGood(std::exchange(Pending().tasks, {}));
            Pending().count.store(0, std::memory_order_relaxed);
        });
        return made;
    }();
    return *p;
}

// What changed in the rows since a table looked, so that neither an add nor a start walks every
// row: the rows whose task ended (or that lost their task) while a map held them, purged by the
// next add, and the drivers of user tasks whose connection went away, released by the next
// executable-request pre-check. Process-wide: a task or a connection does not know its manager,
// and a manager takes only what its own maps hold.
struct Notices {
    // Guards `ended` and `gone`. A leaf: taken by a task's and a row's clean-up and by a connection
    // under its data mutex, and by the manager under its data mutex; nothing is taken or called
    // under it (lock_order.hpp). GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock m{native::LockRow::eTaskNotices};
    std::vector<std::weak_ptr<_TaskEntry>> ended TVK_GUARDED_BY(m);
    std::vector<long long> gone TVK_GUARDED_BY(m);  // the drivers' task identifiers
    // Set where no lock may be waited for (the collector's clearing) or the row or driver is not
    // known: the next add looks at every row (`endedAll`), the next pre-check at every driver
    // (`goneAll`).
    std::atomic<bool> endedAll{false};
    std::atomic<bool> goneAll{false};
    // The size of `ended`, written under `m` with every change and read without it: an add that
    // finds nothing noted takes no lock (a row noted just after the look is purged by the next
    // add, as one noted just after the take would be).
    std::atomic<std::size_t> endedCount{0};
};
// A child forked while a run exists forgets the run's notices: its rows and drivers are the
// parent's (locks.hpp). No thread of the child holds the lock there.
void ForgetNoticesInChild() TVK_NO_THREAD_SAFETY_ANALYSIS;
Notices& TheNotices() {
    // Never destroyed: a late clean-up may still tell it.
    static auto* n = [] {
        auto* made = new Notices();
        native::AtForkChildOfRun(&ForgetNoticesInChild);
        return made;
    }();
    return *n;
}
void ForgetNoticesInChild() TVK_NO_THREAD_SAFETY_ANALYSIS {
    Notices& n = TheNotices();
    native::KeepForGood(std::exchange(n.ended, {}));
    n.endedCount.store(0);
    n.gone.clear();
    n.endedAll.store(false);
    n.goneAll.store(false);
}

// The row each thread found for its current task, with the generation of the maps it was found in
// (which only a thread that found no row asks again: a row found stays the thread's while its mark
// says the map by thread holds it).
std::atomic<std::uint64_t> g_tableGen{1};
struct CurCache {
    const void* mgr = nullptr;
    std::uint64_t gen = 0;
    std::weak_ptr<_TaskEntry> entry;
};
thread_local CurCache t_curCache;
// The row each thread entered or found by task identifier last: a life looks its task up by
// identifier for the stop and for the join, on the thread that entered it.
struct RowCache {
    const void* mgr = nullptr;
    long long id = 0;
    std::weak_ptr<_TaskEntry> entry;
};
thread_local RowCache t_rowCache;
// Set while this thread is being enclosed.
thread_local bool t_enclosing = false;

// Instance-level list of tasks a stop-all was told to spare (`__lstSkippedToStop`): guards the map
// Skipped() answers. A leaf. GIL: a taker may hold it; the wait releases it.
constinit native::Lasting<native::RecursiveLock> g_skippedLockHome{native::LockRow::eSkippedTasks};  // never destroyed: see hold.hpp
native::RecursiveLock& g_skippedLock = g_skippedLockHome.value;
std::unordered_map<const _Kamades*, std::vector<long long>>& Skipped() {
    static auto* s = new std::unordered_map<const _Kamades*, std::vector<long long>>();
    return *s;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The factory seams of the framework thread and of the user-task runnable (defined here, by the
// one deliverable that asks them)
// ---------------------------------------------------------------------------------------------
native::Seam<_BedoneFactory>& _BedoneFactorySeam() {
    static auto* s = new native::Seam<_BedoneFactory>();  // never destroyed: asked during shut-down too
    return *s;
}

std::shared_ptr<_AbsKozofu> _CreateBedoneThread(const _BedoneCreateArgs& a_) {
    _BedoneFactory f = _BedoneFactorySeam().Get();
    return f ? f(a_) : nullptr;
}

native::Seam<_TerubeFactory>& _TerubeFactorySeam() {
    static auto* s = new native::Seam<_TerubeFactory>();  // never destroyed: it may hold a Python callable
    return *s;
}

nb::object _CreateTerube(nb::handle utConn_) {
    _TerubeFactory f = _TerubeFactorySeam().Get();
    return f ? f(utConn_) : nb::none();
}

// =============================================================================================
// The arguments that name a task and bound a wait
// =============================================================================================
namespace {
// A value's text for the texts that name it; empty when it has none (its conversion raised).
std::string ValueText(nb::handle v_) {
    try {
        return native::Utf8Of(nb::str(v_));
    } catch (nb::python_error&) {
        return {};
    }
}
}  // namespace

_TaskIDArg _TaskIDArg::FromPython(nb::handle v_) {
    _TaskIDArg a;
    if (IsNone(v_)) return a;
    if (std::optional<_EMessagePeer> p = native::MemberOf<_EMessagePeer>(v_)) {
        a.kind = Kind::ePeer;
        a.value = static_cast<long long>(*p);
    } else if (IsInt(v_)) {
        a.kind = Kind::eNumber;
        a.value = native::IntOf<long long>(v_);
        a.bBool = native::IsBool(v_);
        if (!a.value) a.text = ValueText(v_);
    } else {
        a.kind = Kind::eOther;
        a.typeName = _Geziner::_TypeName(v_);
        a.text = ValueText(v_);
    }
    return a;
}

nb::object _TaskIDArg::Face() const {
    if (!value || (kind != Kind::eNumber && kind != Kind::ePeer)) return nb::none();
    if (kind == Kind::ePeer) return nb::cast(static_cast<_EMessagePeer>(*value));
    if (bBool) return nb::bool_(*value != 0);
    if (bMainTask) return native::EXmsgPredefinedIDClass()(*value);  // the member of that value
    return nb::int_(*value);
}

nb::object _TaskIDArg::Named() const {
    if (kind == Kind::eOther || (kind == Kind::eNumber && !value)) return nb::str(text.c_str(), text.size());
    return Face();
}

void _TaskIDArg::ReportNotInt() const {
    _Geziner::_ReportNotInstance(kind == Kind::eNone ? std::string("NoneType") : typeName,
                                 reinterpret_cast<PyObject*>(&PyLong_Type));
}

_TimeoutArg _TimeoutArg::FromPython(nb::handle v_) {
    _TimeoutArg a;
    if (IsNone(v_)) return a;
    // A time-out whose construction has not finished bounds nothing, as none.
    if (nb::isinstance<_Timeout>(v_)) a.timeout = _InterfaceOf<_Timeout>(v_);
    else a.rejected = _Geziner::_TypeName(v_);
    return a;
}

std::optional<std::string> _TextArgOf(nb::handle v_) {
    if (IsNone(v_) || !PyUnicode_Check(v_.ptr())) return std::nullopt;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v_.ptr(), &n);
    if (s == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(s, static_cast<std::size_t>(n));
}

_TaskProfileArg _TaskProfileArg::FromPython(nb::handle v_) {
    return IsNone(v_) ? _TaskProfileArg{} : Of(_InterfaceOf<_AbsFwProfile>(v_));
}

bool _TimeoutArg::Check() const {
    if (!rejected) return true;
    _Timeout::_ReportNotTimeout(*rejected);
    return false;
}

// =============================================================================================
// _TaskEntry
// =============================================================================================
_TaskEntry::_TaskEntry(std::shared_ptr<_AbsKozofu> taskInst_) { ti_.Set(std::move(taskInst_)); }

void _TaskEntry::_Init(nb::handle taskInst_) {
    if (_AbsKozofu::FromPython(taskInst_) == nullptr) {
        _Geziner::_IsInstance(taskInst_, nb::type<_AbsKozofu>());
        CleanUp();
        return;
    }
    ti_.SetPy(taskInst_);
}

_TaskEntry* _TaskEntry::FromPython(nb::handle obj_) {
    _TaskEntry* e = nullptr;
    return nb::try_cast<_TaskEntry*>(obj_, e) ? e : nullptr;
}

std::shared_ptr<_Nisipi> _TaskEntry::teNisipi() {
    auto pin = ti_.pin();
    return pin ? pin->nisipi() : nullptr;
}

std::optional<long long> _TaskEntry::teTaskID() {
    std::shared_ptr<_Nisipi> b = teNisipi();
    return b ? b->dtaskUID() : std::nullopt;
}

std::optional<std::string> _TaskEntry::teTaskName() {
    std::shared_ptr<_Nisipi> b = teNisipi();
    return b ? b->dtaskName() : std::nullopt;
}

bool _TaskEntry::teIsAutoEnclosedEntry() {
    auto pin = ti_.pin();
    return pin && pin->isAutoEnclosed();
}

bool _TaskEntry::teIsJoinableEntry() {
    auto pin = ti_.pin();
    if (!pin || !pin->nisipi()) return false;
    return _ZatekPreCheck::IsJoinableHostThread(pin->dHThrd());
}

bool _TaskEntry::teIsXTaskEntry() {
    std::shared_ptr<_Nisipi> b = teNisipi();
    return b && b->isDrivingXTask();
}

std::shared_ptr<_IUTAgent> _TaskEntry::teUTAgent() {
    auto pin = ti_.pin();
    if (!pin) return nullptr;
    std::shared_ptr<_Nisipi> b = pin->nisipi();
    if (!b || !b->isDrivingXTask()) return nullptr;
    std::shared_ptr<_IUTaskConn> c = pin->_utConn();
    return c ? c->_utAgent() : nullptr;
}

nb::object _TaskEntry::_ToStringText(bool bPrintNID_, bool bPrintUID_) {
    auto pin = ti_.pin();
    if (!pin) return nb::none();
    std::shared_ptr<_Nisipi> b = pin->nisipi();
    std::optional<long long> tid = b ? b->dtaskUID() : std::nullopt;
    const _HostThreadID nid = b ? b->threadNID() : _HostThreadID();
    const _HostThreadID uid = b ? b->threadUID() : _HostThreadID();
    std::optional<std::string> name = b ? b->dtaskName() : std::nullopt;
    bool encl = pin->isEnclosingPyThread();
    bool alive = pin->isAlive();
    nb::object state = nb::none();
    if (std::optional<_EState> st = pin->dfetuvuID())
        state = native::FwCompactName(*st).attr("lower")();
    bool withUID = bPrintUID_;
    bool withNID = bPrintNID_ && _Marufe::IsNativeThreadIdSupported();
    nb::bool_ e(encl), a(alive);
    if (withUID && withNID) return Fmt(_EGilado::eLogMsg_Biblum_TID_012, tid, nid.value(), uid.value(), name, e, a, state);
    if (withUID) return Fmt(_EGilado::eLogMsg_Biblum_TID_013, tid, uid.value(), name, e, a, state);
    if (withNID) return Fmt(_EGilado::eLogMsg_Biblum_TID_014, tid, nid.value(), name, e, a, state);
    return Fmt(_EGilado::eLogMsg_Biblum_TID_015, tid, name, e, a, state);
}

void _TaskEntry::NoteForPurge() {
    if (!listed_.load(std::memory_order_acquire)) return;
    std::shared_ptr<_AOObject> self = weak_from_this().lock();
    if (!self) return;
    Notices& n = TheNotices();
    native::Hold g(n.m);
    n.ended.push_back(std::static_pointer_cast<_TaskEntry>(self));
    n.endedCount.store(n.ended.size(), std::memory_order_release);
}

void _TaskEntry::_OnTaskEnded() { NoteForPurge(); }

void _TaskEntry::_CleanUp() {
    NoteForPurge();
    ti_.reset();
}

void _TaskEntry::_GcClear() {
    // The collector's clearing waits for no lock: the next add looks at every row instead.
    if (listed_.load(std::memory_order_acquire)) TheNotices().endedAll.store(true, std::memory_order_release);
    ti_.Clear();
}

nb::object _TaskEntry::_ToString(nb::args args_, nb::kwargs kwargs_) {
    bool nid = false, uid = false;
    if (args_.size() > 0) nid = native::Truth(args_[0]);
    if (args_.size() > 1) uid = native::Truth(args_[1]);
    if (kwargs_.contains("bPrintNID_")) nid = native::Truth(kwargs_["bPrintNID_"]);
    if (kwargs_.contains("bPrintUID_")) uid = native::Truth(kwargs_["bPrintUID_"]);
    return _ToStringText(nid, uid);
}

// =============================================================================================
// _Kamades: construction, availability, clean-up
// =============================================================================================
_Kamades::_Kamades() = default;

void _Kamades::Bump() { g_tableGen.fetch_add(1, std::memory_order_acq_rel); }

_Kamades::~_Kamades() {
    native::Hold g(g_skippedLock);
    Skipped().erase(this);
}

_Kamades* _Kamades::FromPython(nb::handle obj_) {
    _Kamades* k = nullptr;
    return nb::try_cast<_Kamades*>(obj_, k) ? k : nullptr;
}

void _Kamades::_Init() {
    if (_TBiblumSeam().Get() != nullptr) {
        Oec(true, E::VFE_00265);
        CleanUp();
        return;
    }
    s_ = std::make_shared<_BinarySemaphore>(true);
    bF_ = false;
    ma_ = std::make_shared<_Mutex>(native::LockRow::eTaskManagerApi);
    md_ = std::make_shared<_Mutex>(native::LockRow::eTaskManagerData);
    tn_ = std::make_unique<_TaskTable<std::string>>();
    tt_ = std::make_unique<_TaskTable<long long>>();
    tu_ = std::make_unique<_TaskTable<long long>>();
    hasTables_.store(true, std::memory_order_release);
    if (!EncloseCurThread(true, true)) {
        CleanUp();
        bF_.reset();
        _XLogFatalEC(E::FE_00925, GetTextStr(_EGilado::eLogMsg_Biblum_TID_001));
        return;
    }
    nb::object self = _PySelf();
    _TBiblumSeam().Register(_InterfaceOf<_IBiblum>(self));
}

nb::object _Kamades::_PcClientName() { return Text(_EGilado::eELcCompID_TMgr); }

nb::object _Kamades::_ToString(nb::args, nb::kwargs) { return nb::str(""); }

void _Kamades::_CleanUp() {
    if (isInvalid()) return;
    // Unregistered first, so that the accessors no longer hand the manager out.
    _TBiblumSeam().Withdraw(static_cast<_IBiblum*>(this));
    std::vector<long long> skipped;
    {
        native::Hold g(g_skippedLock);
        auto it = Skipped().find(this);
        if (it != Skipped().end()) skipped = it->second;
    }
    nb::list skip;
    for (long long id : skipped) skip.append(id);
    StopAllTasks(false, skip, false);
    HMPCU();
    // What this run still defers is released for good now that the run is over: a task's cease
    // state holds it back no longer, and the next run's manager never releases a task of this one
    // (it found the task's queue and records of an ended framework: an internal line at its
    // start). A task whose run a thread still carries is let go of; its run ends without manager.
    std::vector<std::shared_ptr<_AbsKozofu>> deferred;
    Pending().TakeOf(this, deferred);
    for (std::shared_ptr<_AbsKozofu>& t : deferred)
        if (t->isValid() && !t->IsRunCarried() && (t->isTerminated() || !t->isStarted())) ReleaseTask(t);
    // The maps leave the manager under its data mutex: a thread that holds it (and may let the
    // GIL go meanwhile) finds them whole or gone, never half released.
    std::list<std::pair<long long, _TaskEntryPtr>> rows;
    std::unique_ptr<_TaskTable<std::string>> tn;
    std::unique_ptr<_TaskTable<long long>> tt, tu;
    {
        _MutexHold h(md_);
        if (h.held()) {
            // No thread's remembered row stays its row once the maps are gone.
            for (const auto& kv : tu_->items())
                if (kv.second) kv.second->byThread_.store(false, std::memory_order_release);
            for (const auto& kv : tt_->items())
                if (kv.second) kv.second->byID_.store(false, std::memory_order_release);
            tn = std::move(tn_);
            tu = std::move(tu_);
            rows = tt_->take();
            tt = std::move(tt_);
            watched_.clear();
            services_.clear();
            hasTables_.store(false, std::memory_order_release);
            Bump();
        }
    }
    for (auto& kv : rows) {
        if (!kv.second) continue;
        kv.second->listed_.store(false, std::memory_order_release);
        kv.second->CleanUp();
    }
    rows.clear();
    tn.reset();
    tu.reset();
    tt.reset();
    if (s_) s_->CleanUp();
    if (md_) md_->CleanUp();
    if (ma_) ma_->CleanUp();
    m_.reset();
    mi_.reset();
    s_.reset();
    ma_.reset();
    md_.reset();
    bF_.reset();
    {
        native::Hold g(g_skippedLock);
        Skipped().erase(this);
    }
    _Pitsom::_CleanUp();
}

bool _Kamades::_isTMgrAvailable() { return !isInvalidOrFailed() && _PcIsSizerimModeNormal(); }

bool _Kamades::_IsCurTask(const _TaskIDArg& taskID_) {
    if (!taskID_.isInt() || isInvalidOrFailed()) return false;
    std::shared_ptr<_Nisipi> b = GetCurNisipi(false).first;
    if (!b) return false;
    std::optional<long long> id = b->_taskID();
    return id && taskID_.value && *id == *taskID_.value;
}

// =============================================================================================
// Table operations
// =============================================================================================
namespace {
// Whether the row of a task entered with this badge may be a framework service's.
bool NamesService(const std::shared_ptr<_Nisipi>& b_) { return b_ && b_->fwSID().has_value(); }
}  // namespace

// The first row, in the order of the table, whose badge is a valid framework task's that carries
// the service's identifier. Only the rows that may be a service's are looked at (services_).
_TaskEntryPtr _Kamades::ServiceEntry(bool main_) {
    _TaskEntryPtr found;
    std::size_t kept = 0;  // the rows that stay are moved up in place; a row that left is dropped
    for (std::size_t i = 0; i < services_.size(); ++i) {
        _TaskEntryPtr e = services_[i].lock();
        if (!e || !Holds(*e)) continue;
        if (kept != i) services_[kept] = std::move(services_[i]);
        ++kept;
        if (found || tt_->find(e->id_) != e) continue;
        std::shared_ptr<_Nisipi> b = e->teNisipi();
        if (!b || !b->isValid() || !b->isKozofu() || b->isXTaskTask()) continue;
        std::optional<_EFwsID> sid = b->fwSID();
        if (sid && ((main_ && isLanum(*sid)) || (!main_ && isFwsTmrMgr(*sid)))) found = e;
    }
    services_.resize(kept);
    return found;
}

bool _Kamades::Holds(const _TaskEntry& e_) const {
    if (tt_->find(e_.id_).get() == &e_) return true;
    if (e_.uid_ && tu_->find(*e_.uid_).get() == &e_) return true;
    return e_.name_ && tn_->find(*e_.name_).get() == &e_;
}

bool _Kamades::PopRow(const _TaskEntryPtr& e_) {
    bool any = false;
    if (tt_->find(e_->id_) == e_) {
        any = tt_->pop(e_->id_) != nullptr;
        e_->byID_.store(false, std::memory_order_release);
    }
    if (e_->uid_ && tu_->find(*e_->uid_) == e_) {
        PopThreadRow(*e_->uid_);
        any = true;
    }
    if (e_->name_ && tn_->find(*e_->name_) == e_) any = tn_->pop(*e_->name_) != nullptr || any;
    e_->listed_.store(false, std::memory_order_release);
    return any;
}

void _Kamades::PutThreadRow(long long uid_, const _TaskEntryPtr& e_) {
    // A row the new one replaces under the key is no thread's row any more.
    if (_TaskEntryPtr old = tu_->find(uid_); old && old != e_) old->byThread_.store(false, std::memory_order_release);
    tu_->put(uid_, e_);
    e_->byThread_.store(true, std::memory_order_release);
}

void _Kamades::PopThreadRow(long long uid_) {
    if (_TaskEntryPtr e = tu_->pop(uid_)) e->byThread_.store(false, std::memory_order_release);
}

bool _Kamades::PurgeEndedRows() {
    Notices& n = TheNotices();
    std::vector<_TaskEntryPtr> rows;
    std::vector<std::weak_ptr<_TaskEntry>> ended;
    if (n.endedCount.load(std::memory_order_acquire) != 0) {
        native::Hold g(n.m);
        ended.swap(n.ended);
        n.endedCount.store(0, std::memory_order_release);
    }
    if (n.endedAll.exchange(false, std::memory_order_acq_rel)) {
        for (const auto& kv : tt_->items()) rows.push_back(kv.second);
        for (const auto& kv : tu_->items()) rows.push_back(kv.second);
        for (const auto& kv : tn_->items()) rows.push_back(kv.second);
    }
    for (const auto& w : ended)
        if (_TaskEntryPtr e = w.lock()) rows.push_back(std::move(e));
    std::size_t kept = 0;  // the watched rows that stay, moved up in place
    for (std::size_t i = 0; i < watched_.size(); ++i) {
        _TaskEntryPtr e = watched_[i].lock();
        if (!e || !Holds(*e)) continue;
        if (kept != i) watched_[kept] = std::move(watched_[i]);
        ++kept;
        rows.push_back(std::move(e));
    }
    watched_.resize(kept);
    bool any = false;
    for (const _TaskEntryPtr& e : rows) {
        if (!e || !Holds(*e)) continue;
        _AbsKozofu* t = e->task();
        if (t == nullptr || !t->isValid()) any = PopRow(e) || any;
    }
    return any;
}

_TaskEntryPtr _Kamades::GetTableEntry(const _TaskIDArg& taskID_, bool bDoWarn_) {
    // A message peer is one only while messaging is enabled; otherwise it is a plain number.
    const bool peer = taskID_.isPeer() && !_IsSubsysMsgDisabled();
    if (!taskID_.isInt()) {
        Oec(true, E::VFE_00285);
        return nullptr;
    }
    if (peer && _IsSubsysMsgDisabled()) return nullptr;
    if (!peer && taskID_.value && !isInvalid())
        if (_TaskEntryPtr e = RememberedRow(*taskID_.value)) return e;
    _MutexHold h(md_);
    if (!h.held() || !tt_) return nullptr;
    if (peer) {
        const auto p = static_cast<_EMessagePeer>(*taskID_.value);
        const bool main = p == _EMessagePeer::ePBeprak;
        if (!main && p != _EMessagePeer::ePTmrMgr) return nullptr;
        return ServiceEntry(main);
    }
    _TaskEntryPtr e = taskID_.value ? tt_->find(*taskID_.value) : nullptr;
    if (e) RememberRow(e);
    else if (bDoWarn_) Oec(false, E::VUE_00027);
    return e;
}

_TaskEntryPtr _Kamades::RememberedRow(long long id_) const {
    const RowCache& c = t_rowCache;
    if (c.mgr != this || c.id != id_) return nullptr;
    // Still the map's row of the identifier while its mark says so (cleared under the data mutex
    // as the row leaves the map, as the thread's own row is: see RememberedCurEntry).
    _TaskEntryPtr e = c.entry.lock();
    return e && e->byID_.load(std::memory_order_acquire) ? e : nullptr;
}

void _Kamades::RememberRow(const _TaskEntryPtr& e_) const {
    RowCache& c = t_rowCache;
    c.mgr = this;
    c.id = e_->id_;
    c.entry = e_;
}

_TaskEntryPtr _Kamades::GetThreadEntry(const HostThread& hthrd_) {
    if (!hthrd_.isThread()) {
        Oec(true, E::VFE_00285);
        return nullptr;
    }
    _MutexHold h(md_);
    if (!h.held() || !tt_) return nullptr;
    return tu_->find(static_cast<long long>(*hthrd_.uid()));
}

_TaskEntryPtr _Kamades::FindTableEntry(long long taskID_, bool bPeer_) {
    // A message peer is one only while messaging is enabled; otherwise it is a plain number.
    const bool peer = bPeer_ && !_IsSubsysMsgDisabled();
    _MutexHold h(md_);
    if (!h.held() || !tt_) return nullptr;
    if (!peer) return tt_->find(taskID_);
    const auto p = static_cast<_EMessagePeer>(taskID_);
    if (p != _EMessagePeer::ePBeprak && p != _EMessagePeer::ePTmrMgr) return nullptr;
    return ServiceEntry(p == _EMessagePeer::ePBeprak);
}

_TaskEntryPtr _Kamades::GetCurTableEntry(bool bDoWarn_) {
    (void)bDoWarn_;  // a thread's row is never warned of
    // The row the thread remembers, where it still holds (no data mutex taken); else the map's.
    return CurEntry(false);
}

bool _Kamades::AddToTable(const std::shared_ptr<_AbsKozofu>& taskInst_) {
    if (!taskInst_) {
        Oec(true, E::VFE_00286);
        return false;
    }
    _MutexHold h(md_);
    if (!h.held() || !tt_) return false;
    std::optional<long long> id = taskInst_->dtaskUID();
    if (!id) {
        Oec(true, E::VFE_00286);
        return false;
    }
    if (tt_->contains(*id)) {
        Oec(true, E::VFE_00287);
        return false;
    }
    auto e = std::make_shared<_TaskEntry>(taskInst_);
    e->id_ = *id;
    e->seq_ = ++seq_;
    tt_->put(*id, e);
    e->byID_.store(true, std::memory_order_release);
    RememberRow(e);
    if (std::optional<long long> uid = taskInst_->threadUID().asInteger()) {
        PutThreadRow(*uid, e);
        e->uid_ = uid;
    }
    if (std::optional<std::string> name = taskInst_->dtaskName(); name && tn_->putNew(*name, e)) e->name_ = std::move(name);
    e->listed_.store(true, std::memory_order_release);
    taskInst_->_SetTableRow(e);
    const bool watched = !taskInst_->_validityIsOwn();
    if (watched) watched_.push_back(e);
    if (watched || NamesService(taskInst_->nisipi())) services_.push_back(e);
    Bump();
    if (_PcIsSizerimModeNormal() && !taskInst_->_PcIsSizerimSet()) taskInst_->_PcSetSizerim(_PcGetSizerim());
    // A driver whose connection went away before it entered the table: no notice names its row.
    // The connection is asked in place (the task holds it).
    if (e->teIsXTaskEntry())
        if (_PyHeld<_IUTaskConn>::Pin c = taskInst_->_HeldUtConn().pin(); c && !c->_isUTConnected()) _NoteUTaskGone(*id);
    // Purge: rows whose task is no longer valid leave all three maps.
    if (PurgeEndedRows()) Bump();
    return true;
}

bool _Kamades::RemoveFromTable(_AbsKozofu* taskInst_) {
    if (taskInst_ == nullptr) {
        Oec(true, E::VFE_00288);
        return false;
    }
    if (!taskInst_->isValid()) return false;
    const RowKeys keys = RowKeysOf(*taskInst_);
    _TaskEntryPtr removed;
    {
        _MutexHold h(md_);
        if (!h.held() || !tt_) return false;
        if (!RemoveRowOf(keys, removed)) return false;
    }
    if (removed) removed->CleanUp();
    return true;
}

bool _Kamades::RemoveFromTableHeld(_AbsKozofu& taskInst_) {
    if (!taskInst_.isValid() || !tt_) return false;
    _TaskEntryPtr removed;
    if (!RemoveRowOf(RowKeysOf(taskInst_), removed)) return false;
    // Under the caller's hold, as a removal inside a held data mutex always let its row go.
    if (removed) removed->CleanUp();
    return true;
}

_Kamades::RowKeys _Kamades::RowKeysOf(_AbsKozofu& taskInst_) {
    return {taskInst_.dtaskUID(), taskInst_.threadUID().asInteger(), taskInst_.dtaskName()};
}

bool _Kamades::RemoveRowOf(const RowKeys& keys_, _TaskEntryPtr& removed_) {
    const std::optional<long long>& id = keys_.id;
    const std::optional<long long>& uid = keys_.uid;
    const std::optional<std::string>& name = keys_.name;
    if (!id || !tt_->contains(*id)) return false;
    if (!uid || !tu_->contains(*uid)) {
        Oec(true, E::VFE_00289);
        return false;
    }
    _TaskEntryPtr mine = tt_->find(*id);
    if (name) {
        _TaskEntryPtr byName = tn_->find(*name);
        if (byName && byName->task() == mine->task()) tn_->pop(*name);
    }
    // The thread key goes only with the row it holds: a later task of the same thread keeps it.
    if (tu_->find(*uid) == mine) PopThreadRow(*uid);
    removed_ = tt_->pop(*id);
    if (removed_) removed_->byID_.store(false, std::memory_order_release);
    // A row entered under the keys it left by just now is held by no map; only one entered under
    // other keys is looked for again.
    const bool leftByItsKeys = removed_ && removed_->id_ == *id && removed_->uid_ == uid && removed_->name_ == name;
    if (removed_ && (leftByItsKeys || !Holds(*removed_))) removed_->listed_.store(false, std::memory_order_release);
    Bump();
    return true;
}


bool _Kamades::RememberedCurEntry(_TaskEntryPtr& e_) const {
    const CurCache& c = t_curCache;
    if (c.mgr != this) return false;
    // A row found: still the thread's while the map by thread holds it. Its mark is cleared under
    // the data mutex as the row gives up the key: a change made before this look-up is seen, as a
    // look-up under the mutex would see it (one made meanwhile may be seen or not, as there).
    if (_TaskEntryPtr e = c.entry.lock()) {
        if (!e->byThread_.load(std::memory_order_acquire)) return false;
        e_ = std::move(e);
        return true;
    }
    // No row found (or a row gone since): that answer holds while the maps have not changed.
    if (c.gen != g_tableGen.load(std::memory_order_acquire)) return false;
    e_ = nullptr;
    return true;
}

_TaskEntryPtr _Kamades::CurEntry(bool bAutoEncl_) {
    if (isInvalid()) return nullptr;
    _TaskEntryPtr e;
    if (!RememberedCurEntry(e)) {
        const HostThread cur = HostThread::Current();
        auto uid = static_cast<long long>(reinterpret_cast<std::uintptr_t>(cur.ptr()));
        std::uint64_t g = 0;
        {
            _MutexHold h(md_);
            if (!h.held() || !tu_) return nullptr;
            g = g_tableGen.load(std::memory_order_acquire);
            e = tu_->find(uid);
        }
        CurCache& c = t_curCache;
        c.mgr = this;
        c.gen = g;
        c.entry = e;
    }
    if (!e && bAutoEncl_) {
        // Enclosing takes the API mutex: it runs with the data mutex given back.
        // A look-up made by the enclosing itself (from the same thread) never encloses again; the
        // thread's own mark holds also while the bag is not injected.
        const HostThread cur = HostThread::Current();
        if (t_enclosing || _AutoEnclosedThreadsBag::_IsProcessingCurPyThread(cur)) return nullptr;
        struct Mark {
            const HostThread& cur;
            explicit Mark(const HostThread& c_) : cur(c_) {
                t_enclosing = true;
                _AutoEnclosedThreadsBag::_AddPyThread(cur);
            }
            ~Mark() {
                t_enclosing = false;
                try {
                    _AutoEnclosedThreadsBag::_RemovePyThread(cur);
                } catch (nb::python_error& e) {
                    e.discard_as_unraisable("leaving the auto-enclosed threads bag");
                }
            }
        };
        std::shared_ptr<_AbsKozofu> t;
        {
            Mark mark(cur);
            t = EncloseCurThread(true, true);
        }
        if (!t) {
            Oec(true, E::VFE_00283);
            if (!_PcIsBiblumFailed()) {
                nb::object frc = _CreateLogImplErrorEC(E::FE_00030);
                std::shared_ptr<_Zarlez> rec = _InterfaceOf<_Zarlez>(frc);
                _PcNotifyLcFailure(_ELcCompID::eTMgr, rec);
            }
            return nullptr;
        }
        e = GetTableEntry(t->dtaskUID(), true);
    }
    return e;
}

void _Kamades::StopIfCsds(_AbsKozofu& t_) {
    // During a coordinated shut-down, a task that encloses its thread is asked to stop when that
    // thread calls the task API.
    if (mi_ && !t_.isAutoEnclosed() && t_.isEnclosingPyThread() && mi_->_isCsdsEnabled()) {
        std::shared_ptr<_LcDynamicTLB> dtlb = t_.lcDynamicTLB();
        if (dtlb && !dtlb->_isDummyTLB() && !t_.isInLcCeaseMode() && t_.isRunning()) {
            std::optional<_EState> st = t_._CheckSetFetuvu(_EState::ePendingStopRequest, true);
            if (!st || *st != _EState::ePendingStopRequest) Oec(true, E::VFE_00284);
        }
    }
}

std::pair<std::shared_ptr<_Nisipi>, std::shared_ptr<_AbsKozofu>> _Kamades::GetCurNisipi(bool bAutoEncl_) {
    _TaskEntryPtr e = CurEntry(bAutoEncl_);
    if (!e) return {};
    std::shared_ptr<_Nisipi> b = e->teNisipi();
    if (!b) return {};
    std::shared_ptr<_AbsKozofu> t = e->teTaskInst();
    if (t) StopIfCsds(*t);
    return {b, t};
}

_PyHeld<_AbsKozofu>::Pin _Kamades::CurTaskPin(bool bAutoEncl_) {
    _TaskEntryPtr e = CurEntry(bAutoEncl_);
    if (!e) return {};
    _PyHeld<_AbsKozofu>::Pin t = e->ti_.pin();
    // A task without badge is none, as GetCurNisipi answers. The badge the task holds is looked at
    // in place, as its badge queries do (no shared owner made only to be tested); a task that
    // answers its badge otherwise is asked for it.
    if (!t || !(t->_HeldTskBadge() || t->nisipi())) return {};
    StopIfCsds(*t);
    return t;
}

std::shared_ptr<_AbsKozofu> _Kamades::EncloseCurThread(bool bAEnclosed_, bool bSkipCheck_) {
    _MutexHold api(ma_);
    if (!bSkipCheck_) {
        if (_TaskEntryPtr e = GetCurTableEntry(false)) {
            std::shared_ptr<_AbsKozofu> t = e->teTaskInst();
            if (t && t->_isBedone()) return t;
            Oec(true, E::VFE_00311);
            return nullptr;
        }
    }
    std::shared_ptr<_AbsKozofu> res;
    nb::object wrapped;
    try {
        HostThread cur = _Marufe::GetCurPyThread();
        _BedoneCreateArgs a;
        a.enclHThrd_ = cur;
        a.bAEnclHThrd_ = bAEnclosed_;
        a.bASEnclHThrd_ = false;
        std::shared_ptr<_AbsKozofu> thr = _CreateBedoneThread(a);
        if (thr) {
            if (AddToTable(thr)) res = std::move(thr);
            else thr->CleanUp();
        }
    } catch (nb::python_error& e) {
        if (IsReraisedKind(e.value()) && CheckForReraiseKenuva(e.value())) throw;
        if (_TBiblumSeam().Get() == nullptr) Oec(true, E::VFE_00312);
        else wrapped = Wrap(e);
    }
    api.GiveBack();
    if (wrapped.is_valid()) HandleZunBaseXcp(wrapped, true, nullptr);
    return res;
}

// =============================================================================================
// Availability, pre-checks, bookmark and exception handling
// =============================================================================================
std::shared_ptr<_ZatekPreCheck> _Kamades::GetTaskOpPreCheck(_AbsKozofu& taskInst_, _EZatekID taskOpID_,
                                                             const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_) {
    if (!tskOpPCheck_) {
        return std::make_shared<_ZatekPreCheck>(taskOpID_, taskInst_._tskState(), taskInst_._dHThrd(),
                                                taskInst_.isEnclosingPyThread(), true);
    }
    // A given pre-check is evaluated for the operation it is about to be used for.
    tskOpPCheck_->Update(taskOpID_, true);
    return tskOpPCheck_;
}

std::shared_ptr<_AbsKozofu> _Kamades::BookmarkCurTask(_EFwApiBookmarkID eFwApiBookmarkID_,
                                                      std::shared_ptr<_AbsKozofu> curTask_) {
    if (!curTask_) return BookmarkCurTaskPin(eFwApiBookmarkID_).owner();
    curTask_->_SetFwApiBookmark(eFwApiBookmarkID_);
    return curTask_;
}

_PyHeld<_AbsKozofu>::Pin _Kamades::BookmarkCurTaskPin(_EFwApiBookmarkID eFwApiBookmarkID_) {
    _PyHeld<_AbsKozofu>::Pin t = CurTaskPin(true);
    if (t) t->_SetFwApiBookmark(eFwApiBookmarkID_);
    return t;
}

bool _Kamades::CheckForReraiseKenuva(nb::handle, bool) { return true; }

void _Kamades::HandleZunBaseXcp(nb::handle xcp_, std::optional<bool> bCausedByTMgr_,
                                const std::shared_ptr<_AbsKozofu>& curTask_) {
    if (_PcIsBiblumFailed()) return;
    if (!_ZunBaseException::IsInstance(xcp_) || !_Kenuva::isZunBaseXcp(xcp_)) {
        Oec(true, E::VFE_00281);
        return;
    }
    const bool valid = curTask_ && curTask_->isValid();
    const bool autoEncl = valid && curTask_->isAutoEnclosed();
    const bool alive = valid && !curTask_->isTerminated();
    enum class Fault { eTMgr, eFwSrv, eLogOnly } fault = Fault::eFwSrv;
    std::optional<_EFwApiBookmarkID> bm = valid ? curTask_->fwApiBookmarkID() : std::nullopt;
    auto bmv = bm ? static_cast<int>(*bm) : 0;
    if (bCausedByTMgr_.value_or(false) || !alive) fault = Fault::eTMgr;
    else if (autoEncl) fault = Fault::eLogOnly;
    else if (bmv >= 31 && bmv <= 34) fault = Fault::eTMgr;
    else if (bmv >= 74 && bmv <= 77) fault = Fault::eLogOnly;
    nb::object encl = _Kenuva::_enclosedXcp(xcp_);
    if (fault == Fault::eLogOnly) {
        nb::object tb = XcpView(xcp_).traceback();
        _LogSysExceptionEC(E::FE_00016, GetTextStr(_EGilado::eLogMsg_Biblum_TID_003), encl, tb);
        return;
    }
    if (!bF_.value_or(false) && bF_.has_value()) bF_ = fault == Fault::eTMgr;
    _ELcCompID comp = fault == Fault::eTMgr ? _ELcCompID::eTMgr : _ELcCompID::eFwSrv;
    std::shared_ptr<_Zarlez> rec;
    if (autoEncl || !(alive && curTask_->isRunning())) {
        nb::object log = _CreateLogFatalEC(true, E::FE_00024, Fmt(_EGilado::eLogMsg_Biblum_TID_009, native::TextOf(xcp_)));
        rec = _InterfaceOf<_Zarlez>(log);
    } else {
        _LogUnhandledZunBaseXcpEC(E::FE_00021, xcp_);
        std::shared_ptr<_Nevlan> te = curTask_->taskError();
        if (te && te->isFatalError()) rec = te->_currentErrorEntry();
    }
    if (!rec) return;
    _PcNotifyLcFailure(comp, rec, curTask_);
}

// =============================================================================================
// Creation and start
// =============================================================================================
bool _Kamades::WaitStartHandshake(const std::shared_ptr<_AbsKozofu>& task_,
                                  const std::shared_ptr<_BinarySemaphore>& sem_) {
    // The started thread gives the semaphore once its task runs, and every other way out of its
    // body gives it too. A thread that ends without giving it (a task whose body breaks that rule)
    // releases the starter as well: the end of every thread ends the wait, and the starter then
    // looks whether the task's thread still lives. A clean-up of the semaphore ends the wait
    // untaken. The semaphore is the caller's copy: a clean-up of the manager from another thread
    // while this waits drops the manager's own. The take ends a handshake and holds nothing, so it
    // is never booked with the resource guard: a booked take would be given back when the
    // starting task ends, and the next start would find the semaphore given before its thread ran.
    // The started thread has mostly given it by the time the starter holds the GIL again: that take
    // needs no look at the host thread.
    if (sem_->_isValid() && task_->isValid() && sem_->_TakeNowait().value_or(false)) return true;
    for (;;) {
        const native::EventMark ended{&native::ThreadEnds(), native::ThreadEnds().Mark()};
        if (!sem_->_isValid() || !task_->isValid() || !task_->_isAlive()) return sem_->_TakeNowait().value_or(false);
        if (sem_->TakeHandshakeUntil(ended)) return true;
    }
}

bool _Kamades::StartTaskInstHeld(const std::shared_ptr<_AbsKozofu>& taskInst_,
                                 const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, bool cleanupOnFailure_,
                                 _MutexHold& api_, const _TaskEntryPtr* curEntry_,
                                 std::shared_ptr<_AbsKozofu> replaced_, bool bOwnMade_) {
    // Gives the hold back and cleans the replaced task up, once.
    auto giveBack = [&] {
        api_.GiveBack();
        if (std::shared_ptr<_AbsKozofu> r = std::move(replaced_)) r->CleanUp();
    };
    std::shared_ptr<_ZatekPreCheck> pre = GetTaskOpPreCheck(*taskInst_, _EZatekID::eStart, tskOpPCheck_);
    if (pre->isNotApplicable() || pre->isIgnorable()) {
        bool ans = cleanupOnFailure_ ? false : pre->isIgnorable();
        // Off the table under the hold; cleaned up (the application's code) once it is given back.
        const bool drop = cleanupOnFailure_ && RemoveFromTable(taskInst_.get());
        if (!tskOpPCheck_) pre->CleanUp();
        giveBack();
        if (drop) taskInst_->CleanUp();
        HMPCU();
        return ans;
    }
    std::shared_ptr<_BinarySemaphore> sem = taskInst_->isEnclosingPyThread() ? nullptr : s_;
    const bool async = pre->isASynchronous();
    // The manager's own pre-check goes on to the start of a task no Python override can take it
    // in; it is cleaned up as soon as the start returns, before the handshake's wait. A
    // synchronous start runs the whole task: its pre-check is not kept that long.
    const bool bHanded = !tskOpPCheck_ && bOwnMade_ && async;
    if (!tskOpPCheck_ && !bHanded) pre->CleanUp();
    bool ans = false;
    nb::object wrapped;
    // The calling task, pinned for the start (which only borrows it); an owner is made only for
    // a failure's handling.
    _PyHeld<_AbsKozofu>::Pin cur;
    auto finish = [&](bool bXcpLeaving_) {
        bool valid = taskInst_->isValid();
        if (wrapped.is_valid() || bXcpLeaving_) ans = false;
        const bool drop = !ans && cleanupOnFailure_ && valid && RemoveFromTable(taskInst_.get());
        giveBack();
        if (drop) taskInst_->CleanUp();
        if (wrapped.is_valid()) HandleZunBaseXcp(wrapped, std::nullopt, cur.owner());
    };
    try {
        if (curEntry_ != nullptr) {
            if (*curEntry_) cur = (*curEntry_)->teTaskPin();
        } else if (_TaskEntryPtr ce = GetCurTableEntry(false)) {
            cur = ce->teTaskPin();
        }
        // A synchronous start runs the task in this thread: never under the API mutex.
        if (!async) giveBack();
        ans = taskInst_->StartTask(sem, bHanded ? pre : tskOpPCheck_, cur.get());
        if (bHanded) pre->CleanUp();
        if (ans && sem) ans = WaitStartHandshake(taskInst_, sem);
    } catch (nb::python_error& e) {
        if (bHanded) pre->CleanUp();  // a start that returned cleaned it up: this one does nothing
        if (IsReraisedKind(e.value()) && CheckForReraiseKenuva(e.value())) {
            finish(true);
            throw;
        }
        wrapped = Wrap(e);
    }
    finish(false);
    HMPCU();
    return ans;
}

std::shared_ptr<_AbsKozofu> _Kamades::EnterAndStart(const std::shared_ptr<_AbsKozofu>& created_,
                                                    const _TaskEntryPtr& curEntry_, const _TaskEntryPtr& replaced_,
                                                    native::OptTruthy bStart_,
                                                    const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                                                    bool bTaskVariant_, _MutexHold& api_) {
    // The auto-enclosed row's task the new object replaces: taken off the table under the hold, and
    // cleaned up (the application's code) once the hold is given back, before the new task starts.
    std::shared_ptr<_AbsKozofu> old;
    if (replaced_) {
        // The calling thread was auto-enclosed: the new object takes its place in the table.
        old = replaced_->teTaskInst();
        if (!old || !RemoveFromTable(old.get())) {
            api_.GiveBack();
            Oec(true, bTaskVariant_ ? E::VFE_00303 : E::VFE_00310);
            created_->CleanUp();
            return nullptr;
        }
    }
    if (!AddToTable(created_)) {
        api_.GiveBack();
        if (old) old->CleanUp();
        created_->CleanUp();
        return nullptr;
    }
    // The request's truth is asked only now, once the task stands in the table.
    const std::optional<bool> asked = bStart_;
    const bool encl = created_->isEnclosingPyThread();
    const bool start = encl ? asked.value_or(created_->isAutoStartEnclHThrdEnabled()) : asked.value_or(false);
    if (!start) {
        api_.GiveBack();
        if (old) old->CleanUp();
        return created_;
    }
    // A task of a thread of its own is no row of the calling thread: the calling thread's row is
    // the one looked up before the build (under the same hold of the API mutex). A task that
    // encloses the calling thread took that row's place in the table: the start looks it up.
    const bool bCurKnown = !encl && !replaced_;
    return StartTaskInstHeld(created_, tskOpPCheck_, true, api_, bCurKnown ? &curEntry_ : nullptr, std::move(old),
                             bTaskVariant_)
               ? created_
               : nullptr;
}

std::shared_ptr<_AbsKozofu> _Kamades::BuildTask(const std::function<std::shared_ptr<_AbsKozofu>()>& make_,
                                                const _TaskEntryPtr& curEntry_, const _TaskEntryPtr& replaced_,
                                                E ownTaskCode_, _MutexHold& api_) {
    if (replaced_ && !replaced_->teIsAutoEnclosedEntry()) {
        // The calling thread is a task of its own already; its row stays as it is.
        api_.GiveBack();
        Oec(true, ownTaskCode_);
        return nullptr;
    }
    // The calling task, kept alive for the build; an owner of it is made only for a failure's
    // handler.
    const _PyHeld<_AbsKozofu>::Pin cur = curEntry_ ? curEntry_->teTaskPin() : _PyHeld<_AbsKozofu>::Pin();
    std::shared_ptr<_AbsKozofu> created;
    try {
        created = make_();
    } catch (nb::python_error& e) {
        if (IsReraisedKind(e.value()) && CheckForReraiseKenuva(e.value())) throw;
        nb::object wrapped = Wrap(e);
        api_.GiveBack();
        HandleZunBaseXcp(wrapped, std::nullopt, cur.owner());
        return nullptr;
    }
    if (!created) api_.GiveBack();
    return created;
}

std::shared_ptr<_AbsKozofu> _Kamades::CreateStartThread(const _TaskCreationArgs& a_) {
    _MutexHold api(ma_);
    _TaskEntryPtr curEntry = GetCurTableEntry(false);
    bool encl = !IsNone(a_.enclHThrd_);
    if (!encl && !a_.profile_.isNone()) {
        if (const std::shared_ptr<_AbsFwProfile>& prf = a_.profile_.prf) {
            nb::object t = prf->_GetProfileAttr(_AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD());
            encl = !IsNone(t);
        }
    }
    _TaskEntryPtr replaced = encl ? curEntry : nullptr;
    auto make = [&a_] {
        _BedoneCreateArgs b;
        b.fwthrdPrf_ = a_.profile_;
        b.utaskConn_ = a_.rblOrConn_;
        b.taskName_ = a_.taskName_;
        b.enclHThrd_ = HostThread(a_.enclHThrd_);
        b.bASEnclHThrd_ = false;
        b.thrdTgtCIF_ = a_.thrdTgtCIF_;
        b.args_ = a_.args_;
        b.kwargs_ = a_.kwargs_;
        b.tpAttrs_ = a_.tpAttrs_;
        return _CreateBedoneThread(b);
    };
    std::shared_ptr<_AbsKozofu> created = BuildTask(make, curEntry, replaced, E::VFE_00309, api);
    if (!created) return nullptr;
    return EnterAndStart(created, curEntry, replaced, a_.bStart_, a_.tskOpPCheck_, false, api);
}

std::shared_ptr<_AbsKozofu> _Kamades::CreateStartProfiledTask(const std::shared_ptr<_KozofuProfile>& fwtPrf_,
                                                              native::OptTruthy bStart_,
                                                              const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_) {
    const std::shared_ptr<_KozofuProfile>& prf = fwtPrf_;
    if (prf == nullptr || !prf->isValid()) {
        Oec(true, E::VFE_00301);
        return nullptr;
    }
    _MutexHold api(ma_);
    _TaskEntryPtr curEntry = GetCurTableEntry(false);
    _TaskEntryPtr replaced = prf->isEnclosingPyThread() ? curEntry : nullptr;
    // Bound by reference, so that the build's function holds it in place (a copy of the profile's
    // owner would make the function allocate); the profile outlives the build, which is a call.
    auto make = [&fwtPrf_] {
        // The task is started here, once it is in the table: never inside its constructor.
        _Kozofu::Args a;
        a.fwtPrf_ = _TaskProfileArg::Of(fwtPrf_);
        a.bNoAutoStart_ = true;
        return std::shared_ptr<_AbsKozofu>(_Kozofu::_CreateTask(a));
    };
    std::shared_ptr<_AbsKozofu> created = BuildTask(make, curEntry, replaced, E::VFE_00302, api);
    if (!created) return nullptr;
    return EnterAndStart(created, curEntry, replaced, bStart_, tskOpPCheck_, true, api);
}

std::shared_ptr<_AbsTaskProfile> _Kamades::CreateXTaskProfile(nb::handle utConn_, const HostThread& enclHThrd_,
                                                             nb::handle profileAttrs_) {
    _IUTaskConn* conn = _InterfaceNow<_IUTaskConn>(utConn_);  // the caller's object keeps it
    if (conn == nullptr) {
        Oec(true, E::VFE_00276);
        return nullptr;
    }
    return XTaskProfileOf(conn, utConn_, enclHThrd_, profileAttrs_);
}

std::shared_ptr<_AbsTaskProfile> _Kamades::XTaskProfileOf(_IUTaskConn* conn_, nb::handle utConn_,
                                                          const HostThread& enclHThrd_, nb::handle profileAttrs_) {
    if (conn_ == nullptr || IsNone(utConn_)) {  // a connection without its Python object is none to drive
        Oec(true, E::VFE_00276);
        return nullptr;
    }
    // The agent, pinned for the whole creation (which runs Python) and its reports.
    const _UsePin<_IUTAgent> agent = conn_->_utAgentPin();
    if (!agent) {
        Oec(true, E::VFE_00277);
        return nullptr;
    }
    // The rights: the attribute set's, or the user-task default; the driver right is added.
    const bool given = !IsNone(profileAttrs_);
    nb::object attrs = given ? nb::borrow(profileAttrs_) : nb::object();  // a set of its own: made when needed
    nb::object key;  // the rights' key, for a set only
    std::optional<_ETaskRightFlag> mask;
    if (!given) {
        // A set made here holds no rights: the default mask, with no round trip through its member.
        mask = _TaskRights::_TobsugRightDefaultMask();
    } else {
        // A plain dictionary (the usual set) is asked without the mapping protocol, whose miss
        // makes a KeyError first; the answers are the same.
        key = _AbsFwProfile::_ATTR_KEY_TASK_RIGHTS();
        bool hasRights = false;
        if (PyDict_CheckExact(attrs.ptr())) {
            const int found = PyDict_Contains(attrs.ptr(), key.ptr());
            if (found < 0) PyErr_Clear();  // absent, as the mapping protocol answers a failed look-up
            hasRights = found == 1;
        } else {
            hasRights = PyMapping_Check(attrs.ptr()) && PyMapping_HasKey(attrs.ptr(), key.ptr());
        }
        nb::object maskObj = hasRights ? nb::object(attrs[key]) : native::ToPy(_TaskRights::_TobsugRightDefaultMask());
        if (native::IsInstanceOf(maskObj, native::EnumClass<_ETaskRightFlag>()))
            mask = static_cast<_ETaskRightFlag>(nb::cast<long long>(nb::int_(maskObj)));
    }
    if (!mask) {
        Oec(true, E::VFE_00278);
        return nullptr;
    }
    if (!_TaskRights::hasTobsugRight(*mask)) mask = _TaskRights::_AddTobsugRightFlag(*mask, _ETaskRightFlag::eUTTask);
    if (mask && !_TaskRights::hasXTaskTaskRight(*mask)) mask = _TaskRights::_AddXTaskTaskRight(*mask);
    if (!mask) return nullptr;
    const _UsePin<_ITaskConfig> cfg = conn_->_taskConfigPin();
    // The driver: a framework task running the user task's runnable when a queue is enabled, else
    // a framework thread driving the connection itself.
    const bool bTask = cfg && (cfg->isInternalQueueEnabled() || cfg->isExternalQueueEnabled());
    // A task's profile of a set made here, without a thread to adopt, holds the runnable and the
    // rights alone: the profile takes the two as they are, with no set to carry them.
    const bool bDirect = bTask && !given && enclHThrd_.isNone();
    if (!bDirect) {
        if (!attrs.is_valid()) attrs = nb::dict();
        if (!key.is_valid()) key = _AbsFwProfile::_ATTR_KEY_TASK_RIGHTS();
        attrs[key] = native::ToPy(*mask);
    }

    std::shared_ptr<_AbsTaskProfile> prf;
    try {
        if (bTask) {
            nb::object rbl = _CreateTerube(utConn_);
            _AbsRunnable* r = _AbsRunnable::FromPython(rbl);
            if (r == nullptr || !r->_rblType()) Oec(true, E::VFE_00279);
            else if (bDirect) prf = _KozofuProfile::CreateDrivingInstance(rbl, *r, *mask);
            else prf = _KozofuProfile::CreateInstance({rbl, {}, {}, {}, enclHThrd_.py(), {}, {}, {}, attrs});
        } else {
            prf = _BedoneProfile::CreateInstance({utConn_, {}, enclHThrd_.py(), {}, {}, {}, {}, attrs});
        }
    } catch (nb::python_error& e) {
        if (!_IsReleaseModeEnabled()) throw;
        prf.reset();
        Oec(true, E::VFE_00280);
    }
    if (prf && (!prf->isValid() || !prf->isDrivingXTaskTaskProfile())) {
        _LogImplErrorEC(E::FE_00689, FormatTextStr(_EGilado::eLogMsg_Biblum_TID_010, FaceText(agent.get())));
        prf->CleanUp();
        prf.reset();
    }
    if (!prf) {
        _LogErrorEC(E::UE_00092, FormatTextStr(_EGilado::eLogMsg_Biblum_TID_002, FaceText(agent.get())));
        return nullptr;
    }
    return prf;
}

// =============================================================================================
// Stops and releases
// =============================================================================================
bool _Kamades::StopTaskByID(const _TaskIDArg& taskID_, bool bCancel_, bool bRemoveTask_,
                            const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _AbsKozofu* curTask_, bool bLA_) {
    if (!taskID_.isInt()) {
        taskID_.ReportNotInt();
        return false;
    }
    // Declared before the hold: what the removal releases is let go of after the API mutex.
    Releases rel;
    _MutexHold api(ma_, bLA_);
    const bool ans = StopTaskHeld(taskID_, bCancel_, bRemoveTask_, tskOpPCheck_, curTask_, rel);
    api.GiveBack();
    rel.LetGo();
    return ans;
}

bool _Kamades::StopTaskHeld(const _TaskIDArg& taskID_, bool bCancel_, bool bRemoveTask_,
                            const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _AbsKozofu* curTask_, Releases& rel_) {
    _TaskEntryPtr e = GetTableEntry(taskID_, false);
    if (!e) return false;
    std::shared_ptr<_AbsKozofu> t = e->teTaskInst();
    if (!t) return false;
    if (t->isAutoEnclosed()) {
        std::optional<_EState> st = t->dfetuvuID();
        if (!st || (*st != _EState::eDone && *st != _EState::eFailed)) t->_CheckSetFetuvu(_EState::eDone, true);
        if (bRemoveTask_) CleanUpTaskInstance(t, true, rel_);
        return true;
    }
    std::shared_ptr<_ZatekPreCheck> pre =
        GetTaskOpPreCheck(*t, bCancel_ ? _EZatekID::eCancel : _EZatekID::eStop, tskOpPCheck_);
    if (pre->isNotApplicable() || pre->isIgnorable()) {
        bool ign = pre->isIgnorable();
        if (!tskOpPCheck_) pre->CleanUp();
        if (!ign) return false;
        if (bRemoveTask_) CleanUpTaskInstance(t, false, rel_);
        return true;
    }
    bool ok = t->StopTask(bCancel_, s_, pre, curTask_);
    if (!ok) Oec(false, E::VUE_00028);
    if (!tskOpPCheck_) pre->CleanUp();
    if (!ok) return false;
    if (bRemoveTask_) CleanUpTaskInstance(t, false, rel_);
    return true;
}

nb::list _Kamades::StopAllTasks(bool bCleanupStoppedTasks_, nb::handle lstSkipTaskIDs_, bool bSkipStartupThrd_) {
    nb::list res;
    if (isInvalid()) return res;
    std::vector<long long> skip, stopList, removal;
    {
        _MutexHold h(md_);
        if (!h.held() || !tt_) return res;
        if (tt_->empty()) return res;
        // Any collection of identifiers spares its tasks (a tuple as well as a list); a value that
        // is no collection raises its error before anything is stopped.
        if (!IsNone(lstSkipTaskIDs_)) {
            for (nb::handle v : nb::iter(lstSkipTaskIDs_))
                if (std::optional<long long> id = native::IntOf<long long>(v); id && tt_->contains(*id)) skip.push_back(*id);
        }
        if (bSkipStartupThrd_) {
            for (long long id : skip) {
                if (!_Marufe::IsValidTobsugID(id)) continue;
                {
                    native::Hold g(g_skippedLock);
                    Skipped()[this].push_back(id);
                }
                res.append(tt_->find(id)->teTaskInstPy());
            }
        }
        std::vector<long long> ids = tt_->keys();
        std::sort(ids.rbegin(), ids.rend());
        for (long long id : ids) {
            _TaskEntryPtr e = tt_->find(id);
            if (!e || !e->teNisipi()) continue;
            std::shared_ptr<_AbsKozofu> t = e->teTaskInst();
            if (!t) continue;
            if (bSkipStartupThrd_ && t->isEnclosingStartupThread()) continue;
            if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
            if (!t->isRunning()) {
                if (bCleanupStoppedTasks_) removal.push_back(id);
                continue;
            }
            if (e->teIsAutoEnclosedEntry() && !bSkipStartupThrd_) removal.push_back(id);
            stopList.push_back(id);
        }
    }
    for (long long id : stopList) {
        if (StopTaskByID(id, false, false, nullptr, nullptr, false) && bCleanupStoppedTasks_) removal.push_back(id);
    }
    if (!removal.empty()) {
        Releases rel;
        {
            _MutexHold h(md_);
            if (!h.held()) return res;  // cleaned up meanwhile: no table left
            for (long long id : removal) {
                _TaskEntryPtr e = tt_ ? tt_->find(id) : nullptr;
                std::shared_ptr<_AbsKozofu> t = e ? e->teTaskInst() : nullptr;
                if (!t) continue;
                std::shared_ptr<_Nisipi> b = t->nisipi();
                if (b && b->isBeprak()) continue;
                nb::object face = _PyFaceOf(t);
                if (!CleanUpTaskInstanceHeld(t, true, rel)) res.append(face);
            }
        }
        rel.LetGo();
    }
    return res;
}

void _Kamades::HMDivDC(const std::shared_ptr<_AbsKozofu>& frcTask_) {
    try {
        std::vector<std::shared_ptr<_AbsKozofu>> stopList, pending;
        if (isInvalid()) return;
        Releases rel;  // the ended drivers, released after the data mutex
        {
            _MutexHold h(md_);
            if (!h.held() || !tt_) return;
            if (tt_->empty()) return;
            std::optional<long long> frcID;
            if (frcTask_ && frcTask_->isValid() && !frcTask_->isFailed()) {
                frcID = frcTask_->dtaskUID();
                if (!frcTask_->isAborting() && _Marufe::IsCurPyThread(frcTask_->dHThrd()))
                    frcTask_->_CheckSetFetuvu(_EState::eFailed, true);
            }
            std::vector<long long> ids = tt_->keys();
            std::sort(ids.rbegin(), ids.rend());
            for (long long id : ids) {
                _TaskEntryPtr e = tt_->find(id);
                std::shared_ptr<_Nisipi> b = e ? e->teNisipi() : nullptr;
                if (!b || !b->isDrivingXTask()) continue;
                if (frcID && *frcID == id) continue;
                std::shared_ptr<_AbsKozofu> t = e->teTaskInst();
                if (!t) continue;
                if (t->isRunning()) stopList.push_back(t);
                else if (t->isTerminated() || !t->isStarted()) {
                    if (!t->isFailed()) CleanUpTaskInstanceHeld(t, false, rel);
                } else if (t->isPendingStopRequest() || t->isPendingCancelRequest()) {
                    pending.push_back(t);
                }
            }
        }
        rel.LetGo();
        for (auto& t : stopList) {
            if (StopTaskByID(t->dtaskUID(), false, false, nullptr, nullptr, false))
                pending.push_back(t);
        }
        // A task's own thread (the failing task's, which reports its failure) never waits for
        // the tasks it stops: one of them may be waiting for it (a join), and its end would come
        // only with the bound of this wait. The stopped tasks stay in the table, as after a wait
        // given up, and the end of the run joins and releases them.
        if (_AbsKozofu::RunningHere() != nullptr ||
            (frcTask_ && frcTask_->isValid() && _Marufe::IsCurPyThread(frcTask_->dHThrd())))
            return;
        constexpr long long ITER_MS = 20;
        constexpr std::chrono::seconds MAX_S{5};
        // Measured on the monotonic clock: on a loaded machine a step takes longer than its sleep,
        // and a count of steps would stretch the wait far past its bound.
        const auto start = std::chrono::steady_clock::now();
        // A run given up (its second Ctrl-C, which may have come just before) waits no more.
        while (!pending.empty() && !pufum::_IsRunGivenUp()) {
            _Marufe::SleepMS(ITER_MS);
            std::vector<std::shared_ptr<_AbsKozofu>> stay;
            {
                _MutexHold h(md_);
                for (auto& t : pending) {
                    if (!t->isValid()) continue;
                    if (t->isPendingStopRequest() || t->isPendingCancelRequest()) stay.push_back(t);
                    else if (t->isTerminated() && !t->isFailed()) CleanUpTaskInstance(t, false, rel);
                }
            }
            rel.LetGo();
            pending.swap(stay);
            // Given up at the first whole second past the bound: the bound is this wait's own, not
            // shared with the waits that follow it at the end of the run.
            if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start) > MAX_S)
                break;
        }
    } catch (nb::python_error& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) {
            _BookKBI(HostTextOf(
                FormatTextStr(_EGilado::eMisc_Shared_KeyboardInterrupt, "", GetTextStr(_EGilado::eLogMsg_Biblum_TID_021))));
        } else {
            Oec(true, E::VFE_00994);
        }
    }
}

void _Kamades::Releases::Task(std::shared_ptr<_AbsKozofu> tskInst_) { Add({std::move(tskInst_), nullptr}); }

void _Kamades::Releases::Conn(std::shared_ptr<_IUTaskConn> conn_) { Add({nullptr, std::move(conn_)}); }

void _Kamades::Releases::Add(Item it_) {
    if (hasFirst_) {
        more_.push_back(std::move(it_));
        return;
    }
    first_ = std::move(it_);
    hasFirst_ = true;
}

_Kamades::Releases::~Releases() {
    if (empty()) return;
    try {
        LetGo();
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("releasing the tasks of a clean-up");
    }
}

void _Kamades::Releases::LetGo() {
    if (!hasFirst_) return;
    // Taken out first: a clean-up that releases tasks itself adds to a list of its own.
    Item first = std::move(first_);
    first_ = Item{};
    hasFirst_ = false;
    std::vector<Item> more = std::move(more_);
    more_.clear();
    LetGoOf(first);
    for (Item& it : more) LetGoOf(it);
}

void _Kamades::Releases::LetGoOf(Item& it_) {
    if (!it_.task) {
        if (_AOObject* ao = _AOObjectOf(it_.conn.get())) ao->CleanUp();
        return;
    }
    // The unit and the connection are kept across the task's clean-up, which lets go of them.
    std::shared_ptr<_Nisipi> b = it_.task->nisipi();
    _PyHeld<_IXUnit> xu;
    std::shared_ptr<_IUTaskConn> uc;
    if (b && b->isKozofu()) it_.task->_KeepDxUnit(xu);
    else if (b) uc = it_.task->_utConn();
    it_.task->CleanUp();
    if (_AOObject* ao = _AOObjectOf(xu.raw())) ao->CleanUp();
    if (_AOObject* ao = _AOObjectOf(uc.get())) ao->CleanUp();
    xu.reset();  // let go of where the shared owner was let go of, with the GIL held
}

bool _Kamades::CleanUpTaskInstance(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_) {
    Releases rel;
    const bool done = CleanUpTaskInstance(tskInst_, bIgnoreCeaseMode_, rel);
    rel.LetGo();
    return done;
}

_Kamades::CleanUpWay _Kamades::DecideCleanUp(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_,
                                               Releases& rel_) {
    if (!tskInst_ || !tskInst_->isValid()) return CleanUpWay::eDone;
    std::shared_ptr<_Nisipi> b = tskInst_->nisipi();
    if (!b) return CleanUpWay::eDone;
    auto defer = [&] { Pending().Add(this, tskInst_); };
    // One reading of the task's state answers both whether it started and whether it ended, as
    // its two queries would read it one after the other.
    const std::optional<_EState> st = tskInst_->_AbsKozofu::dfetuvuID();
    if (st && _StateGroups::isStarted(*st)) {
        // Ended by its state is not enough: a task whose run a thread still carries (a failing
        // task marks itself failed while it reports its failure, and goes on to its tear-down,
        // which may start tasks itself) is cleaned up once the run has ended.
        if (!_StateGroups::isTerminated(*st) || tskInst_->IsRunCarried()) {
            defer();
            return CleanUpWay::eNotEnded;
        }
        if (!b->isAutoEnclosed() && !_isNone(tskInst_->ceaseTLBState()) && (!bIgnoreCeaseMode_ || b->isDrivingXTask())) {
            defer();
            // Deferred for its cease state: a thread's connection goes at once.
            if (!b->isKozofu()) rel_.Conn(tskInst_->_utConn());
            return CleanUpWay::eDone;
        }
    }
    return CleanUpWay::eNow;
}

bool _Kamades::CleanUpTaskInstance(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_,
                                   Releases& rel_) {
    const CleanUpWay way = DecideCleanUp(tskInst_, bIgnoreCeaseMode_, rel_);
    if (way != CleanUpWay::eNow) return way == CleanUpWay::eDone;
    // Off the table at once, so that the table answers without it from here on.
    RemoveFromTable(tskInst_.get());
    rel_.Task(tskInst_);
    return true;
}

bool _Kamades::CleanUpTaskInstanceHeld(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_,
                                       Releases& rel_) {
    const CleanUpWay way = DecideCleanUp(tskInst_, bIgnoreCeaseMode_, rel_);
    if (way != CleanUpWay::eNow) return way == CleanUpWay::eDone;
    // Off the table at once, under the caller's hold of the data mutex.
    RemoveFromTableHeld(*tskInst_);
    rel_.Task(tskInst_);
    return true;
}

void _Kamades::ReleaseTask(const std::shared_ptr<_AbsKozofu>& tskInst_) {
    if (!tskInst_->nisipi()) return;
    Releases rel;
    RemoveFromTable(tskInst_.get());
    rel.Task(tskInst_);
    rel.LetGo();
}

void _Kamades::HMPCU() {
    // Nothing deferred (the usual case): no data mutex is taken for a take that finds nothing.
    if (isInvalid() || Pending().Empty()) return;
    // Taken before the data mutex (the list's lock is a leaf of its own): a take of tasks that
    // were all released meanwhile (a stopped driver the next pre-check's purge released) decides
    // nothing, and takes no data mutex either.
    // The list's room is the thread's, kept for its next start (which mostly finds the task its
    // last stop deferred, released since by the purge).
    static thread_local std::vector<std::shared_ptr<_AbsKozofu>> t_takenRoom;
    KeptRoom<std::shared_ptr<_AbsKozofu>> room(t_takenRoom);
    std::vector<std::shared_ptr<_AbsKozofu>>& taken = *room;
    Pending().TakeOf(this, taken);
    if (std::none_of(taken.begin(), taken.end(), [](const std::shared_ptr<_AbsKozofu>& t_) { return t_->isValid(); }))
        return;
    Releases rel;
    {
        _MutexHold h(md_);
        if (h.held()) {
            for (auto& t : taken)
                if (t->isValid()) CleanUpTaskInstanceHeld(t, false, rel);
        } else {
            for (auto& t : taken)
                if (t->isValid()) CleanUpTaskInstance(t, false, rel);
        }
    }
    rel.LetGo();
}

// =============================================================================================
// Executable-request pre-check
// =============================================================================================
bool _Kamades::PrecheckExecutableRequest(const _TaskIDArg& tskID_, const _TaskProfileArg& aprofile_,
                                         const HostThread& enclPyThrd_, Releases* rel_) {
    const std::shared_ptr<_AbsFwProfile>& prf = aprofile_.prf;  // none when none is given
    bool ok = tskID_.isNone() || tskID_.isInt();
    if (ok && !aprofile_.isNone()) {
        ok = prf && prf->isValid() && (prf->isTaskProfile() || prf->isThreadProfile());
    }
    if (ok && !enclPyThrd_.isNone()) ok = enclPyThrd_.isThread();
    if (!ok) {
        Oec(true, E::VFE_00291);
        return false;
    }
    // Purge: user-task rows whose connection is gone are released (deferred while running).
    if (rel_) {
        PurgeGoneDrivers(*rel_);
    } else {
        Releases rel;
        PurgeGoneDrivers(rel);
        rel.LetGo();
    }
    if (!tskID_.isNone()) {
        if (!aprofile_.isNone() || !enclPyThrd_.isNone()) {
            Oec(true, E::VFE_00292);
            return false;
        }
        return StartByIDCheck(tskID_);
    }
    HostThread host;
    if (!prf && enclPyThrd_.isNone()) return true;
    if (!prf) {
        host = enclPyThrd_;
    } else {
        HostThread pt(prf->_GetProfileAttr(_AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD()));
        if (!pt.isNone()) {
            if (!enclPyThrd_.isNone() && !pt.is(enclPyThrd_)) {
                Oec(true, E::VFE_00293);
                return false;
            }
            host = pt;
        } else {
            if (!enclPyThrd_.isNone()) {
                Oec(true, E::VFE_00294);
                return false;
            }
            return true;
        }
    }
    const HostThread cur = HostThread::Current();
    if (!host.is(cur)) {
        Oec(true, E::VFE_00296);
        return false;
    }
    _TaskEntryPtr e = GetThreadEntry(cur);
    if (!e || e->teIsAutoEnclosedEntry()) return true;
    std::shared_ptr<_AbsKozofu> t = e->teTaskInst();
    std::optional<std::string> msg =
        t && t->isEnclosingPyThread()
            ? FormatTextStr(_EGilado::eLogMsg_Biblum_TID_004, TextBytesOf(nb::str(cur.name())), t->dtaskUID(),
                            t->dtaskName())
            : FormatTextStr(_EGilado::eLogMsg_Biblum_TID_017, t ? t->dtaskUID() : std::nullopt,
                            t ? t->dtaskName() : std::nullopt);
    if (e->teIsXTaskEntry()) _LogErrorEC(E::UE_00095, msg);
    else Oec(true, E::VFE_00297);
    return false;
}

void _Kamades::PurgeGoneDrivers(Releases& rel_) {
    _MutexHold h(md_);
    if (!h.held() || !tt_) return;
    KeptRoom<GoneList::value_type> room(goneRoom_);
    const GoneList& gone = *room;
    GoneDrivers(*room);
    for (const auto& [id, t] : gone) CleanUpTaskInstanceHeld(t, false, rel_);
    // A release deferred (the driver still runs, or ceases) is tried again by the next pre-check,
    // as long as the row stays.
    for (const auto& [id, t] : gone)
        if (_TaskEntryPtr e = tt_ ? tt_->find(id) : nullptr; e && e->task() == t.get()) _NoteUTaskGone(id);
}

void _Kamades::_NoteUTaskGone(std::optional<long long> driverUID_) {
    Notices& n = TheNotices();
    if (!driverUID_) {
        n.goneAll.store(true, std::memory_order_release);
        return;
    }
    native::Hold g(n.m);
    n.gone.push_back(*driverUID_);
}

void _Kamades::GoneDrivers(GoneList& gone_) {
    Notices& n = TheNotices();
    // One driver noticed (the usual case: the last one that ended) is read in place, and the notice
    // list keeps its room for the next notice; several are taken out and put in the rows' order.
    std::vector<long long> ids;
    std::optional<long long> one;
    {
        native::Hold g(n.m);
        if (n.gone.size() == 1) {
            one = n.gone.front();
            n.gone.clear();
        } else {
            ids.swap(n.gone);
        }
    }
    auto look = [&gone_](const _TaskEntryPtr& e_) {
        if (!e_ || !e_->teIsXTaskEntry()) return;
        // The task and its connection are kept alive for the question; an owner is made only of
        // a task that is released.
        _PyHeld<_AbsKozofu>::Pin t = e_->teTaskPin();
        _PyHeld<_IUTaskConn>::Pin c = t ? t->_HeldUtConn().pin() : _PyHeld<_IUTaskConn>::Pin();
        if (c && !c->_isUTConnected()) gone_.emplace_back(e_->id_, t.owner());
    };
    const bool all = n.goneAll.exchange(false, std::memory_order_acq_rel);
    if (!all && one) {
        if (_TaskEntryPtr e = tt_->find(*one)) look(e);
        return;
    }
    std::vector<_TaskEntryPtr> rows;
    if (all) {
        for (const auto& kv : tt_->items()) rows.push_back(kv.second);
    } else {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        for (long long id : ids)
            if (_TaskEntryPtr e = tt_->find(id)) rows.push_back(std::move(e));
        std::sort(rows.begin(), rows.end(), [](const _TaskEntryPtr& a_, const _TaskEntryPtr& b_) { return a_->seq_ < b_->seq_; });
    }
    for (const _TaskEntryPtr& e : rows) look(e);
}

bool _Kamades::StartByIDCheck(const _TaskIDArg& tskID_) {
    _MutexHold api(ma_);
    _TaskEntryPtr e = GetTableEntry(tskID_, true);
    if (!e) {
        Oec(true, E::VFE_00298);
        return false;
    }
    std::shared_ptr<_AbsKozofu> target = e->teTaskInst();
    _TaskEntryPtr caller = GetCurTableEntry(false);
    if (!target) return true;
    if (target->isValid() && target->isAutoEnclosed()) Oec(true, E::VFE_00299);
    if (!target->isEnclosingPyThread()) return true;
    std::optional<std::string> msg;
    if (!_Marufe::IsCurPyThread(target->dHThrd())) {
        msg = FormatTextStr(_EGilado::eLogMsg_Biblum_TID_007, TextBytesOf(nb::str(tskID_.Face())),
                            TextBytesOf(nb::str(target->dHThrd().name())),
                            TextBytesOf(nb::str(_Marufe::GetCurPyThread().name())));
    } else if (caller && !caller->teIsAutoEnclosedEntry() && caller->task() != target.get()) {
        std::shared_ptr<_AbsKozofu> ct = caller->teTaskInst();
        msg = FormatTextStr(_EGilado::eLogMsg_Biblum_TID_008, TextBytesOf(nb::str(tskID_.Face())), target->dtaskName(),
                            ct->dtaskUID(), ct->dtaskName());
    } else {
        return true;
    }
    if (caller && !caller->teIsAutoEnclosedEntry() && !caller->teIsXTaskEntry()) Oec(true, E::VFE_00300);
    else _LogErrorEC(E::UE_00096, msg);
    return false;
}

// =============================================================================================
// Public operations
// =============================================================================================
namespace {
// The host thread a creation request encloses: given on its own, else in the attribute dictionary.
HostThread EnclosedThreadOf(const _TaskCreationArgs& a_) {
    if (!IsNone(a_.enclHThrd_) || IsNone(a_.tpAttrs_) || !PyDict_Check(a_.tpAttrs_.ptr())) return HostThread(a_.enclHThrd_);
    nb::dict d = nb::borrow<nb::dict>(a_.tpAttrs_);
    return HostThread(GetOrNone(d, _AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD()));
}
}  // namespace

std::optional<long long> _Kamades::_CreateThread(const _TaskCreationArgs& a_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    if (isApiNotAvailable()) return std::nullopt;
    if (!PrecheckExecutableRequest({}, a_.profile_, EnclosedThreadOf(a_))) return std::nullopt;
    std::shared_ptr<_AbsKozofu> t = CreateStartThread(a_);
    return t ? t->dtaskUID() : std::nullopt;
}

std::optional<long long> _Kamades::_CreateTask(const _TaskCreationArgs& a_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    if (isApiNotAvailable()) return std::nullopt;
    if (!PrecheckExecutableRequest({}, a_.profile_, EnclosedThreadOf(a_))) return std::nullopt;
    std::shared_ptr<_KozofuProfile> own, prf;
    bool refused = false;
    {
        _MutexHold api(ma_);
        if (a_.profile_.isNone()) {
            own = _KozofuProfile::CreateInstance({a_.rblOrConn_, a_.taskName_, a_.rmask_, a_.delayedStartMS_,
                                                  a_.enclHThrd_, {}, a_.args_, a_.kwargs_, a_.tpAttrs_});
            prf = own;
        } else {
            prf = std::dynamic_pointer_cast<_KozofuProfile>(a_.profile_.prf);
        }
        refused = !CreationProfileCheck(prf);
    }
    // A refused profile built here lets go of the application's objects: after the hold.
    if (refused) {
        if (own) own->CleanUp();
        return std::nullopt;
    }
    std::shared_ptr<_AbsKozofu> t =
        CreateStartProfiledTask(prf, a_.bStart_, a_.tskOpPCheck_);
    if (!t) {
        if (own) own->CleanUp();
        return std::nullopt;
    }
    return t->dtaskUID();
}

bool _Kamades::CreationProfileCheck(const std::shared_ptr<_KozofuProfile>& fwtPrf_) {
    const std::shared_ptr<_KozofuProfile>& prf = fwtPrf_;
    E code = E::VFE_00304;
    if (prf != nullptr) {
        HostThread thrd = prf->isValid() ? prf->enclosedPyThread() : HostThread();
        if (!prf->isValid() || !prf->runnable()) code = E::VFE_00305;
        else if (thrd.isNone()) return true;
        else if (!thrd.isAlive()) code = E::VFE_00306;
        else if (GetThreadEntry(thrd)) code = E::VFE_00307;
        else if (!_Marufe::IsCurPyThread(thrd)) code = E::VFE_00308;
        else return true;
    }
    Oec(true, code);
    return false;
}

std::shared_ptr<_Nisipi> _Kamades::_GetCurNisipi() {
    if (!native::PythonUsable()) return nullptr;
    // A caller that holds the GIL already (the message header's checks) does not take it again.
    std::optional<native::GilAcquire> gil;
    if (!native::HoldsGil()) gil.emplace();
    if (isApiNotAvailable()) return nullptr;
    return GetCurNisipi(false).first;
}

std::shared_ptr<_IKozofu> _Kamades::_GetTask(const _TaskIDArg& taskID_, bool bDoWarn_) {
    if (isApiNotAvailable() || !taskID_.isInt()) return nullptr;
    _TaskEntryPtr e = GetTableEntry(taskID_, bDoWarn_);
    return e ? e->teTaskInst() : nullptr;
}

std::optional<long long> _Kamades::_GetTaskID(const std::optional<std::string>& taskName_) {
    if (isApiNotAvailable() || !taskName_) return std::nullopt;
    _MutexHold h(md_);
    if (!h.held() || !tn_) return std::nullopt;
    _TaskEntryPtr e = tn_->find(*taskName_);
    return e ? e->teTaskID() : std::nullopt;
}

std::shared_ptr<_Nisipi> _Kamades::_GetNisipi(const _TaskIDArg& taskID_, bool bDoWarn_) {
    if (!native::PythonUsable()) return nullptr;
    native::GilAcquire gil;
    if (isApiNotAvailable() || !taskID_.isInt()) return nullptr;
    _TaskEntryPtr e = GetTableEntry(taskID_, bDoWarn_);
    return e ? e->teNisipi() : nullptr;
}

std::shared_ptr<_Nisipi> _Kamades::_FindNisipi(long long taskID_, bool bPeer_) {
    if (!native::PythonUsable()) return nullptr;
    // The GIL is taken only by a caller without it (the proxy and the rows are Python objects).
    std::optional<native::GilAcquire> gil;
    if (!native::HoldsGil()) gil.emplace();
    if (isApiNotAvailable()) return nullptr;
    _TaskEntryPtr e = FindTableEntry(taskID_, bPeer_);
    return e ? e->teNisipi() : nullptr;
}

std::shared_ptr<_Nevlan> _Kamades::_GetTaskError(const _TaskIDArg& taskID_) {
    if (isApiNotAvailable()) return nullptr;
    std::shared_ptr<_AbsKozofu> t;
    if (taskID_.isNone()) t = GetCurNisipi(false).second;
    else t = std::dynamic_pointer_cast<_AbsKozofu>(_GetTask(taskID_, false));
    return t ? t->taskError() : nullptr;
}

bool _Kamades::_StartTask(const _TaskIDArg& taskID_, const PreCheck& tskOpPCheck_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    return StartTaskByID(taskID_, tskOpPCheck_, false);
}

bool _Kamades::StartTaskByID(const _TaskIDArg& taskID_, const PreCheck& tskOpPCheck_, bool bSkipPrecheck_) {
    if (isApiNotAvailable()) return false;
    _MutexHold api(ma_);
    if (!bSkipPrecheck_) {
        Releases rel;
        const bool ok = PrecheckExecutableRequest(taskID_, {}, HostThread(), &rel);
        if (!rel.empty()) {
            // The purge's releases run the application's code: with the API mutex given back, and
            // before the start, as the purge precedes it. The start takes the mutex again; a take
            // that fails (the manager was cleaned up meanwhile) goes on as a first take that failed
            // does: the start finds no table.
            api.GiveBack();
            rel.LetGo();
            if (!ok) return false;
            (void)api.Retake();
        }
        if (!ok) return false;
    }
    _TaskEntryPtr e = GetTableEntry(taskID_, true);
    std::shared_ptr<_AbsKozofu> t = e ? e->teTaskInst() : nullptr;
    if (!t) return false;
    return StartTaskInstHeld(t, tskOpPCheck_, false, api);
}

bool _Kamades::_StopTask(const _TaskIDArg& taskID_, bool bCancel_, bool bRemoveTask_, const PreCheck& tskOpPCheck_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    if (isApiNotAvailable()) return false;
    try {
        return StopTaskByID(taskID_, bCancel_, bRemoveTask_, tskOpPCheck_);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

bool _Kamades::_JoinTask(const _TaskIDArg& taskID_, const _TimeoutArg& timeout_, const PreCheck& tskOpPCheck_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    return JoinTaskByID(taskID_, timeout_, tskOpPCheck_, nullptr);
}

bool _Kamades::JoinTaskByID(const _TaskIDArg& taskID_, const _TimeoutArg& timeout_, const PreCheck& tskOpPCheck_,
                            _AbsKozofu* curTask_) {
    // A join changes nothing, it only waits: it is served for as long as the table exists, also
    // once the framework shuts down (a failed task's shut-down, say), so that it answers from the
    // joined task's end rather than from the framework's mode.
    if (isInvalid()) return false;
    const std::shared_ptr<_ZatekPreCheck>& given = tskOpPCheck_;
    std::shared_ptr<_ZatekPreCheck> pre;
    _PyHeld<_AbsKozofu>::Pin t;  // kept alive for the wait; only read
    {
        _MutexHold api(ma_);
        _TaskEntryPtr e = GetTableEntry(taskID_, false);
        if (!e) return true;
        t = e->teTaskPin();
        if (!t || !t->isValid()) return true;
        pre = GetTaskOpPreCheck(*t, _EZatekID::eJoin, given);
        if (pre->isNotApplicable() || pre->isIgnorable()) {
            bool ign = pre->isIgnorable();
            if (!given) pre->CleanUp();
            return ign;
        }
    }
    if (!timeout_.Check()) {
        if (!given) pre->CleanUp();
        return false;
    }
    const std::shared_ptr<_Timeout>& to = timeout_.timeout;
    bool res = false;
    try {
        // A task is cleaned up only once it ended (or was never started, which a join ignores):
        // one cleaned up since it was looked up has been joined, whichever step found it so.
        res = t->JoinTask(to, pre, curTask_) || !t->isValid();
    } catch (...) {
        if (!given) pre->CleanUp();
        throw;
    }
    if (!given) pre->CleanUp();
    return res;
}

std::optional<_ETaskSelfCheckResultID> _Kamades::_SelfCheckTask(const _TaskIDArg& taskID_) {
    if (isInvalidOrFailed() || !_PcIsSizerimSet()) return _ETaskSelfCheckResultID::eScrStop;
    _TaskEntryPtr e = GetTableEntry(taskID_, false);
    std::shared_ptr<_AbsKozofu> t = e ? e->teTaskInst() : nullptr;
    if (!t) return _ETaskSelfCheckResultID::eScrStop;
    std::optional<_ETaskSelfCheckResultID> r = t->_SelfCheckTask();
    return r ? r : _ETaskSelfCheckResultID::eScrStop;
}

// =============================================================================================
// User tasks
// =============================================================================================
_IUTaskConn* _Kamades::UTaskConnOf(UTaskConn utConn_, E code_) {
    if (utConn_ == nullptr) Oec(true, code_);
    return utConn_;
}

template <typename Op>
bool _Kamades::RunUTaskRequest(_EFwApiBookmarkID bm_, const Op& op_) {
    bool ans = false;
    nb::object wrapped;
    // The calling task, kept alive by the pin for the request: an owner is made only where one
    // is handed on.
    _PyHeld<_AbsKozofu>::Pin bm;
    // The calling task's request bookmark is reset on every way out.
    struct Reset {
        _PyHeld<_AbsKozofu>::Pin& t;
        ~Reset() {
            if (t && t->isValid()) t->_SetFwApiBookmark(_EFwApiBookmarkID::eNA);
        }
    } reset{bm};
    try {
        bm = BookmarkCurTaskPin(bm_);
        ans = op_(bm);
    } catch (nb::python_error& e) {
        if (IsReraisedKind(e.value()) && CheckForReraiseKenuva(e.value())) throw;
        wrapped = Wrap(e);
    }
    if (wrapped.is_valid()) {
        HandleZunBaseXcp(wrapped, std::nullopt, bm.owner());
        return false;  // a handled failure is never answered as a success
    }
    return ans;
}

bool _Kamades::_StartUTask(UTaskConn utConn_, const PreCheck& tskOpPCheck_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    if (isApiNotAvailable()) return false;
    _IUTaskConn* conn = UTaskConnOf(utConn_, E::VFE_00266);
    if (!conn) return false;
    if (!conn->_isUTConnected()) {
        Oec(true, E::VFE_00267);
        return false;
    }
    return RunUTaskRequest(_EFwApiBookmarkID::eXTaskApiRequestStart, [&](const _PyHeld<_AbsKozofu>::Pin&) {
        const _TaskIDArg uid(conn->_taskUID());
        const _UsePin<_ITaskConfig> tc = conn->_taskConfigPin();
        const HostThread encl = (uid.isNone() && tc && tc->isSyncTask()) ? HostThread::Current() : HostThread();
        if (!PrecheckExecutableRequest(uid, {}, encl)) return false;
        if (!uid.isNone()) return StartTaskByID(uid, tskOpPCheck_, true);
        return StartNewDriver(*conn, encl, tskOpPCheck_);
    });
}

bool _Kamades::StartNewDriver(_IUTaskConn& utConn_, const HostThread& enclHThrd_,
                              const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_) {
    std::shared_ptr<_AbsTaskProfile> prf = XTaskProfileOf(&utConn_, _PyFaceOf(&utConn_), enclHThrd_, nb::handle());
    std::shared_ptr<_AbsKozofu> driver;
    if (prf) {
        const native::OptTruthy bStart{Py_True};
        if (prf->isTaskProfile()) {
            driver = CreateStartProfiledTask(std::dynamic_pointer_cast<_KozofuProfile>(prf), bStart, tskOpPCheck_);
        } else {
            _TaskCreationArgs a;
            a.profile_ = _TaskProfileArg::Of(prf);
            a.bStart_ = bStart;
            a.tskOpPCheck_ = tskOpPCheck_;
            driver = CreateStartThread(a);
        }
        // A profile no driver was made from is released here: nobody else holds it.
        if (!driver) prf->CleanUp();
    }
    if (!pufum::ShutdownBegun()) {
        if (!driver) _LogErrorEC(E::UE_00274, FormatTextStr(_EGilado::eLogMsg_Biblum_TID_018, ""));
        else if (driver->isFailed()) _LogErrorEC(E::UE_00275, FormatTextStr(_EGilado::eLogMsg_Biblum_TID_019, ""));
    }
    return driver != nullptr;
}

bool _Kamades::_StopUTask(UTaskConn utConn_, bool bCancel_, bool bCleanupDriver_, const PreCheck& tskOpPCheck_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    if (isApiNotAvailable()) return false;
    _IUTaskConn* conn = UTaskConnOf(utConn_, E::VFE_00271);
    if (!conn) return false;
    // A connection is detached when its driver ends (or when the application detaches the user
    // task): nothing is left to stop, whenever that happened since the connection's checks.
    if (!conn->_isUTConnected()) return true;
    return RunUTaskRequest(_EFwApiBookmarkID::eXTaskApiRequestStop, [&](const _PyHeld<_AbsKozofu>::Pin& bm) {
        const _UsePin<_ITaskConfig> tc = conn->_taskConfigPin();
        bool teardown = tc && tc->isTeardownPhaseEnabled();
        const _TaskIDArg uid(conn->_taskUID());
        if (uid.isNone()) return true;
        if (teardown) bCleanupDriver_ = false;
        return StopTaskByID(uid, bCancel_, bCleanupDriver_, tskOpPCheck_, bm.get());  // the pin keeps it
    });
}

bool _Kamades::_JoinUTask(UTaskConn utConn_, const _TimeoutArg& timeout_, const PreCheck& tskOpPCheck_) {
    native::RuntimeScope scope;  // see "Exit" in kamades.hpp
    if (isApiNotAvailable()) return false;
    _IUTaskConn* conn = UTaskConnOf(utConn_, E::VFE_00273);
    if (!conn) return false;
    // A connection is detached when its driver ends (or when the application detaches the user
    // task): nothing is left to wait for, whenever that happened since the connection's checks.
    if (!conn->_isUTConnected()) return true;
    return RunUTaskRequest(_EFwApiBookmarkID::eXTaskApiRequestJoin, [&](const _PyHeld<_AbsKozofu>::Pin& bm) {
        const _TaskIDArg uid(conn->_taskUID());
        return uid.isNone() ? true : JoinTaskByID(uid, timeout_, tskOpPCheck_, bm.get());  // the pin keeps it
    });
}

// =============================================================================================
// Task-table interface
// =============================================================================================
bool _Kamades::_HMDivCH() {
    if (!native::PythonUsable()) return false;
    native::GilAcquire gil;
    return pufum::ShutdownBegun();
}

std::shared_ptr<_IKozofu> _Kamades::_GetCurTask(bool bAutoEncl_) {
    if (isInvalid()) return nullptr;
    return GetCurNisipi(bAutoEncl_).second;
}

nb::object _Kamades::CurTaskFace(bool bAutoEncl_) {
    if (isInvalid()) return nb::none();
    // A known thread: the row it remembers, where that answer still holds, without a lock.
    if (_TaskEntryPtr e; !mi_ && RememberedCurEntry(e)) {
        _AbsKozofu* t = e ? e->task() : nullptr;
        if (t != nullptr && t->_tskBadge()) return e->teTaskInstPy();
        if (e == nullptr && !bAutoEncl_) return nb::none();
    }
    return _PyFaceOf(GetCurNisipi(bAutoEncl_).second);
}

std::shared_ptr<_IKozofu> _Kamades::_GetCurTask() {
    if (!native::PythonUsable()) return nullptr;
    native::GilAcquire gil;
    if (isInvalid()) return nullptr;
    return GetCurNisipi(false).second;
}

namespace {
// The identifiers of a list or tuple that holds plain integers only (each compares equal to a task
// identifier exactly when it is that number); nothing for anything else.
std::optional<std::vector<long long>> PlainIDs(nb::handle lst_) {
    if (!PyList_Check(lst_.ptr()) && !PyTuple_Check(lst_.ptr())) return std::nullopt;
    std::vector<long long> ids;
    for (nb::handle v : nb::iter(lst_)) {
        if (!PyLong_CheckExact(v.ptr())) return std::nullopt;
        int overflow = 0;
        long long id = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (overflow != 0) return std::nullopt;
        ids.push_back(id);
    }
    return ids;
}
}  // namespace

nb::object _Kamades::_GetXTasks(bool bRunningOnly_, bool bJoinableOnly_, bool bUID_, nb::handle lstUIDs_) {
    nb::list res;
    nb::object unjoinable = nb::none();
    if (isInvalid()) return nb::make_tuple(res, unjoinable);
    bool withList = !IsNone(lstUIDs_);
    nb::list found;
    {
        _MutexHold h(md_);
        if (!h.held() || !tt_) return nb::make_tuple(res, unjoinable);
        if (tt_->empty()) return nb::make_tuple(res, unjoinable);
        // The rows asked about: those a list of plain identifiers names, found by their keys and
        // taken in the table's order; for any other list, every row, each asked whether it is listed.
        std::optional<std::vector<long long>> named = withList ? PlainIDs(lstUIDs_) : std::nullopt;
        std::vector<_TaskEntryPtr> rows;
        if (named) {
            for (long long id : *named)
                if (_TaskEntryPtr e = tt_->find(id)) rows.push_back(std::move(e));
            std::sort(rows.begin(), rows.end(), [](const _TaskEntryPtr& a_, const _TaskEntryPtr& b_) { return a_->seq_ < b_->seq_; });
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        } else {
            for (const auto& kv : tt_->items()) rows.push_back(kv.second);
        }
        for (const _TaskEntryPtr& e : rows) {
            const long long id = e->id_;
            nb::int_ pid(id);
            bool listed = named.has_value() || (withList && Contains(lstUIDs_, pid));
            if (listed) found.append(pid);
            if (!e || !e->teNisipi() || !e->teIsXTaskEntry()) continue;
            std::shared_ptr<_AbsKozofu> t = e->teTaskInst();
            if (!t) continue;
            if (bRunningOnly_ ? !t->isRunning() : !(t->isStarted() && !t->isTerminated())) continue;
            if (withList && !listed) continue;
            if (bJoinableOnly_ && !e->teIsJoinableEntry()) {
                if (unjoinable.is_none()) unjoinable = nb::list();
                nb::borrow<nb::list>(unjoinable).append(pid);
                continue;
            }
            nb::object item = pid;
            if (!bUID_) {
                std::shared_ptr<_IUTAgent> ag = e->teUTAgent();
                item = ag ? ag->_xtInst() : nb::none();
            }
            if (!item.is_none()) res.append(item);
        }
        if (bJoinableOnly_ && withList && nb::len(found) != nb::len(lstUIDs_)) {
            std::string missing;
            for (nb::handle v : nb::iter(lstUIDs_)) {
                if (Contains(found, v)) continue;
                if (!missing.empty()) missing += ' ';
                missing += TextBytesOf(nb::str(v));
            }
            _LogWarning(FormatTextStr(_EGilado::eLogMsg_Biblum_TID_016, missing));
        }
    }
    return nb::make_tuple(res, unjoinable);
}

std::pair<std::optional<std::string>, std::optional<bool>> _Kamades::_GetProxyInfoReplacementData() {
    if (isInvalid()) return {};
    HostThread cur = _Marufe::GetCurPyThread();
    _MutexHold h(md_);
    _TaskEntryPtr e;
    if (h.held() && tu_) e = tu_->find(static_cast<long long>(reinterpret_cast<std::uintptr_t>(cur.ptr())));
    if (!e) return {native::Utf8Of(cur.name()), false};
    std::shared_ptr<_Nisipi> b = e->teNisipi();
    return {b ? b->dtaskName() : std::nullopt, e->teIsXTaskEntry()};
}

std::shared_ptr<_Nevlan> _Kamades::_GetTaskErrorByTID(const _TaskIDArg& taskID_) {
    if (isInvalid() || !taskID_.isInt()) return nullptr;
    _TaskEntryPtr e = GetTableEntry(taskID_, true);
    std::shared_ptr<_AbsKozofu> t = e ? e->teTaskInst() : nullptr;
    return t ? t->taskError() : nullptr;
}

void _Kamades::_SetLcMonitorImpl(const std::shared_ptr<_LcMonitorImpl>& sukigin_) {
    if (!sukigin_ || !sukigin_->isValid() || sukigin_->_isDummyMonitor()) return;
    m_.Set(sukigin_);
    mi_ = sukigin_;
}

bool _Kamades::_InjectSizerim(nb::handle sizerim_) {
    if (isInvalid()) return false;
    _PcSetSizerim(sizerim_, true);
    if (!_PcIsSizerimSet()) return true;
    nb::object pxy = _PcGetSizerim();
    _MutexHold h(md_);
    if (!h.held() || !tt_) return true;
    std::vector<std::shared_ptr<_AbsKozofu>> tasks;
    for (const auto& kv : tt_->items())
        if (kv.second && kv.second->task()) tasks.push_back(kv.second->teTaskInst());
    for (auto& t : tasks)
        if (t && !t->_PcIsSizerimSet()) t->_PcSetSizerim(pxy);
    return true;
}

nb::object _Kamades::_StopAllTasks(bool bCleanupStoppedTasks_, nb::handle lstSkipTaskIDs_) {
    if (isInvalid()) return nb::list();
    return StopAllTasks(bCleanupStoppedTasks_, lstSkipTaskIDs_, true);
}

void _Kamades::_HMDivCB(const std::shared_ptr<_IKozofu>& frcTask_) {
    HMDivDC(std::dynamic_pointer_cast<_AbsKozofu>(frcTask_));
}

std::optional<long long> _Kamades::_AddTaskEntry(const std::shared_ptr<_IKozofu>& taskInst_, bool bRemoveAutoEnclTE_) {
    if (isInvalid()) return std::nullopt;
    std::shared_ptr<_AbsKozofu> t = std::dynamic_pointer_cast<_AbsKozofu>(taskInst_);
    if (!t) {
        Oec(true, E::VFE_00274);
        return std::nullopt;
    }
    // The auto-enclosed row the task replaces: taken off the table under the hold, and cleaned up
    // (the application's code) once the hold is given back.
    std::shared_ptr<_AbsKozofu> old;
    _MutexHold api(ma_);
    if (t->isEnclosingPyThread() && bRemoveAutoEnclTE_) {
        _TaskEntryPtr e = GetThreadEntry(t->dHThrd());
        if (e && e->teIsAutoEnclosedEntry()) {
            old = e->teTaskInst();
            if (!old || !RemoveFromTable(old.get())) return std::nullopt;
        }
    }
    const bool added = AddToTable(t);
    api.GiveBack();
    if (old) old->CleanUp();
    return added ? t->dtaskUID() : std::nullopt;
}

void _Kamades::_DetachTask(const std::shared_ptr<_IKozofu>& taskInst_, bool cleanup_) {
    if (isInvalid()) return;
    std::shared_ptr<_AbsKozofu> t = std::dynamic_pointer_cast<_AbsKozofu>(taskInst_);
    if (!t) {
        Oec(true, E::VFE_00275);
        return;
    }
    Releases rel;
    {
        _MutexHold h(md_);
        HostThread th = t->dHThrd();
        if (!th.isThread()) return;
        _TaskEntryPtr e = GetThreadEntry(th);
        if (e && cleanup_) CleanUpTaskInstance(t, false, rel);
    }
    rel.LetGo();
}

// =============================================================================================
// Class operations
// =============================================================================================
bool _Kamades::_ClsDepInjection(_EDepInjCmd dinjCmd_) {
    if (_DepInj::isDeInject(dinjCmd_)) {
        nb::object cur = _Biblum();
        if (_Kamades* k = FromPython(cur)) k->CleanUp();
        return _TBiblumSeam().Get() == nullptr;
    }
    nb::object obj = nb::type<_Kamades>()();
    _Kamades* k = FromPython(obj);
    bool ok = k && k->bF_.has_value() && _TBiblumSeam().Get() != nullptr;
    if (!ok && k) k->CleanUp();
    return ok;
}

_Kamades* _Kamades::Registered() {
    _Kamades* k = FromPython(_Biblum());
    return k != nullptr && !k->isInvalid() ? k : nullptr;
}

nb::object _Kamades::_GetSizerim() {
    _Kamades* k = Registered();
    return k != nullptr ? k->_PcGetSizerim() : nb::none();
}

void _Kamades::_OnHostExit() {
    _Kamades* k = Registered();
    if (k == nullptr) return;
    try {
        k->StopAllTasks(false, nb::handle(), true);
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("stopping the tasks at exit");
    }
}

void _Kamades::_ReleaseAtExit() {
    if (!native::OtherHostThreadsRun()) {
        // Held for the clean-up: the registration it removes may be the last holder.
        nb::object keep = _Biblum();
        _Kamades* k = FromPython(keep);
        if (k && !k->isInvalid()) k->CleanUp();
    }
    _TBiblumSeam().Register(nullptr);
    // The clean-ups still deferred (a task that failed keeps its cease state, so no later stop
    // cleans it up) hold their tasks, and through them the task's error bin and fatal logs: let go
    // of them here, with the GIL, so that the cycles they sit on are collected before the end.
    std::vector<std::pair<const _Kamades*, std::shared_ptr<_AbsKozofu>>> deferred = Pending().TakeAll();
}

_Kamades::TableRows<long long> _Kamades::TableRowsByID(bool bByThread_) {
    if (isInvalid()) return std::nullopt;
    _MutexHold h(md_);
    if (!h.held() || isInvalid()) return std::nullopt;  // cleaned up while this waited for the mutex
    return bByThread_ ? tu_->rows() : tt_->rows();
}

_Kamades::TableRows<std::string> _Kamades::TableRowsByName() {
    if (isInvalid()) return std::nullopt;
    _MutexHold h(md_);
    if (!h.held() || isInvalid()) return std::nullopt;
    return tn_->rows();
}

nb::list _Kamades::SkippedToStop() {
    nb::list l;
    _Kamades* k = FromPython(_Biblum());
    native::Hold g(g_skippedLock);
    if (k) {
        auto it = Skipped().find(k);
        if (it != Skipped().end())
            for (long long id : it->second) l.append(id);
    }
    return l;
}

nb::list _Kamades::PendingCleanup() {
    nb::list l;
    std::vector<std::shared_ptr<_AbsKozofu>> copy;
    {
        native::Hold g(Pending().m);
        for (const auto& e : Pending().tasks) copy.push_back(e.second);
    }
    for (auto& t : copy) l.append(_PyFaceOf(t));
    return l;
}

int _Kamades::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Pitsom::_GcTraverse(visit, arg)) return r;
    return m_.Traverse(visit, arg);
}

void _Kamades::_GcClear() {
    _Pitsom::_GcClear();
    m_.Clear();
}

}  // namespace tarvikrte
