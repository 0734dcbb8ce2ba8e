#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"

#include <nanobind/stl/string.h>
#include <mutex>
#include <string>
#include <utility>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

namespace {

// Process-wide slots. Never destroyed: records and services are Python objects, and nothing may
// drop them once the interpreter has gone.
struct AgentStatics {
    native::RecursiveLock creationLock;  // guards the singleton slot (fork-safe)
    std::shared_ptr<_Zusumol> sgltn;
    std::function<bool()> isRuntimeConfigValid;
    _Zusumol::RecordFactory recordFactory;
};

AgentStatics& Statics() {
    static auto* s = new AgentStatics();
    return *s;
}

// The colour of a record: an _EColorCode member, else NONE.
_EColorCode ColorOf(nb::handle color_) {
    long long v = 0;
    if (native::EnumFromPython(native::InfoOf<_EColorCode>(), color_, v)) return static_cast<_EColorCode>(v);
    return _EColorCode::NONE;
}

// A log record object of the log reader: it renders its own text and cleans itself up.
bool IsLogRecordObject(nb::handle obj_) {
    return nb::hasattr(obj_, "_recToStr") && nb::hasattr(obj_, "_CleanUp");
}

nb::str TextForm(nb::handle obj_) {
    if (nb::isinstance<nb::str>(obj_)) return nb::borrow<nb::str>(obj_);
    return nb::str(obj_);
}

[[noreturn]] void RaiseRuntimeError(const char* msg_) {
    PyErr_SetString(PyExc_RuntimeError, msg_);
    throw nb::python_error();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _AgentRecord
// ---------------------------------------------------------------------------------------------
_AgentRecord::_AgentRecord(nb::str text_, _EColorCode color_, nb::object type_)
    : text_(std::move(text_)), color_(color_), type_(std::move(type_)) {}

_AgentRecord::_AgentRecord(nb::object logRec_) : handedIn_(std::move(logRec_)) {}

nb::str _AgentRecord::Text() const {
    if (handedIn_.is_valid()) return TextForm(handedIn_.attr("_recToStr"));
    return nb::borrow<nb::str>(text_);
}

_EColorCode _AgentRecord::Color() const {
    if (handedIn_.is_valid()) return ColorOf(handedIn_.attr("_recColor"));
    return color_;
}

nb::object _AgentRecord::ForService() const {
    if (handedIn_.is_valid()) return handedIn_;
    return _Zusumol::_MakeRecordObject(nb::borrow<nb::str>(text_), color_, type_);
}

void _AgentRecord::CleanUp() {
    if (cleanedUp_) return;
    if (handedIn_.is_valid()) handedIn_.attr("_CleanUp")();
    cleanedUp_ = true;
    handedIn_ = nb::object();
    text_ = nb::object();
    type_ = nb::object();
}

// ---------------------------------------------------------------------------------------------
// _AgentConsoleSink
// ---------------------------------------------------------------------------------------------
nb::str _AgentConsoleSink::_ColorText(nb::str txt_, _EColorCode color_, bool bAddEnd_) {
    std::string_view esc = code(color_);
    if (esc.data() == nullptr) return txt_;
    std::string res(esc);
    res += nb::cast<std::string>(txt_);
    if (isEnd(color_) || !bAddEnd_) return nb::str(res.c_str(), res.size());
    res += code(_EColorCode::END);
    return nb::str(res.c_str(), res.size());
}

void _AgentConsoleSink::Flush(const _AgentRecord& logRec_) const {
    nb::str msg = logRec_.Text();
    // Highlighting first: the colour is read only when it is on.
    if (bH_) {
        _EColorCode color = logRec_.Color();
        if (isColor(color)) msg = _ColorText(msg, color, true);
    }
    try {
        // The host's print writes to whatever sys.stdout is at this moment (nothing when it is None).
        nb::module_::import_("builtins").attr("print")(msg);
    } catch (nb::python_error& e) {
        // An output object without a usable write operation: the line counts as written.
        if (!e.matches(PyExc_AttributeError)) throw;
    }
}

void _AgentConsoleSink::Flush(const std::vector<_AgentRecordPtr>& backlog_) const {
    for (const auto& rec : backlog_) Flush(*rec);
}

// ---------------------------------------------------------------------------------------------
// _Zusumol
// ---------------------------------------------------------------------------------------------
_Zusumol::_Zusumol()
    : lock_(std::make_shared<native::RecursiveLock>()), service_(nb::none()), bH_(_ChkHL(nb::none())) {
    cs_.emplace(bH_);
}

std::shared_ptr<_Zusumol> _Zusumol::_GetInstance() {
    auto& s = Statics();
    std::lock_guard guard(s.creationLock);
    if (!s.sgltn) s.sgltn = std::make_shared<_Zusumol>();
    return s.sgltn;
}

void _Zusumol::_Register(const std::shared_ptr<_Zusumol>& agent_) {
    auto& s = Statics();
    {
        std::lock_guard guard(s.creationLock);
        if (!s.sgltn) {
            s.sgltn = agent_;
            return;
        }
        if (s.sgltn == agent_) return;
    }
    // A second agent: it cleans itself up and stays invalid; the singleton is left untouched.
    agent_->_CleanUp();
}

bool _Zusumol::_ChkHL(nb::handle bHLEnabled_) {
    if (!_SystemInfo::_IsPythonVersionCompatible(3, 9)) return false;
    if (bHLEnabled_.is_valid() && !bHLEnabled_.is_none()) return _IsTrue(bHLEnabled_);
    return !_SystemInfo::_IsPlatformWindows();
}

void _Zusumol::_SetRuntimeConfigValidity(std::function<bool()> isValid_) {
    auto& s = Statics();
    std::lock_guard guard(s.creationLock);
    s.isRuntimeConfigValid = std::move(isValid_);
}

bool _Zusumol::IsRuntimeConfigValid() {
    std::function<bool()> probe;
    {
        auto& s = Statics();
        std::lock_guard guard(s.creationLock);
        probe = s.isRuntimeConfigValid;
    }
    return !probe || probe();
}

void _Zusumol::_SetRecordFactory(RecordFactory factory_) {
    auto& s = Statics();
    std::lock_guard guard(s.creationLock);
    s.recordFactory = std::move(factory_);
}

nb::object _Zusumol::_MakeRecordObject(nb::str text_, _EColorCode color_, nb::object type_) {
    RecordFactory factory;
    {
        auto& s = Statics();
        std::lock_guard guard(s.creationLock);
        factory = s.recordFactory;
    }
    if (factory) return factory(std::move(text_), color_, std::move(type_));
    // No record class is registered yet: the service receives the line's text.
    return std::move(text_);
}

_AgentRecordPtr _Zusumol::BuildRecord(nb::handle lrec_, nb::handle color_, nb::handle logType_) const {
    // A record handed in keeps its own colour and type.
    if (lrec_.is_valid() && !lrec_.is_none() && IsLogRecordObject(lrec_))
        return std::make_shared<_AgentRecord>(nb::borrow(lrec_));
    // Only a true colour survives; NONE, END and anything else become NONE.
    _EColorCode color = ColorOf(color_);
    if (!isColor(color)) color = _EColorCode::NONE;
    nb::str text = (!lrec_.is_valid() || lrec_.is_none()) ? nb::str("") : TextForm(lrec_);
    nb::object type = logType_.is_valid() ? nb::borrow(logType_) : nb::none();
    return std::make_shared<_AgentRecord>(std::move(text), color, std::move(type));
}

void _Zusumol::_PutLR(nb::handle lrec_, nb::handle color_, nb::handle logType_) {
    // A local reference keeps the lock alive even if the agent is cleaned up meanwhile.
    std::shared_ptr<native::RecursiveLock> lock = lock_;
    if (!lock) RaiseRuntimeError("_Zusumol._PutLR: the log reader agent was cleaned up");
    std::lock_guard guard(*lock);

    _AgentRecordPtr rec = BuildRecord(lrec_, color_, logType_);

    // A runtime configuration gone invalid ends collecting: the backlog is discarded unwritten and
    // the console takes over.
    if (isCollecting() && !IsRuntimeConfigValid()) {
        backlog_.reset();
        if (!cs_) cs_.emplace(bH_);
    }
    if (isCollecting()) {
        backlog_->push_back(std::move(rec));
        return;
    }
    if (hasService())
        service_.attr("_AddLR")(rec->ForService());
    else if (cs_)
        cs_->Flush(*rec);
    rec->CleanUp();
}

void _Zusumol::_AActivate() {
    std::shared_ptr<native::RecursiveLock> lock = lock_;
    if (!lock) return;
    std::lock_guard guard(*lock);
    // Once a service is attached the agent never collects again; a second activation keeps the backlog.
    if (hasService() || isCollecting()) return;
    backlog_.emplace();
    cs_.reset();
}

void _Zusumol::_ADeactivate(bool bCSEnabled_, nb::handle bHLEnabled_, nb::handle lrds_) {
    std::shared_ptr<native::RecursiveLock> lock = lock_;
    if (!lock) return;
    std::lock_guard guard(*lock);
    if (hasService() || !isCollecting()) return;

    const bool flag = _ChkHL(bHLEnabled_);
    std::vector<_AgentRecordPtr> backlog = std::move(*backlog_);
    backlog_.reset();
    service_ = (lrds_.is_valid() && !lrds_.is_none()) ? nb::borrow(lrds_) : nb::none();
    bH_ = flag;

    if (hasService()) {
        nb::list records;
        for (const auto& rec : backlog) records.append(rec->ForService());
        service_.attr("_FlushBacklog")(records, flag);
    } else if (bCSEnabled_) {
        cs_.emplace(flag);
        cs_->Flush(backlog);
    }
    // Without service and console sink the backlog is discarded; later records are dropped.
    for (auto& rec : backlog) rec->CleanUp();
}

void _Zusumol::_CleanUp() {
    // Emptying the slot may drop the last owner of this agent: keep it alive to the end.
    std::shared_ptr<_Zusumol> self;
    {
        auto& s = Statics();
        std::lock_guard guard(s.creationLock);
        if (s.sgltn.get() == this) self = std::move(s.sgltn);
    }
    std::shared_ptr<native::RecursiveLock> lock = lock_;
    if (!lock) return;
    std::lock_guard guard(*lock);
    if (backlog_) {
        std::vector<_AgentRecordPtr> backlog = std::move(*backlog_);
        backlog_.reset();
        for (auto& rec : backlog) rec->CleanUp();
    }
    lock_.reset();
    service_ = nb::none();
    bH_ = false;
    cs_.reset();
}

}  // namespace tarvikrte
