#pragma once
// TCP sockets of the log reader's TCP sink: IPv4 stream sockets that bind and listen, accept one
// peer at a time, and send UTF-8 text lines with a line terminator.
//
// Every object wraps one host socket (socket.socket) driven through the host's socket module;
// lines are sent natively on the socket's descriptor. The host releases the GIL around its
// blocking calls (accept, close) and retries interrupted ones after running signal handlers; a
// send releases the GIL while it waits and, on the main thread, lets the signal handlers run at
// least every 50 ms. So no wait here holds the GIL and Ctrl-C still reaches the waiting thread.
// A send that makes no progress for the stall limit (5 s: a peer that stopped reading) gives up,
// so no caller waits on a peer without bound. Nothing here logs or takes a lock: the owners
// serialise the calls; another thread may still clean an object up while a send waits (the send
// keeps its own descriptor and fails).
// The TCP sink writes without ever waiting for its peer: SendNow hands the connection what it
// takes at once (with the GIL held, as it never waits), and whoever wants to wait for room does so
// on a descriptor of its own (RoomDescriptor, WaitForRoom), holding nothing.
// Refusals answer false or none; construction errors come back as error objects in a list that
// the caller hands in.
#include <nanobind/nanobind.h>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gcslots.hpp"

namespace tarvikrte {

class _Vivlop;
using _VivlopPtr = std::shared_ptr<_Vivlop>;

// One host stream socket with its own address and, for an accepted connection, the peer address.
class TARVIK_API _Vivlop {
public:
    // The two terminators _Send knows by value.
    static constexpr std::string_view _NOLE = "";
    static constexpr std::string_view _CRLF = "\r\n";

    // `pySock_`: a host stream socket (anything else makes the object invalid); `rpeer_`: an
    // _IpAddress or none, stored as it comes. Reading the own address may raise.
    explicit _Vivlop(nb::handle pySock_, nb::handle rpeer_ = nb::handle());
    virtual ~_Vivlop() = default;
    _Vivlop(const _Vivlop&) = delete;
    _Vivlop& operator=(const _Vivlop&) = delete;

    bool _isValid() const { return !s_.is_none(); }
    bool _isHostSocket() const;
    bool _isListenerSocket() const;
    bool _isConnected() const { return _isValid() && !rp_.is_none(); }
    bool _isBlocking() const;
    bool _isNonBlocking() const;
    bool _isInfiniteBlocking() const;
    bool _isTimeoutBlocking() const;
    // None when invalid, else the socket's time-out (none, or seconds).
    nb::object _timeout() const;
    nb::object _ip() const;
    nb::object _port() const;
    nb::object _peerIP() const;
    nb::object _peerPort() const;
    nb::object _socket() const { return s_; }

    // Sends `msg_` with `terminator_` as one whole line. Answers true only when every byte of the
    // line was taken; a failed, stalled or partial send answers false (the caller closes the
    // connection). A signal handler that raises during the wait (Ctrl-C) passes as
    // nanobind::python_error.
    bool _Send(nb::handle msg_, nb::handle terminator_ = nb::handle());
    enum class SendStatus { eSent, eFailed, eStalled };
    // _Send, telling a stalled peer from another failure.
    SendStatus SendLine(nb::handle msg_, nb::handle terminator_ = nb::handle());
    // The bytes _Send sends for `msg_` (a text) with `terminator_`: the line built as _Send builds
    // it, in UTF-8, a character that UTF-8 cannot carry as its escape.
    static nb::bytes LineBytes(nb::handle msg_, nb::handle terminator_);
    // Hands the connection what it takes at once of the `size_` bytes at `data_`, never waiting:
    // the number taken (0 when it has no room now), or -1 when the connection failed (reset,
    // closed) or the object is not connected.
    std::ptrdiff_t SendNow(const char* data_, std::size_t size_);
    // The bytes handed to the connection that the peer has not acknowledged yet; the count stays
    // readable after the connection failed, until it is closed. 0 when it cannot be read.
    std::size_t UnackedBytes() const;
    // What the connection's state says of the peer, without waiting: open, ended its sending side
    // (it may still read, or be gone: only a later write tells), or failed (reset, error).
    enum class PeerState { eOpen, eEnded, eFailed };
    PeerState ProbePeer() const;
    // A descriptor of its own on the connection for a wait without the GIL (the waiter owns it),
    // or -1 when not connected.
    int RoomDescriptor() const;
    // Waits at most `timeout_` with the GIL released until the connection behind `fd_` has room
    // again or fails, and closes `fd_`. True when the wait ended before its time.
    static bool WaitForRoom(int fd_, std::chrono::nanoseconds timeout_);
    // Seconds without progress after which a send gives up (5 by default); changeable for tests.
    static double _SendStallLimit();
    static void _SetSendStallLimit(double seconds_);
    // Connections only: shuts down (errors ignored) and closes the socket.
    void _Close(bool bShutdown_ = true);
    virtual void _CleanUp();
    static std::string_view _ToString() { return ""; }

    // The immutable (ip, port) record class of the module; set once by the module face.
    static void _SetIpAddressClass(nb::handle cls_);
    static nb::object _MakeIpAddress(nb::handle ip_, nb::handle port_);

    // For the host's cycle collector: the socket may be an object of the application.
    int _GcTraverse(visitproc visit, void* arg) const {
        for (const nb::object* o : {&s_, &hp_, &rp_}) Py_VISIT(o->ptr());
        return 0;
    }
    void _GcClear() {
        for (nb::object* o : {&s_, &hp_, &rp_}) native::GcDrop(*o);
    }

protected:
    _Vivlop() = default;
    // The construction the derived constructors share: anything but a host socket leaves the
    // object invalid; else it keeps the socket, its own address and the remote peer (or none).
    void Init(nb::handle pySock_, nb::handle rpeer_);

private:
    bool isInvalid() const { return s_.is_none(); }
    // The descriptor of the connection, or -1 (not connected, closed).
    int Descriptor() const;
    // The socket's time-out as a number of seconds: 0 non-blocking, < 0 none (blocking without
    // limit); nothing for an invalid object.
    bool ReadTimeout(double& seconds_, bool& infinite_) const;

    nb::object s_ = nb::none();
    nb::object hp_ = nb::none();
    nb::object rp_ = nb::none();
};

// A stream socket it creates itself, bound to an IPv4 address and port with address reuse.
class TARVIK_API _TCPHostSocket : public _Vivlop {
public:
    // The address bound when none is given: the loopback address, so that a peer must run on
    // this host unless the configuration names another address.
    static constexpr std::string_view _DEFAULT_IP = "127.0.0.1";

    // Never raises for bad parameters: the error goes to `xenvl_` when it is a list, and the
    // object stays invalid. Requests to interrupt or end the process pass.
    _TCPHostSocket(nb::handle ip_, nb::handle port_, nb::handle timeout_ = nb::handle(),
                   nb::handle xenvl_ = nb::handle());
    nb::object _hostSocket() const { return _socket(); }
    void _CleanUp() override;
};

class TARVIK_API _TCPListenerSocket : public _TCPHostSocket {
public:
    static constexpr double _DEFAULT_LISTENER_TIMEOUT = 0.05;
    static constexpr long long _MAX_PORT = 65535;

    _TCPListenerSocket(nb::handle ip_, nb::handle port_, nb::handle timeout_ = nb::handle(),
                       nb::handle xenvl_ = nb::handle())
        : _TCPHostSocket(ip_, port_, timeout_, xenvl_) {}

    // A trial bind: none when the parameters are usable, else one error object (not raised).
    static nb::object _CheckListenerParams(nb::handle ip_, nb::handle port_, nb::handle timeout_ = nb::handle());
    // Listens and accepts at most one peer within the socket's wait, or one that came in just after
    // it (a close of the listener would reset its connection); null without a peer.
    _VivlopPtr _Listen(nb::handle backlog_);
    void _CleanUp() override;
};

}  // namespace tarvikrte
