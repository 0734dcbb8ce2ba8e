// Python face of the TCP sockets.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/vivlop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using tarvikrte::native::Str;

}  // namespace

TARVIK_MODULE(vivlop, m) {
    // The immutable (ip, port) record of an own or a peer address.
    nb::object ipAddress = nb::module_::import_("collections")
                               .attr("namedtuple")("_IpAddress", nb::make_tuple("ip", "port"),
                                                   nb::arg("module") = m.attr("__name__"));
    m.attr("_IpAddress") = ipAddress;
    _Vivlop::_SetIpAddressClass(ipAddress);

    // The derived sockets hold no objects of their own: they share these slots.
    native::GcClass<_Vivlop>(m, "_Vivlop")
        .def(nb::init<nb::handle, nb::handle>(), nb::arg("pySock_").none(), nb::arg("rpeer_").none() = nb::none())
        .def_prop_ro("_isValid", &_Vivlop::_isValid)
        .def_prop_ro("_isHostSocket", &_Vivlop::_isHostSocket)
        .def_prop_ro("_isListenerSocket", &_Vivlop::_isListenerSocket)
        .def_prop_ro("_isConnected", &_Vivlop::_isConnected)
        .def_prop_ro("_isBlocking", &_Vivlop::_isBlocking)
        .def_prop_ro("_isNonBlocking", &_Vivlop::_isNonBlocking)
        .def_prop_ro("_isInfiniteBlocking", &_Vivlop::_isInfiniteBlocking)
        .def_prop_ro("_isTimeoutBlocking", &_Vivlop::_isTimeoutBlocking)
        .def_prop_ro("_timeout", &_Vivlop::_timeout)
        .def_prop_ro("_ip", &_Vivlop::_ip)
        .def_prop_ro("_port", &_Vivlop::_port)
        .def_prop_ro("_peerIP", &_Vivlop::_peerIP)
        .def_prop_ro("_peerPort", &_Vivlop::_peerPort)
        .def_prop_ro("_socket", &_Vivlop::_socket)
        .def("_Send", &_Vivlop::_Send, nb::arg("msg_").none(), nb::arg("terminator_").none() = nb::none())
        // How long a send waits for a peer that takes nothing before it gives up (seconds).
        .def_static("_SendStallLimit", &_Vivlop::_SendStallLimit)
        .def_static("_SetSendStallLimit", &_Vivlop::_SetSendStallLimit, nb::arg("seconds_"))
        .def(
            "_Close", [](_Vivlop& self, Truthy bShutdown_) { self._Close(bShutdown_); },
            nb::arg("bShutdown_").none() = true)
        .def("_CleanUp", &_Vivlop::_CleanUp)
        .def("_ToString", [](nb::handle) { return Str(_Vivlop::_ToString()); })
        .def("__str__", [](nb::handle) { return Str(_Vivlop::_ToString()); })
        .def_prop_ro("_Vivlop__isInvalid", [](const _Vivlop& self) { return !self._isValid(); });
    nb::handle vivlop = m.attr("_Vivlop");
    vivlop.attr("_Vivlop__NOLE") = Str(_Vivlop::_NOLE);
    vivlop.attr("_Vivlop__CRLF") = Str(_Vivlop::_CRLF);

    nb::class_<_TCPHostSocket, _Vivlop>(m, "_TCPHostSocket")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle>(), nb::arg("ip_").none(),
             nb::arg("port_").none(), nb::arg("timeout_").none() = nb::none(), nb::arg("xenvl_").none() = nb::none())
        .def_prop_ro("_hostSocket", &_TCPHostSocket::_hostSocket)
        .def("_CleanUp", &_TCPHostSocket::_CleanUp);
    m.attr("_TCPHostSocket").attr("_DEFAULT_IP") = Str(_TCPHostSocket::_DEFAULT_IP);

    nb::class_<_TCPListenerSocket, _TCPHostSocket>(m, "_TCPListenerSocket")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle>(), nb::arg("ip_").none(),
             nb::arg("port_").none(), nb::arg("timeout_").none() = nb::none(), nb::arg("xenvl_").none() = nb::none())
        .def_static("_CheckListenerParams", &_TCPListenerSocket::_CheckListenerParams, nb::arg("ip_").none(),
                    nb::arg("port_").none(), nb::arg("timeout_").none() = nb::none())
        .def("_Listen", &_TCPListenerSocket::_Listen, nb::arg("backlog_").none() = 1)
        .def("_CleanUp", &_TCPListenerSocket::_CleanUp);
    nb::handle listener = m.attr("_TCPListenerSocket");
    listener.attr("_DEFAULT_LISTENER_TIMEOUT") = _TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT;
    listener.attr("_MAX_PORT") = _TCPListenerSocket::_MAX_PORT;
}
