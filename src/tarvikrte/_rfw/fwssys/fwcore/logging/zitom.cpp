#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"

#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EFwErrorCode;
using Tag = _EZitomFmtTag;

native::HostRef g_osPath{"os", "path"};

// A text of the text database filled positionally by the host's str.format. A text the database
// cannot serve (None outside release mode) has no format operation: the host error reaches the
// caller, the rendering has no fall-back of its own.
template <typename... A>
nb::object Fmt(_EGilado id_, A&&... values_) {
    return _Runuti::GetText(id_).attr("format")(std::forward<A>(values_)...);
}

// The name of the calling host thread.
nb::object CurThreadName() { return native::CurrentThreadName(); }

// The current local date and time, or None while the host's date-time module is not loaded (the
// runtime does not load it for a time stamp) or once it is gone (late in the interpreter's
// shut-down).
nb::object LocalNow() {
    if (!native::PythonUsable()) return nb::none();
    return _LogUtil::_LocalNow();
}

// The text form of `obj_` split at line feeds, joined by a line feed and a tab, one tab in front
// and trailing white space removed.
nb::object Indented(nb::handle obj_) {
    nb::str lf = Str(_CommonDefines::_CHAR_SIGN_LF);
    nb::str tab = Str(_CommonDefines::_CHAR_SIGN_TAB);
    nb::list pieces = nb::borrow<nb::list>(nb::str(obj_).attr("split")(lf));
    nb::object joined = (lf + tab).attr("join")(pieces);
    return (tab + joined).attr("rstrip")();
}

std::optional<_ELogType> LogTypeOf(nb::handle h_) { return native::MemberOf<_ELogType>(h_); }

}  // namespace

// =============================================================================================
// Class-wide tags (initial values of the class)
// =============================================================================================
std::atomic<bool> _Zitom::s_bCOFE{true};
std::atomic<bool> _Zitom::s_bLHE{true};
// UniqueID, Timestamp, TaskName, TaskID, FuncName, FileName, LineNo, Callstack, RaisedByInfo,
// EuNum, ErrorImpact, TExecPhase
std::array<std::atomic<bool>, _ZITOM_FMT_TAG_COUNT> _Zitom::s_fmtTags{
    {true, true, true, true, true, true, true, true, true, true, true, true}};
std::array<std::atomic<bool>, _ZITOM_FMT_TAG_COUNT> _Zitom::s_ufmtTags{
    {false, true, true, true, false, true, true, true, true, false, false, false}};

bool _Zitom::_GetFmtTag(bool bUserFmt_, _EZitomFmtTag tag_) {
    return (bUserFmt_ ? s_ufmtTags : s_fmtTags)[static_cast<int>(tag_)].load();
}

void _Zitom::_ClsDepInjection(_EDepInjCmd, std::optional<bool> bHLMode_, bool bUserFmt_, bool includeUniqueID_,
                              bool includeTimestamp_, bool includeTaskName_, bool includeTaskID_,
                              bool includeFuncName_, bool includeFileName_, bool includeLineNo_,
                              bool includeCallstack_, bool includeRaisedByInfo_, std::optional<bool> includeEuNum_,
                              std::optional<bool> includeErrImp_, std::optional<bool> includeExecPhase_) {
    // The highlighting switch comes alone: nothing else changes in such a call.
    if (bHLMode_.has_value()) {
        s_bLHE.store(*bHLMode_);
        return;
    }
    auto& tags = bUserFmt_ ? s_ufmtTags : s_fmtTags;
    auto set = [&tags](Tag t_, bool v_) { tags[static_cast<int>(t_)].store(v_); };
    set(Tag::UniqueID, includeUniqueID_);
    set(Tag::Timestamp, includeTimestamp_);
    set(Tag::TaskName, includeTaskName_);
    set(Tag::TaskID, includeTaskID_);
    set(Tag::FuncName, includeFuncName_);
    set(Tag::FileName, includeFileName_);
    set(Tag::LineNo, includeLineNo_);
    set(Tag::Callstack, includeCallstack_);
    set(Tag::RaisedByInfo, includeRaisedByInfo_);
    if (includeEuNum_) set(Tag::EuNum, *includeEuNum_);
    if (includeErrImp_) set(Tag::ErrorImpact, *includeErrImp_);
    if (includeExecPhase_) set(Tag::TExecPhase, *includeExecPhase_);
}

// =============================================================================================
// Construction and clean-up
// =============================================================================================
_Zitom::_Zitom() { __Reset(); }

_Zitom::~_Zitom() {
    // The entry may be released on any thread: its Python references are dropped with the GIL.
    _ReleasePyRefs({&__fp, &__fn, &__lr, &__no, &__uid, &__ml, &__ms, &__tst, &__tn, &__tid, &__xrn});
}

void _Zitom::__Reset() {
    // The order of the declaration: __t, __fp, __fn, __lr, __ml, __ms, __no, __tn, __tid, __tst,
    // __uid, __xph, __xrn.
    __t.reset();
    __fp = nb::none();
    __fn = nb::none();
    __lr = nb::none();
    __ml = nb::none();
    __ms = nb::none();
    __no = nb::none();
    __tn = nb::none();
    __tid = nb::none();
    __tst = nb::none();
    __uid = nb::none();
    __xph.reset();
    __xrn = nb::none();
}

nb::object _Zitom::_New(nb::handle logType_, nb::handle taskName_, nb::handle taskID_, nb::handle shortMsg_,
                        nb::handle longMsg_, nb::handle cloneby_, bool doSkipSetup_, nb::handle xrn_,
                        nb::handle bXTaskTask_) {
    // Built as a Python instance, like every entry: the record refers to the entry's Python
    // object, which must own the C++ object.
    nb::object o = _NewInstance<_Zitom>();
    nb::inst_ptr<_Zitom>(o)->_InitZitom(logType_, taskName_, taskID_, shortMsg_, longMsg_, cloneby_, doSkipSetup_,
                                        xrn_, bXTaskTask_);
    return o;
}

std::shared_ptr<_Zitom> _Zitom::_Create(nb::handle logType_, nb::handle taskName_, nb::handle taskID_,
                                        nb::handle shortMsg_, nb::handle longMsg_, nb::handle cloneby_,
                                        bool doSkipSetup_, nb::handle xrn_, nb::handle bXTaskTask_) {
    nb::object o = _New(logType_, taskName_, taskID_, shortMsg_, longMsg_, cloneby_, doSkipSetup_, xrn_, bXTaskTask_);
    return nb::cast<std::shared_ptr<_Zitom>>(o);
}

void _Zitom::_InitZitom(nb::handle logType_, nb::handle taskName_, nb::handle taskID_, nb::handle shortMsg_,
                        nb::handle longMsg_, nb::handle cloneby_, bool doSkipSetup_, nb::handle xrn_,
                        nb::handle bXTaskTask_) {
    if (doSkipSetup_) return;
    if (IsNone(cloneby_)) {
        __Setup(logType_, taskName_, taskID_, shortMsg_, longMsg_, xrn_, bXTaskTask_);
        return;
    }
    _Zitom* src = native::NativeOf<_Zitom>(cloneby_);
    if (src == nullptr) {
        CleanUp();
        kafura::_LogOEC(true, E::VFE_00433);
        return;
    }
    // An invalid source gives an invalid entry, without report and without clean-up.
    if (!src->isValid()) return;
    __CopyFrom(*src);
}

void _Zitom::__CopyFrom(const _Zitom& src_) {
    // Shared, not duplicated: the clone has the source's time stamp, unique ID and record.
    __t = src_.__t;
    __fp = src_.__fp;
    __fn = src_.__fn;
    __lr = src_.__lr;
    __ml = src_.__ml;
    __ms = src_.__ms;
    __no = src_.__no;
    __tn = src_.__tn;
    __tid = src_.__tid;
    __tst = src_.__tst;
    __uid = src_.__uid;
    __xph = src_.__xph;
    __xrn = src_.__xrn;
}

void _Zitom::__Setup(nb::handle logType_, nb::handle taskName_, nb::handle taskID_, nb::handle shortMsg_,
                     nb::handle longMsg_, nb::handle xrn_, nb::handle bXTaskTask_) {
    // 1. The log type.
    std::optional<_ELogType> lt = LogTypeOf(logType_);
    if (!lt) {
        CleanUp();
        kafura::_LogOEC(true, E::VFE_00434);
        return;
    }
    // 2. The task name: a text, stripped; empty becomes none.
    nb::object tn = nb::none();
    if (!IsNone(taskName_)) {
        if (!PyUnicode_Check(taskName_.ptr())) {
            CleanUp();
            kafura::_LogOEC(true, E::VFE_00435);
            return;
        }
        tn = taskName_.attr("strip")();
        if (nb::len(tn) == 0) tn = nb::none();
    }
    // 3. Default task name: the calling thread's, when the header in use shows task names.
    if (_GetFmtTag(isFwApiLogType(*lt), Tag::TaskName) && tn.is_none()) tn = CurThreadName();
    // 4. Only an explicit false of bXTaskTask_ drops the task name.
    if (!IsNone(bXTaskTask_) && !Truth(bXTaskTask_)) tn = nb::none();
    // 5. The short message: a text of a log other than FREE is stripped; none becomes empty.
    nb::object ms = OrNone(shortMsg_);
    if (!ms.is_none() && !isFree(*lt) && PyUnicode_Check(ms.ptr())) {
        ms = ms.attr("strip")();
        if (nb::len(ms) == 0) ms = nb::none();
    }
    if (ms.is_none()) ms = Str(_CommonDefines::_STR_EMPTY);
    // 6. The task identifier: an integer, else none.
    nb::object tid = OrNone(taskID_);
    if (!tid.is_none() && !native::IsInt(tid)) tid = nb::none();
    // 7. The fields, the time stamp of now and no unique identifier yet.
    __t = lt;
    __ms = ms;
    __tn = tn;
    __tid = tid;
    __ml = OrNone(longMsg_);
    __tst = LocalNow();
    __uid = nb::int_(_LogUtil::GetInvalidUniqueID());
    __xrn = OrNone(xrn_);
    // 8. The record, coloured through the entry's own queries.
    _EColorCode color = _EColorCode::NONE;
    if (isError())
        color = _EColorCode::RED;
    else if (isKPI())
        color = _EColorCode::BLUE;
    else if (isWarning())
        color = isUrgentWarning(*lt) ? _EColorCode::RED : _EColorCode::YELLOW;
    __lr = _Bopafe::CreateOwned(_PySelf(), color, _toLRLogType(*lt), this);
}

void _Zitom::_CleanUp() { __Reset(); }

int _Zitom::_GcTraverse(visitproc visit, void* arg) {  // Py_VISIT names visit and arg
    for (const nb::object* o : {&__fp, &__fn, &__lr, &__no, &__uid, &__ml, &__ms, &__tst, &__tn, &__tid, &__xrn})
        Py_VISIT(o->ptr());
    return 0;
}

void _Zitom::_GcClear() { __Reset(); }

// =============================================================================================
// Queries
// =============================================================================================
std::optional<_ELogType> _Zitom::_logTypeGrpID() const {
    if (!__t) return std::nullopt;
    return _LogUtil::GetLogTypeGroup(*__t);
}

bool _Zitom::isFwApiLog() const { return __t.has_value() && isFwApiLogType(*__t); }

bool _Zitom::isError() const {
    std::optional<_ELogType> g = _logTypeGrpID();
    return g.has_value() && tarvikrte::isError(*g);
}

bool _Zitom::isUserError() const { return _logTypeGrpID() == _ELogType::ERR; }
bool _Zitom::isFatalError() const { return _logTypeGrpID() == _ELogType::FTL; }
bool _Zitom::isKPI() const { return _logTypeGrpID() == _ELogType::KPI; }
bool _Zitom::isWarning() const { return _logTypeGrpID() == _ELogType::WNG; }
bool _Zitom::isFreeLog() const { return _logTypeGrpID() == _ELogType::FREE; }

nb::object _Zitom::message() const {
    nb::object s = shortMessage();
    return s.is_none() ? longMessage() : s;
}

nb::object _Zitom::fileName() const {
    nb::object fp = filePath();
    if (fp.is_none()) return nb::none();
    nb::handle path = g_osPath();
    return path.attr("basename")(path.attr("realpath")(fp));
}

nb::object _Zitom::timestampMS() const { return _LogUtil::GetLogTimestamp(__tst); }

bool _Zitom::IsMyTaskError(nb::handle myTID_) const {
    if (!isError() || IsNone(myTID_)) return false;
    int eq = PyObject_RichCompareBool(myTID_.ptr(), dtaskUID().ptr(), Py_EQ);
    if (eq < 0) throw nb::python_error();
    return eq == 1;
}

std::shared_ptr<_Zitom> _Zitom::_Clone() {
    kafura::_LogOEC(false, E::VUE_00038);
    return nullptr;
}

void _Zitom::_Adapt(nb::handle logType_, nb::handle shortMsg_, nb::handle uniqueID_, nb::handle bCleanupPermitted_,
                    nb::handle eTaskExecPhaseID_, nb::handle taskName_, nb::handle taskID_) {
    // The two enumerated slots are converted before anything is applied.
    std::optional<_ELogType> lt;
    if (!IsNone(logType_)) {
        lt = LogTypeOf(logType_);
        if (!lt) throw nb::type_error("_Adapt(): logType_ must be None or an _ELogType member");
    }
    std::optional<_ETaskXPhaseID> ph;
    if (!IsNone(eTaskExecPhaseID_)) {
        long long v = 0;
        if (!native::EnumFromPython(native::InfoOf<_ETaskXPhaseID>(), eTaskExecPhaseID_, v))
            throw nb::type_error("_Adapt(): eTaskExecPhaseID_ must be None or an _ETaskXPhaseID member");
        ph = static_cast<_ETaskXPhaseID>(v);
    }
    if (lt) __t = lt;
    if (!IsNone(shortMsg_)) __ms = nb::borrow(shortMsg_);
    if (!IsNone(uniqueID_)) __uid = nb::borrow(uniqueID_);
    // Passed on as the permission operation takes it: only a boolean changes a permission.
    if (!IsNone(bCleanupPermitted_) && native::IsBool(bCleanupPermitted_))
        _SetCleanUpPermission(bCleanupPermitted_.is(Py_True));
    if (ph) __xph = ph;
    if (!IsNone(taskName_)) __tn = nb::borrow(taskName_);
    if (!IsNone(taskID_)) __tid = nb::borrow(taskID_);
}

// =============================================================================================
// Log record provider
// =============================================================================================
nb::object _Zitom::_recStr() {
    nb::args args = nb::steal<nb::args>(PyTuple_New(0));
    nb::kwargs kwargs = nb::steal<nb::kwargs>(PyDict_New());
    // The protocol's rendering of a constructed object: the answer of its hook when that is a text.
    if (!_HasHook(_EAOHook::eToString)) return _AOCommon::ToString(_PySelf(), args, kwargs);
    nb::object text = _ToString(args, kwargs);
    return native::IsStr(text) ? text : nb::object(Str(_CommonDefines::_STR_EMPTY));
}

nb::object _Zitom::_bopafe() { return __lr.is_valid() ? __lr : nb::none(); }

_BopafePtr _Zitom::_record() const {
    if (!__lr.is_valid() || __lr.is_none()) return nullptr;
    return nb::cast<_BopafePtr>(__lr);
}

void _Zitom::_CleanUpLE() { CleanUp(); }

// =============================================================================================
// Rendering
// =============================================================================================
void _Zitom::__FillTaskName() {
    if (__tn.is_none()) __tn = CurThreadName();
}

nb::object _Zitom::__TypeLabel() {
    std::optional<_ELogType> grp = _logTypeGrpID();
    if (!grp || *grp == _ELogType::FREE) return nb::none();
    std::optional<_ELogType> lt = logType();
    const bool bApi = lt.has_value() && isFwApiLogType(*lt);
    // A task-API entry shows the task-API member of its group, a framework entry the group's
    // display name.
    nb::object typeName = bApi ? nb::object(nb::str(memberName(static_cast<_ELogType>(-static_cast<int>(*grp)))))
                               : nb::object(Str(compactName(*grp)));
    std::optional<_EErrorImpact> imp = errorImpact();
    if (_GetFmtTag(bApi, Tag::ErrorImpact) && imp.has_value()) {
        nb::object code = nb::str("{0:03X}").attr("format")(static_cast<int>(*imp));
        return Fmt(_EGilado::eMisc_Shared_FmtStr_011, typeName, code);
    }
    return typeName;
}

nb::object _Zitom::__GetHeader(bool) {
    nb::object label = __TypeLabel();
    if (label.is_none()) return label;
    if (isError() || !_IsCompactOutputFormatEnabled()) return __FullHeader(label);
    return __CompactHeader(label);
}

nb::object _Zitom::__FullHeader(const nb::object& label_) {
    // The tag set: the user set for task-API entries, and for framework entries logged outside a
    // runnable's callbacks and the framework's own handling.
    std::optional<_ELogType> lt = logType();
    const bool bApi = lt.has_value() && isFwApiLogType(*lt);
    const _ETaskXPhaseID ph = taskXPhase();
    const bool bUser = bApi || !(_isRunnableExecution(ph) || _isFwHandling(ph));
    auto tag = [bUser](Tag t_) { return _GetFmtTag(bUser, t_); };

    bool bUniqueID = tag(Tag::UniqueID), bTimestamp = tag(Tag::Timestamp), bTaskName = tag(Tag::TaskName);
    bool bTaskID = tag(Tag::TaskID), bFuncName = tag(Tag::FuncName), bFileName = tag(Tag::FileName);
    const bool bEuNum = tag(Tag::EuNum), bTExecPhase = tag(Tag::TExecPhase);

    if (dtaskUID().is_none()) bTaskID = false;
    if (bTaskName && dtaskName().is_none()) __FillTaskName();
    if (functionName().is_none()) bFuncName = false;
    if (fileName().is_none()) bFileName = false;
    nb::object uid = uniqueID();
    if (PyObject_RichCompareBool(uid.ptr(), nb::int_(_LogUtil::GetInvalidUniqueID()).ptr(), Py_EQ) == 1)
        bUniqueID = false;
    if (PyErr_Occurred()) throw nb::python_error();

    nb::object h = bUniqueID ? Fmt(_EGilado::eMisc_Shared_FmtStr_010, uid) : nb::object(Str(_CommonDefines::_STR_EMPTY));
    if (!(bTimestamp || bTaskName || bTaskID || bFuncName || bFileName))
        return h + Fmt(_EGilado::eMisc_Shared_FmtStr_010, label_);

    h = h + (bTimestamp ? Fmt(_EGilado::eMisc_Shared_FmtStr_020, timestampMS())
                        : nb::object(Str(_CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET)));
    nb::object ec = _errorCode2String();
    h = h + (ec.is_none() ? Fmt(_EGilado::eMisc_Shared_FmtStr_022, label_)
                          : Fmt(_EGilado::eMisc_Shared_FmtStr_021, label_, ec));
    if (!bTaskName && !bTaskID) return h;

    nb::object t = Str(_CommonDefines::_STR_EMPTY);
    if (bTaskName) t = t + Fmt(_EGilado::eMisc_Shared_FmtStr_006, dtaskName());
    if (bTaskID) {
        if (bTaskName) t = t + Str(_CommonDefines::_CHAR_SIGN_COLON);
        t = t + Fmt(_EGilado::eMisc_Shared_FmtStr_006, dtaskUID());
    }
    if (bEuNum) {
        nb::object xrn = __xrn.is_none() ? nb::object(Str(_CommonDefines::_CHAR_SIGN_DASH)) : __xrn;
        t = t + Fmt(_EGilado::eMisc_Shared_FmtStr_018, xrn);
    }
    if (isError() && bTExecPhase) t = t + Fmt(_EGilado::eMisc_Shared_FmtStr_019, static_cast<int>(ph));
    return h + Fmt(_EGilado::eMisc_Shared_FmtStr_010, t);
}

nb::object _Zitom::__CompactHeader(const nb::object& label_) {
    const bool bUser = __t.has_value() && isFwApiLogType(*__t);
    const bool bTimestamp = _GetFmtTag(bUser, Tag::Timestamp);
    const bool bTaskName = _GetFmtTag(bUser, Tag::TaskName);
    if (bTaskName) __FillTaskName();
    if (!bTimestamp && !bTaskName) return Fmt(_EGilado::eMisc_Shared_FmtStr_010, label_);
    nb::object h = bTimestamp ? Fmt(_EGilado::eMisc_Shared_FmtStr_020, timestampMS())
                              : nb::object(Str(_CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET));
    h = h + Fmt(_EGilado::eMisc_Shared_FmtStr_022, label_);
    if (bTaskName) h = h + Fmt(_EGilado::eMisc_Shared_FmtStr_010, __tn);
    return h;
}

nb::object _Zitom::header() { return __GetHeader(false); }

nb::object _Zitom::_ToString(nb::args, nb::kwargs) { return _RenderText(); }

nb::object _Zitom::_RenderText() {
    nb::object hdr = __GetHeader(false);
    nb::object r = hdr.is_none() ? nb::object(Str(_CommonDefines::_STR_EMPTY)) : hdr;

    // A message is present unless it is None or the empty text (the short message of an entry
    // that got none), so an entry without messages shows " -".
    nb::object sm = shortMessage(), lm = longMessage();
    auto present = [](const nb::object& m_) {
        return !m_.is_none() && !(PyUnicode_Check(m_.ptr()) && PyUnicode_GET_LENGTH(m_.ptr()) == 0);
    };
    if (present(sm) && present(lm))
        r = r + Fmt(_EGilado::eMisc_Shared_FmtStr_017, sm, lm);
    else if (present(sm))
        r = r + Fmt(_EGilado::eMisc_Shared_FmtStr_016, sm);
    else if (present(lm))
        r = r + Fmt(_EGilado::eMisc_Shared_FmtStr_016, lm);
    else
        r = r + Str(_CommonDefines::_CHAR_SIGN_SPACE) + Str(_CommonDefines::_CHAR_SIGN_DASH);

    if (hdr.is_none()) r = r.attr("lstrip")();
    if (!isFatalError()) return r;

    // The blocks of a fatal entry; the call stack and the raised-by information follow the tags
    // of the entry's kind, the nested log exception is always shown.
    const bool bUser = isFwApiLog();
    if (isValid()) {
        nb::object cs = callstack();
        if (!cs.is_none() && _GetFmtTag(bUser, Tag::Callstack))
            r = r + Fmt(_EGilado::eZitom_ToString_01, cs.attr("rstrip")());
        nb::object cause = _causedBySystemException();
        if (!cause.is_none() && _GetFmtTag(bUser, Tag::RaisedByInfo))
            r = r + Fmt(_EGilado::eZitom_ToString_02, Indented(cause));
    }
    nb::object nested = _nestedLogXcp();
    if (!nested.is_none()) r = r + Fmt(_EGilado::eZitom_ToString_03, Indented(nested));
    return r;
}

}  // namespace tarvikrte
