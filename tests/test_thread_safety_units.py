"""The thread-safety pass checks every unit that takes a lock, found in the sources
(scripts/thread_safety.py): its finder over small source trees, one way of taking a lock per case,
and its verdict (a failing unit fails the command, the list of units not yet clean stays exact).
Clang itself runs in the test command, not here."""

import importlib.util
from pathlib import Path

import pytest

_TOOL = Path(__file__).resolve().parent.parent / "scripts" / "thread_safety.py"
_spec = importlib.util.spec_from_file_location("thread_safety", _TOOL)
tsa = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tsa)


# What every tree has: the runtime's lock with its operations, the one hold, and a framework mutex
# with its hold, declared as the sources declare them.
_DECLARATIONS = {
    "src/tvk/_native/locks.hpp": """
        class TARVIK_API TVK_CAPABILITY("mutex") RecursiveLock final {
        public:
            void lock() TVK_ACQUIRE();
            bool try_lock_for(std::chrono::nanoseconds timeout) TVK_TRY_ACQUIRE(true);
            void unlock() TVK_RELEASE() { (void)Release(); }
        };
    """,
    "src/tvk/_native/locks.cpp": "void Plain() {}\n",
    "src/tvk/_native/hold.hpp": """
        class TARVIK_API TVK_SCOPED_CAPABILITY Hold {
        public:
            explicit Hold(RecursiveLock& lock_) TVK_ACQUIRE(lock_);
            bool held() const TVK_TRY_ACQUIRE(true) { return held_; }
        };
    """,
    "src/tvk/_native/hold.cpp": "Hold::Hold(RecursiveLock& lock_) : lock_(&lock_) {}\n",
    "src/tvk/sync/mutex.hpp": """
        class TARVIK_API TVK_SCOPED_CAPABILITY _MutexHold {
        public:
            explicit _MutexHold(const _MutexPtr& mtx_) TVK_EXCLUDES(mtx_);
        };
        class Owner {
            void Drop() TVK_REQUIRES(md_);
            bool TakeLevel(Interruptibly) TVK_TRY_ACQUIRE(true);
        };
    """,
    "src/tvk/sync/mutex.cpp": "void Owner::Drop() { table_.clear(); }\n",
}


def _Tree(root, files):
    for rel, text in {**_DECLARATIONS, **files}.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


# A unit of the module `a` in each case (and its header when given), and whether and why it takes a
# lock.
@pytest.mark.parametrize("files, takes", [
    # holds
    ({"src/tvk/m/a.cpp": "void F() { native::Hold hold(l_); }"}, ["hold Hold"]),
    ({"src/tvk/m/a.cpp": "void F() { std::lock_guard<native::RecursiveLock> g{l_}; }"}, ["hold lock_guard"]),
    ({"src/tvk/m/a.cpp": "void F() { std::unique_lock lk(m_, std::defer_lock); }"}, ["hold unique_lock"]),
    ({"src/tvk/m/a.cpp": "void F() { _MutexHold hold(md_); }"}, ["hold _MutexHold"]),
    ({"src/tvk/m/a.hpp": "using Guard = std::lock_guard<native::RecursiveLock>;",
      "src/tvk/m/a.cpp": "void F() { Guard g(l_); }"}, ["hold Guard"]),
    # calls of lock operations, the ones the sources annotate included
    ({"src/tvk/m/a.cpp": "void F() { l_.lock(); }"}, ["call lock"]),
    ({"src/tvk/m/a.cpp": "bool F() { return p->try_lock_for(t); }"}, ["call try_lock_for"]),
    ({"src/tvk/m/a.cpp": "void F() { l_->TakeInterruptibly(t); }"}, ["call TakeInterruptibly"]),
    ({"src/tvk/m/a.cpp": "void F() { l_.TakeLevel(kInterruptibly); }"}, ["call TakeLevel"]),
    ({"src/tvk/m/a.cpp": "void F(Owner& o) { o.Drop(); }"}, ["call Drop"]),  # a step that needs a lock held
    # a standard mutex of its own
    ({"src/tvk/m/a.cpp": "namespace { std::mutex m; }"}, ["lock std::mutex"]),
    # inline lock code of a header counts for the unit of its module, a part of it included
    ({"src/tvk/m/a_detail.hpp": "inline void F() { native::Hold hold(g_l); }",
      "src/tvk/m/a.cpp": "void G() {}"}, ["hold Hold (in a_detail.hpp)"]),
    # no lock taken
    ({"src/tvk/m/a.cpp": "void F() { if (auto p = w.weak_from_this().lock()) p->Go(); }"}, None),
    ({"src/tvk/m/a.cpp": "std::weak_ptr<T> w_;\nvoid F() { auto p = w_.lock(); }"}, None),
    ({"src/tvk/m/a.cpp": "// std::lock_guard g(l_); l_.lock();\nvoid F() { Print(\"l_.lock()\"); }"}, None),
    ({"src/tvk/m/a.cpp": "void Hold(int held_);\nvoid F() { Hold(1); x.Hold(2); }"}, None),
    ({"src/tvk/m/a.cpp": "#define LOCKED(x) std::lock_guard g(x)\nvoid F() {}"}, None),
])
def test_the_finder_over_one_unit(tmp_path, files, takes):
    found = tsa.FindUnits(_Tree(tmp_path, files), ("src",))
    assert found.get("src/tvk/m/a.cpp") == takes, found


def test_a_header_of_no_unit_counts_for_every_unit_that_includes_it(tmp_path):
    found = tsa.FindUnits(_Tree(tmp_path, {
        "src/tvk/_native/guardlist.hpp": "template <class T> void Add() { native::Hold hold(g_l); }",
        "src/tvk/m/a.cpp": '#include "tvk/_native/guardlist.hpp"\nvoid F() { Add<int>(); }',
        "src/tvk/m/b.cpp": '#include "tvk/_native/guardlist.hpp"\n',
        "src/tvk/m/c.cpp": '#include "tvk/m/b.hpp"\n',
    }), ("src",))
    assert {u for u in found if u.startswith("src/tvk/m/")} == {"src/tvk/m/a.cpp", "src/tvk/m/b.cpp"}, found


def test_the_searched_folders_and_their_units(tmp_path):
    found = tsa.FindUnits(_Tree(tmp_path, {
        "tests/support/fakes.cpp": "void F() { native::Hold hold(g_l); }",
        "tests/native/wrong.cpp": "void F() { native::Hold hold(g_l); }",
        "src/tvk/m/a.hpp": "class A { native::RecursiveLock l_; };",  # a lock declared is no lock taken
        "src/tvk/m/a.cpp": "void F() {}",
    }), ("src", "tests/support"))
    assert "tests/support/fakes.cpp" in found and "tests/native/wrong.cpp" not in found
    assert "src/tvk/m/a.cpp" not in found and not any(u.endswith(".hpp") for u in found)
    # A unit that defines a step needing a lock held is checked (its body reaches the guarded data);
    # the units that only declare a lock type or a hold are not.
    assert "src/tvk/sync/mutex.cpp" in found
    assert "src/tvk/_native/locks.cpp" not in found and "src/tvk/_native/hold.cpp" not in found


def test_the_sources_units_and_the_not_yet_list():
    found = tsa.FindUnits()
    # The units whose locks this pass must see, among them those of the one hold and the seam.
    for unit in ("src/tarvikrte/_native/hold.cpp", "src/tarvikrte/_native/seam.cpp",
                 "src/tarvikrte/_rfw/fwssys/assys/pufum.cpp", "src/tarvikrte/_rfw/fwssys/fwcore/lc/zubesa_api.cpp",
                 "tests/support/fakes.cpp"):
        assert unit in found, unit
    assert "tests/native/tsa_violation.cpp" not in found
    assert set(tsa.NOT_YET) <= set(found), "NOT_YET names a unit that takes no lock"


@pytest.mark.parametrize("results, not_yet, expected", [
    pytest.param({"a.cpp": True, "b.cpp": True}, {}, ([], [], []), id="clean"),
    pytest.param({"a.cpp": True, "b.cpp": False}, {}, (["b.cpp"], [], []), id="a-unit-fails"),
    pytest.param({"a.cpp": True, "b.cpp": False}, {"b.cpp": "why"}, ([], ["b.cpp"], []), id="not-yet"),
    pytest.param({"a.cpp": True, "b.cpp": True}, {"b.cpp": "why"},
                 ([], [], ["b.cpp passes now: remove it from NOT_YET"]), id="not-yet-passes"),
    pytest.param({"a.cpp": True}, {"gone.cpp": "why"},
                 ([], [], ["NOT_YET names gone.cpp, which takes no lock (or is gone): remove it"]), id="stale"),
])
def test_the_verdict(results, not_yet, expected):
    found = {"a.cpp": [], "b.cpp": []}
    assert tsa.Judge(results, found, not_yet) == expected
