#pragma once
// The arguments by which a caller names a task and bounds a wait on it, as the task manager's
// interfaces take them (_TaskIDArg, _TimeoutArg).
//
// A face converts the Python value once (FromPython). A value of a kind the operation refuses is
// kept as its class's name only: the operation reports the refusal where it reaches it, after
// its own earlier checks, as it would report the value itself.
//
// Threads and the GIL: FromPython and the refusals' reports need the GIL; the rest is plain data.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

class _Timeout;

// A task named by its identifier, by a message peer (the framework's main task or the timer
// service, while messaging is enabled), or by nothing.
struct TARVIK_API _TaskIDArg {
    enum class Kind : unsigned char {
        eNone,    // no task named
        eNumber,  // an identifier (an integer)
        ePeer,    // a member of the message peers
        eOther,   // a value of another kind: names no task
    };

    Kind kind = Kind::eNone;
    // eNumber: the identifier, nothing when 64 bits do not hold it; ePeer: the peer's value.
    std::optional<long long> value;
    // eNumber given as True or False: its text is the host bool's.
    bool bBool = false;
    // eNumber given as the front end's main-task identifier (EXmsgPredefinedID.MainTask), which
    // the life cycle's task queries take for the application's main task (set by their faces).
    bool bMainTask = false;
    // eOther: the name of the value's class.
    std::string typeName;
    // eOther, and eNumber beyond 64 bits: the value's text.
    std::string text;

    _TaskIDArg() = default;
    _TaskIDArg(std::optional<long long> id_) : kind(id_ ? Kind::eNumber : Kind::eNone), value(id_) {}  // NOLINT
    _TaskIDArg(long long id_) : kind(Kind::eNumber), value(id_) {}                                      // NOLINT

    // The value a caller passed from Python (an invalid handle or None: no task).
    static _TaskIDArg FromPython(nb::handle v_);
    explicit _TaskIDArg(nb::handle v_) : _TaskIDArg(FromPython(v_)) {}

    bool isNone() const { return kind == Kind::eNone; }
    // An integer: an identifier, or a message peer (whose members are integers).
    bool isInt() const { return kind == Kind::eNumber || kind == Kind::ePeer; }
    bool isPeer() const { return kind == Kind::ePeer; }
    // The integer 0 (False included): the task queries' name of the calling thread's task.
    bool isZero() const { return kind == Kind::eNumber && value == 0; }

    // The value as the caller passed it, for the texts that name it (None for eNone and eOther).
    nb::object Face() const;
    // The value as a text names it: the caller's value, or the text of one that Face() cannot
    // rebuild.
    nb::object Named() const;
    // The refusal of a value that is no integer, as the argument check reports it.
    void ReportNotInt() const;
};

// A text argument (a host text or a subclass of it) as its UTF-8 text; nothing for any other value
// (and for a text without a UTF-8 form). Needs the GIL.
TARVIK_API std::optional<std::string> _TextArgOf(nb::handle v_);

// A wait's time-out: none (no bound), a time-out, or a value of another kind.
struct TARVIK_API _TimeoutArg {
    std::shared_ptr<_Timeout> timeout;
    // A value that is no time-out: the name of its class.
    std::optional<std::string> rejected;

    _TimeoutArg() = default;
    _TimeoutArg(std::shared_ptr<_Timeout> to_) : timeout(std::move(to_)) {}  // NOLINT

    static _TimeoutArg FromPython(nb::handle v_);

    bool isNone() const { return !timeout && !rejected; }
    // Whether the value is none or a time-out; the refusal of another value is reported.
    bool Check() const;
};

}  // namespace tarvikrte
