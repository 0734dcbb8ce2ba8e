#include "tarvikrte/_rfw/fwssys/fwcore/logrd/mofodo.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <string>
#include <utility>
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
    if (IsFull() && isActiveSink()) {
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
    // One record bypasses the queue, written or not.
    (void)_FlushLR(logRec_);
    return logRec_->IsErrorType() ? logRec_->_recType() : FreeType();
}

nb::object _LogSinkBase::WriteBatch(const std::vector<_BopafePtr>& batch_, bool copyRest_) {
    nb::object res = FreeType();
    std::optional<nb::python_error> raised;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        const _BopafePtr& r = batch_[i];
        // Counted before the write, so a record whose write fails counts too.
        if (r->IsErrorType()) res = r->_recType();
        bool written = false;
        try {
            written = _FlushLR(r);
        } catch (nb::python_error& e) {
            if (!raised) raised.emplace(std::move(e));
            if (isInvalid()) break;
            continue;
        }
        if (written) continue;
        // A write may run host code that cleaned the sink up: nothing is queued again then.
        if (isInvalid()) break;

        // The unwritten rest, failed record first, becomes the queue (its newest records when
        // it exceeds the capacity; the others count as dropped).
        Queue rest;
        const std::size_t cap = static_cast<std::size_t>(c_.value_or(0));
        std::size_t from = i;
        if (batch_.size() - i > cap) from = batch_.size() - cap;
        n_ += from - i;
        for (std::size_t j = from; j < batch_.size(); ++j)
            Append(rest, copyRest_ ? _Bopafe::Copy(*batch_[j]) : batch_[j]);
        d_ = std::move(rest);
        break;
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
    native::PostOutput([logger = l_, text = std::move(text)] { logger.attr("info")(text); });
    return true;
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

bool _TCPSink::_FlushLR(const _BopafePtr& logRec_) {
    if (!isActiveSink()) return false;
    nb::object text = logRec_->_recToStr();
    // A provider that renders something other than text still gets its line out as its text form;
    // refusing it would drop the connection of every peer, this record being first in the queue.
    if (!nb::isinstance<nb::str>(text)) text = nb::str(text);
    // Rendering ran host code that may have dropped the socket. From here on the send keeps its
    // own references: another thread may clean the sink up while the send waits for the peer.
    if (!isActiveSink()) return false;
    _VivlopPtr s = s_;
    nb::object terminator = t_;
    const _Vivlop::SendStatus res = s->SendLine(text, terminator);
    if (res == _Vivlop::SendStatus::eSent) return true;
    if (res == _Vivlop::SendStatus::eStalled) ReportStalledPeer(*s);
    // The connection broke: close it and wait for the next peer; the record stays queued. A
    // socket that another thread replaced or cleaned up meanwhile is left to that thread.
    if (s_ == s) {
        s->_Close(true);
        if (s_ == s) s_.reset();
    }
    return false;
}

void _TCPSink::WriteStderr(nb::handle line_, const char* where_) {
    // After the log's locks are given back (hostoutput.hpp): sys.stderr may be the application's.
    native::PostOutput([line = nb::borrow(line_), where_] {
        PyObject* err = PySys_GetObject("stderr");  // borrowed
        if (err == nullptr || err == Py_None) return;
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
    const std::size_t n = TakeDroppedCount() + (bClosing_ ? QueueSize() : 0);
    if (n == 0) return;
    nb::str line = nb::str("[_TCPSink] {} log record(s) dropped while no peer took them (the sink keeps at "
                           "most {}).\n")
                       .format(n, capacity().value_or(0));
    WriteStderr(line, "_TCPSink: reporting dropped records");
}

void _TCPSink::_CleanUp() {
    if (!isValidSink()) return;
    ReportDrops(true);
    if (s_) {
        _VivlopPtr s = s_;  // kept while its clean-up runs host code
        s->_CleanUp();
        s_.reset();
        t_ = nb::none();
    }
    _LogSinkBase::_CleanUp();
}

nb::object _TCPSink::_ip() const { return isActiveSink() ? s_->_ip() : nb::none(); }
nb::object _TCPSink::_port() const { return isActiveSink() ? s_->_port() : nb::none(); }
nb::object _TCPSink::_peerIP() const { return isActiveSink() ? s_->_peerIP() : nb::none(); }
nb::object _TCPSink::_peerPort() const { return isActiveSink() ? s_->_peerPort() : nb::none(); }

void _TCPSink::_SetSocket(_VivlopPtr socket_) {
    // The connection before is shut down and closed before the new peer is attached.
    if (_VivlopPtr before = s_) before->_CleanUp();
    s_ = std::move(socket_);
    if (isActiveSink()) ReportDrops(false);  // a peer is back: what it missed is named once
}

}  // namespace tarvikrte
