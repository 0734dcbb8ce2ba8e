// Python face of the public task error, task exception and child-process exceptions.
#include <structmember.h>
#include <string>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfwg/ziremos.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit_face.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::FrontEnd;
using native::FrontEndClass;

namespace {

// The two child-process exception classes, kept for the process (set when they are made).
PyObject* gPlain = nullptr;
PyObject* gWrapped = nullptr;

// Where the slot `name_` of the class `cls_` lies in an instance.
Py_ssize_t SlotOffset(nb::handle cls_, const char* name_) {
    PyObject* d = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, name_);  // borrowed
    if (d == nullptr || Py_TYPE(d) != &PyMemberDescr_Type)
        throw nb::import_error((std::string("the slot ") + name_ + " of a public class is missing").c_str());
    return reinterpret_cast<PyMemberDescrObject*>(d)->d_member->offset;
}

// A field of the instance (its class-private name); none when it was never set.
nb::object Field(nb::handle self_, const char* name_) { return nb::getattr(self_, name_, nb::none()); }

// The text form of the wrapped object, as the object itself gives it: the public form computes
// nothing of its own, so a failure of that text form reaches the caller unchanged.
nb::object TextForm(nb::handle wrapped_) { return nb::str(wrapped_); }

using nodetit_face::Op;

void BindTaskError(nb::module_& m) {
    nb::handle base = native::NeedFrontEndClass(FrontEndClass(FrontEnd::ITaskError), "ITaskError");
    native::PyClass cls(m, "_XTaskError", base);
    cls.Attr("__doc__", nb::str("tarvik.TaskError: a task's current error, as Task.currentError and "
                                "tarvik.GetCurTaskError() answer it."));
    cls.Attr("__slots__", nb::make_tuple("_XTaskError__te"));
    cls.Method(
        "__init__",
        [base](nb::handle self, nb::handle te_) {
            base.attr("__init__")(self);
            nb::setattr(self, "_XTaskError__te", te_);
        },
        nb::arg("te_").none());
    cls.Method("__str__", [](nb::handle self) { return TextForm(Field(self, "_XTaskError__te")); });
    constexpr std::pair<const char*, const char*> kProps[] = {
        {"isFatalError", "_isFatalError"}, {"uniqueID", "_uniqueID"}, {"message", "_message"}, {"errorCode", "_errorCode"}};
    for (auto [pub, inner] : kProps) {
        cls.GetterOver(pub, base, [inner](nb::handle self) { return Field(self, "_XTaskError__te").attr(inner); });
    }
    nb::object made = cls.Finish();
    native::RegisterClass("ziremos._XTaskError", made);
    ziremos::RegisterTaskErrorLayout(reinterpret_cast<PyTypeObject*>(made.ptr()), SlotOffset(made, "_XTaskError__te"));
}

void BindTskXcp(nb::module_& m) {
    nb::handle base = native::NeedFrontEndClass(native::ITaskExceptionClass(), "ITaskException");
    native::PyClass cls(m, "_XTskXcp", base);
    cls.Attr("__doc__", nb::str("tarvik.TaskException: an exception of the framework as the application sees it "
                                "(a tarvik.ITaskException)."));
    cls.Method(
        "__init__",
        [base](nb::handle self, nb::handle xcp_) {
            base.attr("__init__")(self);
            nb::setattr(self, "_XTskXcp__bxcp", _XTaskXcpBaseClass()(xcp_));
        },
        nb::arg("xcp_").none());
    cls.Method("__str__", [](nb::handle self) { return TextForm(Field(self, "_XTskXcp__bxcp")); });
    cls.Method("isDieException", [](nb::handle self) { return Field(self, "_XTskXcp__bxcp").attr("_isDieXcp"); },
               "Whether the exception ends the task's thread.");
    for (const char* p : {"uniqueID", "message", "errorCode", "callstack", "traceback"}) {
        cls.GetterOver(p, base, [p](nb::handle self) { return Field(self, "_XTskXcp__bxcp").attr(p); });
    }
    cls.Method("CleanUp", [](nb::handle) {}, "Does nothing: the exception owns nothing to release.");
    cls.Attr("__qualname__", nb::str("_XTskXcp"));
    // The wrapper in a slot, where the runtime's die query reads it.
    cls.Attr("__slots__", nb::make_tuple("_XTskXcp__bxcp"));
    nb::object made = cls.Finish();
    native::RegisterClass("ziremos._XTskXcp", made);
    _RegisterPublicTaskXcpLayout(reinterpret_cast<PyTypeObject*>(made.ptr()), SlotOffset(made, "_XTskXcp__bxcp"));
}

void BindPTExceptions(nb::module_& m) {
    nb::handle ipt = native::NeedFrontEndClass(FrontEndClass(FrontEnd::IPTException), "IPTException");
    nb::handle iptw = native::NeedFrontEndClass(FrontEndClass(FrontEnd::IPTWrappedException), "IPTWrappedException");

    native::PyClass plain(m, "_PTException", ipt);
    plain.Method(
        "__init__",
        [](nb::handle self, nb::handle xcp_) {
            nb::setattr(self, "_PTException__xcp", xcp_);
            // cooperative construction: the next class of the instance's order after _PTException
            nb::handle(reinterpret_cast<PyObject*>(&PySuper_Type))(nb::handle(gPlain), self).attr("__init__")();
        },
        nb::arg("xcp_").none());
    plain.Method("__str__", [](nb::handle self) { return TextForm(Field(self, "_PTException__xcp")); });
    plain.GetterOver("isWrappedException", ipt, [](nb::handle self) { return native::IsInstanceOf(self, gWrapped); });
    for (const char* p : {"message", "code", "reason"}) {
        plain.GetterOver(p, ipt, [p](nb::handle self) { return Field(self, "_PTException__xcp").attr(p); });
    }
    nb::object plainCls = plain.Finish();
    gPlain = plainCls.inc_ref().ptr();
    native::RegisterClass("ziremos._PTException", plainCls);

    native::PyClass wrapped(m, "_PTWrappedException", nb::make_tuple(plainCls, iptw));
    wrapped.Method(
        "__init__",
        [plainCls, iptw](nb::handle self, nb::handle xcp_) {
            nb::setattr(self, "_PTWrappedException__xcp", xcp_);
            plainCls.attr("__init__")(self, xcp_);
            iptw.attr("__init__")(self);
        },
        nb::arg("xcp_").none());
    wrapped.Method("__str__", [](nb::handle self) { return TextForm(Field(self, "_PTWrappedException__xcp")); });
    for (const char* p : {"message", "code", "reason"}) {
        wrapped.GetterOver(p, plainCls, [p](nb::handle self) { return Field(self, "_PTWrappedException__xcp").attr(p); });
    }
    wrapped.GetterOver("reasonType", iptw,
                       [](nb::handle self) { return Field(self, "_PTWrappedException__xcp").attr("reasonType"); });
    Op<true>(wrapped, "IsReasonType", [](nb::handle self, nb::handle cls_) -> nb::object {
        if (!PyType_Check(cls_.ptr())) return nb::bool_(false);
        nb::object rt = self.attr("reasonType");
        PyObject* r = PyObject_RichCompare(rt.ptr(), cls_.ptr(), Py_EQ);
        if (r == nullptr) throw nb::python_error();
        return nb::steal(r);
    }, nb::arg("cls_").none(), "Whether `cls_` is the class of the child's exception.");
    gWrapped = wrapped.Finish().inc_ref().ptr();
    native::RegisterClass("ziremos._PTWrappedException", nb::handle(gWrapped));
}

}  // namespace

TARVIK_MODULE(ziremos, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwerrh.logs.kenuva");  // the task exception wrapper
    BindTaskError(m);
    BindTskXcp(m);
    BindPTExceptions(m);
}
