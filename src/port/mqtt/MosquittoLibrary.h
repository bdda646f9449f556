#pragma once

#include <mosquitto.h>
#include <string>

namespace port {

// The broker's client library, loaded by the first bridge rather than linked: linked, it and
// the TLS libraries under it were loaded and relocated by every run of voltarix-port, which
// took nine tenths of a `read`'s instructions.
struct MosquittoLibrary
{
    decltype(&::mosquitto_lib_init) libInit;
    decltype(&::mosquitto_lib_cleanup) libCleanup;
    decltype(&::mosquitto_strerror) strerror;
    decltype(&::mosquitto_connack_string) connackString;
    decltype(&::mosquitto_new) create;
    decltype(&::mosquitto_destroy) destroy;
    decltype(&::mosquitto_connect_with_flags_callback_set) connectWithFlagsCallbackSet;
    decltype(&::mosquitto_disconnect_callback_set) disconnectCallbackSet;
    decltype(&::mosquitto_message_callback_set) messageCallbackSet;
    decltype(&::mosquitto_publish_callback_set) publishCallbackSet;
    decltype(&::mosquitto_reconnect_delay_set) reconnectDelaySet;
    decltype(&::mosquitto_int_option) intOption;
    decltype(&::mosquitto_will_set) willSet;
    decltype(&::mosquitto_username_pw_set) usernamePwSet;
    decltype(&::mosquitto_tls_set) tlsSet;
    decltype(&::mosquitto_connect) connect;
    decltype(&::mosquitto_disconnect) disconnect;
    decltype(&::mosquitto_loop) loop;
    decltype(&::mosquitto_loop_start) loopStart;
    decltype(&::mosquitto_loop_stop) loopStop;
    decltype(&::mosquitto_publish) publish;
    decltype(&::mosquitto_subscribe) subscribe;
    decltype(&::mosquitto_socket) socket;
};

// The library under the name Debian installs it by, loaded and initialised once, kept until
// the program ends. Throws Error(Failed), saying what is missing and how to install it.
const MosquittoLibrary& mosquittoLibrary();

// The functions of the library of the given file name, loaded (never closed: the library's
// threads and its clean-up need it to the end) but not initialised. Throws as above.
MosquittoLibrary loadMosquittoLibrary(const std::string& fileName);

} // namespace port
