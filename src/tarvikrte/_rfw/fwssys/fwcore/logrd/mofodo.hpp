#pragma once
// Log sinks: the output channels of the log reader.
//
// A sink keeps copies of log records in a bounded queue (1000 records) and writes them inside
// Flush, through the hook _FlushLR of the concrete sink. A sink that can write (isActiveSink) loses
// no line: a record that finds its queue full has the queue written out first, by the adding
// thread. Only a sink that cannot write now (a TCP sink without a peer, or whose peer takes no more
// for now) drops its oldest record instead; the drops are counted, and the TCP sink names their
// count in one line on the host's sys.stderr when a peer is attached again, when its peer has
// taken everything again, or when the sink is cleaned up. The sinks:
//   - _ConsoleSink prints each text as one line through the host's print (sys.stdout), coloured
//     with the ANSI escapes of its colour while highlighting is on;
//   - _FileSink hands each text to a host logger object (logging.Logger-like) at info level; the
//     logger, set up by its creator, does the file output. While that logger hands its lines to
//     the runtime configuration's file handler alone and that handler writes the bare text, a
//     whole batch goes to the handler's file in one write instead, which leaves the file as the
//     lines one by one would;
//   - _TCPSink sends each text with its terminator as one line over one connected peer socket, the
//     lines in order and each whole (the rest of a line begun goes before the next).
// A character that a sink's encoding cannot carry (a lone surrogate; one outside an ASCII console's
// or file's encoding) goes out as its backslash escape: the console retries the line escaped
// (native::PrintLine), the file sink's handler escapes for its file's encoding, the TCP sink sends
// UTF-8 with escapes.
//
// Sinks have no lock and no thread: their owner serialises every call (the log reader agent under
// its lock, the log-record dispatch service under its own). Every call needs the GIL. A write may
// release it (host output) and another thread may clean the sink up meanwhile: a write keeps what
// it uses, and a sink cleaned up during a flush stays so.
//
// The TCP sink never waits for its peer: a write hands the connection what it takes at once, and
// what it cannot take yet (the rest of a line begun, the records after it) stays in the sink for
// the next write. The owner writes on once the connection has room (_isWaitingForRoom tells it
// to wait on RoomDescriptor). A peer that takes no data for the send stall limit (5 s) is
// dropped, and said so once on the host's sys.stderr; the records stay queued for the next peer.
// A record handed to a connection that then fails (the peer had closed it) was not received: the
// records the peer had not acknowledged count among the drops.
#include <nanobind/nanobind.h>
#include <chrono>
#include <cstdint>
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
    // sink can write now (_CanWriteNow): the queue goes out first (a write's error is raised once
    // the record is queued).
    void AddLR(const _Bopafe& logRec_);
    // Whether a write now can get anywhere: false while a TCP sink's connection has no room for
    // what it holds (its owner writes on once it has). An explicit Flush writes regardless.
    virtual bool _CanWriteNow() const { return true; }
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
    // Writes the records of `batch_` from `from_` on, in order, until one is not written, and answers
    // the index of the first one not written (the batch's size when all were). A record whose write
    // raised counts as written (written again, it would raise again); the first error is kept in
    // `raised_`. The base writes one record at a time through _FlushLR; a sink that can write many
    // at once replaces it.
    virtual std::size_t _FlushLRs(const std::vector<_BopafePtr>& batch_, std::size_t from_,
                                  std::optional<nb::python_error>& raised_);
    // Writes what the sink holds beyond its queue, older than every queued record (a TCP sink's
    // line begun); answers whether it is out, so that the queue may follow. The base holds nothing.
    virtual bool _FlushHeld() { return true; }
    virtual void _CleanUp();

protected:
    bool isInvalid() const { return !d_.has_value(); }
    // Records lost otherwise than by the queue's bound, counted with its drops.
    void CountDropped(std::size_t count_) { n_ += count_; }

private:
    using Queue = std::deque<_BopafePtr>;
    // Appends `rec_`, dropping (and counting) the oldest record of a full queue.
    void Append(Queue& q_, _BopafePtr rec_);
    // Writes `batch_` in order until a write fails (_FlushLRs); the unwritten rest (copies of the
    // caller's records when `copyRest_`) becomes the queue. A write that raises drops its record
    // without costing the records after it: they are written, and the first error is raised again
    // at the end.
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
    // A batch goes to the file in one write when the logger is as the runtime configuration set it
    // up (see WritesAsOne); otherwise each record goes through the logger's `info`.
    std::size_t _FlushLRs(const std::vector<_BopafePtr>& batch_, std::size_t from_,
                          std::optional<nb::python_error>& raised_) override;
    void _CleanUp() override;

    // The host file handler class (a logging.FileHandler) of the runtime configuration, whose
    // emit writes a line's bare text (one trailing line feed dropped, escaped for the file's
    // encoding) with its terminator: registered by the configuration when it builds the class,
    // once, with the GIL. Without it every record goes through the logger.
    static void _SetBareTextHandlerClass(nb::handle cls_);

    // For the host's cycle collector: the logger is an object of the application.
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(l_.ptr());
        return 0;
    }
    void _GcClear() { native::GcDrop(l_); }

private:
    // The runtime configuration's file handler, when the logger hands an info line to it alone and
    // it writes the line's text and nothing else: the logger takes info lines and filters none,
    // its one handler is that handler (no subclass of it) at info level or below, without filters,
    // formatting with the plain message format, its stream open, and no handler above the logger
    // that the line would also reach. Then logger.info(text) writes exactly text with the
    // handler's terminator, as many lines joined into one write do. Null otherwise.
    nb::object HandlerWritingAsOne(nb::handle logger_) const;
    // The records' texts from `from_` on, as the handler's emit takes each.
    static nb::list TextsOf(const std::vector<_BopafePtr>& batch_, std::size_t from_);
    // Writes `texts_` through `handler_` in one write and one flush, under the handler's lock, as
    // its emit would write each; an error of the write goes to the handler's handleError, as from
    // its emit.
    static void WriteAsOne(nb::handle logger_, nb::handle handler_, nb::list texts_);

    nb::object l_ = nb::none();
};

class TARVIK_API _TCPSink : public _LogSinkBase {
public:
    // `terminator_`: the line terminator text, or none (no terminator).
    explicit _TCPSink(nb::handle terminator_ = nb::handle());
    bool isActiveSink() const override;
    // Hands the record's line to the connection as far as it takes it now. True once the line is
    // the sink's (sent, or begun with its rest kept for the next write); false when it was not
    // taken (no room, no peer, the connection failed): it stays queued.
    bool _FlushLR(const _BopafePtr& logRec_) override;
    bool _FlushHeld() override { return !begun_ || (isActiveSink() && FinishBegun()); }
    bool _CanWriteNow() const override { return !blocked_; }
    void _CleanUp() override;

    nb::object _ip() const;
    nb::object _port() const;
    nb::object _peerIP() const;
    nb::object _peerPort() const;
    nb::object terminator() const { return t_; }
    // Attaches the connection of a new peer (owned from now on), cleaning up the one before.
    void _SetSocket(_VivlopPtr socket_);

    // ---- for the owner that writes on ---------------------------------------------------------
    // Whether the connection had no room for what the sink holds: the owner waits for room on
    // RoomDescriptor and then calls WriteOut.
    bool _isWaitingForRoom() const { return blocked_ && isActiveSink(); }
    // What the connection says of the peer now: a connection that failed is dropped (what its
    // peer did not acknowledge counts as lost) and the sink is inactive; a peer that ended its
    // sending side may still read, or be gone (only a write tells): a new peer may take its place.
    _Vivlop::PeerState CheckPeer();
    // A descriptor of its own on the connection (the caller closes it), or -1.
    int RoomDescriptor() const;
    // Notices a connection that failed (as CheckPeer), then writes on: the rest of a begun line and the queue, as far as the connection takes them now. Once a
    // peer took everything after a burst it could not take whole, the records dropped meanwhile
    // are named once.
    void WriteOut();
    // In a forked child: the connection is the parent's; it is let go without a shut-down.
    void ForgetConnection();

    // For the host's cycle collector (the terminator as passed).
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(t_.ptr());
        return 0;
    }
    void _GcClear() { native::GcDrop(t_); }

private:
    using Clock = std::chrono::steady_clock;

    // The line whose first bytes went out: its rest goes first at the next write. Lost with its
    // connection (counted among the drops).
    struct Begun {
        nb::bytes data;
        std::size_t done = 0;
    };

    static void ReportStalledPeer(const _Vivlop& s_);
    // Names the records dropped while no peer took them (at the close, `bClosing_`, also those still
    // queued), once, and starts the count anew.
    void ReportDrops(bool bClosing_);
    static void WriteStderr(nb::handle line_, const char* where_);
    // Hands the connection what it takes now of `data_` from `from_`: answers the bytes taken, or
    // nothing when the connection was lost (the sink is then inactive).
    std::optional<std::size_t> SendNow(const nb::bytes& data_, std::size_t from_);
    // After a send that took nothing: from the first one on, the time without progress counts; at
    // the stall limit the peer is dropped.
    void NoRoom();
    // Sends the rest of the begun line; true once it is out.
    bool FinishBegun();
    // A whole line went into the connection: it counts as received once the peer acknowledged it.
    void LineSent();
    // Forgets the lines the peer acknowledged.
    void Prune();
    // Drops the connection: `stalled_` says it took nothing for the stall limit (said once; what it
    // holds unacknowledged may still reach its peer), else it failed (what its peer did not
    // acknowledge is lost, and counted). A begun line counts as lost either way.
    void LoseConnection(bool stalled_);
    // Resets what belongs to one connection (a begun line counted as lost).
    void NewConnection();

    _VivlopPtr s_;
    nb::object t_ = nb::none();
    std::optional<Begun> begun_;
    bool blocked_ = false;              // the last write found no room for what the sink holds
    Clock::time_point lastProgress_{};  // while blocked: when the connection last took bytes
    // The end (in bytes written into the connection) of each line not yet known to be acknowledged.
    std::deque<std::uint64_t> unacked_;
    std::uint64_t written_ = 0;
    std::size_t pruneAt_ = kPruneMin;
    static constexpr std::size_t kPruneMin = 64;
    // Lines remembered beyond this are taken as received (the count of a loss stays bounded).
    static constexpr std::size_t kUnackedMax = 8192;
};

}  // namespace tarvikrte
