#pragma once
// Log reader agent: the one object per process through which every log line reaches an output.
//
// Whoever wants a line written hands it to _PutLR of the agent answered by _GetInstance. The agent
// routes each record under its re-entrant lock, one record at a time:
//   - collecting (between _AActivate and _ADeactivate): the record waits in the backlog;
//   - a log reader service attached: the service takes the record;
//   - otherwise the agent's console sink writes it at once to the host's sys.stdout, coloured
//     with the ANSI escape of its colour while highlighting is on; without a console sink the
//     record is dropped.
//
// Every call needs the GIL: records are Python objects (a text, or a log record object) and the
// console output goes through the host's print. The agent lock releases the GIL while it waits.
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// One log record on its way through the agent: either a log record object handed in by the
// caller (used through its own _recToStr/_recColor/_recType/_CleanUp), or a record the agent built
// from a text with its colour and type.
class TARVIK_API _AgentRecord {
public:
    // A record built from a text.
    _AgentRecord(nb::str text_, _EColorCode color_, nb::object type_);
    // A log record object handed in unchanged.
    explicit _AgentRecord(nb::object logRec_);

    bool isHandedIn() const { return handedIn_.is_valid(); }
    // The record's text, read now (a handed-in record renders it on every read).
    nb::str Text() const;
    // The record's colour; NONE for a colour that is no _EColorCode member.
    _EColorCode Color() const;
    // What a log reader service receives: the handed-in record, else the record object the
    // registered record factory builds, else the text itself.
    nb::object ForService() const;
    // Releases the record (a handed-in record runs its own _CleanUp).
    void CleanUp();

private:
    nb::object handedIn_;
    nb::object text_;
    _EColorCode color_ = _EColorCode::NONE;
    nb::object type_;  // as it came (an _ELRType member as a rule)
    bool cleanedUp_ = false;
};
using _AgentRecordPtr = std::shared_ptr<_AgentRecord>;

// The agent's own console sink: writes one record as one line through the host's print.
class TARVIK_API _AgentConsoleSink {
public:
    explicit _AgentConsoleSink(bool bHLEnabled_) : bH_(bHLEnabled_) {}
    bool isHighLightingEnabled() const { return bH_; }
    // Writes the record at once.
    void Flush(const _AgentRecord& logRec_) const;
    // Writes the records at once, oldest first.
    void Flush(const std::vector<_AgentRecordPtr>& backlog_) const;
    // `txt_` between the colour's escape and the end escape; unchanged for a colour without one.
    static nb::str _ColorText(nb::str txt_, _EColorCode color_, bool bAddEnd_ = true);

private:
    bool bH_;
};

class TARVIK_API _Zusumol {
public:
    // Use _GetInstance; a second agent constructed while the singleton exists stays invalid.
    _Zusumol();
    _Zusumol(const _Zusumol&) = delete;
    _Zusumol& operator=(const _Zusumol&) = delete;

    // The singleton agent, created on first use; never empty.
    static std::shared_ptr<_Zusumol> _GetInstance();
    // Registers a freshly constructed agent as the singleton unless one exists (else cleans it
    // up): the constructor's registration step, done by whoever owns the new agent.
    static void _Register(const std::shared_ptr<_Zusumol>& agent_);

    // Routes one line: `lrec_` is a log record object, a text, none or any other object.
    // Raises the host's RuntimeError on an agent that was cleaned up.
    void _PutLR(nb::handle lrec_, nb::handle color_, nb::handle logType_);

    bool _isValid() const { return lock_ != nullptr; }
    bool isCollecting() const { return backlog_.has_value(); }
    bool hasService() const { return service_.is_valid() && !service_.is_none(); }
    bool hasConsoleSink() const { return cs_.has_value(); }
    bool isHighLightingEnabled() const { return bH_; }

    void _AActivate();
    // `lrds_`: a log reader service (an object with _AddLR and _FlushBacklog) or none.
    void _ADeactivate(bool bCSEnabled_, nb::handle bHLEnabled_, nb::handle lrds_);
    void _CleanUp();

    // The highlighting decision: false on a host older than 3.9, else `bHLEnabled_` when given,
    // else true except on Windows.
    static bool _ChkHL(nb::handle bHLEnabled_);

    // Whether the runtime configuration is (still) valid. The runtime configuration registers its
    // validity query here; before it does, the configuration counts as valid.
    static void _SetRuntimeConfigValidity(std::function<bool()> isValid_);
    // The builder of log record objects that a log reader service receives for text lines.
    using RecordFactory = std::function<nb::object(nb::str, _EColorCode, nb::object)>;
    static void _SetRecordFactory(RecordFactory factory_);
    static nb::object _MakeRecordObject(nb::str text_, _EColorCode color_, nb::object type_);

private:
    static bool IsRuntimeConfigValid();
    _AgentRecordPtr BuildRecord(nb::handle lrec_, nb::handle color_, nb::handle logType_) const;

    std::optional<std::vector<_AgentRecordPtr>> backlog_;  // set while collecting
    std::shared_ptr<native::RecursiveLock> lock_;          // empty after clean-up
    nb::object service_;                                   // the log reader service, or none
    bool bH_ = false;
    std::optional<_AgentConsoleSink> cs_;
};

}  // namespace tarvikrte
