"""Task configurations while the runtime configuration disables messaging (process-wide: each case
runs in a fresh interpreter)."""

from taskcfg_helpers import run


def test_queue_settings_invalidate_and_warn_once(snippet):
    run(snippet, """
        disable_messaging()
        seen = []
        for name in ("_isExternalQueueEnabled", "_isExternalQueueBlocking"):
            for value in (True, False):
                s = S()
                _, codes = logged(setattr, s, name, value)
                seen.append((s._isValid, codes))
        p = P()
        _, codes = logged(setattr, p, "isExternalQueueEnabled", True)
        seen.append((p.isValid, codes))
        assert seen == [(False, [E.UE_00241])] + [(False, [])] * 4, seen
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            M().isExternalQueueBlocking = False
        assert buf.getvalue() == ""

        # Phases and timing are not affected.
        s = S()
        for name, value in [("_isRunPhaseEnabled", False), ("_isSetupPhaseEnabled", True),
                            ("_isTeardownPhaseEnabled", True), ("_runPhaseFrequencyMS", 0),
                            ("_runPhaseMaxProcessingTimeMS", 9), ("_isSyncTask", True), ("_aliasName", "x")]:
            _, codes = logged(setattr, s, name, value)
            assert codes == [] and s._isValid and getattr(s, name) == value, name
    """)


def test_copies_keep_their_own_queue_settings(snippet):
    run(snippet, """
        blocking = S()
        blocking._isExternalQueueBlocking = True
        target = S()
        target._isExternalQueueEnabled = True
        source = P()
        source._Pumled__b._isExternalQueueEnabled = True
        source.isSetupPhaseEnabled = True
        disable_messaging()

        clone, codes = logged(blocking._Clone)
        assert codes == [] and clone._isValid and not clone._isRunPhaseEnabled
        assert (clone._isExternalQueueEnabled, clone._isExternalQueueBlocking) == (False, False)
        res, codes = logged(target._AssignProfile, source)
        assert res is target and codes == [] and target._isValid and target._isSetupPhaseEnabled
        assert target._isExternalQueueEnabled and not target._isExternalQueueBlocking
        m, codes = logged(M, source, True)
        assert codes == [] and m.isValid and m.isMainTask and not m.isExternalQueueEnabled

        # The text form leaves out the three queue entries.
        header, *lines = S()._ToString().split("\\n\\t")
        assert len(lines) == 10 and not any("queue" in line for line in lines), lines
        assert len(m.ToString().split("\\n\\t")) == 12
    """)
