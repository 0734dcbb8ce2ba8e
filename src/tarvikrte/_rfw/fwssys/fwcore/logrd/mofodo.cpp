#include "tarvikrte/_rfw/fwssys/fwcore/logrd/mofodo.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <algorithm>
#include <string>
#include <utility>
#include "tarvikrte/_native/hostlocks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hostoutput.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {


nb::object FreeType() { return native::ToPy(_ELRType::LR_FREE); }

[[noreturn]] void Raise(PyObject* type_, const char* msg_) {
    PyErr_SetString(type_, msg_);
    throw nb::python_error();
}

_BopafePtr RecordOf(nb::handle obj_) {
    _BopafePtr rec;
    if (IsNone(obj_) || !nb::try_cast<_BopafePtr>(obj_, rec) || !rec)
        Raise(PyExc_TypeError, "a log sink takes _Bopafe records only");
    return rec;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _LogSinkBase
// ---------------------------------------------------------------------------------------------
_LogSinkBase::_LogSinkBase(long long capacity_) {
    if (capacity_ < 0) Raise(PyExc_ValueError, "the capacity of a log sink must not be negative");
    c_ = capacity_;
    d_.emplace();
}

void _LogSinkBase::Append(Queue& q_, _BopafePtr rec_) {
    const long long cap = c_.value_or(0);
    if (cap <= 0) {  // a queue without room keeps nothing
        ++n_;
        return;
    }
    for (; static_cast<long long>(q_.size()) >= cap; ++n_) q_.pop_front();
    q_.push_back(std::move(rec_));
}

void _LogSinkBase::AddLR(const _Bopafe& logRec_) {
    if (isInvalid()) return;
    // The sink owns a copy; the text is taken now, once.
    _BopafePtr copy = _Bopafe::Copy(logRec_);
    if (isInvalid()) return;  // reading the text ran host code that may have cleaned the sink up
    // A burst beyond the queue's room is written out rather than lost; the order stays, as the
    // queue goes out before the record joins it. A write that raised cost only its own record.
    std::optional<nb::python_error> raised;
    if (IsFull() && isActiveSink() && _CanWriteNow()) {
        native::RuntimeScope scope;  // writing runs host code that may release the GIL
        try {
            (void)FlushQueue();
        } catch (nb::python_error& e) {
            raised.emplace(std::move(e));
        }
    }
    if (!isInvalid()) Append(*d_, std::move(copy));  // a write may have cleaned the sink up
    if (raised) throw std::move(*raised);
}

nb::object _LogSinkBase::Flush(nb::handle backlog_) {
    native::RuntimeScope scope;  // writing runs host code that may release the GIL
    if (isInvalid()) return FreeType();
    if (IsNone(backlog_)) return FlushQueue();
    if (nb::isinstance<nb::list>(backlog_)) {
        // Every item is checked before anything is written.
        std::vector<_BopafePtr> batch;
        for (nb::handle item : backlog_) batch.push_back(RecordOf(item));
        return FlushList(batch);
    }
    return FlushRecord(RecordOf(backlog_));
}

nb::object _LogSinkBase::FlushQueue() {
    if (isInvalid()) return FreeType();
    if (!_FlushHeld() || isInvalid()) return FreeType();
    // The whole queue is taken in one step; a record queued meanwhile waits for the next Flush.
    std::vector<_BopafePtr> batch(std::make_move_iterator(d_->begin()), std::make_move_iterator(d_->end()));
    d_->clear();
    return WriteBatch(batch, false);
}

nb::object _LogSinkBase::FlushList(const std::vector<_BopafePtr>& backlog_) {
    if (isInvalid()) return FreeType();
    return WriteBatch(backlog_, true);
}

nb::object _LogSinkBase::FlushRecord(const _BopafePtr& logRec_) {
    if (isInvalid()) return FreeType();
    // One record bypasses the queue, written or not; one not written counts among the drops.
    if (!_FlushLR(logRec_) && !isInvalid()) CountDropped(1);
    return logRec_->IsErrorType() ? logRec_->_recType() : FreeType();
}

std::size_t _LogSinkBase::_FlushLRs(const std::vector<_BopafePtr>& batch_, std::size_t from_,
                                    std::optional<nb::python_error>& raised_) {
    for (std::size_t i = from_; i < batch_.size(); ++i) {
        bool written = false;
        try {
            written = _FlushLR(batch_[i]);
        } catch (nb::python_error& e) {
            if (!raised_) raised_.emplace(std::move(e));
            written = true;  // dropped: it would raise again
        }
        // A write may run host code that cleaned the sink up: nothing more is written then.
        if (isInvalid()) return batch_.size();
        if (!written) return i;
    }
    return batch_.size();
}

nb::object _LogSinkBase::WriteBatch(const std::vector<_BopafePtr>& batch_, bool copyRest_) {
    std::optional<nb::python_error> raised;
    const std::size_t stop = std::min(_FlushLRs(batch_, 0, raised), batch_.size());
    // The answer counts every record handed to the writer, the one not written included.
    nb::object res = FreeType();
    for (std::size_t i = 0; i < std::min(stop + 1, batch_.size()); ++i)
        if (batch_[i]->IsErrorType()) res = batch_[i]->_recType();
    if (stop < batch_.size() && !isInvalid()) {
        // The unwritten rest, failed record first, becomes the queue (its newest records when
        // it exceeds the capacity; the others count as dropped).
        Queue rest;
        const std::size_t cap = static_cast<std::size_t>(c_.value_or(0));
        std::size_t from = stop;
        if (batch_.size() - stop > cap) from = batch_.size() - cap;
        n_ += from - stop;
        for (std::size_t j = from; j < batch_.size(); ++j)
            Append(rest, copyRest_ ? _Bopafe::Copy(*batch_[j]) : batch_[j]);
        d_ = std::move(rest);
    }
    if (raised) throw std::move(*raised);
    return res;
}

nb::object _LogSinkBase::_ColorText(nb::handle txt_, _EColorCode color_, bool bAddEnd_) {
    std::string_view esc = code(color_);
    if (esc.data() == nullptr) return nb::borrow(txt_);
    nb::object res = nb::str(esc.data(), esc.size()) + nb::str(txt_);
    if (isEnd(color_) || !bAddEnd_) return res;
    std::string_view end = code(_EColorCode::END);
    return res + nb::str(end.data(), end.size());
}

void _LogSinkBase::_CleanUp() {
    if (isInvalid()) return;
    // Queued records are dropped, not written.
    Queue dropped = std::move(*d_);
    d_.reset();
    c_.reset();
}

// ---------------------------------------------------------------------------------------------
// _ConsoleSink
// ---------------------------------------------------------------------------------------------
nb::object _ConsoleSink::isHighLightingEnabled() const {
    if (!bH_) return nb::none();
    return nb::bool_(*bH_);
}

bool _ConsoleSink::_FlushLR(const _BopafePtr& logRec_) {
    nb::object msg = logRec_->_recToStr();
    // Highlighting is tested first: the colour is read only when it is on.
    if (bH_.value_or(false)) {
        const _EColorCode color = logRec_->ColorCode();
        if (isColor(color)) msg = _ColorText(msg, color, true);
    }
    // Printed after the log's locks are given back (hostoutput.hpp): the host's sys.stdout may be
    // the application's code.
    native::PostOutput([msg = std::move(msg)] {
        try {
            native::PrintLine(msg);
        } catch (nb::python_error& e) {
            // An output object without a usable write operation: the line counts as written.
            if (!e.matches(PyExc_AttributeError)) throw;
        }
    });
    return true;
}

void _ConsoleSink::_CleanUp() {
    if (!isValidSink()) return;
    bH_.reset();
    _LogSinkBase::_CleanUp();
}

// ---------------------------------------------------------------------------------------------
// _FileSink
// ---------------------------------------------------------------------------------------------
_FileSink::_FileSink(nb::handle pyLogger_) : _LogSinkBase(), l_(IsNone(pyLogger_) ? nb::none() : nb::borrow(pyLogger_)) {}

bool _FileSink::isValidSink() const { return _IsValidSink() && !l_.is_none(); }

bool _FileSink::_FlushLR(const _BopafePtr& logRec_) {
    if (!isValidSink()) return false;
    // Whether the logger's level lets the line through is the logger's business. Handed to it
    // after the log's locks are given back (hostoutput.hpp): its handlers may be the application's.
    nb::object text = logRec_->_recToStr();
    native::PostOutput([logger = l_, text = std::move(text)] {
        native::HostOutputCall call;  // a fork waits until the handlers' streams are free again
        logger.attr("info")(text);
    });
    return true;
}

namespace {

native::HostRef g_logging{native::HostRef::kOnFirstUse, "logging"};

// The configuration's file handler class; never released (a host class outlives every sink).
PyObject* g_bareTextHandlerClass = nullptr;

constexpr long kInfoLevel = 20;  // logging.INFO
constexpr std::string_view kPlainFormat = "%(message)s";

// A host logging handler's lock (acquire, release), held for a scope.
struct HandlerHold {
    explicit HandlerHold(nb::handle handler_) : h(handler_) { h.attr("acquire")(); }
    ~HandlerHold() {
        try {
            h.attr("release")();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("_FileSink: giving the file handler's lock back");
        }
    }
    HandlerHold(const HandlerHold&) = delete;
    HandlerHold& operator=(const HandlerHold&) = delete;
    nb::handle h;
};

bool IsEmptyList(nb::handle obj_) { return PyList_Check(obj_.ptr()) && PyList_GET_SIZE(obj_.ptr()) == 0; }

bool LevelAtMost(nb::handle level_, long most_) {
    if (!PyLong_Check(level_.ptr())) return false;
    const long v = PyLong_AsLong(level_.ptr());
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return v <= most_;
}

}  // namespace

void _FileSink::_SetBareTextHandlerClass(nb::handle cls_) {
    if (g_bareTextHandlerClass == nullptr && cls_.is_valid() && !IsNone(cls_)) g_bareTextHandlerClass = cls_.inc_ref().ptr();
}

nb::object _FileSink::HandlerWritingAsOne(nb::handle logger_) const {
    if (g_bareTextHandlerClass == nullptr) return nb::object();
    nb::handle logging = g_logging();
    if (!nb::isinstance(logger_, logging.attr("Logger"))) return nb::object();
    if (!Truth(logger_.attr("isEnabledFor")(kInfoLevel)) || !IsEmptyList(logger_.attr("filters"))) return nb::object();
    nb::object handlers = logger_.attr("handlers");
    if (!PyList_Check(handlers.ptr()) || PyList_GET_SIZE(handlers.ptr()) != 1) return nb::object();
    nb::object handler = nb::borrow(PyList_GET_ITEM(handlers.ptr(), 0));
    if (!Py_Is(reinterpret_cast<PyObject*>(Py_TYPE(handler.ptr())), g_bareTextHandlerClass)) return nb::object();
    if (!LevelAtMost(handler.attr("level"), kInfoLevel) || !IsEmptyList(handler.attr("filters"))) return nb::object();
    nb::object formatter = handler.attr("formatter");
    if (!Py_Is(reinterpret_cast<PyObject*>(Py_TYPE(formatter.ptr())), logging.attr("Formatter").ptr())) return nb::object();
    nb::object style = formatter.attr("_style");
    if (!Py_Is(reinterpret_cast<PyObject*>(Py_TYPE(style.ptr())), logging.attr("PercentStyle").ptr())) return nb::object();
    nb::object fmt = style.attr("_fmt");
    if (!native::IsStr(fmt) || native::Utf8Of(fmt) != kPlainFormat) return nb::object();
    if (!logging.attr("getLogRecordFactory")().is(logging.attr("LogRecord"))) return nb::object();
    if (IsNone(nb::getattr(handler, "stream", nb::none())) || !native::IsStr(nb::getattr(handler, "terminator", nb::none())))
        return nb::object();
    // A line goes to the handlers above the logger as well while it propagates.
    nb::object at = nb::borrow(logger_);
    while (Truth(at.attr("propagate"))) {
        at = at.attr("parent");
        if (IsNone(at)) break;
        if (!IsEmptyList(at.attr("handlers"))) return nb::object();
    }
    return handler;
}

nb::list _FileSink::TextsOf(const std::vector<_BopafePtr>& batch_, std::size_t from_) {
    // Each text as the handler's emit takes it: a text loses one trailing line feed; anything else
    // is written as its text form.
    nb::list texts;
    for (std::size_t i = from_; i < batch_.size(); ++i) {
        nb::object text = batch_[i]->_recToStr();
        if (native::IsStr(text)) {
            const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
            if (n > 0 && PyUnicode_READ_CHAR(text.ptr(), n - 1) == '\n') {
                PyObject* cut = PyUnicode_Substring(text.ptr(), 0, n - 1);
                if (cut == nullptr) throw nb::python_error();
                text = nb::steal(cut);
            }
        } else {
            text = nb::str(text);
        }
        texts.append(text);
    }
    return texts;
}

void _FileSink::WriteAsOne(nb::handle logger_, nb::handle handler_, nb::list texts_) {
    nb::object terminator = handler_.attr("terminator");
    nb::object joined = terminator.attr("join")(texts_) + terminator;
    native::HostOutputCall call;  // a fork waits until the handler's stream is free again
    HandlerHold hold(handler_);
    try {
        // The stream as the handler holds it now (read under its lock, as its emit reads it).
        nb::object stream = handler_.attr("stream");
        nb::object encoding = native::StreamEncoding(stream);
        if (encoding.is_none()) encoding = nb::getattr(handler_, "encoding", nb::none());
        stream.attr("write")(native::EscapedText(joined, encoding));
        handler_.attr("flush")();
    } catch (nb::python_error& e) {
        if (e.matches(PyExc_RecursionError) || !e.matches(PyExc_Exception)) throw;
        // Reported as the handler reports a failed emit (it reads the error being handled), for
        // the first line of the batch.
        nb::object record = logger_.attr("makeRecord")(logger_.attr("name"), kInfoLevel, "(unknown file)", 0,
                                                       texts_[0], nb::none(), nb::none());
        PyObject* before = PyErr_GetHandledException();
        PyErr_SetHandledException(e.value().ptr());
        try {
            handler_.attr("handleError")(record);
        } catch (nb::python_error&) {
            PyErr_SetHandledException(before);
            Py_XDECREF(before);
            throw;
        }
        PyErr_SetHandledException(before);
        Py_XDECREF(before);
    }
}

std::size_t _FileSink::_FlushLRs(const std::vector<_BopafePtr>& batch_, std::size_t from_,
                                 std::optional<nb::python_error>& raised_) {
    if (from_ >= batch_.size()) return batch_.size();
    if (!isValidSink()) return from_;
    nb::object logger = l_;  // a clean-up during the write empties the field
    nb::object handler = HandlerWritingAsOne(logger);
    if (!handler.is_valid()) return _LogSinkBase::_FlushLRs(batch_, from_, raised_);
    // Written after the log's locks are given back (hostoutput.hpp), as a single line is: the
    // handler's stream may be the application's. The texts are read now: the records are cleaned
    // up once written.
    native::PostOutput([logger = std::move(logger), handler = std::move(handler), texts = TextsOf(batch_, from_)] {
        WriteAsOne(logger, handler, texts);
    });
    return batch_.size();
}

void _FileSink::_CleanUp() {
    if (!isValidSink()) return;
    l_ = nb::none();  // lent: neither flushed nor closed here
    _LogSinkBase::_CleanUp();
}

// ---------------------------------------------------------------------------------------------
// _TCPSink
// ---------------------------------------------------------------------------------------------
_TCPSink::_TCPSink(nb::handle terminator_)
    : _LogSinkBase(), t_(IsNone(terminator_) ? nb::none() : nb::borrow(terminator_)) {}

bool _TCPSink::isActiveSink() const { return isValidSink() && s_ && s_->_isConnected(); }

std::optional<std::size_t> _TCPSink::SendNow(const nb::bytes& data_, std::size_t from_) {
    const std::ptrdiff_t k = s_->SendNow(data_.c_str() + from_, data_.size() - from_);
    if (k < 0) {
        LoseConnection(false);
        return std::nullopt;
    }
    written_ += static_cast<std::uint64_t>(k);
    if (k > 0) lastProgress_ = Clock::now();
    return static_cast<std::size_t>(k);
}

void _TCPSink::NoRoom() {
    const Clock::time_point now = Clock::now();
    if (!blocked_) {
        blocked_ = true;
        lastProgress_ = now;
        return;
    }
    const auto limit = std::chrono::duration<double>(_Vivlop::_SendStallLimit());
    if (now - lastProgress_ >= limit) {
        ReportStalledPeer(*s_);
        LoseConnection(true);
    }
}

bool _TCPSink::FinishBegun() {
    std::optional<std::size_t> k = SendNow(begun_->data, begun_->done);
    if (!k) return false;
    begun_->done += *k;
    if (begun_->done < begun_->data.size()) {
        if (*k == 0) NoRoom();
        else blocked_ = true;  // it took some: the time without progress starts anew
        return false;
    }
    begun_.reset();
    LineSent();
    return true;
}

bool _TCPSink::_FlushLR(const _BopafePtr& logRec_) {
    if (!isActiveSink()) return false;
    if (begun_ && !FinishBegun()) return false;
    nb::object text = logRec_->_recToStr();
    // A provider that renders something other than text still gets its line out as its text form;
    // refusing it would drop the connection of every peer, this record being first in the queue.
    if (!nb::isinstance<nb::str>(text)) text = nb::str(text);
    // Rendering ran host code that may have dropped the socket.
    if (!isActiveSink()) return false;
    nb::bytes data = _Vivlop::LineBytes(text, t_);
    if (!isActiveSink()) return false;
    std::optional<std::size_t> k = SendNow(data, 0);
    if (!k) return false;
    if (*k == data.size()) {
        LineSent();
        return true;
    }
    if (*k == 0) {
        NoRoom();
        return false;
    }
    // The line is begun: its rest goes before anything else (a line is never cut by another).
    begun_ = Begun{std::move(data), *k};
    blocked_ = true;
    return true;
}

void _TCPSink::LineSent() {
    blocked_ = false;
    unacked_.push_back(written_);
    if (unacked_.size() >= pruneAt_) Prune();
}

void _TCPSink::Prune() {
    if (!s_) return;
    const std::uint64_t pending = std::min<std::uint64_t>(s_->UnackedBytes(), written_);
    const std::uint64_t acked = written_ - pending;
    while (!unacked_.empty() && unacked_.front() <= acked) unacked_.pop_front();
    while (unacked_.size() > kUnackedMax) unacked_.pop_front();
    pruneAt_ = std::max(kPruneMin, 2 * unacked_.size());
}

void _TCPSink::LoseConnection(bool stalled_) {
    _VivlopPtr s = s_;  // kept while its close runs host code
    if (!s) return;
    if (!stalled_) {
        // The peer had closed its end: what it did not acknowledge never reached it.
        Prune();
        CountDropped(unacked_.size());
    }
    NewConnection();
    if (s_ == s) {
        s->_Close(true);
        if (s_ == s) s_.reset();
    }
}

void _TCPSink::NewConnection() {
    unacked_.clear();
    written_ = 0;
    pruneAt_ = kPruneMin;
    blocked_ = false;
    // A line begun on the connection that ends reached its peer in part at best.
    if (begun_) CountDropped(1);
    begun_.reset();
}

_Vivlop::PeerState _TCPSink::CheckPeer() {
    if (!isActiveSink()) return _Vivlop::PeerState::eFailed;
    const _Vivlop::PeerState state = s_->ProbePeer();
    if (state == _Vivlop::PeerState::eFailed) LoseConnection(false);
    return state;
}

int _TCPSink::RoomDescriptor() const { return isActiveSink() ? s_->RoomDescriptor() : -1; }

void _TCPSink::WriteOut() {
    if (CheckPeer() == _Vivlop::PeerState::eFailed) return;
    (void)FlushQueue();
    if (isActiveSink() && !blocked_ && !begun_ && QueueSize() == 0 && DroppedCount() > 0) ReportDrops(false);
}

void _TCPSink::ForgetConnection() {
    _VivlopPtr s = std::move(s_);
    s_.reset();
    begun_.reset();  // the parent's to finish
    NewConnection();
    if (s) s->_Close(false);
}

void _TCPSink::WriteStderr(nb::handle line_, const char* where_) {
    // After the log's locks are given back (hostoutput.hpp): sys.stderr may be the application's.
    native::PostOutput([line = nb::borrow(line_), where_] {
        PyObject* found = PySys_GetObject("stderr");  // borrowed
        if (found == nullptr || found == Py_None) return;
        // Held through the write: it gives the GIL up, and another thread may replace sys.stderr
        // and so free the stream meanwhile.
        nb::object err = nb::borrow(found);
        try {
            native::WriteText(err, line);
        } catch (nb::python_error& e) {
            e.discard_as_unraisable(where_);
        }
    });
}

void _TCPSink::ReportStalledPeer(const _Vivlop& s_) {
    // Said once per peer: the peer is dropped right after.
    nb::str line = nb::str("[_TCPSink] The peer {}:{} took no data for {:g} s; its connection is closed and "
                           "the sink waits for the next peer.\n")
                       .format(s_._peerIP(), s_._peerPort(), _Vivlop::_SendStallLimit());
    WriteStderr(line, "_TCPSink: reporting a stalled peer");
}

void _TCPSink::ReportDrops(bool bClosing_) {
    // At the close, what is still queued is lost with the sink as well.
    const std::size_t n = TakeDroppedCount() + (bClosing_ ? QueueSize() + (begun_ ? 1 : 0) : 0);
    if (n == 0) return;
    nb::str line = nb::str("[_TCPSink] {} log record(s) dropped while no peer took them (the sink keeps at "
                           "most {}).\n")
                       .format(n, capacity().value_or(0));
    WriteStderr(line, "_TCPSink: reporting dropped records");
}

void _TCPSink::_CleanUp() {
    if (!isValidSink()) return;
    ReportDrops(true);  // a begun line included
    begun_.reset();
    if (s_) {
        _VivlopPtr s = s_;  // kept while its clean-up runs host code
        s->_CleanUp();
        s_.reset();
        t_ = nb::none();
    }
    NewConnection();
    _LogSinkBase::_CleanUp();
}

nb::object _TCPSink::_ip() const { return isActiveSink() ? s_->_ip() : nb::none(); }
nb::object _TCPSink::_port() const { return isActiveSink() ? s_->_port() : nb::none(); }
nb::object _TCPSink::_peerIP() const { return isActiveSink() ? s_->_peerIP() : nb::none(); }
nb::object _TCPSink::_peerPort() const { return isActiveSink() ? s_->_peerPort() : nb::none(); }

void _TCPSink::_SetSocket(_VivlopPtr socket_) {
    // The connection before is shut down and closed before the new peer is attached. A peer that
    // had ended its side is taken as gone: what it did not acknowledge counts as lost.
    if (_VivlopPtr before = s_) {
        if (isActiveSink() && before->ProbePeer() != _Vivlop::PeerState::eOpen) {
            Prune();
            CountDropped(unacked_.size());
        }
        before->_CleanUp();
    }
    NewConnection();
    s_ = std::move(socket_);
    if (isActiveSink()) ReportDrops(false);  // a peer is back: what it missed is named once
}

}  // namespace tarvikrte
