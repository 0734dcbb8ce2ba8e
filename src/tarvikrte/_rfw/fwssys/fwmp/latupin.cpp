#include "tarvikrte/_rfw/fwssys/fwmp/latupin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/muzuk.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/kunad.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/bormeb.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/fubusi.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/mozen.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/tamozog.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EPxsTXErrorID;

// The host's process class of the default context: a connection sets no start method of its own,
// so the start-method policy's observation holds for its children. Looked up on first use.
native::HostRef g_process{native::HostRef::kOnFirstUse, "multiprocessing", "Process"};
// The host's fork server of the default context, looked up by the first child started through it.
native::HostRef g_forkServer{native::HostRef::kOnFirstUse, "multiprocessing.forkserver", "_forkserver"};

// A child started through the fork server imports the runtime (its entry lives here) unless the
// server has it already, and that import is most of such a child's start. The host's shared
// memory module goes with it, which the runtime's token class derives from (made only when first
// used, and with it the host's hashing and secrets modules): a child maps its own result token
// without that class, but one that starts children of its own makes theirs. The server imports the
// modules on its preload list once, as it starts, and forks every child from there: both go on that
// list (after the application's own entries, `__main__` by default) before the first child this
// process starts through the server. A server that runs already keeps its list.
void PreloadRuntimeInForkServer() {
    static bool done = false;  // read and written with the GIL held
    if (done || _Kunad::_GetCurrentStartMethodID() != _EProcessStartMethodID::eForkServer) return;
    done = true;
    nb::handle server = g_forkServer();
    nb::str key("_preload_modules");
    if (!nb::hasattr(server, key)) return;  // a host that keeps its list elsewhere
    nb::list names;
    for (nb::handle n : server.attr(key)) names.append(n);
    for (const char* name : {"tarvikrte", "multiprocessing.shared_memory"}) {
        nb::str mod(name);
        if (!native::Contains(names, mod)) names.append(mod);
    }
    nb::setattr(server, key, names);
}

// The process manager slot (`__pmi`): None, the installed object or an identity number. Read and
// written with the GIL held; dropped when the module is finalised.
PyObject* g_pmi = nullptr;

// The connections that hold a token, for the removal of their blocks at exit and the give-up of a
// run, each with whether a give-up killed its child (see _EndAllChildren). A child started as a
// copy of this process starts with none (its copies of the connections are not its own).
struct LiveConnections {
    // Guards `conns`. A leaf: taken inside a connection's operations, after its mutex. GIL: a
    // taker may hold it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eLiveConnections};
    std::unordered_map<_Latupin*, bool> conns TVK_GUARDED_BY(lock);
};
LiveConnections& Live() {
    static auto* l = [] {
        auto* p = new LiveConnections();  // never destroyed
        // Started afresh, not cleared: another thread may have been changing it at the fork.
        native::AtForkChild([] { new (&Live().conns) std::unordered_map<_Latupin*, bool>(); });
        return p;
    }();
    return *l;
}
void Track(_Latupin* c_, bool bLive_) {
    LiveConnections& l = Live();
    native::Hold g(l.lock);
    if (bLive_)
        l.conns.emplace(c_, false);
    else
        l.conns.erase(c_);
}
// Notes that the give-up killed the child of `c_` (a connection that let go meanwhile is left out).
void MarkKilledByGiveUp(_Latupin* c_) {
    LiveConnections& l = Live();
    native::Hold g(l.lock);
    if (auto it = l.conns.find(c_); it != l.conns.end()) it->second = true;
}
bool KilledByGiveUp(const _Latupin* c_) {
    LiveConnections& l = Live();
    native::Hold g(l.lock);
    auto it = l.conns.find(const_cast<_Latupin*>(c_));
    return it != l.conns.end() && it->second;
}

// The host's table of its children lives in this module, imported with the host's process class.
native::HostRef g_hostProcessModule{native::HostRef::kOnFirstUse, "multiprocessing.process"};
native::HostRef g_registerAtFork{native::HostRef::kOnFirstUse, "os", "register_at_fork"};

// The host process objects of the children this process made, as weak references (the host drops
// the entry and arguments of a started object, so nothing else tells them apart). Read and written
// with the GIL; never destroyed (a child forked meanwhile finds it whole).
std::vector<nb::object>& MadeHostProcesses() {
    static auto* v = new std::vector<nb::object>();
    return *v;
}

void NoteMadeHostProcess(nb::handle proc_) {
    std::vector<nb::object>& made = MadeHostProcesses();
    std::erase_if(made, [](const nb::object& r_) { return PyWeakref_GetObject(r_.ptr()) == Py_None; });
    nb::object ref = nb::steal(PyWeakref_NewRef(proc_.ptr(), nullptr));
    if (!ref.is_valid()) throw nb::python_error();
    made.push_back(std::move(ref));
}

// In a child that the application forks from this process (the host's own start of a child
// empties that table itself), the host's table of children still holds the parent's: the host's
// exit handler would join each of them at the child's exit, and its join of another process's
// child fails, its assertion printed. The framework's own are taken out; the application's own
// children stay as the host has them.
void LetGoOfTheParentsChildren() {
    nb::object children = nb::getattr(g_hostProcessModule(), "_children", nb::none());
    if (!PySet_Check(children.ptr())) return;
    for (const nb::object& r : MadeHostProcesses()) {
        PyObject* p = PyWeakref_GetObject(r.ptr());  // borrowed
        if (p != Py_None && PySet_Discard(children.ptr(), p) < 0) throw nb::python_error();
    }
}

// Registers LetGoOfTheParentsChildren once, before this process starts its first child.
void LetGoOfTheParentsChildrenInForkedChildren() {
    static bool registered = false;  // under the GIL
    if (registered) return;
    registered = true;
    try {
        (void)g_hostProcessModule();  // looked up here: a forked child imports nothing
        g_registerAtFork()(nb::arg("after_in_child") = nb::cpp_function([] {
            try {
                LetGoOfTheParentsChildren();
            } catch (nb::python_error& e) {
                e.discard_as_unraisable("_Latupin: letting go of the parent's children in a forked child");
            }
        }));
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        registered = false;  // a host that cannot register now (finalising) forks no more
    }
}

bool IsOwnProcess(long long owner_) { return owner_ != 0 && owner_ == static_cast<long long>(::getpid()); }

constexpr long long kPUIDBase = 2000;            // the running number is the UID minus this
constexpr long long kCloseWaitMaxMS = 300;        // the longest a close waits for the child
// The steps of the waits for a child's end that this process does not watch (see _XProcEnd): a
// join's pass and a waiting close's step, as long as they are where nothing tells of the end, and
// the looks of a terminate at a child it sent a signal.
constexpr long long kJoinPassMS = 100;
constexpr long long kCloseWaitStepMS = 50;
constexpr long long kEndedLookMS = 2;
// The longest a terminate waits for the child to end. A child ends at once on the signal, but
// on a loaded machine it may take longer than a close's wait to be scheduled and torn down.
constexpr long long kTermWaitMaxMS = 3000;
// The longest a terminate waits for a killed child to be gone. The kill cannot be ignored: only a
// child stuck in the kernel (or a machine that does not schedule it) takes longer.
constexpr long long kKillWaitMaxMS = 5000;

nb::object Text(nb::handle o_) { return native::TextOf(o_); }

// The two texts joined; a text that the database could not serve counts as its text form.
nb::object Concat(nb::handle a_, nb::handle b_) {
    nb::object s = nb::steal(PyUnicode_Concat(Text(a_).ptr(), Text(b_).ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return s;
}

nb::object Code(E e_) { return nb::int_(static_cast<int>(e_)); }

bool IsIntValue(nb::handle o_) { return o_.is_valid() && PyLong_Check(o_.ptr()); }

// `o_ == v_` by the host's comparison (False == 0 holds, as it does for the host).
bool EqualsInt(nb::handle o_, long long v_) {
    int r = PyObject_RichCompareBool(o_.ptr(), nb::int_(v_).ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

native::HostRef g_sigTerm{"_signal", "SIGTERM"};  // the number; `signal` only wraps it
native::HostRef g_sigKill{"_signal", "SIGKILL"};
long long SigTerm() { return static_cast<long long>(nb::cast<int>(nb::int_(g_sigTerm()))); }
long long SigKill() { return static_cast<long long>(nb::cast<int>(nb::int_(g_sigKill()))); }

// ---------------------------------------------------------------------------------------------
// Reports of an evaluation: gathered while it runs, put out once its outcome is recorded, so
// that an interrupt raised while a line is written never loses a child's collected outcome.
// ---------------------------------------------------------------------------------------------
struct Report {
    enum class Kind { eError, eWarning, eUrgentWarning } kind;
    std::optional<_EFwErrorCode> code;  // errors only
    nb::object msg;
};

void PutOut(const std::vector<Report>& reports_) {
    for (const Report& r : reports_) {
        switch (r.kind) {
            case Report::Kind::eError:
                gofeze::_LogErrorEC(*r.code, gofeze::MsgArg(nb::handle(r.msg)));
                break;
            case Report::Kind::eWarning:
                gofeze::_LogWarning(gofeze::MsgArg(nb::handle(r.msg)));
                break;
            case Report::Kind::eUrgentWarning:
                kafura::_LogUrgentWarning(r.msg, true);
                break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Waiting for a child's end
// ---------------------------------------------------------------------------------------------
using SteadyClock = std::chrono::steady_clock;

// A duplicate of the host process object's sentinel (readable once the child has ended, or for a
// child of the fork server once the server reported its end), owned by the caller and closed on
// exec; -1 when the object has none (not started, closed meanwhile).
int DupSentinel(nb::handle hproc_) {
    if (IsNone(hproc_)) return -1;
    try {
        nb::object s = native::GetAttrParkingOnHostEnd(hproc_, "sentinel");
        if (!IsIntValue(s)) return -1;
        return ::fcntl(nb::cast<int>(s), F_DUPFD_CLOEXEC, 0);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return -1;
    }
}

bool IsAlive(nb::handle hproc_) { return Truth(native::CallMethodParkingOnHostEnd(hproc_, "is_alive")); }

// Waits until the host reports the end of the child `hproc_`, whose end is `end_`, at most until
// `deadline_`; whether it does. An end this process does not watch (or none) is looked for every
// `stepMS_`. The GIL is released meanwhile; on the main thread the host's signal handlers run, and
// the exception of one (Ctrl-C) passes on.
bool AwaitEnd(const std::shared_ptr<_XProcEnd>& end_, nb::handle hproc_, SteadyClock::time_point deadline_,
              long long stepMS_) {
    for (;;) {
        if (!IsAlive(hproc_)) return true;
        const auto left = deadline_ - SteadyClock::now();
        if (left <= SteadyClock::duration::zero()) return false;
        // An end seen while the host still reports the child alive: the moment before it can.
        if (end_ && end_->Watched() && !end_->Ended()) {
            if (end_->AwaitEnd(left) == native::Take::eInterrupted) throw nb::python_error();
        } else {
            const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            _Marufe::SleepMS(std::min(ms, end_ && end_->Ended() ? kEndedLookMS : stepMS_));
        }
    }
}

// Waits until `deadline_` for a child just sent a signal to end, so that the host can report how
// it ended (minus the signal's number) instead of a child still alive. An exception raised
// meanwhile (a Ctrl-C, a failing host query) ends the wait and is kept in `raised_`, to be raised
// once the outcome is recorded.
void AwaitTerminated(const std::shared_ptr<_XProcEnd>& end_, nb::handle hproc_, SteadyClock::time_point deadline_,
                     std::optional<nb::python_error>& raised_) {
    try {
        AwaitEnd(end_, hproc_, deadline_, kEndedLookMS);
    } catch (nb::python_error& e) {
        raised_.emplace(std::move(e));
    }
}

// Ends a child that was alive a moment ago: the termination signal (unless `termSent_` says it
// was sent before), the rest of its time to end, then, when it outlived that time (it ignores or
// handles the signal, or an interrupt cut the wait short), the kill and the wait for its end.
// Whether it had to be killed. An exception of a wait is kept in `raised_` (the first one only);
// one of the signals themselves passes to the caller.
bool EndChild(const std::shared_ptr<_XProcEnd>& end_, nb::handle hproc_,
              std::optional<SteadyClock::time_point>& termSent_, std::optional<nb::python_error>& raised_) {
    if (!termSent_) {
        native::CallMethodParkingOnHostEnd(hproc_, "terminate");
        termSent_ = SteadyClock::now();
    }
    AwaitTerminated(end_, hproc_, *termSent_ + std::chrono::milliseconds(kTermWaitMaxMS), raised_);
    std::optional<nb::python_error> later;
    std::optional<nb::python_error>& keep = raised_ ? later : raised_;
    try {
        if (!IsAlive(hproc_)) return false;
    } catch (nb::python_error& e) {
        keep.emplace(std::move(e));
    }
    native::CallMethodParkingOnHostEnd(hproc_, "kill");
    AwaitTerminated(end_, hproc_, SteadyClock::now() + std::chrono::milliseconds(kKillWaitMaxMS), keep);
    return true;
}

}  // namespace

// =============================================================================================
// The ends of this process's children
// =============================================================================================
// One thread of this process, started with its first child, waits in one poll() for the ends of
// all the children it watches and for a word on an event descriptor that the set changed. It runs
// no Python and holds nothing but its own lock, for a few instructions at a time; it blocks every
// signal, which are the main thread's to take. A child started from this process by fork() has
// no such thread: its watch starts afresh with its own first child, and the ends its parent
// watched are not watched there.
//
// What it watches of a child: a process descriptor, readable exactly when the child's end can be
// reported (the kernel makes the descriptor readable as it makes the child waitable). A child of
// the host's fork server is not this process's child: the server reports its end on the host's
// sentinel, whose readiness says the report is there. Where the kernel has no process descriptors,
// a child's own sentinel is readable a moment before its end can be reported (its descriptors are
// closed first): that moment is waited out in looks of kEndedLookMS.
class _XProcEndWatch {
public:
    static _XProcEndWatch& Get() {
        static auto* w = [] {
            auto* p = new _XProcEndWatch();  // never destroyed: the thread uses it to the process's end
            native::AtForkChild(&AfterForkInChild);
            return p;
        }();
        return *w;
    }

    // Watches `end_` from now on; false when it cannot (no thread could be started).
    bool Add(const std::shared_ptr<_XProcEnd>& end_) {
        native::Hold hold(lock_);
        if (!running_ && !StartThread()) return false;
        ends_.push_back(end_);
        Wake();
        return true;
    }

    void Forget(const _XProcEnd* end_) {
        native::Hold hold(lock_);
        const auto it = std::find_if(ends_.begin(), ends_.end(), [&](const auto& e_) { return e_.get() == end_; });
        if (it == ends_.end()) return;
        ends_.erase(it);
        Wake();
    }

private:
    // In a child forked from this process: no thread watches, and the parent's set is the
    // parent's (started afresh, not cleared: another thread may have been changing it at the fork).
    static void AfterForkInChild() TVK_NO_THREAD_SAFETY_ANALYSIS {
        _XProcEndWatch& w = Get();
        new (&w.ends_) std::vector<std::shared_ptr<_XProcEnd>>();
        if (w.wakeFd_ >= 0) ::close(w.wakeFd_);
        w.wakeFd_ = -1;
        w.running_ = false;
    }

    bool StartThread() TVK_REQUIRES(lock_) {
        if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) return false;
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);  // the new thread starts with this mask
        try {
            std::thread([this] { Run(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return running_;
    }

    void Wake() TVK_REQUIRES(lock_) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }

    // Whether the end of this process's child `pid_` can be reported now (one reaped already can).
    static bool Reportable(long long pid_) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
        return info.si_pid != 0;
    }

    void Run() {
        std::vector<std::shared_ptr<_XProcEnd>> watched;
        std::vector<struct pollfd> fds;
        std::vector<_XProcEnd*> closing;  // sentinels ready, ends not reportable yet
        for (;;) {
            int wake = -1;
            {
                native::Hold hold(lock_);
                watched = ends_;
                wake = wakeFd_;
            }
            fds.assign(1, pollfd{wake, POLLIN, 0});
            for (const auto& e : watched) {
                const bool bClosing = std::find(closing.begin(), closing.end(), e.get()) != closing.end();
                fds.push_back(pollfd{bClosing ? -1 : e->fd_, POLLIN, 0});  // a negative one is left out
            }
            const int r = ::poll(fds.data(), fds.size(), closing.empty() ? -1 : static_cast<int>(kEndedLookMS));
            if (r < 0 && errno != EINTR) return;  // cannot happen with valid arguments
            if (fds[0].revents != 0) {
                std::uint64_t n = 0;
                (void)!::read(wake, &n, sizeof n);
            }
            std::vector<std::shared_ptr<_XProcEnd>> ended;
            std::vector<_XProcEnd*> stillClosing;
            for (std::size_t i = 0; i < watched.size(); ++i) {
                _XProcEnd* e = watched[i].get();
                const bool bClosing = fds[i + 1].fd < 0;
                if (!bClosing && fds[i + 1].revents == 0) continue;
                if (e->bSentinelOfOwnChild_ && !Reportable(e->pid_))
                    stillClosing.push_back(e);
                else
                    ended.push_back(watched[i]);
            }
            closing.swap(stillClosing);
            if (!ended.empty()) {
                native::Hold hold(lock_);
                for (const auto& e : ended) std::erase(ends_, e);
            }
            for (const auto& e : ended) e->SetEnded();
            // The last references of ends let go meanwhile go here (their descriptors close).
            watched.clear();
        }
    }

    // Guards the ends watched, the event descriptor and whether the thread runs. A leaf
    // (lock_order.hpp): taken by a connection (under its mutex) and by the watching thread, which
    // holds nothing else. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock_{native::LockRow::eChildEndWatch};
    std::vector<std::shared_ptr<_XProcEnd>> ends_ TVK_GUARDED_BY(lock_);
    int wakeFd_ TVK_GUARDED_BY(lock_) = -1;
    bool running_ TVK_GUARDED_BY(lock_) = false;
};

_XProcEnd::~_XProcEnd() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<_XProcEnd> _XProcEnd::Watch(nb::handle hproc_) {
    auto end = std::make_shared<_XProcEnd>();
    nb::object pid = native::GetAttrParkingOnHostEnd(hproc_, "pid");
    if (!IsIntValue(pid)) return end;
    end->pid_ = nb::cast<long long>(pid);
    // A child of this process (not of the fork server), running or ended: nobody has reaped it yet,
    // since the caller holds the GIL from its start on.
    siginfo_t info{};
    const bool own = ::waitid(P_PID, static_cast<id_t>(end->pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    if (own) end->fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(end->pid_), 0));
    if (end->fd_ < 0) {
        end->fd_ = DupSentinel(hproc_);
        end->bSentinelOfOwnChild_ = own;
    }
    if (end->fd_ >= 0 && _XProcEndWatch::Get().Add(end)) end->watcher_ = static_cast<long long>(::getpid());
    return end;
}

bool _XProcEnd::Watched() const { return watcher_ != 0 && watcher_ == static_cast<long long>(::getpid()); }

void _XProcEnd::SetEnded() {
    ended_.store(true, std::memory_order_release);
    Announce();
}

void _XProcEnd::Announce() {
    changes_.fetch_add(1, std::memory_order_acq_rel);
    waiters_.WakeAll();
}

void _XProcEnd::Forget() {
    if (Watched()) _XProcEndWatch::Get().Forget(this);
}

native::Take _XProcEnd::AwaitChange(std::uint32_t mark_, std::chrono::nanoseconds timeout_,
                                    const native::EventMark* until_) {
    return native::WaitFor(waiters_, [&] { return Mark() != mark_; }, timeout_, until_);
}

native::Take _XProcEnd::AwaitEnd(std::chrono::nanoseconds timeout_) {
    return native::WaitFor(waiters_, [&] { return Ended(); }, timeout_);
}

// =============================================================================================
// A child ends with its parent
// =============================================================================================
// Whatever ends the parent (a signal it does not handle, a kill, a crash), its child ends with it
// and removes its named block, which nobody else would remove then: the parent removes it when it
// reads the child's end. Where the parent started the child itself (fork, spawn), the kernel sends
// the child the parent-death signal. It comes when the *thread* that started the child ends, which
// a task's thread does long before its process, so the child ends only once its parent process has
// changed (it was re-parented). A child of the host's fork server has the server as its parent,
// which outlives the application for as long as children hold its pipe: such a child waits on a
// process descriptor of the application instead, in a thread of its own that runs no Python.
namespace {
namespace parent_watch {

// The parent-death signal: a real-time signal that nothing else in the child uses.
int DeathSignal() { return SIGRTMIN + 7; }

// Written once, before the signal handler or the watching thread is set up; read by them only.
struct Watch {
    pid_t parent = 0;
    char block[256] = {};    // the block's name as the host names it ("/nubot_...")
    char untrack[384] = {};  // the line that tells the host's resource tracker the block is gone
    std::size_t untrackLen = 0;
    int trackerFd = -1;      // the pipe to that tracker (-1: none), known by its file identity
    dev_t trackerDev = 0;
    ino_t trackerIno = 0;
};
Watch g_watch;

// Ends the orphaned child. Async-signal-safe: it runs in the signal handler. The tracker is told
// only of a block this call removed (one that the parent removed had been forgotten by it), and
// only through the very pipe it was handed (a descriptor that the child reused meanwhile is left
// alone): it would otherwise report the block as leaked when it ends.
[[noreturn]] void EndOrphan() noexcept {
    if (g_watch.block[0] != '\0' && ::shm_unlink(g_watch.block) == 0 && g_watch.trackerFd >= 0) {
        struct stat st {};
        if (::fstat(g_watch.trackerFd, &st) == 0 && st.st_dev == g_watch.trackerDev && st.st_ino == g_watch.trackerIno)
            (void)!::write(g_watch.trackerFd, g_watch.untrack, g_watch.untrackLen);
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(128 + SIGKILL);  // not reached: a kill of oneself is delivered before it returns
}

void OnDeathSignal(int) {
    const int saved = errno;
    if (::getppid() != g_watch.parent) EndOrphan();
    errno = saved;
}

native::HostRef g_parentProcess{native::HostRef::kOnFirstUse, "multiprocessing.process", "parent_process"};
native::HostRef g_tracker{native::HostRef::kOnFirstUse, "multiprocessing.resource_tracker", "_resource_tracker"};

// The pipe to the host's resource tracker that this child inherited, if any.
void NoteTracker() {
    nb::object fd = nb::getattr(g_tracker(), "_fd", nb::none());
    struct stat st {};
    if (!IsIntValue(fd) || ::fstat(nb::cast<int>(fd), &st) != 0) return;
    g_watch.trackerFd = nb::cast<int>(fd);
    g_watch.trackerDev = st.st_dev;
    g_watch.trackerIno = st.st_ino;
}

// Sets the watch up in a child started by the host's child-process facility (nothing in any other
// process: a target run in place has no parent to end with). Needs the GIL.
void Start(nb::handle blockName_) {
    nb::object parent = g_parentProcess()();
    if (IsNone(parent)) return;
    nb::object pid = parent.attr("pid");
    if (!IsIntValue(pid) || nb::cast<long long>(pid) <= 1) return;
    g_watch.parent = static_cast<pid_t>(nb::cast<long long>(pid));
    if (native::IsStr(blockName_)) {
        const std::string name = nb::cast<std::string>(nb::str(blockName_));
        const int n = std::snprintf(g_watch.block, sizeof g_watch.block, "/%s", name.c_str());
        const int m = std::snprintf(g_watch.untrack, sizeof g_watch.untrack, "UNREGISTER:/%s:shared_memory\n", name.c_str());
        if (n > 0 && static_cast<std::size_t>(n) < sizeof g_watch.block && m > 0 &&
            static_cast<std::size_t>(m) < sizeof g_watch.untrack) {
            g_watch.untrackLen = static_cast<std::size_t>(m);
            NoteTracker();
        } else {
            g_watch.block[0] = '\0';  // a name too long for the buffers: the block is left to the parent
        }
    }
    if (::getppid() == g_watch.parent) {
        struct sigaction sa {};
        sa.sa_handler = &OnDeathSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (::sigaction(DeathSignal(), &sa, nullptr) != 0) return;
        // A child forked from a thread that blocks signals starts with that thread's mask.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, DeathSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::prctl(PR_SET_PDEATHSIG, DeathSignal());
        // A parent that ended before the signal was set sent none: the child sees its new parent.
        if (::getppid() != g_watch.parent) EndOrphan();
        return;
    }
    // The fork server's child, or a child whose parent has ended already.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, g_watch.parent, 0));
    if (fd < 0) {
        if (errno == ESRCH) EndOrphan();
        return;  // a kernel without process descriptors: no watch
    }
    std::thread([fd] {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        EndOrphan();
    }).detach();
}

}  // namespace parent_watch
}  // namespace

// =============================================================================================
// _XProcessTarget
// =============================================================================================
namespace {

// What the run found out about the callable.
struct Outcome {
    E errID = E::eDontCare;
    nb::object exitCode = nb::int_(0);
    nb::object suppliedData = nb::none();
};

bool IsDisallowed(nb::handle obj_) { return _PxsException::IsInstance(obj_, _EPxsXcpKind::eTargetSide); }

// The exception object carried as supplied data while the guide tracks child exceptions.
nb::object Carried(const _PxsTokenGuide& g_, nb::handle msg_, E errID_, nb::handle xcp_ = nb::handle()) {
    if (!g_._isTrackingProcessXcp()) return nb::none();
    return _PxsException::Create(_EPxsXcpKind::eTargetSide, msg_, Code(errID_), xcp_, nb::int_(g_._maxXcpPayloadSize()));
}

// The number of the child's seed (none for an object that is no seed).
nb::object SeedNumber(nb::handle seed_) {
    _PxsSeed* s = nullptr;
    return nb::try_cast<_PxsSeed*>(seed_, s) && s != nullptr ? nb::object(nb::int_(s->seed())) : nb::none();
}

// The outcome of an exception the callable raised (the host's exit request first, then a
// disallowed type, then anything else).
Outcome FromException(const _PxsTokenGuide& g_, const _PxsDataExchange& dx_, nb::handle xcp_) {
    Outcome o;
    nb::object seed = dx_.childRteSeed();
    if (PyErr_GivenExceptionMatches(xcp_.ptr(), PyExc_SystemExit)) {
        nb::object code = xcp_.attr("code");
        o.errID = E::eSysExitXcpByChildProcess;
        o.exitCode = IsIntValue(code) ? code : nb::int_(0);
        o.suppliedData = Carried(g_, FormatText(_EGilado::eLogMsg_XProcessTarget_TID_001, native::TypeName(xcp_),
                                                SeedNumber(seed)), o.errID, xcp_);
    } else if (IsDisallowed(xcp_)) {
        o.errID = E::eDisallowedXcpDataType;
        o.exitCode = Code(o.errID);
        o.suppliedData = Carried(g_, FormatText(_EGilado::eLogMsg_XProcessTarget_TID_003, seed, Text(xcp_)), o.errID);
    } else {
        o.errID = E::eOtherXcpByChildProcess;
        o.exitCode = Code(o.errID);
        o.suppliedData = Carried(g_, FormatText(_EGilado::eLogMsg_XProcessTarget_TID_001, native::TypeName(xcp_),
                                                SeedNumber(seed)), o.errID, xcp_);
    }
    return o;
}

// Calls `fn_` with the record's start arguments as the host's call syntax would
// (fn_(*args, **kwargs)): another sequence becomes a tuple, a missing or other mapping fails
// with the host's type error.
nb::object CallWithStartArgs(nb::handle fn_, const _PxsDataExchange& dx_) {
    nb::object args = nb::steal(PySequence_Tuple(dx_.childProcessStartArgs().ptr()));
    if (!args.is_valid()) throw nb::python_error();
    nb::object kw = dx_.childProcessStartKwargs();
    nb::object kwargs;
    if (PyDict_Check(kw.ptr())) {
        kwargs = kw;
    } else if (!IsNone(kw) && PyMapping_Check(kw.ptr())) {
        kwargs = nb::steal(PyDict_New());
        if (!kwargs.is_valid() || PyDict_Update(kwargs.ptr(), kw.ptr()) != 0) throw nb::python_error();
    } else {
        PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %s", Py_TYPE(kw.ptr())->tp_name);
        throw nb::python_error();
    }
    PyObject* r = PyObject_Call(fn_.ptr(), args.ptr(), kwargs.ptr());
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

// The guide for the parent's tracking switch: the one registered in this process when it has
// that switch, else a forced one (not registered).
nb::object GuideFor(bool bTracking_) {
    nb::object g = _PxsTokenGuide::_mstr();
    const _PxsTokenGuide* guide = _PxsTokenGuide::FromPython(g);
    if (guide == nullptr || guide->_isTrackingProcessXcp() != bTracking_) g = _PxsTokenGuide::Create(!bTracking_, true);
    return g;
}


native::HostRef g_currentProcess{native::HostRef::kOnFirstUse, "multiprocessing.process", "current_process"};

// The host objects that the entry looks up on first use, looked up in the parent before a start: a
// child started as a copy of the parent finds them in place, instead of each child looking them
// up anew (and paying for the pages that touches).
void LookUpForTheEntry() {
    g_currentProcess();
    parent_watch::g_parentProcess();
    parent_watch::g_tracker();
}
native::HostRef g_setSignal{"_signal", "signal"};
native::HostRef g_sigDfl{"_signal", "SIG_DFL"};

// The host process object that runs `self_` as its entry: this process is a child that the host's
// child-process facility started for it. None where the entry is called in place.
nb::object HostProcessOf(nb::handle self_) {
    nb::object proc = g_currentProcess()();
    nb::object target = nb::getattr(proc, "_target", nb::none());
    return target.is(self_) ? proc : nb::none();
}

// The host process object keeps its entry and arguments for the whole life of the child, in a
// global of the host's child-process package; where the interpreter finalises at the child's end
// (a child started fresh) that global outlives the finalisation, since the runtime keeps host
// functions of that package, and with them its globals, for the life of the process. Once the run
// has begun the host needs neither (the call holds its own references): the entry and its record
// then end with their run instead of outliving the interpreter.
void LetHostProcessGo(nb::handle proc_) {
    nb::setattr(proc_, "_target", nb::none());
    nb::setattr(proc_, "_args", nb::tuple());
}

// A child is ended with SIGTERM (a terminate, the framework's end) and, when it outlives its time
// to end, SIGKILL, which nothing can change. Whatever its parent set (a handler of its own, which a
// forked child inherits; SIG_IGN or a blocked SIGTERM, which a child started fresh inherits too),
// the child takes SIGTERM's default disposition, through the host's signal module so that its
// table agrees, and has it unblocked, before the application's target runs; a target may still
// install a handler of its own. The entry runs on the child's main thread, the only one that may
// change a disposition.
void TakeDefaultEndSignals() {
    if (native::IsMainThread()) g_setSignal()(g_sigTerm(), g_sigDfl());
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

_XProcessTarget::_XProcessTarget(nb::handle hpTarget_) : t_(native::OrNone(hpTarget_)) {}

nb::object _XProcessTarget::Run(nb::handle self_, nb::handle rteDX_) {
    native::RuntimeScope scope;  // the callable and the serialisation run host code
    if (nb::object proc = HostProcessOf(self_); !proc.is_none()) {
        LetHostProcessGo(proc);
        TakeDefaultEndSignals();
    }
    E errID = E::eDontCare;
    // The token's block, mapped here: the child needs nothing else of the host's shared memory.
    std::unique_ptr<_FwPxsChildBlock> token;
    nb::object guide, limit, exitData;
    _PxsDataExchange* dx = native::NativeOf<_PxsDataExchange>(rteDX_);

    if (!isValid()) {
        errID = E::eInvalidXprocessTarget;
    } else if (dx == nullptr || !dx->isValid()) {
        errID = E::eInvalidDXParam;
    } else {
        try {
            dx->AttchToChildProcess(rteDX_);
            token = _FwPxsTokenMgr::OpenChildBlock(dx->rteTokenName());
        } catch (nb::python_error& e) {
            // A failure of the exchange itself (an attached record, a token that cannot be
            // opened) is an exit status; anything else is no outcome of the exchange.
            if (!_PxsException::IsInstance(e.value())) throw;
            nb::object member = _PxsTXErrorIDs::_FromInt(_PxsException::code(e.value()), native::ToPy(E::eOpenRteToken));
            errID = native::MemberOf<E>(member).value_or(E::eOpenRteToken);
            token.reset();
        }
        if (token) parent_watch::Start(dx->rteTokenName());
    }

    if (token) {
        limit = dx->childProcessMaxSDSize();
        guide = GuideFor(Truth(dx->isXcpTrackingEnabled()));
        const _PxsTokenGuide& g = *_PxsTokenGuide::FromPython(guide);
        exitData = nb::cast(_ChildProcExitData());
        Outcome o;
        try {
            try {
                nb::object ret = CallWithStartArgs(t_, *dx);
                if (IsDisallowed(ret)) {
                    o.errID = E::eDisallowedSuppliedDataType;
                    o.suppliedData = Carried(
                        g, FormatText(_EGilado::eLogMsg_XProcessTarget_TID_002, dx->childRteSeed(), Text(ret)), o.errID);
                } else {
                    o.errID = E::eSuccess;
                    o.suppliedData = ret;
                }
            } catch (nb::python_error& e) {
                o = FromException(g, *dx, e.value());
            }
        } catch (...) {
            // The classification itself failed: the record is still released before it passes.
            dx->_CleanUp();
            throw;
        }
        errID = o.errID;
        _ChildProcExitData* xd = _ChildProcExitData::FromPython(exitData);
        xd->SetErrorID(native::ToPy(errID));
        xd->SetExitCode(o.exitCode);
        xd->SetExitData(o.suppliedData);
        dx->_CleanUp();
    }

    nb::object status = Code(errID);
    if (token && exitData.is_valid() && !IsNone(guide) && !IsNone(limit)) {
        nb::object failed = token->_WriteClose(exitData, guide, limit);
        if (!failed.is_none()) {
            // A failed write never ends the child as a success: without a code of its own (an
            // exception that recorded nothing) it is the write's failure status.
            nb::object code = _PxsException::code(failed);
            status = IsIntValue(code) ? code : Code(E::eWriteRteToken);
        }
    }
    return status;
}

void _XProcessTarget::_SetState(nb::handle state_) {
    if (!state_.is_valid() || !PyTuple_Check(state_.ptr()) || nb::len(state_) != 1)
        throw nb::value_error("_XProcessTarget: a state of one field is expected");
    t_ = nb::borrow(nb::borrow<nb::tuple>(state_)[0]);
}

int _XProcessTarget::Traverse(visitproc visit, void* arg) const {
    if (t_.is_valid()) Py_VISIT(t_.ptr());
    return 0;
}

void _XProcessTarget::Clear() { native::GcDrop(t_); }

// =============================================================================================
// _Latupin: class-level slot
// =============================================================================================
nb::object _Latupin::_pmiSlot() { return g_pmi != nullptr ? nb::borrow(g_pmi) : nb::none(); }

bool _Latupin::_IsUnAvailable() {
    nb::object slot = _pmiSlot();
    return slot.is_none() || PyLong_Check(slot.ptr());
}

std::shared_ptr<_IBomizap> _Latupin::_pmiInst() { return _InterfaceOf<_IBomizap>(_pmiSlot()); }

void _Latupin::_ReleaseSlotAtFinalisation() noexcept {
    PyObject* slot = g_pmi;
    g_pmi = nullptr;
    Py_XDECREF(slot);
}

bool _Latupin::_ClsDepInjection(_EDepInjCmd dinjCmd_, nb::handle ak_, nb::handle pmi_) {
    // A child forked while a run exists forgets the run's process manager, kept for good (locks.hpp).
    native::AtForkChildOfRun([] { g_pmi = nullptr; });
    bool changed = false;
    long long key = 0;
    int overflow = 0;
    const bool keyOK = IsIntValue(ak_) && (key = PyLong_AsLongLongAndOverflow(ak_.ptr(), &overflow), overflow == 0) &&
                       key == _DepInj::_AccessKey("_Latupin");
    if (PyErr_Occurred()) throw nb::python_error();
    auto store = [](nb::handle v_) {
        PyObject* old = g_pmi;
        g_pmi = nb::borrow(v_).release().ptr();
        Py_XDECREF(old);
    };
    if (!keyOK) {
        gofeze::_LogOEC(true, _EFwErrorCode::VFE_00953);
    } else if (_DepInj::isDeInject(dinjCmd_)) {
        nb::object slot = _pmiSlot();
        if (_InterfaceOf<_IBomizap>(slot)) {
            store(nb::int_(reinterpret_cast<std::uintptr_t>(slot.ptr())));
            changed = true;
        }
    } else if (_IsUnAvailable() && !IsNone(pmi_)) {
        store(pmi_);
        changed = true;
    }
    if (!changed) gofeze::_LogOEC(true, _EFwErrorCode::VFE_00955);
    return changed;
}

// =============================================================================================
// _Latupin: creation and queries
// =============================================================================================
_Latupin::~_Latupin() {
    if (owner_ != 0) Track(this, false);
    // A connection that goes without its clean-up (a cycle the collector freed) still removes its
    // child's named block, in the process that made it.
    if (!t_.is_valid() || t_.is_none() || !IsOwnProcess(owner_) || !native::PythonUsable() || !native::HoldsGil())
        return;
    try {
        _FwPxsToken::_CloseUnlink(t_);
    } catch (...) {
    }
    PyErr_Clear();
}

void _Latupin::_RemoveBlocksAtExit() {
    std::vector<nb::object> tokens;
    {
        LiveConnections& l = Live();
        native::Hold g(l.lock);
        for (const auto& [c, killed] : l.conns)
            if (IsOwnProcess(c->owner_) && c->t_.is_valid() && !c->t_.is_none()) tokens.push_back(c->t_);
    }
    for (nb::object& t : tokens) _FwPxsToken::_CloseUnlink(t);
}

void _Latupin::_EndAllChildren() {
    struct Child {
        _Latupin* conn;  // a key of the live connections only: never dereferenced from here on
        long long uid;
        nb::object h;
        std::shared_ptr<_ISupseb> agent;
        bool started;
    };
    std::vector<Child> children;
    {
        LiveConnections& l = Live();
        native::Hold g(l.lock);
        for (const auto& [c, killed] : l.conns)
            if (IsOwnProcess(c->owner_) && c->h_.is_valid() && !IsNone(c->h_) && c->a_)
                children.push_back({c, std::llabs(c->u_.value_or(0)), c->h_, c->a_.get(), false});
    }
    // In the order the children were made, as the framework's end goes over them.
    std::sort(children.begin(), children.end(), [](const Child& a_, const Child& b_) { return a_.uid < b_.uid; });
    // Started: the host gave the child a process ID (an attribute: the child is not looked at).
    for (Child& c : children) {
        try {
            c.started = !IsNone(native::GetAttrParkingOnHostEnd(c.h, "pid"));
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) throw;  // a closed host process object: collected
        }
    }
    // A further Ctrl-C kills every child at once, so that no wait of the steps below lasts: only a
    // signal, the host process object is not looked at (a thread inside its connection may be
    // doing that, and the host's objects are not made to be read from two threads at once).
    // The first interrupt is kept, to pass on at the end.
    std::optional<nb::python_error> interrupted;
    auto keep = [&](nb::python_error& e_) {
        if (!interrupted) interrupted.emplace(std::move(e_));
    };
    auto killAll = [&] {
        for (Child& c : children) {
            if (!c.started) continue;
            MarkKilledByGiveUp(c.conn);
            try {
                native::CallMethodParkingOnHostEnd(c.h, "kill");
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_Exception)) keep(e);  // else a closed host process object: collected
            }
        }
    };
    // A step on one agent, once more after an interrupt (the child is killed by then).
    auto step = [&](Child& c_, auto call_) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                call_(*c_.agent);
                return;
            } catch (nb::python_error& e) {
                if (e.matches(PyExc_Exception)) {
                    e.discard_as_unraisable("_Latupin: ending a child of a run given up");
                    return;
                }
                keep(e);
                killAll();
            }
        }
    };
    // The framework's end, through each child's agent (its lock, then its connection's mutex, in
    // their order; a thread of the abandoned run that is inside them, ending the same child, is
    // waited for): every child still running is sent the termination signal first, so that all
    // of them are given their time to end together, then terminated, killed once it outlived that
    // time; a child that ended by itself keeps its outcome; every agent is then detached.
    for (Child& c : children)
        if (c.started) step(c, [](_ISupseb& a_) { a_._SignalTermination(); });
    for (Child& c : children)
        if (c.started) step(c, [](_ISupseb& a_) { a_._Terminate(); });
    for (Child& c : children) step(c, [](_ISupseb& a_) { a_._DetachFromFW(); });
    if (interrupted) throw *interrupted;
}

_Latupin* _Latupin::FromPython(nb::handle obj_) { return native::NativeOf<_Latupin>(obj_); }

_PxsDataExchange* _Latupin::Record() const { return native::NativeOf<_PxsDataExchange>(dx_); }

nb::object _Latupin::Create(nb::handle xpa_, nb::handle target_, nb::handle aliasn_, nb::handle pname_,
                            nb::handle maxSDSize_) {
    nb::object obj = _NewInstance<_Latupin>();
    FromPython(obj)->_Construct(obj, xpa_, target_, aliasn_, pname_, maxSDSize_);
    return obj;
}

void _Latupin::_Construct(nb::handle self_, nb::handle xpa_, nb::handle target_, nb::handle aliasn_,
                          nb::handle pname_, nb::handle maxSDSize_) {
    if (_IsUnAvailable()) return;
    if (_Kunad::_IsStartMethodChanged()) {
        CleanUp();
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00113, gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Latupin_TID_001))));
        return;
    }
    if (!_InterfaceOf<_ISupseb>(xpa_)) {
        CleanUp();
        return;
    }
    if (!IsNone(aliasn_) && !_Marufe::IsValidAliasName(aliasn_)) {
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00248,
                            gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Latupin_TID_013, Text(aliasn_)))));
        CleanUp();
        return;
    }
    nb::object pname = nb::none();
    if (!IsNone(pname_)) {
        if (native::IsStr(pname_)) pname = nb::borrow(pname_).attr("strip")();
        if (!native::IsStr(pname) || PyUnicode_GET_LENGTH(pname.ptr()) == 0) {
            gofeze::_LogErrorEC(_EFwErrorCode::UE_00246,
                                gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Latupin_TID_004, Text(pname_)))));
            CleanUp();
            return;
        }
    }
    if (!_CallableSignature::IsSignatureMatchingXProcessTargetCallback(target_)) {
        CleanUp();
        return;
    }
    nb::tuple check = nb::borrow<nb::tuple>(_FwPxsTokenMgr::CheckSuppliedDataSize(maxSDSize_));
    if (!check[1].is_none()) {
        CleanUp();
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00252, gofeze::MsgArg(check[1]));
        return;
    }
    Register(self_, xpa_, target_, aliasn_, pname, check[0]);
}

void _Latupin::Register(nb::handle self_, nb::handle xpa_, nb::handle target_, nb::handle aliasn_, nb::handle pname_,
                        nb::handle size_) {
    const _TaskUID puid = _Marufe::GetNextProcessID();
    const long long running = puid.uniqueNumber.value_or(puid.id - kPUIDBase);

    nb::object token;
    try {
        token = _FwPxsTokenMgr::CreateToken(nb::int_(puid.id), size_);
    } catch (nb::python_error& e) {
        if (!_PxsException::IsInstance(e.value(), _EPxsXcpKind::eParentSide)) throw;
        nb::object msg = _PxsException::message(e.value());
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00251, gofeze::MsgArg(nb::handle(msg)));
        CleanUp();
        return;
    }
    nb::object dx;
    // Whatever leaves from here on, the token and the record made for the child go with it.
    auto releaseMade = [&] {
        if (_PxsDataExchange* d = native::NativeOf<_PxsDataExchange>(dx)) d->_CleanUp();
        _FwPxsToken::_CloseUnlink(token);
    };
    try {
        // The token manager's tracking query answers true while tracking is on: the record
        // stores it as its tracking-enabled flag.
        dx = nb::type<_PxsDataExchange>()(nb::cast(_PxsSeed::CheckCreateMasterSeed()), token.attr("_tokenName"), size_,
                                          nb::bool_(_FwPxsTokenMgr::IsXcpTrackingDisabled()));
    } catch (...) {
        releaseMade();
        CleanUp();
        throw;
    }
    const _PxsDataExchange* record = native::NativeOf<_PxsDataExchange>(dx);
    if (record == nullptr || !record->isValid()) {
        // The block goes first: the fatal report may leave as an exception.
        releaseMade();
        CleanUp();
        gofeze::_LogFatalEC(_EFwErrorCode::FE_00047, gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Latupin_TID_003))));
        return;
    }

    nb::object alias;
    const std::string number = std::to_string(running);
    if (IsNone(aliasn_)) {
        alias = Concat(_Runuti::GetText(_EGilado::eMisc_TNPrefix_Process), native::Str(number));
    } else {
        nb::object a = nb::borrow(aliasn_);
        const bool endsWithUnderscore = Truth(a.attr("endswith")(native::Str(_CommonDefines::_CHAR_SIGN_UNDERSCORE)));
        alias = endsWithUnderscore ? Concat(a, native::Str(number)) : a;
    }

    nb::object proc;
    try {
        LetGoOfTheParentsChildrenInForkedChildren();
        nb::object wrapper = _NewInstance<_XProcessTarget>(target_);
        nb::dict kw;
        kw["target"] = wrapper;
        kw["name"] = pname_;
        kw["args"] = nb::make_tuple(dx);
        kw["daemon"] = false;
        proc = g_process()(**kw);
        NoteMadeHostProcess(proc);
    } catch (...) {
        releaseMade();
        CleanUp();
        throw;
    }
    if (!PyBytes_Check(proc.attr("authkey").ptr())) {
        releaseMade();
        CleanUp();
        nb::object name = IsNone(pname_) ? alias : nb::borrow(pname_);
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00250,
                            gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Latupin_TID_018, name))));
        return;
    }

    a_.SetPy(xpa_);
    u_ = -puid.id;
    ma_ = std::make_shared<_Mutex>(native::LockRow::eProcessConnection);
    try {
        if (std::shared_ptr<_IBomizap> pmi = _pmiInst()) {
            pmi->_AddProcess(_InterfaceOf<_IXProcConn>(self_), *u_);
            if (!_PcIsSizerimSet()) {  // refused: the manager reports it
                releaseMade();
                CleanUp();
                return;
            }
        }
        nb::object holder = _Kizov::Create(proc);
        nb::object name = proc.attr("name");
        h_ = proc;
        n_ = name;
        t_ = token;
        dx_ = dx;
        an_ = alias;
        st_ = holder;
        owner_ = static_cast<long long>(::getpid());
        Track(this, true);
    } catch (...) {
        releaseMade();
        CleanUp();
        throw;
    }
}

nb::object _Latupin::_processPID() const {
    if (!isValid() || IsNone(h_)) return nb::none();
    return native::GetAttrParkingOnHostEnd(h_, "pid");
}

nb::object _Latupin::_processName() const { return isValid() ? native::OrNone(n_) : nb::none(); }

nb::object _Latupin::_processAliasName() const { return isValid() ? native::OrNone(an_) : nb::none(); }

nb::object _Latupin::_xprocessUID() const {
    if (!isValid() || !u_) return nb::none();
    return nb::int_(*u_ < 0 ? 0 : *u_);
}

void _Latupin::_ConfirmPUID() {
    if (isValid() && u_) u_ = -*u_;
}

nb::object _Latupin::ProcessText() const { return ProcessTextOf(_processAliasName(), _processPID()); }

nb::object _Latupin::Prefix() const { return PrefixOf(ProcessText()); }

nb::object _Latupin::ProcessTextOf(nb::handle alias_, nb::handle pid_) {
    return Concat(Concat(alias_, native::Str(":")), pid_);
}

nb::object _Latupin::PrefixOf(nb::handle processText_) {
    return Text(FormatText(_EGilado::eLogMsg_Latupin_TID_002, processText_));
}

// =============================================================================================
// _Latupin: start
// =============================================================================================
bool _Latupin::_StartProcess(nb::handle args_, nb::handle kwargs_) {
    if (!isValid()) return false;
    nb::object holder = st_;  // kept: a clean-up may run meanwhile
    _Kizov* st = Holder();
    std::optional<_EPState> s = st != nullptr ? st->GetPStateID() : std::nullopt;
    if (!s || _PStates::isPStarted(*s)) return false;
    if (!_IsPMISet()) return false;

    _MutexHold hold(ma_);
    if (!hold.held() || !isValid()) return false;
    nb::object dx = dx_;
    _PxsDataExchange* record = Record();
    if (record == nullptr || !record->_SetPStartArgs(args_, kwargs_)) return false;
    if (!_PcIsSizerimSet()) {
        if (std::shared_ptr<_IBomizap> pmi = _pmiInst()) pmi->_AddProcess(_InterfaceOf<_IXProcConn>(_PyFace()), u_.value_or(0));
        if (!_PcIsSizerimSet()) {
            CleanUp();
            return false;
        }
    }
    // No child is started once the life cycle has left normal operation, whether the connection
    // registered now or at its creation.
    if (!_PcIsSizerimModeNormal()) {
        gofeze::_LogInfo(gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Bomizap_TID_003, ProcessText()))));
        return false;
    }
    nb::object h = h_;
    PreloadRuntimeInForkServer();
    LookUpForTheEntry();
    native::CallMethodParkingOnHostEnd(h, "start");
    // At once, with the GIL held since the start: nobody has reaped the child yet.
    end_ = _XProcEnd::Watch(h);
    n_ = native::GetAttrParkingOnHostEnd(h, "name");
    st->SetGetPStateID(_EPState::ePRunning);
    return true;
}

// =============================================================================================
// _Latupin: state polling and result collection
// =============================================================================================
std::optional<_EPState> _Latupin::_GetPState() {
    if (!isValid()) return std::nullopt;
    if (!_PcIsSizerimModeNormal()) return std::nullopt;
    std::shared_ptr<_Mutex> ma = ma_;  // released with the connection after a final state
    std::optional<_EPState> state;
    std::optional<AgentNotice> notice;
    try {
        _MutexHold hold(ma_);
        if (!hold.held() || !isValid()) return std::nullopt;  // released meanwhile
        state = _EvaluatePState(false, notice);
    } catch (...) {
        if (notice && !native::CaughtForcedUnwind()) notice->Tell();  // found before a later step raised
        throw;
    }
    if (notice) notice->Tell();
    if (state && _PStates::isPTerminated(*state)) Release(ma);
    return state;
}

void _Latupin::AgentNotice::Tell() const { agent->_OnPTerminated(native::ToPy(state), xc, sd); }

void _Latupin::Release(const std::shared_ptr<_Mutex>& mtx_) {
    _CleanUpConn(true);
    CleanUp();
    if (mtx_) mtx_->CleanUp();
}

std::optional<_EPState> _Latupin::_EvaluatePStateHeld(bool bTermByCmd_) {
    std::optional<_EPState> state;
    std::optional<AgentNotice> notice;
    try {
        _MutexHold hold(ma_);
        if (!hold.held() || !isValid()) return std::nullopt;
        state = _EvaluatePState(bTermByCmd_, notice);
    } catch (...) {
        if (notice && !native::CaughtForcedUnwind()) notice->Tell();  // found before a later step raised
        throw;
    }
    if (notice) notice->Tell();
    return state;
}

std::optional<_EPState> _Latupin::_EvaluatePState(bool bTermByCmd_, std::optional<AgentNotice>& notice_, bool bKilled_) {
    nb::object holder = st_;
    _Kizov* st = Holder();
    if (st == nullptr) return std::nullopt;
    const std::optional<std::pair<_EPState, bool>> read = st->GetPStateIDAndAliveness();
    if (!read) return std::nullopt;
    const _EPState cur = read->first;
    if (!_PStates::isPStarted(cur) || _PStates::isPTerminated(cur)) return cur;
    if (IsNone(n_) && !IsNone(h_)) n_ = native::GetAttrParkingOnHostEnd(h_, "name");

    E errID = E::eDontCare;
    // A child that the give-up of a run killed ended by command (see _EndAllChildren).
    const bool killed = KilledByGiveUp(this);
    bKilled_ = bKilled_ || killed;
    if (!bTermByCmd_) {
        // A child that still runs may still be writing its token: it is not looked at before the
        // host reports the child ended. The holder's read asked the host already: a child alive
        // then is running (the state was read under the mutex that every store takes).
        if (read->second) return cur;
        nb::tuple ec = _FetchExitCode(h_);
        if (Truth(ec[0])) return cur;
        // A child that ended after it was sent the termination signal ended by command.
        if (termSent_ || killed)
            bTermByCmd_ = true;
        else
            errID = PollReadiness();
        return Evaluate(errID, bTermByCmd_, bKilled_, notice_, ec);
    }
    return Evaluate(errID, bTermByCmd_, bKilled_, notice_);
}

E _Latupin::PollReadiness() {
    if (IsNone(t_)) return E::eDontCare;
    // One look: the child is asked only once the host reports it ended, and a child writes its
    // token before it ends, so a token that is not ready now never becomes ready.
    nb::object r = _FwPxsToken::_IsReadyToLoad(t_);
    return native::MemberOf<E>(r).value_or(E::eLowLevelTokenError);
}

nb::object _Latupin::ReadToken() {
    if (IsNone(t_)) return nb::none();
    nb::object payload;
    try {
        payload = _FwPxsToken::_ReadUnlink(t_);
    } catch (nb::python_error& e) {
        if (!_PxsException::IsInstance(e.value())) throw;
        payload = nb::borrow(e.value());
    }
    if (!payload.is_none() && _ChildProcExitData::FromPython(payload) == nullptr && !_PxsException::IsInstance(payload)) {
        nb::object msg = Concat(Prefix(), FormatText(_EGilado::eLogMsg_Latupin_TID_016, native::TypeName(payload)));
        payload = _PxsException::Create(_EPxsXcpKind::eParentSide, msg, Code(E::eUnexpectedTokenPayload));
    }
    return payload;
}

std::optional<_EPState> _Latupin::Evaluate(E errID_, bool bTermByCmd_, bool bKilled_,
                                           std::optional<AgentNotice>& notice_,
                                           const std::optional<nb::tuple>& ended_) {
    nb::object holder = st_;
    _Kizov* st = Holder();
    // The prefix names the child as it is now (its process ID goes with the host process object
    // below), made only for a report.
    const nb::object alias = _processAliasName(), pid = _processPID();
    nb::object prefix;
    std::vector<Report> reports;
    auto report = [&](Report::Kind kind_, std::optional<_EFwErrorCode> code_, nb::handle text_) {
        if (!prefix.is_valid()) prefix = PrefixOf(ProcessTextOf(alias, pid));
        reports.push_back({kind_, code_, Concat(prefix, text_)});
    };
    auto error = [&](_EFwErrorCode code_, nb::handle text_) { report(Report::Kind::eError, code_, text_); };
    auto warning = [&](nb::handle text_) { report(Report::Kind::eWarning, std::nullopt, text_); };

    const nb::tuple ec = ended_ ? *ended_ : _FetchExitCode(h_);
    bool alive = Truth(ec[0]);
    nb::object xc = ec[1];
    const bool ended = bTermByCmd_ || !alive;
    // What the host said of an ended child holds for its close below; a live one is asked again.
    const std::optional<nb::tuple> known = alive ? std::nullopt : std::optional<nb::tuple>(ec);
    nb::object sd = nb::none();
    std::optional<_EPState> state;

    if (bTermByCmd_) {
        errID_ = E::eDontCare;  // the token is not read after a terminate command
        st->_UnsetHostProcess();
        nb::tuple closed = CloseHost(false, known);
        alive = Truth(closed[0]);
        xc = closed[1];
        // The line tells the child's state after the terminate: only a child still alive (even
        // a killed one that the kernel has not let go of yet) is "still running"; a child that
        // was killed and is gone ended by command like one that took the signal.
        if (alive)
            report(Report::Kind::eUrgentWarning, std::nullopt,
                   FormatText(_EGilado::eLogMsg_Latupin_TID_014,
                              nb::int_(kTermWaitMaxMS + (bKilled_ ? kKillWaitMaxMS : 0))));
        else
            warning(_Runuti::GetText(_EGilado::eLogMsg_Latupin_TID_015));
    }

    if (errID_ != E::eDontCare) {
        state = _EPState::ePFailed;
        if (errID_ == E::eLowLevelTokenError) {
            xc = Code(E::eLowLevelTokenError);
            error(_EFwErrorCode::UE_00249, _Runuti::GetText(_EGilado::eLogMsg_Latupin_TID_017));
        } else {
            nb::object payload = ReadToken();
            if (_PxsDataExchange* d = Record()) d->_CleanUp();
            dx_ = nb::none();
            t_ = nb::none();
            if (!IsNone(h_)) {
                st->_UnsetHostProcess();
                nb::tuple closed = CloseHost(false, known);
                alive = Truth(closed[0]);
                xc = closed[1];
            }
            if (_PxsException::IsInstance(payload)) {
                xc = _PxsException::code(payload);
                if (_PxsException::IsInstance(payload, _EPxsXcpKind::eParentSide))
                    error(_EFwErrorCode::UE_00115, FormatText(_EGilado::eLogMsg_Latupin_TID_008, Text(payload)));
                else
                    error(_EFwErrorCode::UE_00254, FormatText(_EGilado::eLogMsg_Latupin_TID_020, Text(payload)));
            } else if (payload.is_none()) {
                if (IsNone(xc)) xc = Code(E::eWriteRteToken);
                error(_EFwErrorCode::UE_00253, _Runuti::GetText(_EGilado::eLogMsg_Latupin_TID_019));
            } else {
                const _ChildProcExitData& xd = *_ChildProcExitData::FromPython(payload);
                sd = xd.exitData();
                xc = xd.exitCode();
                if (_PxsException::IsInstance(sd, _EPxsXcpKind::eTargetSide)) {
                    xc = _PxsException::code(sd);
                    error(_EFwErrorCode::UE_00255, FormatText(_EGilado::eLogMsg_Latupin_TID_006, Text(sd)));
                } else if (!xd.isProcessSucceeded()) {
                    error(_EFwErrorCode::UE_00116, FormatText(_EGilado::eLogMsg_Latupin_TID_007, xc,
                                                              _PxsTXErrorIDs::compactName(xd.errorID())));
                } else {
                    state = _EPState::ePDone;
                }
            }
        }
    } else if (ended) {
        nb::object text;
        if (IsIntValue(xc)) {
            // Only the termination signal is named, and the kill of a terminate that had to kill:
            // every other code is shown as the number it is.
            const bool named = EqualsInt(xc, -SigTerm()) || (bKilled_ && EqualsInt(xc, -SigKill()));
            nb::object shown = named ? _PxsTXErrorIDs::_FromInt2Str(xc) : xc;
            text = FormatText(_EGilado::eLogMsg_Latupin_TID_011, shown);
        } else {
            nb::object v = Code(E::eInvalidExitCodeByHostProc);
            text = FormatText(_EGilado::eLogMsg_Latupin_TID_010, Text(xc), v);
            xc = v;
        }
        if (EqualsInt(xc, 0)) {
            state = bTermByCmd_ ? _EPState::ePTermByCmd : _EPState::ePDone;
            warning(text);
        } else if (bTermByCmd_ || EqualsInt(xc, -SigTerm())) {
            state = _EPState::ePTermByCmd;
            warning(text);
        } else {
            state = _EPState::ePFailed;
            error(_EFwErrorCode::UE_00247, text);
        }
    } else {
        state = st->GetPStateID();
    }

    if (state) {
        if (st->GetPStateID() != state) st->SetGetPStateID(*state);
        if (_PStates::isPTerminated(*state) && a_) notice_ = AgentNotice{a_.pin(), *state, xc, sd};
    }
    PutOut(reports);
    return state;
}

// =============================================================================================
// _Latupin: join, terminate, detach
// =============================================================================================
bool _Latupin::_JoinProcess(nb::handle timeout_) {
    if (!isValid()) return false;
    if (!_PcIsSizerimModeNormal()) return false;
    std::shared_ptr<_ISupseb> agent = a_.get();
    if (!agent || !agent->_isAttachedToFW()) return false;
    // An ended child is found by the wait's first look (each look polls the child).
    if (!agent->_isStarted()) return true;

    // The deadline on the monotonic clock; none without a time-out (or one of no length). A finite
    // time-out under 1 ms counts as 1 ms.
    std::optional<SteadyClock::time_point> deadline;
    if (!IsNone(timeout_)) {
        _TimeoutPtr to = _Timeout::TimespanToTimeout(timeout_);
        if (!to) return false;
        if (to->isFiniteTimeout()) {
            const auto span = std::chrono::nanoseconds(to->toNSec().value_or(0));
            if (span.count() > 0)
                deadline = SteadyClock::now() + std::max<std::chrono::nanoseconds>(span, std::chrono::milliseconds(1));
        }
    }
    // The texts of a report name the child as it is now (made only for one).
    const nb::object alias = _processAliasName(), pid = _processPID();
    // What ends the wait: the child's end, a release of the connection (another thread's terminate
    // or detach), the life cycle's change of mode and, on a task's thread, a stop or cancel request
    // of that task. Only an end that this process does not watch is looked at again after each
    // pass of the join's own length.
    const std::shared_ptr<_XProcEnd> end = end_ ? end_ : std::make_shared<_XProcEnd>();
    const _AbsKozofu::JoinWake wake(end->Waiters(), end->Changes());
    bool result = false;
    try {
        for (;;) {
            // Read before the looks below: a change after them ends the wait.
            const std::uint32_t mark = end->Mark();
            const native::EventMark mode{&_LcModeChange(), _LcModeChange().Mark()};
            agent = a_.get();
            if (!agent || agent->_isTerminated()) {
                result = true;
                break;
            }
            if (!agent->_isAttachedToFW()) {
                // The termination notice, delivered by another thread's poll between the two
                // looks, detaches the agent too: its state is read once more, not taken as a
                // detach from the framework.
                result = agent->_isTerminated();
                break;
            }
            // A task that has to end now (asked to stop, or ceasing in the shut-down) does not wait
            // through it: its own end is what is waited for.
            if (_AbsKozofu::IsCallerCeasing()) break;
            std::chrono::nanoseconds left(-1);
            if (deadline) {
                left = *deadline - SteadyClock::now();
                if (left.count() <= 0) break;
            }
            if (!end->Watched()) {
                const std::chrono::nanoseconds pass = std::chrono::milliseconds(kJoinPassMS);
                left = left.count() < 0 ? pass : std::min(left, pass);
            }
            if (end->AwaitChange(mark, left, &mode) == native::Take::eInterrupted) throw nb::python_error();
        }
    } catch (nb::python_error& e) {
        const nb::object processText = ProcessTextOf(alias, pid);
        if (e.matches(PyExc_KeyboardInterrupt)) {
            nb::object msg = FormatText(_EGilado::eMisc_Shared_KeyboardInterrupt, PrefixOf(processText),
                                        FormatText(_EGilado::eLogMsg_Latupin_TID_012, processText));
            pufum::_BookKBI(msg);
        } else if (e.matches(PyExc_Exception)) {
            kafura::_LogUrgentWarning(FormatText(_EGilado::eLogMsg_Latupin_TID_023, processText, Text(e.value())), true);
            gofeze::_LogOEC(true, _EFwErrorCode::VFE_00969);
        } else {
            throw;  // a request to end the process is not the join's to swallow
        }
    }
    return result;
}

bool _Latupin::_TerminateProcess() {
    if (!isValid()) return false;
    std::shared_ptr<_Mutex> ma = ma_;  // released with the connection after a final state
    std::optional<_EPState> state;
    std::optional<AgentNotice> notice;
    std::optional<nb::python_error> interrupted;
    try {
        _MutexHold hold(ma_);
        if (!hold.held() || !isValid()) return false;
        nb::object holder = st_;
        _Kizov* st = Holder();
        std::optional<_EPState> cur = st != nullptr ? st->GetPStateID() : std::nullopt;
        if (!cur || !_PStates::isPStarted(*cur)) return false;
        if (_PStates::isPTerminated(*cur)) return true;
        // A child that has ended already keeps its own outcome: it is read as a poll would
        // (one that ended after an earlier termination signal ended by command).
        nb::object h = h_;
        if (!IsNone(h) && Truth(native::CallMethodParkingOnHostEnd(h, "is_alive"))) {
            // The child is given time to end: read at once it is nearly always still alive, and
            // its outcome would be an exit status that says nothing. It is gone when this returns.
            const bool killed = EndChild(end_, h, termSent_, interrupted);
            state = _EvaluatePState(true, notice, killed);
        } else {
            state = _EvaluatePState(false, notice);
        }
    } catch (...) {
        if (notice && !native::CaughtForcedUnwind()) notice->Tell();  // found before a later step raised
        throw;
    }
    if (notice) notice->Tell();
    if (state && _PStates::isPTerminated(*state)) Release(ma);
    if (interrupted) throw *interrupted;
    return true;
}

bool _Latupin::_SignalTermination() {
    if (!isValid()) return false;
    _MutexHold hold(ma_);
    if (!hold.held() || !isValid()) return false;
    if (termSent_) return false;
    nb::object holder = st_;
    _Kizov* st = Holder();
    std::optional<_EPState> cur = st != nullptr ? st->GetPStateID() : std::nullopt;
    if (!cur || !_PStates::isPStarted(*cur) || _PStates::isPTerminated(*cur)) return false;
    nb::object h = h_;
    if (IsNone(h) || !Truth(native::CallMethodParkingOnHostEnd(h, "is_alive"))) return false;
    native::CallMethodParkingOnHostEnd(h, "terminate");
    termSent_ = SteadyClock::now();
    return true;
}

std::optional<_EPState> _Latupin::_DetachFromFW() {
    if (!isValid()) return std::nullopt;
    std::shared_ptr<_Mutex> ma = ma_;  // cleaned up with the connection
    std::optional<_EPState> state;
    std::optional<AgentNotice> notice;
    try {
        _MutexHold hold(ma_);
        if (!hold.held() || !isValid()) return std::nullopt;
        // A child found ended by this last look reports its outcome to the agent like any
        // other: its exit code and what it returned or raised are read from its token here and
        // would be lost otherwise.
        state = _EvaluatePState(false, notice);
        a_.reset();
        _CleanUpConn(true);
    } catch (...) {
        if (notice && !native::CaughtForcedUnwind()) notice->Tell();  // found before a later step raised
        throw;
    }
    if (notice) notice->Tell();
    CleanUp();
    if (ma) ma->CleanUp();
    return state;
}

nb::object _Latupin::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    return FormatText(_EGilado::eLatupin_ToString_01, _processAliasName(), _processName(), native::OrNone(dx_));
}

// =============================================================================================
// _Latupin: host process object and clean-up
// =============================================================================================
nb::tuple _Latupin::_FetchExitCode(nb::handle hproc_) {
    if (IsNone(hproc_)) return nb::make_tuple(false, nb::none());
    const bool alive = Truth(native::CallMethodParkingOnHostEnd(hproc_, "is_alive"));
    nb::object xc = alive ? nb::none() : native::GetAttrParkingOnHostEnd(hproc_, "exitcode");
    return nb::make_tuple(alive, xc);
}

nb::tuple _Latupin::_CloseHostProc(bool bWait_) {
    if (!isValid() || IsNone(h_)) return nb::make_tuple(false, nb::none());
    return CloseHost(bWait_);
}

nb::tuple _Latupin::CloseHost(bool bWait_, const std::optional<nb::tuple>& ended_) {
    nb::object h = std::move(h_);
    h_ = nb::none();  // dropped at once, closed or not
    if (IsNone(h)) return nb::make_tuple(false, nb::none());
    nb::tuple ec = ended_ ? *ended_ : _FetchExitCode(h);
    if (bWait_ && Truth(ec[0])) {
        // A child still running is given up to kCloseWaitMaxMS to end: the wait ends with it.
        AwaitEnd(end_, h, SteadyClock::now() + std::chrono::milliseconds(kCloseWaitMaxMS), kCloseWaitStepMS);
        ec = _FetchExitCode(h);
    }
    if (!Truth(ec[0])) {
        try {
            native::CallMethodParkingOnHostEnd(h, "close");
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    return ec;
}

void _Latupin::_CleanUpConn(bool bSkipMtx_) {
    std::optional<nb::python_error> interrupted;
    if (isValid()) {
        std::shared_ptr<_Mutex> ma = std::move(ma_);  // invalid from here on
        if (!bSkipMtx_) ma->CleanUp();
        if (!IsNone(h_)) {
            // An interrupt during the wait for the child still lets the rest be released.
            try {
                CloseHost(true);
            } catch (nb::python_error& e) {
                interrupted.emplace(std::move(e));
            }
        }
        if (!IsNone(t_)) {
            // A copy of the connection in a child of this process leaves the parent's block alone.
            if (IsOwnProcess(owner_))
                _FwPxsToken::_CloseUnlink(t_);
            else
                _FwPxsToken::_Close(t_);
        }
        if (owner_ != 0) Track(this, false);
        if (_PxsDataExchange* d = Record()) d->_CleanUp();
        if (_Kizov* st = Holder()) {
            nb::object holder = st_;
            st->CleanUp();
        }
        a_.reset();
        n_ = nb::none();
        t_ = nb::none();
        u_.reset();
        termSent_.reset();
        h_ = nb::none();
        an_ = nb::none();
        dx_ = nb::none();
        st_ = nb::none();
        // A child that runs on is no longer watched; a join waiting meanwhile finds the release.
        if (std::shared_ptr<_XProcEnd> end = std::move(end_)) {
            end->Forget();
            end->Announce();
        }
    }
    _Pitsom::_CleanUp();
    if (interrupted) throw *interrupted;
}

int _Latupin::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Pitsom::_GcTraverse(visit, arg)) return r;
    if (int r = a_.Traverse(visit, arg)) return r;
    // The token is left out: it holds nothing that leads back here, and it stays until the
    // connection goes, which then removes its block.
    for (const nb::object* f : {&n_, &an_, &h_, &st_, &dx_})
        if (f->is_valid()) Py_VISIT(f->ptr());
    return 0;
}

void _Latupin::_GcClear() {
    _Pitsom::_GcClear();
    a_.Clear();
    for (nb::object* f : {&h_, &st_, &dx_})
        if (f->is_valid()) native::GcDrop(*f);
}

}  // namespace tarvikrte
