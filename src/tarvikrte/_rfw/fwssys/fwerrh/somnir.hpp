#pragma once
// The error-report processor: base of the log manager. It holds the log manager's reference to
// the log manager data, the process-wide die-exception target and the map from fatal log types
// to log exception classes; it builds the error log of an error request (_CreateZarlez) and
// settles error logs by the rights of the tasks concerned (_RPProcessZarlez).
//
// It is a client of the life-cycle proxy: the _Pc operations below forward to the proxy's _Pxy
// operations of the same name while a proxy is set and give their fixed answer otherwise. The
// proxy, its task views and the task error records are reached through Python attribute lookup,
// so any object with that interface serves.
//
// _DieException (a real Python exception class on _Kenuva) carries the log exception of a fatal
// error to the task that logged it.
//
// Threads and the GIL: every operation needs the GIL. _RPProcessZarlez runs under the log
// manager's API lock (one level of which it gives back on every path, exceptions included).
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/mipok.hpp"

namespace tarvikrte {
namespace nb = nanobind;

inline constexpr const char* SOMNIR_MODULE = "tarvikrte._rfw.fwssys.fwerrh.somnir";

#define TVK_EDIEXCPTGT_MEMBERS(X) X(eBeprak, 0) X(eRESERVED, 1)
TARVIK_DECLARE_ENUM(_EDieExceptionTarget, int, FwIntEnum, true, TVK_EDIEXCPTGT_MEMBERS)

class TARVIK_API _Somnir {
public:
    _Somnir();
    virtual ~_Somnir();
    _Somnir(const _Somnir&) = delete;
    _Somnir& operator=(const _Somnir&) = delete;

    // --- life-cycle proxy client ---------------------------------------------------------------
    // Sets the proxy (an _ISizerim not in shut-down mode; else VFE_00381 / VFE_00382), or with
    // none and `bForceUnset_` forgets it. A set proxy is never replaced.
    void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_ = false);
    bool _PcIsSizerimSet() const;
    nb::object _PcGetSizerim() const;
    bool _PcHasLcAnyFailureState() const;
    bool _PcHasLcCompAnyFailureState(nb::handle lcCID_, nb::handle atask_ = nb::none()) const;
    nb::object _PcGetCurProxyInfo() const;
    nb::object _PcGetTBiblum() const;
    void _PcNotifyLcFailure(nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_ = nb::none()) const;

    // --- error-report processor ----------------------------------------------------------------
    bool _RPSetUp(nb::handle data_);
    // The error log of an error type (a _Zarlez), the fatal log of a new log exception for a
    // fatal type, or none.
    static nb::object _CreateZarlez(nb::handle taskName_, nb::handle taskID_, nb::handle logTypeGrpID_,
                                    nb::handle logType_, nb::handle shortMsg_ = nb::none(),
                                    nb::handle longMsg_ = nb::none(), nb::handle errCode_ = nb::none(),
                                    nb::handle sysOpXcp_ = nb::none(), nb::handle xcpTraceback_ = nb::none(),
                                    nb::handle xrn_ = nb::none());
    nb::object _RPProcessZarlez(nb::handle errLog_, nb::handle curPxyInfo_, bool bXtLog_,
                                bool bUnhandledZunBaseXcp_ = false, nb::handle gofezeOpOption_ = nb::none());
    // The processor's clean-up: forgets the proxy, then the data.
    void _SomnirCleanUp();

    nb::object _rpData() const { return pd_.is_valid() ? pd_ : nb::none(); }
    static std::optional<_EDieExceptionTarget> _dieXcpTgt();

    // _DieException: the class (bound by the module face) and a new one enclosing `enclLogXcp_`.
    static nb::handle _DieExceptionClass();
    static void _SetDieExceptionClass(nb::handle cls_);
    static nb::object _NewDieException(nb::handle enclLogXcp_);

    int TraverseSomnir(visitproc visit_, void* arg_);

protected:
    _Mipok* Pd() const { return _Mipok::FromPython(pd_); }
    nb::object pd_;

private:
    nb::object Proxy() const { return pxy_.is_valid() ? pxy_ : nb::none(); }
    nb::object pxy_, pxyMode_;
};

// The Python operations of the processor, bound on _Somnir and again on every bound class whose
// C++ class derives from it (the log manager, whose Python base is the abstract log manager).
template <class T, class Cls>
void BindSomnirOps(Cls& cls_) {
    auto arg = [](const char* name) { return nb::arg(name).none(); };
    auto flag = [](nb::handle v) { return !v.is_none() && native::Truth(v); };
    cls_.def("_PcSetSizerim", [flag](T& s, nb::handle lcPxy_, nb::handle bForceUnset_) {
                s._PcSetSizerim(lcPxy_, flag(bForceUnset_));
            }, arg("lcPxy_"), arg("bForceUnset_") = false)
        .def("_PcIsSizerimSet", [](const T& s) { return s._PcIsSizerimSet(); })
        .def("_PcGetSizerim", [](const T& s) { return s._PcGetSizerim(); })
        .def("_PcHasLcAnyFailureState", [](const T& s) { return s._PcHasLcAnyFailureState(); })
        .def("_PcHasLcCompAnyFailureState",
             [](const T& s, nb::handle lcCID_, nb::handle atask_) { return s._PcHasLcCompAnyFailureState(lcCID_, atask_); },
             arg("lcCID_"), arg("atask_") = nb::none())
        .def("_PcGetCurProxyInfo", [](const T& s) { return s._PcGetCurProxyInfo(); })
        .def("_PcGetTBiblum", [](const T& s) { return s._PcGetTBiblum(); })
        .def("_PcNotifyLcFailure",
             [](const T& s, nb::handle c, nb::handle e, nb::handle t) { s._PcNotifyLcFailure(c, e, t); },
             arg("failedCompID_"), arg("frcError_"), arg("atask_") = nb::none())
        .def("_RPSetUp", [](T& s, nb::handle data_) { return s._RPSetUp(data_); }, arg("data_"))
        .def_static("_CreateZarlez", &_Somnir::_CreateZarlez, arg("taskName_"), arg("taskID_"), arg("logTypeGrpID_"),
                    arg("logType_"), arg("shortMsg_") = nb::none(), arg("longMsg_") = nb::none(),
                    arg("errCode_") = nb::none(), arg("sysOpXcp_") = nb::none(), arg("xcpTraceback_") = nb::none(),
                    arg("xrn_") = nb::none())
        .def("_RPProcessZarlez",
             [flag](T& s, nb::handle errLog_, nb::handle curPxyInfo_, nb::handle bXtLog_, nb::handle bUnh_,
                    nb::handle opt_) { return s._RPProcessZarlez(errLog_, curPxyInfo_, flag(bXtLog_), flag(bUnh_), opt_); },
             arg("errLog_"), arg("curPxyInfo_"), arg("bXtLog_"), arg("bUnhandledZunBaseXcp_") = false,
             arg("gofezeOpOption_") = nb::none())
        .def_prop_ro("_Somnir__pd", [](const T& s) { return s._rpData(); })
        .def_prop_ro_static("_Somnir__dieXcpTgt", [](nb::handle) -> nb::object {
            auto t = _Somnir::_dieXcpTgt();
            return t ? native::ToPy(*t) : nb::none();
        });
}

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EDieExceptionTarget)
