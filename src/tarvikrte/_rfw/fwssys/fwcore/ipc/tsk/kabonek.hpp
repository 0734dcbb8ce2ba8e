#pragma once
// Thread profile (_BedoneProfile): the validated, freezable attribute set from which a framework
// thread is made. It says what the thread does: drive a user task through its connection, run a
// target callable (a _Sotuf) with positional and keyword arguments, or adopt a running host thread
// (alone, or driving a user task); besides that it carries the task name, the rights mask, the
// auto-start flag of an adopted thread and, once frozen, the task identifier.
//
// Construction is two steps, as for every profile: the Python object with its C++ object, then
// _Construct with the inputs (CreateInstance does both for C++ callers). The inputs are applied
// through the class's handler list (registered by the first profile of the class); each setter
// checks its value and moves the status to valid or invalid. Freeze fixes identifier and name;
// afterwards the profile is only read.
//
// Refusals are reported through the task API's logging interface (tomvar); the argument checks of
// the base utilities report their own bad uses, which raise while a log manager runs (such an
// exception leaves the operation; the profile raises nothing itself).
//
// Threads and the GIL: every operation needs the GIL. The profile takes no lock: it is built,
// filled and frozen by the thread that creates the framework thread, and only read afterwards.
#include <nanobind/nanobind.h>
#include <memory>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprofile.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KABONEK_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kabonek";

class _IUTaskConn;
class _Sotuf;
class _BedoneProfile;
using _BedoneProfilePtr = std::shared_ptr<_BedoneProfile>;

// A user-task connection as a caller hands it to the thread profile: none, an object with the
// connection's interface, or a value of another kind, kept as its class's name: the connection
// check reports it where it reaches it, as the interface check would.
struct TARVIK_API _UTaskConnArg {
    std::shared_ptr<_IUTaskConn> conn;
    std::string typeName;  // another kind: the class's name

    // The value a caller passed (an invalid handle counts as None).
    static _UTaskConnArg FromPython(nb::handle v_);
    bool isNone() const { return !conn && typeName.empty(); }
};

// A thread target as a caller hands it to the thread profile: none, a target wrapper (_Sotuf), or
// a value of another kind, kept as its class's name: the target check reports it where it reaches
// it, as the type check would.
struct TARVIK_API _ThreadTargetArg {
    bool bNone = true;
    bool bInstance = false;          // an instance of the wrapper class
    std::shared_ptr<_Sotuf> target;  // its wrapper (nullptr: an instance without one)
    std::string typeName;            // not an instance (None included): the class's name

    // The value a caller passed (an invalid handle counts as None).
    static _ThreadTargetArg FromPython(nb::handle v_);
    bool isNone() const { return bNone; }
    // The valid wrapper; nullptr for anything else (after the type check's report for a value that
    // is no instance, None included).
    std::shared_ptr<_Sotuf> Checked() const;
};

class TARVIK_API _BedoneProfile : public _AbsTaskProfile {
public:
    // The inputs of a new profile, as Python values (an invalid handle counts as None).
    struct Args {
        nb::handle utaskConn_, taskName_, enclHThrd_, bASEnclHThrd_, thrdTgtCIF_, args_, kwargs_, tpAttrs_;
    };

    _BedoneProfile() = default;
    ~_BedoneProfile() override = default;

    // The construction once the Python object exists: the given values merged with `tpAttrs_`,
    // the rights and the thread target checked, then the profile built; a refusal leaves it invalid.
    void _Construct(const Args& args_);
    // A new profile made from `args_` (its Python object holds it).
    static _BedoneProfilePtr CreateInstance(const Args& args_);
    // The profile of a Python object, or nullptr.
    static _BedoneProfile* FromPython(nb::handle obj_);

    // The two key constants of the thread profile (the other seven are the base's); fetched when
    // the module loads.
    static nb::str _ATTR_KEY_XTASK_CONN();
    static nb::str _ATTR_KEY_THREAD_TARGET();
    static void _LoadAttrKeys();

    // ---- read-only properties (None while neither valid nor frozen; the shared ones: the base) ---
    // The connection and the target's wrapper (nullptr: none).
    std::shared_ptr<_IUTaskConn> utConnIF();
    std::shared_ptr<_Sotuf> threadTargetIF();

    // ---- setters (answer isValid afterwards, false on every refusal) ---------------------------
    bool SetXTaskConn(const _UTaskConnArg& utaskConn_, const _TaskNameArg& taskName_ = {}, const _TaskRightsArg& trMask_ = {});
    bool SetThreadTarget(const _ThreadTargetArg& thrdTgtCIF_, const _TaskNameArg& taskName_ = {},
                         const _TaskRightsArg& trMask_ = {});
    bool SetEnclosedPyThread(const HostThread& enclHThrd_, const _UTaskConnArg& utaskConn_ = {},
                             const _TaskNameArg& taskName_ = {}, const _TaskRightsArg& trMask_ = {},
                             const _FlagArg& bASEnclHThrd_ = {});

    // Whether a framework thread may drive the connection on the adopted thread (`__ValidateUTaskConn`).
    static bool _ValidateUTaskConn(const HostThread& enclHThrd_ = HostThread(), const _UTaskConnArg& utConn_ = {});

    // `thrdID_` (nothing: none) and `thrdName_`.
    bool Freeze(std::optional<long long> thrdID_, const std::optional<std::string>& thrdName_) override;

    // ---- hooks -----------------------------------------------------------------------------------
    void _Validate(nb::handle dictAttrs_) override;
    bool _isDrivingXTaskTaskProfile() override { return utConnIF() != nullptr; }
    void _CleanUp() override;

protected:
    const ArgsCodes& _ArgsCodes(bool bList_) const override;

private:
    // Whether the handler list of this class is registered (made now when none is).
    bool HandlerList();
    // The rest of the two setters of a thread's driver, once the driver (a user-task connection
    // when `bConn_`, else a thread target) passed its own check (`bDriverOk_`): the name and rights
    // rules (the rights refused with `rightsCode_`), then the driver (its runtime object) under its
    // key, the name when given and the rights mask, and the status.
    template <class D>
    bool SetDriver(bool bDriverOk_, bool bConn_, const std::shared_ptr<D>& driver_, const _TaskNameArg& taskName_,
                   const _TaskRightsArg& trMask_, _EFwErrorCode rightsCode_);
};

}  // namespace tarvikrte
