"""The log manager data: construction, the API lock, kept entries, printing, times, clean-up."""

from logmgr_helpers import run


def test_fresh_object_and_refused_configuration(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        d = mipok._Mipok(_Mapip())
        assert d.isValid and d.maxLogTime == 0 and d._Mipok__nl == 0
        assert d.pendingTaskID is None and d.firstFatalLog is None and d.subSeqXcp is None
        assert dict(d.counter) == {abs(m.value): 0 for m in LT}
        assert d.logConf.logLevel == LL.eError
        print("CODE", code("VFE_00462"))
        bad = mipok._Mipok(_Mapip(user=LL.eTrace))
        assert not bad.isValid and bad.logConf is None and bad.counter is None
        assert mipok._Mipok(None).logConf is None  # no configuration at all: refused, not raised
    """)
    c = res.stdout.split("CODE ")[1].split()[0]
    assert res.stdout.count(c) == 3


def test_api_lock_nesting_and_owners(snippet):
    run(snippet, """
        set_logging(rel=False)
        d = mipok._Mipok(_Mapip())
        d.LockApi(); d.LockApi()
        assert d._Mipok__nl == 2
        d.UnlockApi()
        assert d._Mipok__nl == 1
        started, got, release = threading.Event(), threading.Event(), threading.Event()
        def other():
            d.UnlockApi()  # not the owner: gives back nothing
            started.set()
            d.LockApi()
            got.set()
            release.wait(30)
            d.UnlockApi()
        t = threading.Thread(target=other)
        t.start()
        assert started.wait(30)
        assert d._Mipok__nl == 1
        assert not got.wait(0.2), "a second thread took a held lock"
        d.UnlockApi()
        assert got.wait(30), "the freed lock was not taken"
        release.set()
        t.join(30)
        assert d._Mipok__nl == 0
        for _ in range(3):
            d.LockApi()
        d.UnlockApi(bFullUnlock_=True)
        assert d._Mipok__nl == 0
        d.UnlockApi(bFullUnlock_=True)  # a free lock: nothing happens
        d.LockApi(); d.CleanUp()   # the clean-up gives back the owner's levels
        assert d._Mipok__nl is None
        d.LockApi(); d.UnlockApi()  # cleaned up: both do nothing
    """)


def test_kept_entries_and_printing(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        d = mipok._Mipok(_Mapip())
        w = zitom._Zitom(LT.WNG, shortMsg_="warn-entry")
        d.AddZitom(w)
        assert w.uniqueID == -1
        e1 = zarlez._Zarlez(LT.ERR, shortMsg_="err-entry-1")
        e2 = zarlez._Zarlez(LT.XERR, shortMsg_="err-entry-2")
        d.AddZitom(e1); d.AddZitom(e2)
        assert 0 < e1.uniqueID < e2.uniqueID
        e3 = zarlez._Zarlez(LT.ERR, shortMsg_="kept-without-id")
        d.AddZitom(e3, doAddOnly_=True)
        assert e3.uniqueID == -1
        print("CODE", code("VFE_00466"))
        d.AddZitom(None)
        print("<<", end=""); d.LMPrint(None); print(">>")
        d.LMPrint(e1)
        x = mepuzel._MepuzelFatal(shortMsg_="fatal-through-xcp")
        d.LMPrint(x)
        d.LMPrint(12345)
        m = d.UpdateMaxLogTime(bRestart_=True)
        assert m is not None and d.maxLogTime == m
        assert d.UpdateMaxLogTime(bZarlezTime_=True, bRestart_=True) is not None  # kept apart
        d._ClearLogHistory()
        assert not e1.isValid and not e2.isValid and len(d.counter) == 0 and d.maxLogTime == m
        d.CleanUp(); d.CleanUp()
        d.LMPrint("after-cleanup")
        assert d.UpdateMaxLogTime() is None and not d.isValid
    """)
    out = res.stdout
    c = out.split("CODE ")[1].split()[0]
    assert out.count(c) == 2
    assert "<<\n>>" in out
    for text in ("err-entry-1", "fatal-through-xcp", "12345"):
        assert text in out
    assert "after-cleanup" not in out and "warn-entry" not in out
