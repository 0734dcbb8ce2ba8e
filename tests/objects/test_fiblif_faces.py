"""The Python face of a protocol object: a face that owns its C++ object is the one every look-up
answers for that object's life; a face that only refers to an object owned in C++ comes and goes,
and a look-up after it went finds none (never the freed one)."""

from conftest import run_snippet


def test_a_face_that_owns_nothing_is_not_kept_past_its_life():
    # Each round frees the referring face, fills the freed memory with other objects, then asks the
    # object for its face: a kept one would be the freed object.
    r = run_snippet(
        """
        import gc
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsSlotsObject
        from tarvikrte_testing import fakes

        for _ in range(50):
            face = fakes.CppOwnedSelf()
            assert type(face) is _AbsSlotsObject
            assert fakes.CppOwnedFace() is face
            owner, found, self_ = fakes.FacesOf(face)
            assert owner is None and found is face and self_ is face
            del face, found, self_
            gc.collect()
            others = [fakes.NewOwnedObject() for _ in range(20)]
            assert fakes.CppOwnedFace() is None
            again = fakes.CppOwnedSelf()
            assert type(again) is _AbsSlotsObject and fakes.CppOwnedFace() is again
            del again
            for o in others:
                o.CleanUp()
            del others
        print("ok\\n", end="")
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith("ok\n")


def test_an_owning_face_is_what_every_look_up_answers():
    r = run_snippet(
        """
        import gc
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsSlotsObject
        from tarvikrte_testing import fakes

        class Sub(_AbsSlotsObject):
            pass

        made = [fakes.NewOwnedObject(), _AbsSlotsObject(), Sub()]
        for o in made:
            assert fakes.FacesOf(o) == (o, o, o)
            assert all(f is o for f in fakes.FacesOf(o))
        # Freed and made again (the binding may reuse the storage): each new object answers itself.
        for o in made:
            o.CleanUp()
        del made, o
        gc.collect()
        for _ in range(20):
            o = fakes.NewOwnedObject()
            assert all(f is o for f in fakes.FacesOf(o))
            o.CleanUp()
            del o
        print("ok\\n", end="")
        """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith("ok\n")
