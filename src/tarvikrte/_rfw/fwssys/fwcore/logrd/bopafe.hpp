#pragma once
// Log records: the unit that carries one line from the logging subsystem to the outputs, with the
// record types and the colours that every line carries.
//
// Both enumerations are plain integer enumerations of the host. The log types of the log
// definitions take their base values from _ELRType, so this module loads before them.
//
// A record (_Bopafe) holds a finished text or a record provider (an _IRDLogRP, as a log entry
// is) that renders its text whenever it is read, plus a colour and a record type. Records have no
// lock: one owner uses a record at a time, always with the GIL held.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string_view>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/interface.hpp"

namespace tarvikrte {

#define TVK_ELRTYPE_MEMBERS(X) \
    X(LR_FREE, 0)              \
    X(LR_TRC, 10)              \
    X(LR_DBG, 20)              \
    X(LR_INF, 30)              \
    X(LR_KPI, 40)              \
    X(LR_WNG, 50)              \
    X(LR_ERR, 60)              \
    X(LR_FTL, 70)
TARVIK_DECLARE_ENUM(_ELRType, int, IntEnum, true, TVK_ELRTYPE_MEMBERS)

// NONE is fixed at -1, every later member one above the member before it.
#define TVK_ECOLORCODE_MEMBERS(X) \
    X(NONE, -1)                   \
    X(END, 0)                     \
    X(GREEN, 1)                   \
    X(BLUE, 2)                    \
    X(RED, 3)                     \
    X(YELLOW, 4)
TARVIK_DECLARE_ENUM(_EColorCode, int, IntEnum, true, TVK_ECOLORCODE_MEMBERS)

// Predicates of the record types.
inline constexpr bool isFree(_ELRType t_) { return t_ == _ELRType::LR_FREE; }
inline constexpr bool isInfo(_ELRType t_) { return t_ == _ELRType::LR_INF; }
inline constexpr bool isWarning(_ELRType t_) { return t_ == _ELRType::LR_WNG; }
inline constexpr bool isError(_ELRType t_) {
    return static_cast<int>(t_) >= static_cast<int>(_ELRType::LR_ERR);
}
inline constexpr bool isFatal(_ELRType t_) { return t_ == _ELRType::LR_FTL; }

// Predicates of the colours. NONE and END are no colours.
inline constexpr bool isColor(_EColorCode c_) {
    return static_cast<int>(c_) > static_cast<int>(_EColorCode::END);
}
inline constexpr bool isEnd(_EColorCode c_) { return c_ == _EColorCode::END; }
inline constexpr bool isGreen(_EColorCode c_) { return c_ == _EColorCode::GREEN; }
inline constexpr bool isBlue(_EColorCode c_) { return c_ == _EColorCode::BLUE; }
inline constexpr bool isRed(_EColorCode c_) { return c_ == _EColorCode::RED; }
inline constexpr bool isYellow(_EColorCode c_) { return c_ == _EColorCode::YELLOW; }

// The ANSI escape text of a colour; END gives the reset sequence, NONE has none (empty view
// with a null data pointer, so callers can tell "no escape" from an empty text).
TARVIK_API std::string_view code(_EColorCode c_);


// ---------------------------------------------------------------------------------------------
// _IRDLogRP: the record provider interface.
//
// In C++ an abstract class that a provider built in C++ (a log entry) implements; a record that
// such a provider hands its own text reaches it through this interface. In Python it is a class
// without fields and with empty operations (_recStr, _bopafe, _CleanUpLE) on the host's ABC
// machinery, so that a provider bound from C++ on another base (a log entry) joins it with
// _RegisterRecordProvider instead of inheriting from it; a provider written in Python is read
// through its Python members.
// ---------------------------------------------------------------------------------------------
class _Bopafe;

class TARVIK_API _IRDLogRP : public native::Interface {
public:
    // The provider's text, rendered at each call. Needs the GIL.
    virtual nb::object _recStr() = 0;
    // The provider's own record, or None.
    virtual nb::object _bopafe() = 0;
    // Cleans the provider up. Needs the GIL.
    virtual void _CleanUpLE() = 0;

    // The Python class, set once by the module face.
    static void _SetPyClass(nb::handle cls_);
    static nb::handle _PyClass();
    // Whether `obj_` is a record provider (an instance of the interface or of a registered class).
    static bool _IsProvider(nb::handle obj_);
    // Makes `cls_` a (virtual) record provider class.
    static void _RegisterRecordProvider(nb::handle cls_);
};

// ---------------------------------------------------------------------------------------------
// _Bopafe: one log record.
// ---------------------------------------------------------------------------------------------
class _Bopafe;
using _BopafePtr = std::shared_ptr<_Bopafe>;

// Shares itself (enable_shared_from_this) so that the host's cycle collector can tell whether a
// record is held by its Python object alone (see _TraverseHostRefs).
class TARVIK_API _Bopafe : public std::enable_shared_from_this<_Bopafe> {
public:
    // Stores the three arguments as they come; nothing is checked. An invalid handle stands for
    // the default (colour NONE, type LR_FREE).
    _Bopafe(nb::handle rec_, nb::handle color_ = nb::handle(), nb::handle logType_ = nb::handle());
    _Bopafe(const _Bopafe&) = delete;
    _Bopafe& operator=(const _Bopafe&) = delete;

    static _BopafePtr Create(nb::handle rec_, _EColorCode color_ = _EColorCode::NONE,
                             _ELRType logType_ = _ELRType::LR_FREE);
    // A record owned by its Python object (an instance of the bound class): what a provider that
    // keeps its own record holds, so that the host's cycle collector sees provider and record as
    // one cycle. `provider_` is the C++ face of `rec_` (the provider's Python object), reached
    // through it while the record holds `rec_`. Needs the GIL and the loaded module.
    static nb::object CreateOwned(nb::handle rec_, _EColorCode color_ = _EColorCode::NONE,
                                  _ELRType logType_ = _ELRType::LR_FREE, _IRDLogRP* provider_ = nullptr);
    // The record a sink queues: the text of `logRec_` read now (the text form of a rendering that
    // is no text), with its colour and type.
    static _BopafePtr Copy(const _Bopafe& logRec_);

    // The fields as stored; none after clean-up.
    nb::object _recType() const { return t_; }
    nb::object _recColor() const { return c_; }
    nb::object _recItem() const { return r_; }
    // The item when it is a text, else the provider's _recStr read now. Raises the host's
    // RuntimeError when the record holds no item (cleaned up, or built with none).
    nb::object _recToStr() const;
    // Cleans the provider of a non-error record up, then empties the record. A second call does
    // nothing.
    void _CleanUp();

    bool isCleanedUp() const { return r_.is_none(); }
    // The colour when it is an _EColorCode member; NONE for anything else.
    _EColorCode ColorCode() const;
    // Whether the record type is an error type (LR_ERR, LR_FTL). A type that is no _ELRType member
    // answers its own isError when it has one (the log types of the log definitions do), else false.
    bool IsErrorType() const;

    // Cycle collection (a provider that holds its own record). A record its Python object owns
    // (`bOwnedByPy_`) always reports its fields: its C++ users hold references to that Python
    // object, which the collector counts as outside owners. A record made in C++ and only shown
    // to Python reports and releases them only while that Python object is its sole owner, so the
    // collector never empties a record that C++ code still uses.
    int _TraverseHostRefs(visitproc visit, void* arg, bool bOwnedByPy_ = false) const;
    void _ClearHostRefs(bool bOwnedByPy_ = false);

private:
    bool isOwnedByHostOnly() const { return weak_from_this().use_count() <= 1; }

    nb::object c_;
    nb::object r_;
    nb::object t_;
    _IRDLogRP* p_ = nullptr;  // the C++ face of r_, valid while r_ holds it
};

// Whether a record type object is an error type, as _Bopafe::IsErrorType reads it.
TARVIK_API bool _IsErrorRecType(nb::handle type_);

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELRType)
TARVIK_ENUM_CASTER(tarvikrte::_EColorCode)
