#pragma once
// The public API glue, as far as the deliverables built so far use it: the public form of a task
// exception (_HMCTX), of a message of the public message API (_HMCM, with the detach of that
// form once the task's callback has returned), of a child process's exception (_HMCPTX) and of a
// task error (_HMCTE), and the public payload made around a dictionary (_HMCP).
//
// The glue registers its implementation with the seams below when it is loaded; until then a task
// exception and a message have no public form other than themselves, a detach does nothing and
// no public payload is made.
// The registered functions may hold Python objects: the seams are asked with the GIL held.
#include <nanobind/nanobind.h>
#include <functional>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte::rukador {

using HMCTXFn = std::function<nb::object(nb::handle txcp_)>;
TARVIK_API native::Seam<HMCTXFn>& _HMCTXSeam();

// The public form of the task exception implementation `txcp_`: an ITaskException of the front
// end; `txcp_` itself while no glue is registered. Needs the GIL; may raise.
TARVIK_API nb::object _HMCTX(nb::handle txcp_);

// The glue of public messages: making the public form and detaching it, registered together.
struct TARVIK_LOCAL XMsgGlue {
    std::function<nb::object(nb::handle msg_)> make;
    std::function<void(nb::handle xmsg_)> detach;
    explicit operator bool() const { return static_cast<bool>(make); }
};
TARVIK_API native::Seam<XMsgGlue>& _XMsgGlueSeam();
// Registers the runtime's own glue, once (a later call changes nothing): it is kept for good, so
// that a reader may use it through a pointer instead of a copy of its two functions.
TARVIK_API void _RegisterXMsgGlue(XMsgGlue glue_);
// The runtime's own glue while no test's override hides it; nullptr otherwise, and before the
// glue is registered (the seam then answers). Valid for good once answered.
TARVIK_API const XMsgGlue* _RuntimeXMsgGlue();

// The glue in use, held for the holder's scope: the runtime's own through a pointer, or else a copy
// of what the seam answers (a test's override, which may be replaced meanwhile). Needs the GIL.
class TARVIK_LOCAL XMsgGlueNow {
public:
    XMsgGlueNow() : p_(_RuntimeXMsgGlue()) {
        if (p_ == nullptr) p_ = &asked_.emplace(_XMsgGlueSeam().Get());
    }
    XMsgGlueNow(const XMsgGlueNow&) = delete;  // `p_` may point at `asked_`
    XMsgGlueNow& operator=(const XMsgGlueNow&) = delete;
    const XMsgGlue& operator*() const { return *p_; }

private:
    std::optional<XMsgGlue> asked_;
    const XMsgGlue* p_;
};

// The public form (_XMessage) of the message `msg_`; `msg_` itself while no glue is registered.
// Needs the GIL; may raise.
TARVIK_API nb::object _HMCM(nb::handle msg_);
// Detaches a public form that _HMCM made (`_Detach` of the public message); nothing while no glue
// is registered. Needs the GIL; may raise.
TARVIK_API void _DetachXMessage(nb::handle xmsg_);
// The same with the glue `glue_` as the caller asked the seam for it once for many messages (a
// batch that a task delivers).
TARVIK_API nb::object _HMCM(const XMsgGlue& glue_, nb::handle msg_);
TARVIK_API void _DetachXMessage(const XMsgGlue& glue_, nb::handle xmsg_);

// The public form of the child-process exception `xcp_` (a _PxsException): the glue picks one of
// its two public exception classes by whether the exception's reason is a text. `xcp_` itself
// while no glue is registered. Needs the GIL; may raise.
using HMCPTXFn = std::function<nb::object(nb::handle xcp_)>;
TARVIK_API nb::object _HMCPTX(nb::handle xcp_);
// Where the glue registers its implementation (tests override it).
TARVIK_API native::Seam<HMCPTXFn>& _HMCPTXSeam();

// A new public payload (of the glue's public payload class, an IXPayload) around the container
// `cont_`; None while no glue is registered. Needs the GIL; may raise.
using HMCPFn = std::function<nb::object(nb::handle cont_, bool bSkipSerDes_)>;
TARVIK_API nb::object _HMCP(nb::handle cont_ = nb::handle(), bool bSkipSerDes_ = false);
// Where the glue registers its implementation (tests override it).
TARVIK_API native::Seam<HMCPFn>& _HMCPSeam();

// The public form (_XTaskError) of the task error record `terr_` (such as an _XTaskErrorImpl):
// `terr_` itself while no glue is registered. Needs the GIL; may raise.
using HMCTEFn = std::function<nb::object(nb::handle terr_)>;
TARVIK_API nb::object _HMCTE(nb::handle terr_);
// Where the glue registers its implementation (tests override it).
TARVIK_API native::Seam<HMCTEFn>& _HMCTESeam();

}  // namespace tarvikrte::rukador
