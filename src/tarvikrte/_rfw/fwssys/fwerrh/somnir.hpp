#pragma once
// The error-report processor: base of the log manager. It holds the log manager's reference to
// the log manager data, the process-wide die-exception target and the map from fatal log types
// to log exception classes; it builds the error log of an error request (_CreateZarlez) and
// settles error logs by the rights of the tasks concerned (_RPProcessZarlez).
//
// It derives from the life-cycle proxy client base (_Pitsom, lc/pitsom.hpp), whose _Pc operations
// forward to the proxy. The proxy and its task views are reached through the life-cycle interfaces
// (tasnan.hpp, femeta.hpp), a task through its framework-task interface (_IKozofu), its badge and
// error record through the views' interfaces: never through the task layer itself.
//
// Python shape: _Somnir is a Python class whose instances hold their C++ processor as state (bound
// as a proxy client on _Pitsom); the log manager (_Fumut), a bound class on the abstract log
// manager, is registered with it as a subclass. _DieException (a real Python exception class on _Kenuva) carries the log exception of
// a fatal error to the task that logged it.
//
// Threads and the GIL: every operation needs the GIL. _RPProcessZarlez runs under the log
// manager's API lock (one level of which it gives back on every path, exceptions included).
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/mipok.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"

namespace tarvikrte {

inline constexpr const char* SOMNIR_MODULE = "tarvikrte._rfw.fwssys.fwerrh.somnir";

#define TVK_EDIEXCPTGT_MEMBERS(X) X(eBeprak, 0) X(eRESERVED, 1)
TARVIK_DECLARE_ENUM(_EDieExceptionTarget, int, FwIntEnum, true, TVK_EDIEXCPTGT_MEMBERS)

class _ISizerim;

class TARVIK_API _Somnir : public _Pitsom {
public:
    _Somnir();
    ~_Somnir() override;
    _Somnir(const _Somnir&) = delete;
    _Somnir& operator=(const _Somnir&) = delete;

    // The processor of a Python object: a _Somnir instance or the log manager; nullptr for
    // anything else.
    static _Somnir* _Of(nb::handle obj_);

    // The proxy client's operations (_PcSetSizerim, the _Pc forwarders, ...) are those of _Pitsom.

    // --- error-report processor ----------------------------------------------------------------
    bool _RPSetUp(nb::handle data_);
    // The error log of an error type (a _Zarlez), the fatal log of a new log exception for a
    // fatal type (its class from the class map), or none.
    static nb::object _CreateZarlez(nb::handle taskName_, nb::handle taskID_, nb::handle logTypeGrpID_,
                                    nb::handle logType_, nb::handle shortMsg_ = nb::none(),
                                    nb::handle longMsg_ = nb::none(), nb::handle errCode_ = nb::none(),
                                    nb::handle sysOpXcp_ = nb::none(), nb::handle xcpTraceback_ = nb::none(),
                                    nb::handle xrn_ = nb::none());
    // Settles `errLog_` (a _Zarlez); owns `curPxyInfo_` and one level of the API lock.
    nb::object _RPProcessZarlez(nb::handle errLog_, const std::shared_ptr<_ProxyInfo>& curPxyInfo_, bool bXtLog_,
                                bool bUnhandledZunBaseXcp_ = false,
                                std::optional<_EGofezeOperationOption> gofezeOpOption_ = std::nullopt);
    // The processor's clean-up: the proxy client's (the proxy and the mode seen are forgotten), then
    // the data.
    void _SomnirCleanUp();

    nb::object _rpData() const { return pd_.is_valid() ? pd_ : nb::none(); }
    static std::optional<_EDieExceptionTarget> _dieXcpTgt();

    // The class map (a dictionary: _ELogType member -> log exception class), built once by the
    // module face; nullptr before.
    static nb::handle _LogXcpClassMap();
    static void _SetLogXcpClassMap(nb::handle map_);
    // The processor's Python class (set once by the module face) and the registration of a class
    // whose instances are processors too (the log manager's): it becomes a subclass of _Somnir and
    // shows the class attributes of the processor.
    static void _SetPyClass(nb::handle cls_);
    static void _RegisterProcessorClass(nb::handle cls_);

    // _DieException: the class (bound by the module face) and a new one enclosing `enclLogXcp_`.
    static nb::handle _DieExceptionClass();
    static void _SetDieExceptionClass(nb::handle cls_);
    static nb::object _NewDieException(nb::handle enclLogXcp_);

    int TraverseSomnir(visitproc visit_, void* arg_);

protected:
    _Mipok* Pd() const { return _Mipok::FromPython(pd_); }
    nb::object pd_;

};

// The framework exception that carries the log exception of a fatal error to the task that logged
// it: a _Kenuva of kind eDieException whose enclosed exception is the log exception (invalid once
// that is gone). Its operations, which its class serves as exception hooks (kenuva.hpp).
class TARVIK_API _DieException {
public:
    // A broken precondition (no log exception) is reported through _Kenuva::_RaiseSystemExit.
    static void Init(nb::handle self_, nb::handle enclLogXcp_);
    static bool __isInvalid(nb::handle self_);
    static nb::object shortMessage(nb::handle self_);
    static nb::object _uniqueID(nb::handle self_);
    static nb::object _taskID(nb::handle self_);
    static nb::object _ToString(nb::handle self_);
};

// The Python operations of the processor, bound on the _Somnir class and again on the log
// manager's class. `def_(name, fn, extra...)` binds one instance operation whose first argument
// is the instance (nb::handle).
template <class Def>
void BindSomnirOps(Def&& def_) {
    auto flag = [](nb::handle v) { return !v.is_none() && native::Truth(v); };
    auto self = [](nb::handle s) -> _Somnir& {
        _Somnir* p = _Somnir::_Of(s);
        if (p == nullptr) throw nb::type_error("the error-report processor's operation needs a processor");
        return *p;
    };
    // The proxy client's operations (the processor is a _Pitsom).
    def_("_PcIsMonitoringLcModeChange", [=](nb::handle s) { return self(s)._PcIsMonitoringLcModeChange(); });
    def_("_PcClientName", [=](nb::handle s) { return nb::borrow(s.type().attr("__name__")); });
    def_("_PcSelfCheck", [=](nb::handle s) { return self(s)._PcSelfCheck(); });
    def_("_HMPKME", [=](nb::handle s, nb::handle nm_) { return self(s)._HMPKME(tasnan_detail::OpModeArg(nm_)); },
         native::Arg("nm_"));
    def_("_PcSetSizerim", [=](nb::handle s, nb::handle lcPxy_, nb::handle bForceUnset_) {
            self(s)._PcSetSizerim(lcPxy_, flag(bForceUnset_));
        }, native::Arg("lcPxy_"), native::Arg("bForceUnset_") = false);
    def_("_PcIsSizerimSet", [=](nb::handle s) { return self(s)._PcIsSizerimSet(); });
    def_("_PcGetSizerim", [=](nb::handle s) { return self(s)._PcGetSizerim(); });
    // The forwarders answer what the proxy answers.
#define TVK_SOMNIR_PC_QUERY_(suffix) \
    def_("_Pc" #suffix, [=](nb::handle s) { return self(s)._PcQueryFace("_Pxy" #suffix, &_ISizerim::_Pxy##suffix); });
    TVK_PITSOM_QUERIES(TVK_SOMNIR_PC_QUERY_)
#undef TVK_SOMNIR_PC_QUERY_
    def_("_PcHasLcCompAnyFailureState", [=](nb::handle s, nb::handle lcCID_, nb::handle atask_) {
            return self(s)._PcHasLcCompAnyFailureStateFace(tasnan_detail::CompIDArg(lcCID_), tasnan_detail::TaskArg(atask_));
        }, native::Arg("lcCID_"), native::Arg("atask_") = nb::none());
    def_("_PcGetCurProxyInfo", [=](nb::handle s) { return _PyFaceOf(self(s)._PcGetCurProxyInfo()); });
    def_("_PcGetBiblum", [=](nb::handle s) { return self(s)._PcGetBiblum(); });
    def_("_PcGetTBiblum", [=](nb::handle s) { return _PyFaceOf(self(s)._PcGetTBiblum()); });
    def_("_PcGetButesav", [=](nb::handle s) { return self(s)._PcGetButesav(); });
    def_("_PcGetLcCompFrcView", [=](nb::handle s, nb::handle lcCID_, nb::handle atask_) {
            return self(s)._PcGetLcCompFrcView(tasnan_detail::CompIDArg(lcCID_), _InterfaceOf<_IKozofu>(atask_));
        }, native::Arg("lcCID_"), native::Arg("atask_") = nb::none());
    def_("_PcNotifyLcFailure", [=](nb::handle s, nb::handle c, nb::handle e, nb::handle t) {
            self(s)._PcNotifyLcFailure(tasnan_detail::CompIDArg(c), _InterfaceOf<_Zarlez>(e), _InterfaceOf<_IKozofu>(t));
        }, native::Arg("failedCompID_"), native::Arg("frcError_"), native::Arg("atask_") = nb::none());
    def_("_PcSetLcOperationalState", [=](nb::handle s, nb::handle c, nb::handle f, nb::handle t) {
            return self(s)._PcSetLcOperationalStateFace(tasnan_detail::CompIDArg(c), _LcFlagArg(f), tasnan_detail::TaskArg(t));
        }, native::Arg("lcCID_"), native::Arg("bStartStopFlag_"), native::Arg("atask_"));
    def_("_HMPKMU", [=](nb::handle s) { return self(s)._HMPKMU(); });
    def_("_RPSetUp", [=](nb::handle s, nb::handle data_) { return self(s)._RPSetUp(data_); }, native::Arg("data_"));
    def_("_RPProcessZarlez",
         [=](nb::handle s, nb::handle errLog_, nb::handle curPxyInfo_, nb::handle bXtLog_, nb::handle bUnh_,
             nb::handle opt_) {
             return self(s)._RPProcessZarlez(errLog_, _InterfaceOf<_ProxyInfo>(curPxyInfo_), flag(bXtLog_),
                                             flag(bUnh_), native::MemberOf<_EGofezeOperationOption>(opt_));
         },
         native::Arg("errLog_"), native::Arg("curPxyInfo_"), native::Arg("bXtLog_"), native::Arg("bUnhandledZunBaseXcp_") = false,
         native::Arg("gofezeOpOption_") = nb::none());
}

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EDieExceptionTarget)
