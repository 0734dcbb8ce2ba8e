"""The host thread object a framework task makes for itself: the same object, field for field, as
the host's threading.Thread constructor makes, whichever way the runtime builds it; the host's own
constructor when the threading module's classes are not the ones the runtime checked."""

import threading
import weakref

import pytest

from kz_helpers import Worker, new_task, start, timeout_ms


class Body:
    def run(self):
        pass


def host_made(name, daemon):
    """What the host's constructor makes for a target (a bound method, as a task's thread body is)
    and a name, for a creator that is a daemon thread or not."""
    return threading.Thread(target=Body().run, name=name, daemon=daemon)


def shape(o):
    """The instance fields of `o` in order, each with the type of its value."""
    return [(k, type(v)) for k, v in vars(o).items()]


def made_in(daemon):
    """A new task made in a thread that is a daemon or not; the task."""
    out = {}
    maker = threading.Thread(target=lambda: out.update(task=new_task()), daemon=daemon)
    maker.start()
    maker.join(60)
    return out["task"]


@pytest.mark.parametrize("daemon", [False, True])
def test_the_thread_of_a_task_is_the_one_the_host_makes(daemon):
    t = made_in(daemon)
    th = t.dHThrd
    ref = host_made(t.dtaskName, daemon)
    assert type(th) is threading.Thread and shape(th) == shape(ref)
    assert shape(th._started) == shape(ref._started) and shape(th._started._cond) == shape(ref._started._cond)
    assert th.name == t.dtaskName and th.daemon is daemon and th.ident is None and th.native_id is None
    assert not th.is_alive() and not th._started.is_set() and th._args == () and th._kwargs == {}
    assert th._stderr is ref._stderr and th in threading._dangling and repr(th) == repr(ref).replace(ref.name, th.name)
    # each thread has its own start event, condition, lock and list of waiters
    assert th._started._cond._lock is not ref._started._cond._lock and th._kwargs is not ref._kwargs
    assert th._started._cond.acquire == th._started._cond._lock.acquire
    # the thread starts, runs the task, is seen by the host while it runs and is joined
    ok, handshake = start(t)
    assert ok and handshake and th.is_alive() and th in threading.enumerate() and th.native_id is not None
    assert t.StopTask() and t.JoinTask(timeout_ms(30000))
    th.join(30)
    assert not th.is_alive() and th not in threading.enumerate()
    t.CleanUp()


def test_a_creator_whose_class_answers_its_daemon_flag_itself_is_asked_it():
    # The host's constructor reads the creator's daemon flag through its property: a thread class
    # that answers it otherwise than its field is asked, as the host asks it.
    class OwnFlag(threading.Thread):
        @property
        def daemon(self):
            return not self._daemonic

    out = {}
    maker = OwnFlag(target=lambda: out.update(task=new_task()), daemon=False)
    maker.start()
    maker.join(60)
    t = out["task"]
    assert t.dHThrd.daemon is True and t.dHThrd._daemonic is True
    t.CleanUp()


def test_changed_host_classes_leave_the_thread_to_the_hosts_constructor(monkeypatch):
    new_task().CleanUp()  # the runtime has looked at the host's classes

    class OwnEvent(threading.Event):
        pass

    monkeypatch.setattr(threading, "Event", OwnEvent)
    t = new_task()
    th = t.dHThrd
    assert type(th._started) is OwnEvent and shape(th) == shape(host_made(t.dtaskName, False))
    ok, handshake = start(t)
    assert ok and handshake and t.StopTask() and t.JoinTask(timeout_ms(30000))
    t.CleanUp()
    monkeypatch.undo()
    t = new_task()
    assert type(t.dHThrd._started) is threading.Event
    t.CleanUp()


def test_the_thread_takes_the_helpers_the_threading_module_holds_now(monkeypatch):
    # The host's constructor reads the module's helpers as its globals at every construction: a
    # replaced excepthook factory and a replaced set of dangling threads are the ones used.
    new_task().CleanUp()  # the runtime has looked at the host's classes
    made = []
    own = threading._make_invoke_excepthook

    def make_hook():
        made.append(own())
        return made[-1]

    dangling = weakref.WeakSet()
    monkeypatch.setattr(threading, "_make_invoke_excepthook", make_hook)
    monkeypatch.setattr(threading, "_dangling", dangling)
    t = new_task()
    th = t.dHThrd
    assert made == [th._invoke_excepthook] and th in dangling and len(dangling) == 1
    ref = host_made(t.dtaskName, False)
    assert made == [th._invoke_excepthook, ref._invoke_excepthook] and ref in dangling
    monkeypatch.undo()
    t.CleanUp()
    t = new_task()
    assert t.dHThrd in threading._dangling and t.dHThrd not in dangling and len(made) == 2
    t.CleanUp()


def test_a_worker_runs_on_the_thread_it_was_made_with():
    rbl = Worker()
    t = new_task(rbl)
    th = t.dHThrd
    ok, handshake = start(t)
    assert ok and handshake and rbl.cycle.wait(30) and rbl.seen == (th, t)
    assert t.StopTask() and t.JoinTask(timeout_ms(30000))
    t.CleanUp()


def test_a_replaced_thread_constructor_makes_the_thread(monkeypatch):
    new_task().CleanUp()  # the runtime has looked at the host's classes
    seen = []
    own = threading.Thread.__init__

    def init(self, *args, **kwargs):
        seen.append(kwargs.get("name"))
        own(self, *args, **kwargs)

    monkeypatch.setattr(threading.Thread, "__init__", init)
    t = new_task()
    assert seen == [t.dtaskName] and t.dHThrd.name == t.dtaskName
    t.CleanUp()


class Seer(Worker):
    """A worker that records, on its first cycle, what the host's thread functions answer on the
    task's thread."""

    def _RunExecutable(self):
        if self.runs == 0:
            cur = threading.current_thread()
            self.host = dict(current=cur, ident=threading.get_ident(), native_id=threading.get_native_id(),
                             listed=cur in threading.enumerate(), active=threading._active.get(cur.ident) is cur,
                             limbo=cur in threading._limbo, alive=cur.is_alive())
        return super()._RunExecutable()


def test_the_started_thread_is_the_hosts_in_every_host_view():
    rbl = Seer()
    t = new_task(rbl)
    th = t.dHThrd
    ok, handshake = start(t)
    assert ok and handshake and rbl.cycle.wait(30)
    seen = rbl.host
    assert seen["current"] is th and seen["ident"] == th.ident and seen["native_id"] == th.native_id
    assert seen["listed"] and seen["active"] and not seen["limbo"] and seen["alive"]
    # the start's wait on the start event left its condition as the host's own wait does: the
    # condition's lock given back, no waiter left listed, the event set
    cond = th._started._cond
    assert not cond._lock.locked() and len(cond._waiters) == 0 and th._started.is_set()
    assert th.is_alive() and th in threading.enumerate() and th not in threading._limbo
    assert t.StopTask() and t.JoinTask(timeout_ms(30000))
    th.join(30)
    assert not th.is_alive() and th not in threading.enumerate() and th.ident not in threading._active
    t.CleanUp()


def test_a_python_subclass_of_the_host_thread_starts_as_the_host_starts_it():
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe

    seen = {}

    class Own(threading.Thread):
        def run(self):
            seen.update(current=threading.current_thread(), listed=self in threading.enumerate())

    th = Own(name="own")
    assert marufe._Marufe._StartHThread(th) is True
    th.join(30)
    assert seen == {"current": th, "listed": True} and not th.is_alive() and th not in threading._limbo
    with pytest.raises(RuntimeError, match="threads can only be started once"):
        marufe._Marufe._StartHThread(th)


@pytest.mark.parametrize("where", ["Thread.start", "Event.wait", "Condition.wait"])
def test_a_replaced_start_or_wait_of_the_host_is_the_one_that_runs(monkeypatch, where):
    # the start runs as the host's own code only while those methods are the host's: a replaced
    # one is called, as the host's start would call it
    t = new_task()  # the runtime has looked at the host's classes and started a thread
    assert start(t) == (True, True) and t.StopTask() and t.JoinTask(timeout_ms(30000))
    t.CleanUp()
    cls_name, name = where.split(".")
    cls = getattr(threading, cls_name)
    own = getattr(cls, name)
    calls = []

    def replaced(self, *args, **kwargs):
        calls.append(type(self).__name__)
        return own(self, *args, **kwargs)

    monkeypatch.setattr(cls, name, replaced)
    t = new_task()
    ok, handshake = start(t)
    assert ok and handshake and calls and calls[0] == ("Thread" if cls_name == "Thread" else cls_name)
    assert t.StopTask() and t.JoinTask(timeout_ms(30000))
    t.CleanUp()


def test_the_start_takes_the_table_of_starting_threads_the_module_holds_now(monkeypatch):
    # the host's start reads the module's globals at every start: a table rebound since the last
    # start is the one the thread enters (and its bootstrap leaves)
    t = new_task()
    assert start(t) == (True, True) and t.StopTask() and t.JoinTask(timeout_ms(30000))
    t.CleanUp()
    entered = []

    class Limbo(dict):
        def __setitem__(self, key, value):
            entered.append(key)
            super().__setitem__(key, value)

    monkeypatch.setattr(threading, "_limbo", Limbo(threading._limbo))
    t = new_task()
    th = t.dHThrd
    assert start(t) == (True, True) and entered == [th] and th not in threading._limbo
    assert t.StopTask() and t.JoinTask(timeout_ms(30000))
    t.CleanUp()
