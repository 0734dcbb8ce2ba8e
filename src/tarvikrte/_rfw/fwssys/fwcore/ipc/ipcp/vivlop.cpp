#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/vivlop.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// The (ip, port) record class; never released (a host class outlives every socket).
PyObject* g_ipAddressClass = nullptr;

std::atomic<double> g_sendStallLimit{5.0};

using Clock = std::chrono::steady_clock;
using Status = _Vivlop::SendStatus;

// Sends all bytes on a descriptor of its own, with the GIL released while it waits for room. Only
// the main thread takes the GIL back every native::kSignalSlice, to let the host run its signal
// handlers; a handler that raises ends the send (the Python error is set, `interrupted_` true).
class LineSender {
public:
    LineSender(int fd_, const char* data_, std::size_t size_) : fd_(fd_), p_(data_), n_(size_) {}

    Status Run(bool& interrupted_) {
        const bool mainThread = native::IsMainThread();
        lastProgress_ = Clock::now();
        for (;;) {
            {
                native::GilRelease release;
                Step(mainThread);
            }
            if (status_) return *status_;
            if (PyErr_CheckSignals() != 0) {
                interrupted_ = true;
                return Status::eFailed;
            }
        }
    }

private:
    // Sends until done, failed or stalled; on the main thread at most one slice of waiting.
    void Step(bool oneSlice_) {
        const auto limit = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(g_sendStallLimit.load()));
        for (;;) {
            const ssize_t k = ::send(fd_, p_ + done_, n_ - done_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) {
                done_ += static_cast<std::size_t>(k);
                lastProgress_ = Clock::now();
                if (done_ == n_) return Finish(Status::eSent);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Finish(Status::eFailed);
            const auto idle = Clock::now() - lastProgress_;
            if (idle >= limit) return Finish(Status::eStalled);
            const auto wait = oneSlice_ ? std::min<Clock::duration>(native::kSignalSlice, limit - idle) : limit - idle;
            pollfd pfd{fd_, POLLOUT, 0};
            const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            if (::poll(&pfd, 1, ms) < 0 && errno != EINTR) return Finish(Status::eFailed);
            if (oneSlice_) return;
        }
    }
    void Finish(Status s_) { status_ = s_; }

    int fd_;
    const char* p_;
    std::size_t n_;
    std::size_t done_ = 0;
    Clock::time_point lastProgress_;
    std::optional<Status> status_;
};

// Imported with the first host socket: only a TCP sink that the runtime configuration asks for
// needs it, made once when the sink starts.
native::HostRef g_socket{native::HostRef::kOnFirstUse, "socket"};
nb::handle SocketModule() { return g_socket(); }

// The same for the host's address check, which a TCP sink makes just before its first socket.
native::HostRef g_ipv4Address{native::HostRef::kOnFirstUse, "ipaddress", "IPv4Address"};

// Errors the socket layer turns into answers: everything the host reports as an ordinary error.
// Requests to interrupt or end the process (KeyboardInterrupt, SystemExit) are no such errors.
bool IsOrdinaryError(const nb::python_error& e_) { return e_.matches(PyExc_Exception); }

[[noreturn]] void RaiseValueError(const std::string& msg_) {
    PyErr_SetString(PyExc_ValueError, msg_.c_str());
    throw nb::python_error();
}

// The error object of a caught host error, for the caller's list.
nb::object ErrorObject(const nb::python_error& e_) { return nb::borrow(e_.value()); }

// The host's repr() of an application's object for a message: one whose own repr() fails with an
// ordinary error is named by its text form instead (TextOf), so that the message still goes out.
std::string ReprText(nb::handle obj_) {
    PyObject* r = PyObject_Repr(obj_.ptr());
    if (r != nullptr) return native::Utf8Of(nb::steal(r));
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
    return native::Utf8Of(native::TextOf(obj_));
}

// The IPv4 test of the host: dotted-decimal text only, a ValueError otherwise.
void CheckIPv4(nb::handle ip_) {
    if (!nb::isinstance<nb::str>(ip_)) RaiseValueError(ReprText(ip_) + " does not appear to be an IPv4 address");
    g_ipv4Address()(ip_);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _Vivlop
// ---------------------------------------------------------------------------------------------
void _Vivlop::_SetIpAddressClass(nb::handle cls_) {
    if (g_ipAddressClass == nullptr) g_ipAddressClass = cls_.inc_ref().ptr();
}

nb::object _Vivlop::_MakeIpAddress(nb::handle ip_, nb::handle port_) {
    return nb::handle(g_ipAddressClass)(ip_, port_);
}

_Vivlop::_Vivlop(nb::handle pySock_, nb::handle rpeer_) { Init(pySock_, rpeer_); }

void _Vivlop::Init(nb::handle pySock_, nb::handle rpeer_) {
    s_ = nb::none();
    hp_ = nb::none();
    rp_ = nb::none();
    if (IsNone(pySock_) || !nb::isinstance(pySock_, SocketModule().attr("socket"))) return;
    // The own address is read first: when it fails, the object is not built at all.
    nb::object name = pySock_.attr("getsockname")();
    nb::object hp = _MakeIpAddress(name[0], name[1]);
    s_ = nb::borrow(pySock_);
    hp_ = std::move(hp);
    rp_ = IsNone(rpeer_) ? nb::none() : nb::borrow(rpeer_);
}

bool _Vivlop::_isHostSocket() const { return dynamic_cast<const _TCPHostSocket*>(this) != nullptr; }
bool _Vivlop::_isListenerSocket() const { return dynamic_cast<const _TCPListenerSocket*>(this) != nullptr; }

bool _Vivlop::ReadTimeout(double& seconds_, bool& infinite_) const {
    if (isInvalid()) return false;
    nb::object t = s_.attr("gettimeout")();
    infinite_ = t.is_none();
    seconds_ = infinite_ ? 0.0 : nb::cast<double>(t);
    return true;
}

bool _Vivlop::_isBlocking() const {
    double t = 0;
    bool inf = false;
    return ReadTimeout(t, inf) && (inf || t > 0);
}

bool _Vivlop::_isNonBlocking() const {
    double t = 0;
    bool inf = false;
    return ReadTimeout(t, inf) && !inf && t == 0;
}

bool _Vivlop::_isInfiniteBlocking() const {
    double t = 0;
    bool inf = false;
    return ReadTimeout(t, inf) && inf;
}

bool _Vivlop::_isTimeoutBlocking() const {
    double t = 0;
    bool inf = false;
    return ReadTimeout(t, inf) && !inf && t > 0;
}

nb::object _Vivlop::_timeout() const {
    if (isInvalid()) return nb::none();
    return s_.attr("gettimeout")();
}

nb::object _Vivlop::_ip() const { return hp_.is_none() ? nb::none() : nb::object(hp_.attr("ip")); }
nb::object _Vivlop::_port() const { return hp_.is_none() ? nb::none() : nb::object(hp_.attr("port")); }
nb::object _Vivlop::_peerIP() const { return rp_.is_none() ? nb::none() : nb::object(rp_.attr("ip")); }
nb::object _Vivlop::_peerPort() const { return rp_.is_none() ? nb::none() : nb::object(rp_.attr("port")); }

double _Vivlop::_SendStallLimit() { return g_sendStallLimit.load(); }

void _Vivlop::_SetSendStallLimit(double seconds_) {
    if (!(seconds_ > 0) || !std::isfinite(seconds_)) RaiseValueError("the send stall limit must be a positive number of seconds");
    g_sendStallLimit.store(seconds_);
}

bool _Vivlop::_Send(nb::handle msg_, nb::handle terminator_) { return SendLine(msg_, terminator_) == SendStatus::eSent; }

nb::bytes _Vivlop::LineBytes(nb::handle msg_, nb::handle terminator_) {
    nb::str term = (!IsNone(terminator_) && nb::isinstance<nb::str>(terminator_))
                       ? nb::borrow<nb::str>(terminator_)
                       : nb::str(_NOLE.data(), _NOLE.size());
    nb::object line = nb::borrow(msg_);
    const bool empty = PyUnicode_GetLength(term.ptr()) == 0;
    if (!empty && !nb::cast<bool>(line.attr("endswith")(term))) {
        nb::str crlf(_CRLF.data(), _CRLF.size());
        if (term.equal(crlf)) {
            // One trailing CR or LF of the text gives way to the CR LF that follows.
            if (nb::cast<bool>(line.attr("endswith")(nb::make_tuple("\n", "\r")))) {
                PyObject* cut = PyUnicode_Substring(line.ptr(), 0, PyUnicode_GetLength(line.ptr()) - 1);
                if (cut == nullptr) throw nb::python_error();
                line = nb::steal(cut);
            }
        }
        line = line + term;
    }

    // A character that UTF-8 cannot carry (a lone surrogate) is sent as its escape rather than
    // failing the line, which would cost the connection of every later peer too.
    PyObject* raw = PyUnicode_AsEncodedString(line.ptr(), "utf-8", "backslashreplace");
    if (raw == nullptr) throw nb::python_error();
    return nb::steal<nb::bytes>(raw);
}

_Vivlop::SendStatus _Vivlop::SendLine(nb::handle msg_, nb::handle terminator_) {
    if (IsNone(msg_) || !nb::isinstance<nb::str>(msg_)) return SendStatus::eFailed;
    if (!_isConnected()) return SendStatus::eFailed;

    nb::bytes data = LineBytes(msg_, terminator_);  // kept by this frame while the send reads it
    if (data.size() == 0) return SendStatus::eFailed;

    // A descriptor of its own: a clean-up by another thread meanwhile shuts the connection down
    // (the send fails) but cannot close the descriptor under the send or hand its number on.
    const int fd = PyObject_AsFileDescriptor(s_.ptr());
    if (fd < 0) {
        PyErr_Clear();  // a closed socket
        return SendStatus::eFailed;
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return SendStatus::eFailed;
    // The whole line or a failure: a partial line would glue the next line onto its rest.
    bool interrupted = false;
    const SendStatus res = LineSender(own, data.c_str(), data.size()).Run(interrupted);
    ::close(own);
    if (interrupted) throw nb::python_error();
    return res;
}

int _Vivlop::Descriptor() const {
    if (!_isConnected()) return -1;
    // Asked of the host socket at each use: a socket closed through it answers -1, and its former
    // number may already belong to another file.
    const int fd = PyObject_AsFileDescriptor(s_.ptr());
    if (fd < 0) PyErr_Clear();
    return fd;
}

std::ptrdiff_t _Vivlop::SendNow(const char* data_, std::size_t size_) {
    const int fd = Descriptor();
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < size_) {
        const ssize_t k = ::send(fd, data_ + done, size_ - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            done += static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return -1;
    }
    return static_cast<std::ptrdiff_t>(done);
}

std::size_t _Vivlop::UnackedBytes() const {
    const int fd = Descriptor();
    int n = 0;
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

_Vivlop::PeerState _Vivlop::ProbePeer() const {
    const int fd = Descriptor();
    if (fd < 0) return PeerState::eFailed;
    pollfd pfd{fd, static_cast<short>(POLLRDHUP), 0};
    if (::poll(&pfd, 1, 0) <= 0) return PeerState::eOpen;
    if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return PeerState::eFailed;
    if ((pfd.revents & POLLRDHUP) != 0) return PeerState::eEnded;
    return PeerState::eOpen;
}

int _Vivlop::RoomDescriptor() const {
    const int fd = Descriptor();
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool _Vivlop::WaitForRoom(int fd_, std::chrono::nanoseconds timeout_) {
    if (fd_ < 0) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout_);
    int n = 0;
    {
        native::GilRelease release;
        pollfd pfd{fd_, POLLOUT, 0};
        do {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            n = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        } while (n < 0 && errno == EINTR);
        ::close(fd_);
    }
    return n > 0;
}

void _Vivlop::_Close(bool bShutdown_) {
    if (!_isConnected()) return;
    nb::object s = s_;  // a clean-up by another thread meanwhile empties the field
    if (bShutdown_) {
        try {
            s.attr("shutdown")(SocketModule().attr("SHUT_RDWR"));
        } catch (nb::python_error& e) {
            if (!IsOrdinaryError(e)) throw;  // the peer may have gone: ignored
        }
    }
    s.attr("close")();
}

void _Vivlop::_CleanUp() {
    if (isInvalid()) return;
    _Close(true);
    nb::object s = std::move(s_);
    s_ = nb::none();
    hp_ = nb::none();
    rp_ = nb::none();
    // Releasing the socket closes it; a host or listener socket is closed explicitly so that the
    // host does not warn about an unclosed socket (a second close of a connection does nothing).
    try {
        s.attr("close")();
    } catch (nb::python_error& e) {
        if (!IsOrdinaryError(e)) throw;
    }
}

// ---------------------------------------------------------------------------------------------
// _TCPHostSocket
// ---------------------------------------------------------------------------------------------
_TCPHostSocket::_TCPHostSocket(nb::handle ip_, nb::handle port_, nb::handle timeout_, nb::handle xenvl_) {
    nb::object sock = nb::none();
    try {
        nb::object ip = IsNone(ip_) ? nb::object(nb::str(_DEFAULT_IP.data(), _DEFAULT_IP.size())) : nb::borrow(ip_);
        CheckIPv4(ip);
        nb::tuple addr = nb::make_tuple(ip, IsNone(port_) ? nb::none() : nb::borrow(port_));
        nb::handle socket = SocketModule();
        sock = socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
        sock.attr("setsockopt")(socket.attr("SOL_SOCKET"), socket.attr("SO_REUSEADDR"), 1);
        sock.attr("bind")(addr);
        if (!IsNone(timeout_)) sock.attr("settimeout")(timeout_);
    } catch (nb::python_error& e) {
        if (!IsOrdinaryError(e)) throw;
        if (!sock.is_none()) {
            try {
                sock.attr("close")();
            } catch (nb::python_error& e2) {
                if (!IsOrdinaryError(e2)) throw;
            }
        }
        sock = nb::none();
        if (!IsNone(xenvl_) && nb::isinstance<nb::list>(xenvl_)) nb::borrow<nb::list>(xenvl_).append(ErrorObject(e));
    }
    Init(sock, nb::none());
}

void _TCPHostSocket::_CleanUp() { _Vivlop::_CleanUp(); }

// ---------------------------------------------------------------------------------------------
// _TCPListenerSocket
// ---------------------------------------------------------------------------------------------
nb::object _TCPListenerSocket::_CheckListenerParams(nb::handle ip_, nb::handle port_, nb::handle timeout_) {
    bool usablePort = false;
    if (!IsNone(port_) && native::IsInt(port_) && !native::IsBool(port_)) {
        int overflow = 0;
        const long long port = PyLong_AsLongLongAndOverflow(port_.ptr(), &overflow);
        usablePort = overflow == 0 && port >= 1 && port <= _MAX_PORT;
    }
    if (!usablePort) {
        std::string msg = "Invalid port number " + native::Utf8Of(native::TextOf(port_)) +
                          ", expecting positive integer number <= " + std::to_string(_MAX_PORT) + ".";
        return nb::handle(PyExc_ValueError)(nb::str(msg.c_str(), msg.size()));
    }
    nb::list errors;
    _TCPListenerSocket trial(ip_, port_, timeout_, errors);
    if (trial._isValid()) trial._CleanUp();
    return errors.size() > 0 ? nb::object(errors[0]) : nb::none();
}

namespace {

// A peer whose connection came in after the wait had ended, or none. It sits in the listener's
// backlog, and a listener closed over it would reset its connection: a caller that closes the
// listener after a wait without a peer takes it first, with nothing in between that lets another
// thread run.
nb::object TakeWaitingPeer(nb::handle sock_) {
    nb::object accepted;
    try {
        nb::object timeout = sock_.attr("gettimeout")();
        sock_.attr("setblocking")(false);
        try {
            accepted = sock_.attr("accept")();
        } catch (nb::python_error& e) {
            // The listener is kept for the next wait: it gets its wait back on every way out.
            if (!IsOrdinaryError(e)) {
                sock_.attr("settimeout")(timeout);
                throw;
            }
        }
        sock_.attr("settimeout")(timeout);
    } catch (nb::python_error& e) {
        // A listener closed by another thread meanwhile has no peer to hand out.
        if (!IsOrdinaryError(e)) throw;
        return nb::object();
    }
    return accepted;
}

}  // namespace

_VivlopPtr _TCPListenerSocket::_Listen(nb::handle backlog_) {
    if (!_isValid()) return nullptr;
    nb::object sock = _hostSocket();
    sock.attr("listen")(IsNone(backlog_) ? nb::int_(1) : nb::borrow(backlog_));
    nb::object accepted;
    try {
        accepted = sock.attr("accept")();
    } catch (nb::python_error& e) {
        if (!IsOrdinaryError(e)) throw;
        accepted = TakeWaitingPeer(sock);
        if (!accepted.is_valid()) return nullptr;  // no peer within the wait; the listener may be asked again
    }
    nb::object conn = accepted[0];
    nb::object addr = accepted[1];
    return std::make_shared<_Vivlop>(conn, _MakeIpAddress(addr[0], addr[1]));
}

void _TCPListenerSocket::_CleanUp() { _TCPHostSocket::_CleanUp(); }

}  // namespace tarvikrte
