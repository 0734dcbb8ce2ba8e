#pragma once
// The log manager: one object per process behind the logging interface. It owns the log manager
// data (_Mipok), is the error-report processor (_Somnir) and a client of the life-cycle proxy, and
// serves every log request (_AddLog), the calling task's current error and the log summary.
//
// Python shape: the bound class _Fumut derives from the abstract log manager _AbsFumut, whose
// class attribute _sgltn holds the registered log manager, and is registered as a subclass of the
// processor's class _Somnir. The logging interface reaches the installed log manager in C++
// (_AbsFumut::_DropsRequest, _AddLogRequest). The operations of the processor and the object
// protocol (CleanUp once, ToString, _DepInjection) are bound on _Fumut itself.
//
// Threads and the GIL: every operation needs the GIL and runs in its caller's thread. Error
// requests serialise on the data's re-entrant API lock, which is given back on every path,
// exceptions included.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/lomrud.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/mipok.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/somnir.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {

// _AbsFumut is the first base: the bound base class must lie at offset 0 of the object.
class TARVIK_API _Fumut : public _AbsFumut, public _Somnir {
public:
    // The construction is two-step: the C++ object first, then _Construct with its Python object
    // (which registration needs).
    _Fumut();
    ~_Fumut() override;
    void _Construct(nb::handle self_, nb::handle lcpxy_, nb::handle startupCfg_);

    static _Fumut* FromPython(nb::handle obj_);

    // --- _AbsFumut ---------------------------------------------------------------------------
    nb::object ToString() override;
    void CleanUp() override;
    nb::object _AddLog(nb::handle logType_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                       nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, nb::handle gofezeOpOption_) override;
    nb::object _GetCurrentXTaskError() override;
    nb::object _GetCurrentXTaskErrorEntry(nb::handle xuErrUniqueID_) override;
    nb::object _ClearCurrentXTaskError() override;
    nb::object _AddLogRequest(const _LogRequest& req_) override;
    bool _DropsRequest(_ELogType logType_) override;
    bool _isReleaseModeEnabled() const override;
    void _PrintSummary(bool bLcCall_ = false) override;

    // --- log manager -------------------------------------------------------------------------
    bool isValid() const { return dp_ != nullptr; }
    nb::object _logLevel() const;      // private __logLevel
    nb::object _userLogLevel() const;  // private __userLogLevel
    nb::object _data() const { return isValid() ? d_ : nb::none(); }
    static nb::object _GetInstance(nb::handle lcpxy_ = nb::none(), nb::handle startupCfg_ = nb::none());
    static void _ClsDepInjection(nb::handle dinjCmd_);
    nb::object _ToString();
    void _CleanUp();
    void _ClearLogHistory();
    void __DoCleanUp(bool bSkipVLogCleanup_ = false);
    bool _isCleanedUp() const { return bCleanedUp_; }

    int Traverse(visitproc visit_, void* arg_);
    void Clear();

private:
    _Mipok* D() const { return dp_; }
    void SetData(nb::object d_);

    // The inner operations of a request.
    std::optional<_ELogLevel> __HelperD(_ELogType lt_) const;
    nb::object __HelperA(nb::handle tn_, nb::handle tid_, _ELogType logTGrpID_, _ELogType logT_, nb::handle shMsg_,
                         nb::handle lgMsg_, nb::handle errc_, nb::handle sysOpX_, nb::handle xcpTB_, nb::handle xrn_);
    nb::object __HelperB(_ELogType logTGrpID_, _ELogType logT_, nb::handle shMsg_, nb::handle lgMsg_);
    std::pair<std::shared_ptr<_ProxyInfo>, nb::object> __HelperC(std::shared_ptr<_ProxyInfo> curPInfo_,
                                                                 _ELogType logTGrp_, _ELogType logT_,
                                                nb::handle logMsg_, nb::handle errC_, nb::handle sysOpX_,
                                                nb::handle xcpTB_, nb::handle unhZunBaseX_, _EGofezeOperationOption opt_);
    nb::object __HelperE(_ELogType logType_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                         nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, _EGofezeOperationOption opt_);
    void Warn(_EGilado txt_, nb::handle errCode_);

    nb::object d_;
    _Mipok* dp_ = nullptr;      // the C++ face of d_, valid while d_ holds it
    PyObject* self_ = nullptr;  // borrowed: the Python object owns this C++ object
    bool bCleanedUp_ = false;
};

}  // namespace tarvikrte
