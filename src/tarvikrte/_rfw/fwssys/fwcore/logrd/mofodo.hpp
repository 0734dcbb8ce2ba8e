#pragma once
// Log sinks: the output channels of the log reader.
//
// A sink keeps copies of log records in a bounded queue (1000 records) and writes them inside
// Flush, through the hook _FlushLR of the concrete sink. A sink that can write (isActiveSink) loses
// no line: a record that finds its queue full has the queue written out first, by the adding
// thread. Only a sink that cannot write now (a TCP sink without a peer) drops its oldest record
// instead; the drops are counted, and the TCP sink names their count in one line on the host's
// sys.stderr when a peer is attached again or the sink is cleaned up. The sinks:
//   - _ConsoleSink prints each text as one line through the host's print (sys.stdout), coloured
//     with the ANSI escapes of its colour while highlighting is on;
//   - _FileSink hands each text to a host logger object (logging.Logger-like) at info level; the
//     logger, set up by its creator, does the file output;
//   - _TCPSink sends each text with its terminator as one line over one connected peer socket.
// A character that a sink's encoding cannot carry (a lone surrogate; one outside an ASCII console's
// or file's encoding) goes out as its backslash escape: the console retries the line escaped
// (native::PrintLine), the file sink's handler escapes for its file's encoding, the TCP sink sends
// UTF-8 with escapes.
//
// Sinks have no lock and no thread: their owner serialises every call (the log reader agent under
// its lock, the log-record dispatch service under its own). Every call needs the GIL. A write may
// release it (host output, a TCP send waiting for its peer) and another thread may clean the sink
// up meanwhile: a write keeps what it uses, and a sink cleaned up during a flush stays so.
// A TCP peer that takes no data for the send stall limit (5 s) is dropped, and said so once on
// the host's sys.stderr; the records stay queued for the next peer.
#include <nanobind/nanobind.h>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/vivlop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"

namespace tarvikrte {

class TARVIK_API _LogSinkBase {
public:
    static constexpr long long _DEFAULT_CAPACITY = 1000;

    // Raises the host's ValueError for a negative capacity.
    explicit _LogSinkBase(long long capacity_ = _DEFAULT_CAPACITY);
    virtual ~_LogSinkBase() = default;
    _LogSinkBase(const _LogSinkBase&) = delete;
    _LogSinkBase& operator=(const _LogSinkBase&) = delete;

    virtual bool isValidSink() const { return _IsValidSink(); }
    virtual bool isActiveSink() const { return _IsValidSink(); }
    virtual nb::object isHighLightingEnabled() const { return nb::bool_(false); }
    std::optional<long long> capacity() const { return c_; }
    std::size_t QueueSize() const { return d_ ? d_->size() : 0; }

    // Queues a copy of `logRec_` (its text read now). Writes only when the queue is full and the
    // sink can write: the queue goes out first (a write's error is raised once the record is queued).
    void AddLR(const _Bopafe& logRec_);
    // Whether the queue holds as many records as it may.
    bool IsFull() const { return d_ && static_cast<long long>(d_->size()) >= c_.value_or(0); }
    // The records dropped since the count was last taken, and the count taken (set to 0).
    std::size_t DroppedCount() const { return n_; }
    std::size_t TakeDroppedCount() { return std::exchange(n_, 0); }
    // `backlog_`: none (the queue), a list of _Bopafe records, or one _Bopafe record. Answers the
    // type of the last error or fatal record handed to _FlushLR, else LR_FREE.
    nb::object Flush(nb::handle backlog_ = nb::handle());
    nb::object FlushQueue();
    nb::object FlushList(const std::vector<_BopafePtr>& backlog_);
    nb::object FlushRecord(const _BopafePtr& logRec_);

    static nb::object _ColorText(nb::handle txt_, _EColorCode color_, bool bAddEnd_ = true);
    bool _IsValidSink() const { return d_.has_value(); }

    // Writes one record; answers whether it was written. The base writes nothing.
    virtual bool _FlushLR(const _BopafePtr& logRec_) { return false; }
    virtual void _CleanUp();

protected:
    bool isInvalid() const { return !d_.has_value(); }

private:
    using Queue = std::deque<_BopafePtr>;
    // Appends `rec_`, dropping (and counting) the oldest record of a full queue.
    void Append(Queue& q_, _BopafePtr rec_);
    // Writes `batch_` in order until a write fails; the unwritten rest (copies of the caller's
    // records when `copyRest_`) becomes the queue. A write that raises drops its record (written
    // again, it would raise again) without costing the records after it: they are written, and
    // the first error is raised again at the end.
    nb::object WriteBatch(const std::vector<_BopafePtr>& batch_, bool copyRest_);

    std::optional<long long> c_;
    std::optional<Queue> d_;
    std::size_t n_ = 0;  // records dropped, not yet reported
};

class TARVIK_API _ConsoleSink : public _LogSinkBase {
public:
    explicit _ConsoleSink(bool bHLEnabled_ = true) : _LogSinkBase(), bH_(bHLEnabled_) {}
    nb::object isHighLightingEnabled() const override;
    bool _FlushLR(const _BopafePtr& logRec_) override;
    void _CleanUp() override;

private:
    std::optional<bool> bH_;
};

class TARVIK_API _FileSink : public _LogSinkBase {
public:
    // `pyLogger_`: the host logger object (anything with `info`), lent; none makes no valid sink.
    explicit _FileSink(nb::handle pyLogger_);
    bool isValidSink() const override;
    bool _FlushLR(const _BopafePtr& logRec_) override;
    void _CleanUp() override;

    // For the host's cycle collector: the logger is an object of the application.
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(l_.ptr());
        return 0;
    }
    void _GcClear() { native::GcDrop(l_); }

private:
    nb::object l_ = nb::none();
};

class TARVIK_API _TCPSink : public _LogSinkBase {
public:
    // `terminator_`: the line terminator text, or none (no terminator).
    explicit _TCPSink(nb::handle terminator_ = nb::handle());
    bool isActiveSink() const override;
    bool _FlushLR(const _BopafePtr& logRec_) override;
    void _CleanUp() override;

    nb::object _ip() const;
    nb::object _port() const;
    nb::object _peerIP() const;
    nb::object _peerPort() const;
    nb::object terminator() const { return t_; }
    // Attaches the connection of a new peer (owned from now on), cleaning up the one before.
    void _SetSocket(_VivlopPtr socket_);

    // For the host's cycle collector (the terminator as passed).
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(t_.ptr());
        return 0;
    }
    void _GcClear() { native::GcDrop(t_); }

private:
    static void ReportStalledPeer(const _Vivlop& s_);
    // Names the records dropped while no peer took them (at the close, `bClosing_`, also those still
    // queued), once, and starts the count anew.
    void ReportDrops(bool bClosing_);
    static void WriteStderr(nb::handle line_, const char* where_);

    _VivlopPtr s_;
    nb::object t_ = nb::none();
};

}  // namespace tarvikrte
